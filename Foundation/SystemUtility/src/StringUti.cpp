/*
 * Provides byte-string helpers and conversions between UTF-8, UTF-16 and UTF-32. The converters
 * share one loop: read a character, check that all of it fits, write it, and store both cursors
 * back however the loop ends. UTF-8 input goes through NextUtf8, which measures, validates and
 * decodes; UTF-8 output goes through EncodedLength and Encode. WideToUtf8 and Utf8ToWide wrap this
 * with a worst-case buffer and turn a failure into an exception.
 */
#include "Foundation/SystemUtility/StringUti.h"

#include <cstdarg>
#include <cstdio>

#include "Foundation/SystemUtility/Assert.h"
#include "platform/AsciiText.h"

namespace SystemUtility {

std::string Trim(const std::string& s) {
    static const char kBlanks[] = " \t\r\n";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    // Cannot fail, since `first` already found a character to keep.
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Walks the text once, testing quotes before delimiters. With delimiters " ," the text a "b c",d
// gives the tokens a, b c and d; a quoted part touching plain text joins it, so x"y z" gives the
// single token xy z.
bool Split(std::vector<std::string>& out, const std::string& text, const std::string& delimiters) {
    std::string token;
    char quote = 0;  // the quote that opened the current quoted part
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        const char next = i + 1 < size ? text[i + 1] : 0;
        if (quote != 0) {
            // Inside quotes just the quote that opened the part can be escaped; before the other
            // kind the backslash is kept as text.
            if (c == '\\' && next == quote) {
                token += quote;
                ++i;
            } else if (c == quote) {
                quote = 0;
            } else {
                token += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && (next == '"' || next == '\'')) {
            token += next;
            ++i;
        } else if (delimiters.find(c) != std::string::npos) {
            // Drops the empty tokens between neighbouring delimiters, and also an empty quoted
            // part standing alone.
            if (!token.empty()) out.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) out.push_back(token);
    return quote == 0;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string ToUpper(const std::string& s) {
    return platform::AsciiUpper(s);
}

std::string ToLower(const std::string& s) {
    return platform::AsciiLower(s);
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string FormatString(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, and has already cut and
    // terminated the buffer, so a large `n` needs no handling. A negative one means a formatting
    // error and gives "".
    return n < 0 ? std::string() : std::string(buffer);
}

// ---- UTF conversions ----

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The length a lead byte announces; 1 for bytes that cannot lead a
// sequence, which IsLegalUtf8 then refuses.
int SequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 1;
}

// Bytes needed for `c` in UTF-8 (values up to U+10FFFF).
int EncodedLength(char32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// Fills the bytes from last to first, six bits at a time, and puts what remains into the lead
// byte. U+20AC with length 3 gives AC, then 82, then E0 | 2 = E2. The caller must have checked
// that `length` bytes fit.
void Encode(char32_t c, int length, char*& target) {
    static const unsigned char kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    target[0] = static_cast<char>(kLeadMark[length] | c);
    target += length;
}

// Reads one well-formed sequence of `length` bytes.
char32_t Decode(const unsigned char* s, int length) {
    static const unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // The mask strips the length bits from the lead byte, then each further byte adds six bits: E2
    // 82 AC gives 2, 0x82, 0x20AC. Nothing is checked here, so the sequence must be validated
    // first.
    char32_t c = s[0] & kLeadMask[length];
    for (int i = 1; i < length; ++i) c = (c << 6) | (s[i] & 0x3F);
    return c;
}

// Reads the next UTF-8 character at *source. OK, SourceExhausted or
// SourceIllegal; the cursor is not moved. On OK, *length is its size.
ConversionResult NextUtf8(const char* source, const char* sourceEnd, char32_t* c, int* length) {
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    // Reads a byte at once, so the caller must ensure that source is before sourceEnd.
    const int n = SequenceLength(s[0]);
    // Tested before validation, which would otherwise read past the end. A cut-off character
    // therefore reports SourceExhausted even if the bytes present are already ill-formed.
    if (n > sourceEnd - source) return SourceExhausted;
    if (!IsLegalUtf8(source, n)) return SourceIllegal;
    *c = Decode(s, n);
    *length = n;
    return ConversionOK;
}

}  // namespace

bool IsLegalUtf8(const char* source, int length) {
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    if (length < 1 || length > 4 || length != SequenceLength(s[0])) return false;
    // 0x80 to 0xBF are continuation bytes, C0 and C1 could only begin overlong two-byte forms, and
    // leads above F4 would exceed U+10FFFF.
    if ((s[0] >= 0x80 && s[0] < 0xC2) || s[0] > 0xF4) return false;
    for (int i = 1; i < length; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF) return false;
    }
    if (length >= 2) {
        // For these four leads the general range 80 to BF is too wide for the second byte. E0 80
        // 80, for example, has well-shaped bytes but would be an overlong U+0000.
        switch (s[0]) {
        case 0xE0:
            return s[1] >= 0xA0;  // no overlong three-byte form
        case 0xED:
            return s[1] <= 0x9F;  // no surrogates
        case 0xF0:
            return s[1] >= 0x90;  // no overlong four-byte form
        case 0xF4:
            return s[1] <= 0x8F;  // nothing above U+10FFFF
        default:
            break;
        }
    }
    return true;
}

bool IsLegalUtf8(const char* begin, const char* end) {
    while (begin < end) {
        const int n = SequenceLength(static_cast<unsigned char>(*begin));
        if (n > end - begin || !IsLegalUtf8(begin, n)) return false;
        begin += n;
    }
    return true;
}

ConversionResult ConvertUtf16ToUtf8(const char16_t** source, const char16_t* sourceEnd, char** target,
                                    char* targetEnd) {
    ConversionResult result = ConversionOK;
    const char16_t* src = *source;
    char* tgt = *target;
    while (src < sourceEnd) {
        // A pair consumes two units, so the failure paths return here to leave the cursor before
        // the whole character.
        const char16_t* start = src;
        char32_t c = *src++;
        if (IsHighSurrogate(c)) {
            if (src == sourceEnd) {
                src = start;
                result = SourceExhausted;
                break;
            }
            if (IsLowSurrogate(*src)) {
                // Each half carries ten bits: D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
                c = ((c - 0xD800) << 10) + (*src - 0xDC00) + 0x10000;
                ++src;
            }
            // A high surrogate without its low half is written as it stands.
        }
        const int n = EncodedLength(c);
        if (n > targetEnd - tgt) {
            src = start;
            result = TargetExhausted;
            break;
        }
        Encode(c, n, tgt);
    }
    *source = src;
    *target = tgt;
    return result;
}

ConversionResult ConvertUtf32ToUtf8(const char32_t** source, const char32_t* sourceEnd, char** target,
                                    char* targetEnd, ConversionFlags flags) {
    ConversionResult result = ConversionOK;
    const char32_t* src = *source;
    char* tgt = *target;
    while (src < sourceEnd) {
        char32_t c = *src;
        if (IsSurrogate(c)) {
            if (flags == StrictConversion) {
                result = SourceIllegal;
                break;
            }
            c = kReplacement;
        } else if (c > kMaxCodePoint) {
            result = SourceIllegal;
            break;
        }
        const int n = EncodedLength(c);
        if (n > targetEnd - tgt) {
            result = TargetExhausted;
            break;
        }
        Encode(c, n, tgt);
        // Advances after the write, so the breaks above leave src on the failing character.
        ++src;
    }
    *source = src;
    *target = tgt;
    return result;
}

// IsLegalUtf8 already refuses encoded surrogates and values above U+10FFFF,
// so for a UTF-8 source the flags change nothing.
ConversionResult ConvertUtf8ToUtf16(const char** source, const char* sourceEnd, char16_t** target,
                                    char16_t* targetEnd, ConversionFlags /*flags*/) {
    ConversionResult result = ConversionOK;
    const char* src = *source;
    char16_t* tgt = *target;
    while (src < sourceEnd) {
        char32_t c = 0;
        int length = 0;
        result = NextUtf8(src, sourceEnd, &c, &length);
        // src has not moved yet, and `result` already holds the reason to return.
        if (result != ConversionOK) break;
        const int units = c > 0xFFFF ? 2 : 1;
        if (units > targetEnd - tgt) {
            result = TargetExhausted;
            break;
        }
        if (units == 1) {
            *tgt++ = static_cast<char16_t>(c);
        } else {
            // The remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, whose upper
            // part 0x3D gives D83D and lower part 0x200 gives DE00.
            c -= 0x10000;
            *tgt++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *tgt++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        src += length;
    }
    *source = src;
    *target = tgt;
    return result;
}

ConversionResult ConvertUtf8ToUtf32(const char** source, const char* sourceEnd, char32_t** target,
                                    char32_t* targetEnd, ConversionFlags /*flags*/) {
    ConversionResult result = ConversionOK;
    const char* src = *source;
    char32_t* tgt = *target;
    while (src < sourceEnd) {
        char32_t c = 0;
        int length = 0;
        result = NextUtf8(src, sourceEnd, &c, &length);
        if (result != ConversionOK) break;
        // Every character takes exactly one UTF-32 unit, so one free slot is enough.
        if (tgt == targetEnd) {
            result = TargetExhausted;
            break;
        }
        *tgt++ = c;
        src += length;
    }
    *source = src;
    *target = tgt;
    return result;
}

const char* UTFConversionException::what() const noexcept {
    return "src/StringUti.cpp";
}

std::string WideToUtf8(const std::u16string& text) {
    // One UTF-16 unit needs at most three bytes, and a surrogate pair needs four for its two
    // units, so the target cannot run out. The assertion below relies on this.
    std::string buffer(text.size() * 3, '\0');
    const char16_t* src = text.data();
    char* tgt = buffer.data();
    const ConversionResult cr = ConvertUtf16ToUtf8(&src, src + text.size(), &tgt, tgt + buffer.size());
    if (cr != ConversionOK) {
        SU_ASSERT(cr == SourceExhausted || cr == SourceIllegal,
                  "cr == SourceExhausted || cr == SourceIllegal", "StringUti");
        // The converter accepts lone surrogates, so the failure that arrives here is a high
        // surrogate at the very end, and IsIllegal() is false.
        throw UTFConversionException(cr == SourceIllegal);
    }
    buffer.resize(static_cast<size_t>(tgt - buffer.data()));
    return buffer;
}

std::u16string Utf8ToWide(const std::string& text, ConversionFlags flags) {
    // No UTF-8 sequence yields more UTF-16 units than it has bytes: one to three bytes give one
    // unit, four give two.
    std::u16string buffer(text.size(), u'\0');
    const char* src = text.data();
    char16_t* tgt = buffer.data();
    const ConversionResult cr =
        ConvertUtf8ToUtf16(&src, src + text.size(), &tgt, tgt + buffer.size(), flags);
    if (cr != ConversionOK) {
        SU_ASSERT(cr == SourceExhausted || cr == SourceIllegal,
                  "cr == SourceExhausted || cr == SourceIllegal", "StringUti");
        throw UTFConversionException(cr == SourceIllegal);
    }
    // Cuts the unused tail, as tgt stands just past the last unit written.
    buffer.resize(static_cast<size_t>(tgt - buffer.data()));
    return buffer;
}

}  // namespace SystemUtility
