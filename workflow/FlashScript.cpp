/*
 * Reads the partition and image pairs out of a flash script and checks that their names can be
 * passed on to fastboot. ParseFlashScript cuts the text into lines and the lines into words, then
 * takes entries of five words; one bad entry rejects the whole script.
 */
#include "workflow/FlashScript.h"

namespace {

bool IsSpace(char c) {
    // A fixed set keeps the split independent of the locale. LF is absent because lines are
    // already cut at it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool IsNameChar(char c, bool allowDot) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || (allowDot && c == '.');
}

// A first character that is a letter, digit or '_', then letters, digits,
// '_', '-' (and '.' when allowed), kMaxFlashNameLength bytes at most.
bool IsValidName(const std::string& name, bool allowDot) {
    if (name.empty() || name.size() > kMaxFlashNameLength) return false;
    // A leading '-' would look like an option to fastboot; refusing a leading '.' also rules out
    // "." and "..".
    if (name[0] == '-' || name[0] == '.') return false;
    for (char c : name) {
        if (!IsNameChar(c, allowDot)) return false;
    }
    return true;
}

// The image name a script word names: after its last backslash, without one
// trailing double quote.
std::string ImageName(const std::string& word) {
    // The word "%~dp0images\boot.img" with its quotes becomes boot.img: the opening quote goes
    // with the folder part, the closing one is popped.
    size_t slash = word.rfind('\\');
    std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    return name;
}

}  // namespace

bool IsValidPartitionName(const std::string& name) {
    return IsValidName(name, false);
}

bool IsValidImageName(const std::string& name) {
    return IsValidName(name, true);
}

int ParseFlashScript(const std::string& text, FlashScriptTable& table, std::string& badLine) {
    table = FlashScriptTable();
    badLine.clear();
    // Entries gather here, so an error return leaves the caller's table empty instead of half
    // filled.
    FlashScriptTable parsed;
    size_t start = 0;
    // With <= an empty text, or one that ends in LF, gives one last empty line, which has no words
    // and adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;

        const std::vector<std::string> words = Words(line);
        size_t i = 0;
        // A, B, C, and for "flash" D and E.
        while (i + 2 < words.size() && words[i + 2] == "flash") {
            if (i + 4 >= words.size()) {
                badLine = line;
                return -1;
            }
            const std::string& partition = words[i + 3];
            std::string image = ImageName(words[i + 4]);
            if (!IsValidPartitionName(partition) || !IsValidImageName(image) ||
                static_cast<int>(parsed.images.size()) == kMaxFlashEntries) {
                badLine = line;
                return -1;
            }
            parsed.partitions.push_back(partition);
            parsed.images.push_back(std::move(image));
            // In "fastboot %* flash boot images\boot.img || echo error" the entry uses words 0 to
            // 4; the next record starts at "||", has "error" as its third word and so ends the
            // line.
            i += 5;
        }
    }
    const int count = static_cast<int>(parsed.images.size());
    table = std::move(parsed);
    return count;
}
