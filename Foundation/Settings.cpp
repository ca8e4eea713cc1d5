/*
 * Holds the process's one Settings object and works out the paths of the tools folder and the
 * per-user settings file. The public functions that touch the object lock SettingsMutex first, and
 * the getters hand out copies that stay valid after the lock is released. ReadUserSetting stands
 * apart: it reads the file anew on each call and does not use the object.
 */
#include "Foundation/Settings.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Foundation/FileUtils.h"

namespace {

std::mutex& SettingsMutex() {
    static std::mutex m;
    return m;
}

// The caller must hold SettingsMutex while it uses the reference. The build-time defaults are
// filled in once, on first use.
Settings& Current() {
    static Settings s = [] {
        Settings d;
        d.updateServiceUrl = QUILLET_DEFAULT_UPDATE_SERVICE_URL;
        d.mirrorUrl = QUILLET_DEFAULT_MIRROR_URL;
        d.analyticsUrl = QUILLET_DEFAULT_ANALYTICS_URL;
        d.trackingUrl = QUILLET_DEFAULT_TRACKING_URL;
        d.feedbackUrl = QUILLET_DEFAULT_FEEDBACK_URL;
        d.analyticsPropertyId = QUILLET_DEFAULT_ANALYTICS_PROPERTY_ID;
        d.applicationKey = QUILLET_DEFAULT_APPLICATION_KEY;
        d.updatePublicKey = QUILLET_DEFAULT_UPDATE_PUBLIC_KEY;
        d.adbVendorId = QUILLET_DEFAULT_ADB_VENDOR_ID;
        d.adbProductId = QUILLET_DEFAULT_ADB_PRODUCT_ID;
        d.pembaMachtype = QUILLET_DEFAULT_PEMBA_MACHTYPE;
        d.korvoMachtype = QUILLET_DEFAULT_KORVO_MACHTYPE;
        return d;
    }();
    return s;
}

std::string Canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out(resolved);
    free(resolved);
    return out;
}

}  // namespace

Settings GetSettings() {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return Current();
}

// The callback runs with the lock held, and std::mutex is not recursive: it must not call
// GetSettings, ToolsFolder or AdbServerPort, nor keep the reference.
void UpdateSettings(const std::function<void(Settings&)>& change) {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    change(Current());
}

std::string ToolsFolder() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(SettingsMutex());
        folder = Current().toolsFolderOverride;
    }
    // Returned as stored: SetToolsFolder has resolved it already, but a value written through
    // UpdateSettings stays as written.
    if (!folder.empty()) return folder;
    std::string programFolder;
    return Canonical(GetModuleDirectory(programFolder) + "/tools");
}

void SetToolsFolder(const std::string& folder) {
    // Resolved before locking, so no other thread waits on the file system.
    std::string canonical = folder.empty() ? folder : Canonical(folder);
    std::lock_guard<std::mutex> lock(SettingsMutex());
    Current().toolsFolderOverride = canonical;
}

std::string ToolPath(const std::string& name) {
    return ToolsFolder() + "/" + name;
}

void ReadAdbServerPortFromEnvironment() {
    const char* text = getenv("ANDROID_ADB_SERVER_PORT");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    // The whole text must be a number: "5038" passes, while "5038x", "0" and "70000" leave the
    // port as it was.
    if (*end != '\0' || port <= 0 || port > 65535) return;
    std::lock_guard<std::mutex> lock(SettingsMutex());
    Current().adbServerPort = static_cast<int>(port);
}

int AdbServerPort() {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return Current().adbServerPort;
}

std::string UserSettingsPath() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/orvane/quillet.conf";
}

bool ReadUserSetting(const std::string& section, const std::string& key, std::string& value) {
    std::vector<std::string> lines;
    if (ReadLines(UserSettingsPath(), lines) <= 0) return false;
    const std::string header = "[" + section + "]";
    bool inSection = false;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == header;
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        // The name must match exactly up to the first "=": for key "port", "port=a=b" gives "a=b",
        // but "port =a" is skipped. The first match wins.
        if (eq == std::string::npos || line.compare(0, eq, key) != 0 || eq != key.size()) continue;
        value = line.substr(eq + 1);
        return true;
    }
    return false;
}
