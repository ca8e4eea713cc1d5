/*
 * Runs the driver installer, and the fastboot wait that may call it, against a fake bootloader
 * that starts in mode "down". Each test shapes what the installer finds by writing or removing the
 * USB tree, the INF or the installer itself, then checks the returned bool and the captured log.
 * The installer's exit code shows up in the log line with the return code. Two tests count
 * "devices" calls, where 120 is the length of one full wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"
#include "tests/support/UsbTree.h"
#include "tests/workflow/FastbootFixture.h"
#include "workflow/FastbootFlash.h"
#include "workflow/FastbootRuns.h"

namespace {

using testsupport::FakeBootloader;
using testsupport::LogCapture;
using testsupport::ProgramFolder;
using testsupport::TempDir;
using testsupport::WaitUntil;

// The search is tied to position 0, so "0x12ab" becomes "12ab" and a setting without the prefix
// comes back unchanged. The ID files in sysfs hold bare hex digits.
std::string Hex4(const std::string& setting) {
    return setting.rfind("0x", 0) == 0 ? setting.substr(2) : setting;
}

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The installer runs in the program folder while the test sits elsewhere.
class DriverInstallTest : public ::testing::Test {
protected:
    // Both paths come from the environment and are the same for the next test, so a phone left
    // plugged in here would change its result.
    void TearDown() override {
        testsupport::RemoveTree(sysfs_);
        testsupport::RemoveTree(devRoot_);
    }

    // A phone with the shipped INF's IDs and a usable device node.
    void PlugMatchingPhone() {
        const Settings s = GetSettings();
        testsupport::UsbTree(sysfs_).Phone(
            {{"idVendor", Hex4(s.adbVendorId)}, {"idProduct", Hex4(s.adbProductId)}});
        testsupport::WriteFile(devRoot_ + "/bus/usb/001/005", "");
    }

    // Must stay ahead of folder, which takes the port of the running fake in its initializer.
    FakeBootloader fake{R"({"mode": "down"})"};
    ProgramFolder folder{fake.Port()};
    LogCapture log;
    testsupport::ScopedCurrentDir elsewhere_;
    testsupport::ScopedTiming waitInterval_{&TimingTable::fastbootWaitIntervalMs, 2};
    // Both variables have to be set before the test starts, since a std::string cannot be built
    // from a null pointer.
    std::string sysfs_ = getenv("NY_TEST_USB_SYSFS");
    std::string devRoot_ = getenv("NY_TEST_DEV_ROOT");
};

TEST_F(DriverInstallTest, InstallerOutcomeIsItsExitCode) {
    ASSERT_FALSE(testsupport::ReadFile(folder.File("driver/android_winusb.inf")).empty());
    PlugMatchingPhone();
    EXPECT_TRUE(TryInstallDriver());  // finds driver/ only from the program folder
    EXPECT_TRUE(log.Contains("QuilletHelper::InstallDriver TryInstallDriver Begin"));
    EXPECT_TRUE(log.Contains("Install Driver return code is 0x0"));
    EXPECT_TRUE(log.Contains("QuilletHelper::InstallDriver TryInstallDriver Finish"));

    // The INF is kept so that it can be put back: each later failure then has a single new cause
    // and its own log line.
    const std::string inf = testsupport::ReadFile(folder.File("driver/android_winusb.inf"));
    unlink(folder.File("driver/android_winusb.inf").c_str());
    EXPECT_FALSE(TryInstallDriver());
    EXPECT_TRUE(log.Contains("Install Driver return code is 0x2a"));

    testsupport::WriteFile(folder.File("driver/android_winusb.inf"), inf);
    testsupport::RemoveTree(sysfs_);
    EXPECT_FALSE(TryInstallDriver());
    EXPECT_TRUE(log.Contains("Install Driver return code is 0x29"));

    unlink(folder.File("tools/NyDriverInstall").c_str());
    EXPECT_FALSE(TryInstallDriver());
    EXPECT_TRUE(log.Contains("CreateProcess for '" + folder.Tools() + "/NyDriverInstall' failed!"));
}

TEST_F(DriverInstallTest, AnAnsweringBootloaderNeedsNoInstaller) {
    fake.SetScenario(R"({"mode": "up"})");
    FastbootFlash flash;
    EXPECT_TRUE(flash.WaitFastbootDeviceOrInstallDriver());
    EXPECT_FALSE(log.Contains("TryInstallDriver Begin"));
}

TEST_F(DriverInstallTest, AFailedInstallerEndsTheWait) {
    FastbootFlash flash;
    EXPECT_FALSE(flash.WaitFastbootDeviceOrInstallDriver());
    // Exactly 120 shows that no second wait follows a failed installer.
    EXPECT_EQ(CountOf(folder.FastbootCalls(), "devices"), 120);
    EXPECT_TRUE(log.Contains("Install Driver return code is 0x29"));
}

TEST_F(DriverInstallTest, AfterASuccessfulInstallerTheWaitIsRepeated) {
    PlugMatchingPhone();
    std::atomic<bool> started{false};
    std::thread phone([&] {
        // The phone shows up once the driver is in place.
        if (WaitUntil([&] { return log.Contains("TryInstallDriver Finish"); },
                      std::chrono::seconds(100))) {
            fake.WriteScenario(R"({"mode": "up"})");
            started = true;
        }
    });
    FastbootFlash flash;
    // The first wait runs out while the fake is down. Only the repeated one can find the phone,
    // hence more than 120 calls below.
    const bool found = flash.WaitFastbootDeviceOrInstallDriver();
    phone.join();
    EXPECT_TRUE(started);
    EXPECT_TRUE(found);
    EXPECT_GT(CountOf(folder.FastbootCalls(), "devices"), 120);
}

}  // namespace
