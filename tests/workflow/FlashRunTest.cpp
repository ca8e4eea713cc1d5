// Whole flashes against the fake bootloader through the real fastboot.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Timing.h"
#include "phonelink/Device.h"
#include "runstate/Listeners.h"
#include "runstate/RunState.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RomFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/workflow/FastbootFixture.h"
#include "tests/workflow/FlashProbe.h"
#include "workflow/FastbootFlash.h"
#include "workflow/TaskState.h"

namespace {

using flashtest::ScreenProbe;
using flashtest::Timings;
using testsupport::FakeBootloader;
using testsupport::ProgramFolder;
using testsupport::WaitUntil;

// Fixture for whole flashes: SetUp fills a ROM store with the table's images, StartBootloader
// brings up the fake phone side and the program folder tied to its port, and Flash runs the code
// under test with `screen` as its listener. Tests then compare what the bootloader received (Sent)
// with what the screen was told (ExpectProgressUpTo). StartBootloader must run before Flash and
// Sent, since Sent reads from `bootloader` without a null check.
class FlashRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTaskState();
        // Has to follow ResetTaskState, which puts the phone type back to unknown.
        SetPhoneType(PHONE_TYPE_PEMBA);
        timings.ShortFlashWaits();
        ASSERT_TRUE(rom.Init(dir.file("rom"), "pemba_plus"));
        // An empty folder prefix makes the map keys bare file names, which are then written into
        // the images folder.
        for (const auto& [name, bytes] : flashtest::TableImages("")) {
            testsupport::WriteFile(rom.GetImagesDir() + "/" + name, bytes);
        }
        testsupport::WriteFile(rom.GetRecoveryImagePath(), testsupport::RandomBytes(30000, 99));
    }
    void TearDown() override {
        folder.reset();
        if (bootloader) {
            // Read before the reset, because the wait below still needs the port once the
            // bootloader object is gone.
            const int port = bootloader->Port();
            bootloader.reset();
            EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessesUsing(port, tools).empty(); }));
        }
        ResetTaskState();
    }

    // The bootloader comes first because the program folder is built for its port. `tools` is
    // copied out so that TearDown can still look for leftover processes after `folder` has been
    // reset.
    void StartBootloader(const std::string& scenario) {
        bootloader = std::make_unique<FakeBootloader>(scenario);
        ASSERT_NE(bootloader->Port(), 0);
        folder = std::make_unique<ProgramFolder>(bootloader->Port());
        tools = folder->Tools();
    }

    // Each call uses a new FastbootFlash, so two flashes in one test share only the store, the
    // screen and the global run state. The defaults, a null device and null versions, are used by
    // the tests whose phone is not online over adb.
    bool Flash(IDevice* device = nullptr, const char* android = nullptr, const char* vexa = nullptr) {
        FastbootFlash flash;
        flash.listener = &screen;
        return flash.Flash(device, android, vexa, &rom);
    }

    // The phone-changing commands the bootloader received, in order.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const std::string& c : bootloader->Commands()) {
            // rfind with position 0 is a prefix test. "flash:modem" is listed as "modem", while
            // the reboots keep their command name; "flash:boot" and a plain "boot" therefore both
            // come out as "boot". Other commands are left out, so a test cannot see them through
            // this list.
            if (c.rfind("flash:", 0) == 0 || c == "boot" || c == "reboot-bootloader" || c == "reboot") {
                out.push_back(c.rfind("flash:", 0) == 0 ? c.substr(6) : c);
            }
        }
        return out;
    }

    // The total of the table's images, without userdata when asked.
    int Total(bool withUserdata) const {
        long long total = 0;
        // Counts table entries, not files: the table has 15 flashes but 13 distinct images, so an
        // image used by two partitions is added twice, just as it is sent twice.
        for (size_t i = 0; i < kImageTable.size(); ++i) {
            // The two tables run in parallel: index i names the partition that image i goes to.
            if (!withUserdata && kPartitionTable[i] == "userdata") continue;
            total += static_cast<long long>(testsupport::ReadFile(rom.FindImage(kImageTable[i])).size());
        }
        return static_cast<int>(total);
    }

    // Checks the progress bar as a whole: the total stays the same in each report, the done value
    // may repeat but not fall, and the last report reaches the total exactly.
    void ExpectProgressUpTo(int total) {
        const auto progress = screen.Progress();
        // Stops here on an empty list, since back() below needs at least one element.
        ASSERT_FALSE(progress.empty());
        for (size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].second, total);
            if (i > 0) {
                EXPECT_GE(progress[i].first, progress[i - 1].first);
            }
        }
        EXPECT_EQ(progress.back().first, total);
    }

    // Declared first and so destroyed last: the capture outlives the other members.
    testsupport::LogCapture log;
    // Destroyed after TearDown has run, so the short waits still hold while the bootloader and its
    // processes are being cleared away.
    Timings timings;
    testsupport::TempDir dir;
    RomStore rom;
    ScreenProbe screen;
    std::unique_ptr<FakeBootloader> bootloader;
    std::unique_ptr<ProgramFolder> folder;
    std::string tools;
};

