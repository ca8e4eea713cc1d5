#include "services/VersionText.h"

#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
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

// a - b for digit texts without leading zeros, clamped to the int range.
int ClampedDifference(std::string_view a, std::string_view b) {
    int order = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
    if (order == 0) return 0;
    if (order < 0) std::swap(a, b);
    // a > b now: subtract from the last digit on.
    std::string diff(a);
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0 ? 1 : 0;
        diff[a.size() - 1 - i] = static_cast<char>('0' + (d < 0 ? d + 10 : d));
    }
    const std::string_view digits = std::string_view(diff).substr(diff.find_first_not_of('0'));
    if (digits.size() > 10) return order > 0 ? INT_MAX : INT_MIN;
    const int64_t value = order * std::stoll(std::string(digits));
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int CompareVersionParts(const std::string& a, const std::string& b, int parts,
                        const std::string& missing) {
    std::vector<std::string> pa = FirstParts(a, parts, missing);
    std::vector<std::string> pb = FirstParts(b, parts, missing);
    for (size_t i = 0; i < pa.size(); ++i) {
        const int diff = ClampedDifference(LeadingDigits(pa[i]), LeadingDigits(pb[i]));
        if (diff != 0) return diff;
        int order = pa[i].compare(pb[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}
