/*
 * Converts between bytes and Base64 text by way of 24-bit groups, three bytes on one side and four
 * 6-bit values on the other. The encoder pads a short last group, and the decoder accepts only
 * text that the encoder could have written.
 */
#include "services/Base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" as well, which is how padding in a wrong place gets refused.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const void* data, int length) {
    std::string out;
    if (data == nullptr || length <= 0) return out;
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.reserve(static_cast<size_t>((length + 2) / 3) * 4);
    int i = 0;
    for (; i + 2 < length; i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // A single byte fills two characters, the second with four zero bits at its end: "M" gives 19
    // and 16, "TQ==".
    if (length - i == 1) {
        uint32_t group = bytes[i] << 16;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Base64Encode(const std::string& data) {
    return Base64Encode(data.data(), static_cast<int>(data.size()));
}

bool Base64Decode(const std::string& text, std::string& out) {
    // Empty text passes this test and decodes to empty output with true.
    if (text.size() % 4 != 0) return false;
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        // Padding counts only at the end of the last group: "TQ==" has 2, "TWE=" has 1.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            int sextet = 0;
            if (k < static_cast<size_t>(4 - padding)) {
                sextet = SextetOf(text[i + k]);
                if (sextet < 0) return false;
            }
            group = (group << 6) | static_cast<uint32_t>(sextet);
        }
        // Bits below the last whole byte must be zero, as the encoder writes them.
        if (padding == 2 && (group & 0xFFFF) != 0) return false;
        // "TWE=" leaves 0x00 here and passes; "TWF=" leaves 0x40 and is refused.
        if (padding == 1 && (group & 0xFF) != 0) return false;
        decoded += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) decoded += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) decoded += static_cast<char>(group & 0xFF);
    }
    // Assigned only after the last group is accepted, so a failure leaves the caller's string
    // alone.
    out = std::move(decoded);
    return true;
}
