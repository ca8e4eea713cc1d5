#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Foundation/Settings.h"

// Test builds only: reads the file named by QUILLET_TEST_CONFIG (settings,
// timing entries, the USB event source) before any thread starts; does
// nothing when the variable is unset. An unreadable file, an unknown key or
// a bad value: a message on stderr and exit code 2.
void ApplyTestHooks();

// A text field of Settings that a test configuration sets as
// "setting.<name>=<value>".
struct TestSettingField {
    const char* name;
    std::string Settings::*field;
};
const std::vector<TestSettingField>& TestSettingFields();

// The content of a test configuration.
struct TestHooksConfig {
    std::vector<std::pair<std::string, std::string>> settings;  // Settings field, value
    std::vector<std::pair<std::string, int>> timings;           // timing entry, ms
    std::string ueventSocket;                                   // empty: the kernel's socket
};

// Parses "key=value" lines ("#" starts a comment line; blank lines and a
// final CR are ignored; the key is trimmed, the value is the rest of the
// line): setting.<string field of Settings>, timing.<entry>=<ms >= 0>,
// usb.ueventSocket=<path>. False with `error` naming the line and key (never
// the value) at the first line that is not one of these.
bool ParseTestHooks(const std::string& text, TestHooksConfig& config, std::string& error);
