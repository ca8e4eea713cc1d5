#include "services/VersionText.h"

#include <climits>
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

}  // namespace

int64_t LeadingNumber(const std::string& part) {
    int64_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        if (n > (INT64_MAX - digit) / 10) return INT64_MAX;
        n = n * 10 + digit;
    }
    return n;
}

int CompareVersionParts(const std::string& a, const std::string& b, int parts, const std::string& missing) {
    std::vector<std::string> pa = FirstParts(a, parts, missing);
    std::vector<std::string> pb = FirstParts(b, parts, missing);
    for (size_t i = 0; i < pa.size(); ++i) {
        // Both numbers are at least 0, so the difference cannot overflow.
        int64_t diff = LeadingNumber(pa[i]) - LeadingNumber(pb[i]);
        if (diff > INT_MAX) return INT_MAX;
        if (diff < INT_MIN) return INT_MIN;
        if (diff != 0) return static_cast<int>(diff);
        int order = pa[i].compare(pb[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}
