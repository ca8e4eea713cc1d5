/*
 * Parses and prints four-part version numbers and supplies the program's own version.
 * GetLocalVersion returns the override when one is set and otherwise joins the build's four
 * numbers with dots. The override is shared by all threads, so both its reader and its writer take
 * VersionMutex.
 */
#include "Foundation/Version.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Foundation/SystemUtility/StringUti.h"
#include "QuilletVersion.h"

namespace {

// Leading blanks, an optional sign and the digits up to the first other
// character; 0 without digits, clamped to the int range.
int ParseField(const std::string& field) {
    const long value = std::strtol(field.c_str(), nullptr, 10);
    // Needed where long is wider than int: 3000000000 would not survive the cast and becomes
    // INT_MAX.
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
    // Fields past the fourth are ignored and missing ones leave their members alone: "4.2" assigns
    // only major_ and minor_.
    for (size_t i = 0; i < fields.size() && i < 4; ++i) *parts[i] = ParseField(fields[i]);
}

std::string Version::ToString() const {
    return SystemUtility::FormatString("%d.%d.%d.%d", major_, minor_, third_, fourth_);
}

namespace {

std::mutex& VersionMutex() {
    static std::mutex m;
    return m;
}

std::string& VersionOverride() {
    static std::string version;
    return version;
}

}  // namespace

bool GetLocalVersion(std::string& out) {
    {
        std::lock_guard<std::mutex> lock(VersionMutex());
        if (!VersionOverride().empty()) {
            out = VersionOverride();
            return true;
        }
    }
    out = std::to_string(QUILLET_VERSION_MAJOR) + "." + std::to_string(QUILLET_VERSION_MINOR) + "." +
          std::to_string(QUILLET_VERSION_PATCH) + "." + std::to_string(QUILLET_VERSION_TWEAK);
    return true;
}

void SetLocalVersionForTesting(const std::string& version) {
    std::lock_guard<std::mutex> lock(VersionMutex());
    // An empty string removes the override, so GetLocalVersion goes back to the build's numbers.
    VersionOverride() = version;
}