// The commands of a full flash in the order they must arrive. Tests build their expectations from
// positions in this list (modem 8, reboot-bootloader 12, system 13, system1 14), so a change of
// order here also means changing the offsets they use.
const std::vector<std::string> kWholeTable = {
    "tz",
    "sbl2",
    "rpm",
    "aboot",
    "sbl3",
    "sbl1",
    "cache",
    "misc",
    "modem",
    "boot",
    "recovery",
    "boot1",
    "reboot-bootloader",
    "system",
    "system1",
    "userdata",
    "reboot",
};

TEST_F(FlashRunTest, APhoneInItsBootloaderGetsTheWholeTable) {
    StartBootloader(R"({"away_ms": 300})");
    EXPECT_TRUE(Flash());
    EXPECT_EQ(Sent(), kWholeTable);
    ExpectProgressUpTo(Total(true));
    EXPECT_TRUE(screen.Prompts().empty());
    EXPECT_FALSE(log.Contains("TryInstallDriver Begin"));
    // The text stops before the pointer's value, which differs from run to run.
    EXPECT_TRUE(log.Contains("bRet = 1, pDevice = "));
}

TEST_F(FlashRunTest, FailedAndDroppedEntriesAreFlashedAgainAfterThePrompt) {
    // The hung run is given up after 1.5 s, polled every 5 ms (many polled
    // reports before its retry).
    timings.Set(&TimingTable::flashPollLimitMs, 1500);
    // Replaces the 100 ms from ShortFlashWaits. Timings restores the latest entry first, so the
    // value goes from 5 back to 100 and then to the one before the test.
    timings.Set(&TimingTable::flashPollStepMs, 5);
    StartBootloader(R"({"away_ms": 300, "drop_ms": 500,
                       "flash": {"modem": ["drop", "ok"], "system": ["hang", "ok"], "system1": ["drop", "ok"]}})");
    const int port = bootloader->Port();
    // The probe calls this before it sets the continue event, so the longer limit and the
    // answering port are in place before the retry starts.
    screen.onPrompt = [&](int) {
        // Only the hung run may take that long: a loaded machine may need
        // more for the others.
        if (log.Contains("Flash failed! Into Emergency Fix Mode ..."))
            Timing().flashPollLimitMs = 300000;
        EXPECT_TRUE(WaitUntil([&] { return testsupport::PortAnswers(port); }));
    };
    EXPECT_TRUE(Flash());
    // One prompt for each failed entry: modem, system and system1.
    EXPECT_EQ(screen.Prompts(),
              (std::vector<int>{PROMPT_EMERGENCY_FIX, PROMPT_EMERGENCY_FIX, PROMPT_EMERGENCY_FIX}));
    EXPECT_TRUE(log.Contains("Flash failed! Into Emergency Fix Mode ..."));
    // The hung run was polled: its retry does not take the bar back.
    ExpectProgressUpTo(Total(true));

    // Each retried entry was sent whole again.
    const std::string modem =
        testsupport::RunShell("sha256sum < '" + rom.FindImage("NON-HLOS.bin") + "'").substr(0, 64);
    // Both attempts must carry the hash of the image on disk, which shows that the retry starts
    // from the first byte and not from where the dropped run ended. sha256sum prints 64 hex digits
    // before the file name, hence the cut above.
    std::vector<std::string> modemShas;
    std::vector<std::string> order;
    for (const Json::Value& entry : bootloader->Entries()) {
        const std::string command = entry["command"].asString();
        if (command == "flash:modem") modemShas.push_back(entry["sha256"].asString());
    }
    EXPECT_EQ(modemShas, (std::vector<std::string>{modem, modem}));
    std::vector<std::string> expected = kWholeTable;
    // Each insert puts the repeat right behind its first attempt and moves the rest by one. Modem
    // is at 8, so its repeat goes to 9; system moves from 13 to 14, repeat at 15; system1 has
    // moved twice, from 14 to 16, repeat at 17.
    expected.insert(expected.begin() + 9, "modem");
    expected.insert(expected.begin() + 15, "system");
    expected.insert(expected.begin() + 17, "system1");
    EXPECT_EQ(Sent(), expected);
}

