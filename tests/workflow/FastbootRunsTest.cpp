/*
 * Starts fastboot runs from the program folder's tools against the fake bootloader and checks
 * results, log lines and the commands the fake received. SetScenario() switches the fake between
 * runs and returns once the change is in force, so the next run meets the new behaviour. Runs
 * against a silent fake must be killed at their time limit and leave no process behind. The last
 * test replaces the fastboot tool with a shell script to check how output is drained.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "runstate/RunRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/workflow/FastbootFixture.h"
#include "workflow/FastbootFlash.h"
#include "workflow/FastbootRuns.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::FakeBootloader;
using testsupport::LogCapture;
using testsupport::ProcessesUsing;
using testsupport::ProgramFolder;
using testsupport::WaitUntil;

// "0000" gives {"vars": {"machtype": "0000"}}. The value is pasted in without escaping, so it must
// not hold quotes or backslashes.
std::string MachtypeScenario(const std::string& value) {
    return R"({"vars": {"machtype": ")" + value + R"("}})";
}

// After a hung run was killed, nothing of it may stay behind.
void ExpectNoRunLeft(const FakeBootloader& fake, const ProgramFolder& folder) {
    // Polled for up to a second, because a killed process may take a moment to disappear.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesUsing(fake.Port(), folder.Tools()).empty(); },
                          milliseconds(1000)))
        << "fastboot processes left behind";
}

class FastbootRunsTest : public ::testing::Test {
protected:
    FakeBootloader fake;
    ProgramFolder folder{fake.Port(), 5};
    LogCapture log;
};

TEST_F(FastbootRunsTest, DeviceCheckFindsAnAnsweringBootloaderOnly) {
    EXPECT_TRUE(CheckFastbootDeviceOnce());

    // A refused connection ends the run by itself: it is not killed.
    fake.SetScenario(R"({"mode": "down"})");
    EXPECT_FALSE(CheckFastbootDeviceOnce());
    // Has to be checked before the silent case, which writes this very line to the log.
    EXPECT_FALSE(log.Contains("fastboot hang up. Terminate"));

    // A silent bootloader is waited for the query limit, then killed.
    fake.SetScenario(R"({"mode": "silent"})");
    auto start = Clock::now();
    EXPECT_FALSE(CheckFastbootDeviceOnce());
    // Only a lower bound: it proves that the run was waited for, and a slow machine cannot make it
    // fail.
    EXPECT_GE(Clock::now() - start, milliseconds(2900));
    EXPECT_TRUE(log.Contains("fastboot hang up. Terminate"));
    ExpectNoRunLeft(fake, folder);
}

TEST_F(FastbootRunsTest, MachineTypeTellsTheFamily) {
    const Settings s = GetSettings();
    struct Case {
        std::string scenario;
        int type;
    } cases[] = {
        {MachtypeScenario(s.korvoMachtype), PHONE_TYPE_KORVO},
        {MachtypeScenario(s.pembaMachtype), PHONE_TYPE_PEMBA},
        {MachtypeScenario("0000"), PHONE_TYPE_UNKNOWN},
        {MachtypeScenario("FAIL"), PHONE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        fake.SetScenario(c.scenario);
        int type = 77;
        // A run that ends counts as a success even if the bootloader refuses the variable; the
        // type is then unknown.
        EXPECT_TRUE(GetFastbootPhoneType(&type)) << c.scenario;
        EXPECT_EQ(type, c.type) << c.scenario;
    }

    fake.SetScenario(R"({"mode": "silent"})");
    // 77 marks an output that has not been written. A killed run returns false and must leave it
    // alone.
    int type = 77;
    EXPECT_FALSE(GetFastbootPhoneType(&type));
    EXPECT_EQ(type, 77);
    EXPECT_TRUE(log.Contains("fastboot hang up for getvar. Terminate"));
    ExpectNoRunLeft(fake, folder);
    // 0 means the fake ended by itself; a killed one would return platform::kKilledBySignal.
    EXPECT_EQ(fake.Stop(), 0) << "the fake must end when its stdin closes";
}

TEST_F(FastbootRunsTest, RecoveryIsFlashedThenBooted) {
    // The shortened wait is also what the log line checked at the end must show.
    testsupport::ScopedTiming bootWait(&TimingTable::recoveryBootWaitMs, 50);
    const std::string image = folder.File("rom/recovery120.img");
    testsupport::WriteFile(image, std::string(40000, 'r'));
    fake.SetScenario(R"({"away_ms": 100})");
    FastbootFlash flash;
    EXPECT_TRUE(flash.UpdateRecovery(image));
    std::vector<std::string> commands = fake.Commands();
    auto flashAt = std::find(commands.begin(), commands.end(), "flash:recovery");
    ASSERT_NE(flashAt, commands.end());
    // Searched from the flash onwards, so that a boot sent before it would not pass.
    auto bootAt = std::find(flashAt, commands.end(), "boot");
    ASSERT_NE(bootAt, commands.end());
    // The download for the flash comes before "flash:recovery". One between flash and boot
    // therefore belongs to the boot, which needs the image sent again.
    EXPECT_NE(
        std::find_if(flashAt, bootAt, [](const std::string& c) { return c.rfind("download:", 0) == 0; }),
        bootAt)
        << "no download before boot";
    EXPECT_TRUE(log.Contains("wait for update recovery(50ms)"));
}

TEST_F(FastbootRunsTest, AFailedRecoveryFlashIsNotBooted) {
    const std::string image = folder.File("rom/recovery120.img");
    testsupport::WriteFile(image, std::string(40000, 'r'));
    fake.SetScenario(R"({"flash": {"recovery": ["fail", "ok"]}})");
    FastbootFlash flash;
    EXPECT_FALSE(flash.UpdateRecovery(image));
    EXPECT_TRUE(log.Contains("fastboot flash recovery120 error"));
    const std::vector<std::string> commands = fake.Commands();
    // Shows that the flash did reach the fake, so the absent boot follows from the refusal and not
    // from a run that never started.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "flash:recovery"), commands.end());
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "boot"), commands.end());
}

// A run whose output nobody reads must not block on a full pipe: a stand-in
// that writes 1 MiB to stderr ends with its own exit code.
TEST_F(FastbootRunsTest, ARunThatWritesMuchEndsWithItsCode) {
    const std::string pidFile = folder.File("standin.pid");
    // The script stores its process ID first, so the test can end it later, then writes far more
    // than the 64 KiB a Linux pipe holds by default. It ignores its arguments, so the action
    // passed below does not matter.
    const std::string standIn =
        "#!/bin/sh\n"
        "echo $$ >'" +
        pidFile +
        "'\n"
        "head -c 1048576 /dev/zero | tr '\\0' I >&2\n"
        "exit 0\n";
    testsupport::WriteFile(folder.Tools() + "/fastboot", standIn);
    ASSERT_EQ(chmod((folder.Tools() + "/fastboot").c_str(), 0755), 0);
    std::atomic<bool> ended{false};
    int exitCode = 77;
    bool started = false;
    // Runs in a thread of its own so that a blocked run can be noticed and ended instead of
    // hanging the whole test.
    std::thread run([&] {
        started = RunFastbootAndWait(BuildFastbootCommand(FastbootAction::Reboot), &exitCode);
        ended = true;
    });
    const bool endedInTime = WaitUntil([&] { return ended.load(); }, milliseconds(30000));
    if (!endedInTime) {
        // The stand-in leads its own process group: end all of it.
        const pid_t group = static_cast<pid_t>(std::atoi(testsupport::ReadFile(pidFile).c_str()));
        // A negative ID signals the whole group, including head and tr. A missing or empty file
        // gives 0, and kill(0) would hit the test's own group.
        if (group > 0) kill(-group, SIGKILL);
    }
    // exitCode and started are plain variables written by the thread, so they may be read only
    // after the join.
    run.join();
    EXPECT_TRUE(endedInTime) << "the run blocked on its output";
    EXPECT_TRUE(started);
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
