/*
 * Extracts USB hardware IDs from one section of an INF text. ReadInfHardwareIds loads the bytes
 * and hands them to ParseInfHardwareIds, which walks them line by line, first looking for the
 * section header and then collecting IDs until the next header. The parser itself touches no file,
 * so it works on text from elsewhere too.
 */
#include "driverinstall/InfReader.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/AsciiText.h"
#include "platform/FdIo.h"

namespace {

constexpr size_t kMaxLineChars = 4095;
// Far beyond the INF this program ships.
constexpr size_t kMaxInfBytes = 16u << 20;

void StripTrailing(std::wstring& text) {
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                             text.back() == L'\n')) {
        text.pop_back();
    }
}

}  // namespace

bool EqualsIgnoreAsciiCase(const std::wstring& a, const std::wstring& b) {
    return platform::EqualsIgnoringAsciiCase(a, b);
}

int ParseInfHardwareIds(const std::string& bytes, const std::wstring& section,
                        std::vector<std::wstring>& out) {
    bool inSection = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        if (lf == std::string::npos) break;  // last line without a line end
        size_t end = lf;
        if (end > pos && bytes[end - 1] == '\r') --end;
        if (end - pos > kMaxLineChars) break;
        std::wstring line;
        line.reserve(end - pos);
        for (size_t i = pos; i < end; ++i) {
            // Going through unsigned char keeps bytes from 0x80 up positive; a signed char would
            // widen to a negative value.
            line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
        }
        pos = lf + 1;
        if (line.empty()) continue;
        if (!inSection) {
            // The whole line has to equal the header, so trailing blanks or a comment after it
            // prevent a match.
            inSection = EqualsIgnoreAsciiCase(line, section);
            continue;
        }
        if (line[0] == L'[') break;
        if (line[0] == L';') continue;
        size_t usb = line.find(L"USB\\");
        if (usb == std::wstring::npos) continue;
        // A line such as %Phone% = Install, USB\VID_1234&PID_ABCD ; note yields
        // USB\VID_1234&PID_ABCD once the comment and the blanks before it are cut.
        std::wstring id = line.substr(usb);
        size_t semicolon = id.find(L';');
        if (semicolon != std::wstring::npos) id.resize(semicolon);
        StripTrailing(id);
        out.push_back(id);
    }
    return static_cast<int>(out.size());
}

int ReadInfHardwareIds(const std::wstring& section, std::vector<std::wstring>& out) {
    std::string bytes;
    // A read error ends the text like its end (the bytes read before it stay);
    // an unfinished last line is then not looked at.
    platform::ReadWholeFile(kInfPath, &bytes, kMaxInfBytes);
    return ParseInfHardwareIds(bytes, section, out);
}