// ---- a fastboot run that never ends reaches its bound ----

// The phone leaves at the first progress report that `leaves` takes; the
// bound is short from then on, until a prompt brings the phone back.
struct HungRunRow {
    const char* name;
    // Asked at each progress report until it first returns true; after that it is not called again
    // in the run.
    std::function<bool(size_t reports, int done, int total)> leaves;
    std::string away;  // the bootloader's scenario once the phone left
    // The value given to fastbootRunLimitMs once the phone has left. It also appears in the
    // expected log text of the rows that are terminated, so the two must be changed together.
    int boundMs;
    bool prompted;  // an emergency prompt, whose answer brings the phone back
    std::vector<std::string> sent;
    const char* line;  // a log text expected
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter by name in
// its output.
void PrintTo(const HungRunRow& row, std::ostream* out) {
    *out << row.name;
}

// Works on a copy, so kWholeTable stays as it is. `extra` lands before the element now at `at`:
// with 12 and "reboot-bootloader" the command stands at both 12 and 13.
std::vector<std::string> WholeTableWith(size_t at, const std::string& extra) {
    std::vector<std::string> sent = kWholeTable;
    sent.insert(sent.begin() + static_cast<long>(at), extra);
    return sent;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one FlashRunTest already has.
class HungRunTest : public FlashRunTest, public ::testing::WithParamInterface<HungRunRow> {};

TEST_P(HungRunTest, EndsTheRunAtItsBound) {
    const HungRunRow& row = GetParam();
    const std::string present = R"({"away_ms": 300})";
    StartBootloader(present);
    const int port = bootloader->Port();
    bool left = false;
    screen.onProgress = [&](size_t reports, int done, int total) {
        // `left` lets the switch happen once. Without it a report after the prompt could match
        // again and take away the phone that the prompt has just brought back.
        if (left || !row.leaves(reports, done, total)) return;
        left = true;
        bootloader->SetScenario(row.away);
        // Set through `timings`, so the former limit returns after the test even though the prompt
        // below overwrites the entry directly.
        timings.Set(&TimingTable::fastbootRunLimitMs, row.boundMs);
    };
    screen.onPrompt = [&](int) {
        // The limit is raised and the phone is back before this returns, because the continue
        // event is set right afterwards and the retry must not meet the short bound.
        Timing().fastbootRunLimitMs = 300000;
        bootloader->SetScenario(present);
        EXPECT_TRUE(WaitUntil([&] { return testsupport::PortAnswers(port); }));
    };
    EXPECT_TRUE(Flash());
    // Guards the row itself: if no report matched `leaves`, the phone never left and the other
    // checks would prove nothing about a hung run.
    EXPECT_TRUE(left);
    EXPECT_EQ(screen.Prompts(),
              row.prompted ? std::vector<int>{PROMPT_EMERGENCY_FIX} : std::vector<int>{});
    EXPECT_EQ(Sent(), row.sent);
    EXPECT_TRUE(log.Contains(row.line)) << row.line;
    // The hung run was ended with its process group.
    EXPECT_TRUE(testsupport::ProcessesUsing(port, tools).empty());
    ExpectProgressUpTo(Total(true));
}

// The expected commands show whether the hung one had arrived. "flash rpm" never reached the
// absent bootloader, so the plain table is expected, whereas the unanswered reboot was received
// and is listed again on its retry. In the last row the final "reboot" is missing and no prompt
// appears. The row names become test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, HungRunTest,
    ::testing::Values(
        // Unplugged for good after sbl2: "flash rpm" waits for a bootloader.
        HungRunRow{"AwayForGoodBetweenEarlyPartitions",
                   [](size_t reports, int, int) { return reports == 2; }, R"({"mode": "down"})", 1000,
                   true, kWholeTable, "did not end within 1000 ms, terminated"},
        // The mid-flash reboot to the bootloader gets no answer; it is sent
        // again after the prompt.
        HungRunRow{"IgnoredRebootToTheBootloader",
                   [](size_t reports, int, int) { return reports == 11; },
                   R"({"away_ms": 300, "silent": ["reboot-bootloader"]})", 5000, true,
                   WholeTableWith(12, "reboot-bootloader"), "did not end within 5000 ms, terminated"},
        // Gone before the final reboot: the images are written, the flash
        // is done.
        HungRunRow{"AwayBeforeTheFinalReboot", [](size_t, int done, int total) { return done == total; },
                   R"({"mode": "down"})", 1000, false,
                   std::vector<std::string>(kWholeTable.begin(), kWholeTable.end() - 1),
                   "reboot not confirmed, the images are written"}),
    [](const ::testing::TestParamInfo<HungRunRow>& info) { return std::string(info.param.name); });

TEST_F(FlashRunTest, ABootloaderThatDoesNotComeBackMidFlashEndsTheFlash) {
    // Shorter than the fixture's 50 ms, so that the wait for the bootloader runs out well within
    // the 60000 ms it stays away.
    timings.Set(&TimingTable::fastbootWaitIntervalMs, 5);
    StartBootloader(R"({"away_ms": 60000})");
    EXPECT_FALSE(Flash());
    EXPECT_TRUE(log.Contains("reboot-bootloader OK, ret is failed"));
    EXPECT_TRUE(log.Contains("flash failed"));
    // Thirteen elements are the twelve flashes up to boot1 and the reboot-bootloader at index 12.
    // Neither system nor the final reboot may follow.
    const std::vector<std::string> upToBoot1(kWholeTable.begin(), kWholeTable.begin() + 13);
    EXPECT_EQ(Sent(), upToBoot1);
}

// By the time of the last reboot the images are written, so a FAIL reply to it does not turn the
// result into a failure. The command still counts as received.
TEST_F(FlashRunTest, ARefusedFinalRebootStillSucceeds) {
    StartBootloader(R"({"away_ms": 300, "reboot_reply": "FAIL"})");
    EXPECT_TRUE(Flash());
    EXPECT_EQ(Sent().back(), "reboot");
}

TEST_F(FlashRunTest, NoImagesSendNothing) {
    SetPhoneType(PHONE_TYPE_KORVO);  // no flash script in the store
    StartBootloader("{}");
    EXPECT_FALSE(Flash());
    EXPECT_TRUE(log.Contains("ROM Images error !"));
    EXPECT_TRUE(Sent().empty());
    // Stronger than the empty Sent list, which shows only phone-changing commands: fastboot was
    // not started at all.
    EXPECT_TRUE(folder->FastbootCalls().empty());
}

// Flashes of a phone that starts online over adb (the fake phone on a private
// adb server) while the fake bootloader stands for its fastboot side.
class AdbFlashTest : public FlashRunTest {
protected:
    // The fake phone opens the shared test log once per process; before any
    // test's own capture, so that each capture keeps the log.
    static void SetUpTestSuite() { testsupport::OpenTestLog(); }

