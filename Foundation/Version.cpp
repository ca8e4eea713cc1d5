#include "Foundation/Version.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "Foundation/SystemUtility/StringUti.h"

namespace {

// Leading blanks, an optional sign and the digits up to the first other
// character; 0 without digits, clamped to the int range.
int ParseField(const std::string& field) {
    const long value = std::strtol(field.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

Version::Version(int major, int minor, int third, int fourth)
    : major_(major), minor_(minor), third_(third), fourth_(fourth) {}

Version::Version(const std::string& text) {
    std::vector<std::string> fields;
    if (!SystemUtility::Split(fields, text, ".")) return;
    int* parts[] = {&major_, &minor_, &third_, &fourth_};
    for (size_t i = 0; i < fields.size() && i < 4; ++i) *parts[i] = ParseField(fields[i]);
}

std::string Version::ToString() const {
    return SystemUtility::FormatString("%d.%d.%d.%d", major_, minor_, third_, fourth_);
}
