/*
 * Applies a test configuration to the program's settings, timings and uevent path. ApplyTestHooks
 * reads the file and hands its text to ParseTestHooks, which collects the entries in a
 * TestHooksConfig without touching global state. The values are applied after the entire text has
 * parsed, so a bad line ends the process before any of them takes effect. The lookup helpers check
 * the keys and, for settings, also lead to the field to write.
 */
#include "tests/hooks/ApplyTestHooks.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "platform/FdIo.h"
#include "platform/UeventSocket.h"

namespace {

const TestSettingField kSettingFields[] = {
    {"updateServiceUrl", &Settings::updateServiceUrl},
    {"mirrorUrl", &Settings::mirrorUrl},
    {"analyticsUrl", &Settings::analyticsUrl},
    {"trackingUrl", &Settings::trackingUrl},
    {"feedbackUrl", &Settings::feedbackUrl},
    {"analyticsPropertyId", &Settings::analyticsPropertyId},
    {"applicationKey", &Settings::applicationKey},
    {"updatePublicKey", &Settings::updatePublicKey},
    {"adbVendorId", &Settings::adbVendorId},
    {"adbProductId", &Settings::adbProductId},
    {"pembaMachtype", &Settings::pembaMachtype},
    {"korvoMachtype", &Settings::korvoMachtype},
    {"toolsFolderOverride", &Settings::toolsFolderOverride},
};

// The result points into the static vector of TestSettingFields, so it stays valid; null means an
// unknown name.
const TestSettingField* FindSetting(const std::string& name) {
    for (const TestSettingField& field : TestSettingFields()) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

bool IsTimingName(const std::string& name) {
    for (const TimingName& entry : TimingNames()) {
        if (name == entry.name) return true;
    }
    return false;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// from_chars takes no leading space or plus sign, and the end check refuses a tail: "5" passes,
// while "5ms", "+5", "-1" and a number too big for int do not.
bool ParseMs(const std::string& text, int& ms) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, ms);
    return ec == std::errc() && ptr == end && ms >= 0;
}

[[noreturn]] void Fail(const std::string& message) {
    fprintf(stderr, "test configuration: %s\n", message.c_str());
    fflush(stderr);
    // Leaves without running exit handlers or static destructors, so the message is flushed by
    // hand first.
    _exit(2);
}

}  // namespace

const std::vector<TestSettingField>& TestSettingFields() {
    static const std::vector<TestSettingField> fields(std::begin(kSettingFields),
                                                      std::end(kSettingFields));
    return fields;
}

// Adds to config as it goes: after a failure the entries of the earlier lines are still in it.
bool ParseTestHooks(const std::string& text, TestHooksConfig& config, std::string& error) {
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Steps over the newline. For a last line without one this is size + 1, which ends the
        // loop.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const std::string where = "line " + std::to_string(number);
        // The first '=' splits the line, so a value may contain more of them:
        // "setting.applicationKey=a=b" gives "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = where + ": no '='";
            return false;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = line.substr(eq + 1);
        // 8 is the length of "setting.". A name that is not in the table falls through to the
        // unknown key error.
        if (key.rfind("setting.", 0) == 0 && FindSetting(key.substr(8)) != nullptr) {
            config.settings.emplace_back(key.substr(8), value);
        } else if (key.rfind("timing.", 0) == 0 && IsTimingName(key.substr(7))) {
            int ms = 0;
            if (!ParseMs(Trim(value), ms)) {
                error = where + ": bad value for " + key;
                return false;
            }
            config.timings.emplace_back(key.substr(7), ms);
        } else if (key == "usb.ueventSocket") {
            if (value.empty()) {
                error = where + ": bad value for " + key;
                return false;
            }
            config.ueventSocket = value;
        } else {
            error = where + ": unknown key " + key;
            return false;
        }
    }
    return true;
}

void ApplyTestHooks() {
    const char* path = getenv("QUILLET_TEST_CONFIG");
    if (path == nullptr) return;
    std::string text;
    if (!platform::ReadWholeFile(path, &text, 1 << 20)) Fail(std::string(path) + ": " + strerror(errno));
    TestHooksConfig config;
    std::string error;
    if (!ParseTestHooks(text, config, error)) Fail(std::string(path) + " " + error);
    UpdateSettings([&](Settings& settings) {
        // FindSetting cannot return null here, since the parser accepts a setting only if it finds
        // the name. Entries apply in file order, so the last of two equal names wins.
        for (const auto& [name, value] : config.settings) settings.*(FindSetting(name)->field) = value;
    });
    for (const auto& [name, ms] : config.timings) SetTimingByName(name, ms);
    if (!config.ueventSocket.empty()) platform::SetTestUeventPath(config.ueventSocket);
}
