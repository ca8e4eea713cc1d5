#pragma once

#include <string>

#include "platform/UsbSysfs.h"

// Where the device nodes, the udev rules and udevadm are; the NY_TEST_DEV_ROOT,
// NY_TEST_UDEV_RULES and NY_TEST_UDEVADM variables replace the defaults.
struct UsbAccessPaths {
    std::string devRoot = "/dev";
    std::string rulesDir = "/etc/udev/rules.d";
    std::string udevadm = "/usr/bin/udevadm";

    static UsbAccessPaths FromEnvironment();
};

// The rules file the installer owns; numbered below 73 so that the seat
// rules still apply its uaccess tag.
inline constexpr const char* kUaccessRulesFile = "51-nydriver.rules";

// "<devRoot>/bus/usb/BBB/DDD" for a device node; "" when busnum or devnum is unknown.
std::string UsbDeviceNodePath(const std::string& devRoot, const platform::UsbNode& device);

// The rule line for a vendor and product (each exactly four hex digits).
std::string UaccessRuleLine(const std::string& vendor, const std::string& product);

// Adds the uaccess rule for vendor:product to rulesDir/kUaccessRulesFile
// through a temporary file and a rename (mode 0644); an existing line is not
// added twice and a missing folder is not created. Both IDs must be four hex
// digits. Returns 0 or an errno (EINVAL for a bad ID, nothing written).
int AddUaccessRule(const std::string& rulesDir, const std::string& vendor, const std::string& product);

// Reloads the rules and re-triggers the vendor:product devices, then waits
// for udev to settle; each run is limited to 30 s. False when a run cannot
// start or the trigger does not exit with 0 (the other exit codes are not
// judged).
bool TriggerUdev(const std::string& udevadm, const std::string& vendor, const std::string& product);

// Makes a device node readable and writable for the user: 0 when it already
// is; otherwise writes the rule, triggers udev and checks again. Returns 0 or
// the errno of the failing step.
int MakeUsbDeviceUsable(const platform::UsbNode& device, const UsbAccessPaths& paths);