    // Called by each test and not by SetUp, so that a test can choose the phone's scenario. The
    // Device needs the serial of a phone that has already started.
    void StartPhone(const std::string& scenario = "{}") {
        ASSERT_TRUE(phone.Start(scenario));
        device = std::make_unique<Device>(phone.serial().c_str(), "device");
    }
    // Takes things down in the reverse order of their start: the device object, the phone it
    // refers to, then the bootloader side in the base fixture.
    void TearDown() override {
        device.reset();
        phone.Stop();
        FlashRunTest::TearDown();
    }
    size_t AdbReboots() { return phone.peer().Events("reboot").size(); }

    testsupport::FakePhone phone;
    std::unique_ptr<Device> device;
};

TEST_F(AdbFlashTest, ANewerVexaVersionNeedsNoMidFlashRebootAndKeepsUserdata) {
    StartPhone();
    StartBootloader("{}");
    // The version carries a line end, as command output does; the log text expected below shows it
    // without one.
    EXPECT_TRUE(Flash(device.get(), "4.1.2", "2.3.5k\r\n"));
    std::vector<std::string> expected = kWholeTable;
    // Removes whole matching strings only, so the final "reboot" stays in the list.
    std::erase(expected, "reboot-bootloader");
    std::erase(expected, "userdata");
    EXPECT_EQ(Sent(), expected);
    ExpectProgressUpTo(Total(false));
    EXPECT_GE(AdbReboots(), 1u);
    EXPECT_TRUE(
        log.Contains("CurrentVersion is 2.3.5k, MaxVersionOfMustReboot is 2.3.5j, bNeed = false"));
}

// This phone type needs the flash script, even though the table's images are in the store. Without
// the script the flash ends before the phone is rebooted or fastboot is started; with it, only the
// script's entries are sent, and its userdata line is skipped.
TEST_F(AdbFlashTest, TheSecondFamilyFlashesItsScriptOrNothing) {
    SetPhoneType(PHONE_TYPE_KORVO);
    StartPhone();
    StartBootloader("{}");
    EXPECT_FALSE(Flash(device.get(), "4.1.2", "2.3.5j"));
    EXPECT_TRUE(log.Contains("ROM Images error !"));
    EXPECT_TRUE(folder->FastbootCalls().empty());
    EXPECT_EQ(AdbReboots(), 0u);

    testsupport::WriteFile(rom.GetImagesDir() + "/system.img", testsupport::RandomBytes(5000, 3));
    testsupport::WriteFile(rom.GetImagesDir() + "/flash_all_except_data_storage.bat",
                           "fastboot %* flash system \"%~dp0images\\system.img\"\r\n"
                           "fastboot %* flash boot boot.img\r\n"
                           "fastboot %* flash userdata userdata.img.ext4\r\n"
                           "fastboot %* reboot\r\n");
    EXPECT_TRUE(Flash(device.get(), "4.1.2", "2.3.5j"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"system", "boot", "reboot"}));
}

