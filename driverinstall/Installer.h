#pragma once

#include <string>

#include "platform/UsbSysfs.h"

// Reported by a driver update that runs as a 32-bit process on a 64-bit
// kernel; never an exit code.
inline constexpr int kErrorInWow64 = static_cast<int>(0xE0000235);

// What one installer build reads and whether it may hand over to the 64-bit build.
struct InstallerConfig {
    std::wstring section;      // L"[Google.NTx86]" or L"[Google.NTamd64]"
    bool mayHandOver = false;  // only the 32-bit build hands over
};

// Makes one matching device usable; 0, kErrorInWow64 or an errno.
int UpdateDriverForDevice(const platform::UsbNode& node, const std::vector<platform::UsbNode>& nodes,
                          const InstallerConfig& config);

// Runs NyDriverInstallX64 from this program's folder and passes its exit code on:
// 43 when it died by a signal or the wait failed, the errno when it did not start.
int RunX64Installer();

// Installs the driver for every present device whose hardware ID the INF
// section lists; the result is the program's exit code.
int InstallDriverForPresentDevices(const InstallerConfig& config);
