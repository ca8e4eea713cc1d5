#pragma once

#include <functional>
#include <string>

// The program's settings: service addresses, identifiers and keys fixed at
// build time, the tools folder and the adb server port. Every accessor is
// thread-safe; tests change values before they start what reads them.
struct Settings {
    std::string updateServiceUrl;  // ROM-information and update-information host, with scheme
    std::string mirrorUrl;         // ROM and update mirror, with scheme
    std::string analyticsUrl;      // web-analytics beacon host, with scheme
    std::string trackingUrl;       // event-tracking host, with scheme
    std::string feedbackUrl;       // feedback (error report) host, with scheme
    std::string analyticsPropertyId;
    std::string applicationKey;       // secret: never logged
    std::string updatePublicKey;      // Base64 Ed25519 key of the update signer
    std::string adbVendorId;          // "0x" and four hexadecimal digits
    std::string adbProductId;         // "0x" and four hexadecimal digits
    std::string pembaMachtype;        // first family's bootloader machine type
    std::string korvoMachtype;        // second family's bootloader machine type
    std::string toolsFolderOverride;  // empty: the tools folder beside the program
    int adbServerPort = 5037;
};

// A copy of the current settings.
Settings GetSettings();

// Changes the settings under the settings lock.
void UpdateSettings(const std::function<void(Settings&)>& change);

// The tools folder: the override, canonicalised, or realpath of the program's
// folder + "/tools"; the plain path when it does not exist.
std::string ToolsFolder();

// Sets the tools folder (an empty text restores the default).
void SetToolsFolder(const std::string& folder);

// Full path of a program in the tools folder.
std::string ToolPath(const std::string& name);

// Reads ANDROID_ADB_SERVER_PORT once; call from main before any thread starts.
// An absent or invalid value keeps 5037.
void ReadAdbServerPortFromEnvironment();

int AdbServerPort();

// The per-user settings file: $XDG_CONFIG_HOME/orvane/quillet.conf, with
// $HOME/.config in place of an unset, empty or relative XDG_CONFIG_HOME.
std::string UserSettingsPath();

// Reads `key` of `[section]` from the per-user settings file: the bytes after
// the first "=" of the key's line, with a final CR dropped and nothing
// trimmed. False when the file, the section or the key is missing.
bool ReadUserSetting(const std::string& section, const std::string& key, std::string& value);