// A script may write the userdata image to a partition of another name: the
// total holds exactly what the loop flashes, so the bar ends at it.
TEST_F(AdbFlashTest, TheTotalHoldsWhatTheScriptFlashes) {
    // Skipping goes by partition name, not by image name: "data" is flashed although its image is
    // called userdata.img.ext4, while "userdata" is left out. The total is therefore 5000 + 7000 =
    // 12000, without the 1000 bytes of userdata.img. The script has no reboot line, yet the flash
    // ends with a reboot.
    SetPhoneType(PHONE_TYPE_KORVO);
    StartPhone();
    StartBootloader("{}");
    testsupport::WriteFile(rom.GetImagesDir() + "/boot.img", testsupport::RandomBytes(5000, 1));
    testsupport::WriteFile(rom.GetImagesDir() + "/userdata.img.ext4", testsupport::RandomBytes(7000, 2));
    testsupport::WriteFile(rom.GetImagesDir() + "/userdata.img", testsupport::RandomBytes(1000, 3));
    testsupport::WriteFile(rom.GetImagesDir() + "/flash_all_except_data_storage.bat",
                           "fastboot %* flash boot boot.img\r\n"
                           "fastboot %* flash data userdata.img.ext4\r\n"
                           "fastboot %* flash userdata userdata.img\r\n");
    EXPECT_TRUE(Flash(device.get(), "4.1.2", "2.3.5j"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"boot", "data", "reboot"}));
    ExpectProgressUpTo(5000 + 7000);
}

TEST_F(AdbFlashTest, ARefusedRebootOfAnOnlinePhoneEndsWithoutAPrompt) {
    StartPhone(R"({"refuse": ["reboot:"]})");
    // The fastboot side is down as well, so once adb refuses the reboot there is no phone to be
    // found either way.
    StartBootloader(R"({"mode": "down"})");
    EXPECT_FALSE(Flash(device.get(), "4.1.2", "2.3.5j"));
    EXPECT_TRUE(log.Contains("reboot to bootloader failed1!"));
    EXPECT_TRUE(log.Contains("No Fastboot Device checked"));
    EXPECT_TRUE(screen.Prompts().empty());
    EXPECT_TRUE(Sent().empty());
}

// The recovery image is refused once, which brings one prompt, and is then sent again. Only after
// that does the whole table follow, userdata included, and the progress total covers the table
// alone.
TEST_F(AdbFlashTest, AnAndroidTwoPhoneGetsTheRecoveryFirstAndKeepsUserdata) {
    StartPhone();
    StartBootloader(R"({"away_ms": 300, "flash": {"recovery": ["fail", "ok"]}})");
    const int port = bootloader->Port();
    screen.onPrompt = [&](int) {
        EXPECT_TRUE(WaitUntil([&] { return testsupport::PortAnswers(port); }));
    };
    EXPECT_TRUE(Flash(device.get(), "2.3.7", "2.3.5j"));
    EXPECT_TRUE(log.Contains("UPdateDisk failed!"));
    EXPECT_TRUE(log.Contains("try goto fastboot states once more"));
    EXPECT_EQ(screen.Prompts(), std::vector<int>{PROMPT_EMERGENCY_FIX});
    std::vector<std::string> expected = {"recovery", "recovery", "boot"};
    expected.insert(expected.end(), kWholeTable.begin(), kWholeTable.end());
    EXPECT_EQ(Sent(), expected);
    ExpectProgressUpTo(Total(true));
}

}  // namespace
