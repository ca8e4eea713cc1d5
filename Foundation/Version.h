#pragma once

#include <string>

// A dotted version of four signed numbers: major.minor.third.fourth.
class Version {
public:
    Version() = default;
    Version(int major, int minor, int third, int fourth);
    // Forgiving parse: fields split at "." (quotes as in SystemUtility::Split,
    // an unclosed quote gives 0.0.0.0); each field is read like atoi, clamped
    // to the int range; missing fields are 0 and extra ones are ignored.
    explicit Version(const std::string& text);

    // "%d.%d.%d.%d"
    std::string ToString() const;

    bool operator==(const Version& other) const = default;
    // Lexicographic over major, minor, third, fourth.
    auto operator<=>(const Version& other) const = default;

private:
    int major_ = 0;
    int minor_ = 0;
    int third_ = 0;
    int fourth_ = 0;
};

// The program's own version, "%d.%d.%d.%d" of the product version (or the
// test override). Always succeeds.
bool GetLocalVersion(std::string& out);

// For tests: GetLocalVersion gives `version`; "" restores the real one.
void SetLocalVersionForTesting(const std::string& version);
