#include "services/VersionText.h"

#include <string_view>
#include <vector>

namespace {

std::vector<std::string> FirstParts(const std::string& text, int count, const std::string& missing) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (static_cast<int>(parts.size()) < count && pos < text.size()) {
        size_t dot = text.find('.', pos);
        if (dot == std::string::npos) dot = text.size();
        if (dot > pos) parts.push_back(text.substr(pos, dot - pos));
        pos = dot + 1;
    }
    parts.resize(static_cast<size_t>(count), missing);
    return parts;
}

// The leading decimal digits of a part without their leading zeros ("" for
// a value of 0), so that numbers of any length compare.
std::string_view LeadingDigits(const std::string& part) {
    size_t end = 0;
    while (end < part.size() && part[end] >= '0' && part[end] <= '9') ++end;
    size_t begin = 0;
    while (begin < end && part[begin] == '0') ++begin;
    return std::string_view(part).substr(begin, end - begin);
}

// The order of two digit texts without leading zeros as numbers: -1, 0 or 1.
int CompareDigits(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

}  // namespace

int CompareVersionParts(const std::string& a, const std::string& b, int parts,
                        const std::string& missing) {
    std::vector<std::string> pa = FirstParts(a, parts, missing);
    std::vector<std::string> pb = FirstParts(b, parts, missing);
    for (size_t i = 0; i < pa.size(); ++i) {
        const int numbers = CompareDigits(LeadingDigits(pa[i]), LeadingDigits(pb[i]));
        if (numbers != 0) return numbers;
        int order = pa[i].compare(pb[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}
