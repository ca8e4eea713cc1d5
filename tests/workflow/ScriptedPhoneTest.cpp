// The scripted phone joined to the private adb server, and whole flashes and
// preparations against it through the real fastboot.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "Foundation/FileUtils.h"
#include "Foundation/Timing.h"
#include "phonelink/Device.h"
#include "platform/Spawn.h"
#include "phonelink/IDevice.h"
#include "runstate/Listeners.h"
#include "runstate/RunState.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/TestSupport.h"
#include "tests/workflow/FastbootFixture.h"
#include "tests/workflow/FlashProbe.h"
#include "workflow/FastbootFlash.h"
#include "workflow/PrepareForFlash.h"
#include "workflow/TaskState.h"

namespace {

using namespace std::chrono_literals;
using flashtest::ScreenProbe;
using flashtest::TableImages;
using flashtest::Timings;
using testsupport::ScriptedPhone;
using testsupport::WaitUntil;

// The state of a phone that is ready for adb commands. The tests use 2 for an offline phone, and
// StateOf gives 0 for one that is not listed.
constexpr int kOnline = 3;

// One phone of the test's adb server as a Device whose state follows the
// server's device list (polled every 20 ms), as the device monitor keeps it.
class DeviceWatch {
public:
    explicit DeviceWatch(const std::string& serial)
        : serial_(serial), device_(serial.c_str(), "device") {
        // Started in the constructor body, when serial_, device_ and stop_ are all initialised,
        // because the loop reads them at once.
        thread_ = std::thread([this] {
            while (!stop_) {
                device_.setState(StateOf(testsupport::ServerDevices()));
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~DeviceWatch() {
        // The loop uses the other members, so it has to end before they are destroyed; destroying
        // a thread that is still joinable would also terminate the process. The join can take one
        // list query and one 20 ms sleep.
        stop_ = true;
        thread_.join();
    }
    IDevice* device() { return &device_; }
    // The phone once it shows `state`; null when it did not.
    IDevice* WaitState(int state, std::chrono::milliseconds limit = 30s) {
        // The pointer belongs to this watch and is valid until the watch is destroyed.
        return WaitUntil([&] { return device_.getState() == state; }, limit) ? &device_ : nullptr;
    }

private:
    // Takes the word after the serial and a tab. For serial "S" and the list "S\tdevice\n", at is
    // 0, from is 2 and the newline is at 8, so substr(2, 6) gives "device". If the last line has
    // no newline, npos - from is longer than the rest and substr stops at the end of the list.
    int StateOf(const std::string& list) const {
        const size_t at = list.find(serial_ + "\t");
        if (at == std::string::npos) return 0;
        const size_t from = at + serial_.size() + 1;
        return Device::parseDeviceState(list.substr(from, list.find('\n', from) - from).c_str());
    }

    std::string serial_;
    Device device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Fastboot(int port, const std::string& args) {
    return testsupport::RunShell("/usr/bin/fastboot -s tcp:127.0.0.1:" + std::to_string(port) + " " +
                                 args + " 2>&1");
}

// Stops the phone and its program folder; no fastboot run may be left.
void EndPhone(ScriptedPhone& phone, std::unique_ptr<testsupport::ProgramFolder>& folder,
              std::unique_ptr<DeviceWatch>& watch) {
    // The port and the tools folder are noted before the phone stops and the folder is deleted,
    // since the last check needs both. The folder is null when a test ended before making it, and
    // tools is then empty.
    const int q = phone.fastbootPort();
    const std::string tools = folder ? folder->Tools() : "";
    // The watch goes first, so its thread no longer polls the server while the phone is being
    // taken down.
    watch.reset();
    phone.Stop();
    folder.reset();
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessesUsing(q, tools).empty(); }));
}

class ScriptedPhoneTest : public ::testing::Test {
protected:
    // The fake phone opens the shared test log once per process: first, so
    // that each test's own capture keeps the log.
    static void SetUpTestSuite() { testsupport::OpenTestLog(); }
    // Lines of this test's log that contain `text`.
    int Logged(const std::string& text) const { return testsupport::Occurrences(log.Text(), text); }

    // Built anew for each test, after SetUpTestSuite has run, so Logged counts the lines of one
    // test.
    testsupport::LogCapture log;
};

TEST_F(ScriptedPhoneTest, OneProcessPlaysBothSidesOfThePhone) {
    ScriptedPhone phone;
    ASSERT_TRUE(phone.Start(R"({"to_bootloader_ms": 300, "reboot_ms": 300})"));
    const int p = phone.adbPort(), q = phone.fastbootPort();
    ASSERT_TRUE(phone.WaitForState("android"));
    // In android the adb port answers, in the bootloader the fastboot port, so each change of
    // state shows as one port closing and the other opening.
    EXPECT_TRUE(testsupport::PortAnswers(p));
    EXPECT_FALSE(testsupport::PortAnswers(q));
    const std::string firstBoot = phone.BootId();
    EXPECT_NE(testsupport::RunAdb("-s " + phone.serial() + " shell cat /proc/sys/kernel/random/boot_id")
                  .find(firstBoot),
              std::string::npos);

    testsupport::RunAdb("-s " + phone.serial() + " reboot bootloader");
    ASSERT_TRUE(phone.WaitForState("bootloader"));
    EXPECT_FALSE(testsupport::PortAnswers(p));
    EXPECT_TRUE(testsupport::PortAnswers(q));
    // The server goes on listing a phone it has lost, as offline, so the tests wait for that word
    // and not for the serial to vanish.
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 5000));

    Fastboot(q, "reboot");
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_FALSE(testsupport::PortAnswers(q));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 10000));
    const std::string secondBoot = phone.BootId();
    // A restart draws a new boot id, while the pulled cable below keeps the old one; this is what
    // tells the two apart.
    EXPECT_NE(secondBoot, firstBoot);

    // A cable pulled and put back: the same boot.
    phone.Goto("away");
    ASSERT_TRUE(phone.WaitForState("away"));
    EXPECT_FALSE(testsupport::PortAnswers(p));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 5000))
        << testsupport::ServerDevices();
    phone.Goto("android");
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_EQ(phone.BootId(), secondBoot);
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 10000));
    // The phone passes through away on each reboot too, so two reboots and one pulled cable give
    // three of them.
    EXPECT_EQ(phone.StateChanges(), (std::vector<std::string>{"android", "away", "bootloader", "away",
                                                              "android", "away", "android"}));
    // Lists reboots asked for through adb; the one sent with fastboot is not among them.
    EXPECT_EQ(phone.AdbReboots(), std::vector<std::string>{"bootloader"});
}

// Flashes images written straight into a ROM store, with no download. SetUp fills the store and
// shortens the waits, each test starts the phone with its own scenario through StartPhone and then
// calls Flash, and TearDown also runs after a failed assertion, when folder and watch may still be
// null.
class PhoneFlashTest : public ScriptedPhoneTest {
protected:
    void SetUp() override {
        // Task state is global to the process, so it is reset before and after each test to keep
        // one test's errors out of the next.
        ResetTaskState();
        SetPhoneType(PHONE_TYPE_PEMBA);
        timings.ShortFlashWaits();
        ASSERT_TRUE(rom.Init(dir.file("rom"), "pemba_plus"));
        for (const auto& [name, bytes] : TableImages(""))
            testsupport::WriteFile(rom.GetImagesDir() + "/" + name, bytes);
    }
    void TearDown() override {
        EndPhone(phone, folder, watch);
        ResetTaskState();
    }
    // The phone has to start first, because the folder is made for its fastboot port and the watch
    // for its serial. The result is null when the phone did not start or did not come online in
    // time, so callers assert on it before flashing.
    IDevice* StartPhone(const std::string& scenario) {
        if (!phone.Start(scenario)) return nullptr;
        folder = std::make_unique<testsupport::ProgramFolder>(phone.fastbootPort());
        watch = std::make_unique<DeviceWatch>(phone.serial());
        return watch->WaitState(kOnline);
    }
    // Each call uses a new FastbootFlash, while screen collects over all calls of a test until it
    // is cleared.
    bool Flash(IDevice* device, const char* android, const char* vexa) {
        FastbootFlash flash;
        flash.listener = &screen;
        return flash.Flash(device, android, vexa, &rom);
    }
    std::vector<std::string> Flashed() {
        std::vector<std::string> out;
        // Drops the six characters of "flash:", so "flash:recovery" becomes "recovery". Failed
        // attempts are listed too, so a retried partition appears twice.
        for (const Json::Value& e : phone.Flashes()) out.push_back(e["command"].asString().substr(6));
        return out;
    }

    Timings timings;
    testsupport::TempDir dir;
    RomStore rom;
    ScreenProbe screen;
    ScriptedPhone phone;
    std::unique_ptr<testsupport::ProgramFolder> folder;
    std::unique_ptr<DeviceWatch> watch;
};

TEST_F(PhoneFlashTest, AnOfflinePhoneIsWaitedForAtMostTenPrompts) {
    IDevice* device = StartPhone(R"({"to_bootloader_ms": 1000, "away_ms": 300, "reboot_ms": 300})");
    ASSERT_NE(device, nullptr);
    phone.Goto("away");
    ASSERT_TRUE(phone.WaitForState("away"));
    ASSERT_NE(watch->WaitState(2), nullptr);  // offline
    // The first prompt is left without help, so the flash has to ask again; the second brings the
    // phone back. The callback returns only after the watch has seen the phone online or timed
    // out, because the flash reads the state from the watch's device and not from the phone
    // itself.
    screen.onPrompt = [&](int) {
        if (screen.Prompts().size() == 2) {
            phone.Goto("android");
            EXPECT_TRUE(phone.WaitForState("android"));
            EXPECT_NE(watch->WaitState(kOnline), nullptr);
        }
    };
    EXPECT_TRUE(Flash(device, "4.1.2", "2.3.5k"));
    EXPECT_EQ(screen.Prompts(), (std::vector<int>{PROMPT_WAIT_DEVICE, PROMPT_WAIT_DEVICE}));
    EXPECT_EQ(phone.AdbReboots().size(), 1u);

    // The flash ended with a reboot; let the phone settle in android before it is taken away
    // again.
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_NE(watch->WaitState(kOnline), nullptr);
    phone.Goto("away");
    ASSERT_NE(watch->WaitState(2), nullptr);
    // The old callback would bring the phone back at the second prompt. Without it the phone stays
    // away, and the flash must give up after ten prompts.
    screen.onPrompt = nullptr;
    screen.Clear();
    EXPECT_FALSE(Flash(device, "4.1.2", "2.3.5k"));
    EXPECT_EQ(screen.Prompts(), std::vector<int>(10, PROMPT_WAIT_DEVICE));
    EXPECT_EQ(Logged("No Fastboot Device checked"), 1);
}

TEST_F(PhoneFlashTest, FiveReRebootsStartTheFlashWithoutAnotherWait) {
    timings.Set(&TimingTable::fastbootWaitIntervalMs, 5);
    IDevice* device =
        StartPhone(R"({"reboot_bootloader": ["ignore", "ignore", "ignore", "ignore", "ignore",
                                       "ignore", "go"], "to_bootloader_ms": 1000, "away_ms": 300, "reboot_ms": 300})");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Flash(device, "4.1.2", "2.3.5k"));
    // The phone ignores six reboots and obeys the seventh. Seven commands arrive but five are
    // logged as re-reboots, so the first command and one more fall outside that count.
    EXPECT_EQ(Logged("rereboot fastboot ok"), 5);
    EXPECT_EQ(phone.AdbReboots().size(), 7u);
    EXPECT_EQ(Flashed().size(), 14u);  // no userdata
    EXPECT_TRUE(screen.Prompts().empty());
}

TEST_F(PhoneFlashTest, AnAndroidTwoPhoneBootsItsNewRecoveryThenGoesBackToTheBootloader) {
    timings.Set(&TimingTable::recoveryBootWaitMs, 5000);
    // SetUp puts no file at this path, as the next test asserts, so the recovery image has to be
    // written here.
    testsupport::WriteFile(rom.GetRecoveryImagePath(), testsupport::RandomBytes(30000, 77));
    IDevice* device = StartPhone(R"({"to_bootloader_ms": 1000, "boot_ms": 300, "after_boot": "android",
                                     "away_ms": 300, "reboot_ms": 300, "flash": {"recovery": ["fail", "ok"]}})");
    ASSERT_NE(device, nullptr);
    // The flash waits for this callback before it retries, so by then the phone is in the
    // bootloader and can take the second recovery command.
    screen.onPrompt = [&](int) { EXPECT_TRUE(phone.WaitForState("bootloader")); };
    EXPECT_TRUE(Flash(device, "2.3.7", "2.3.5j"));
    EXPECT_EQ(Logged("UPdateDisk failed!"), 1);
    EXPECT_EQ(Logged("try goto fastboot states once more"), 1);
    EXPECT_EQ(screen.Prompts(), std::vector<int>{PROMPT_EMERGENCY_FIX});
    const std::vector<std::string> flashed = Flashed();
    // Guards begin() + 2 below, which would run past the end of a shorter list.
    ASSERT_GE(flashed.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(flashed.begin(), flashed.begin() + 2),
              (std::vector<std::string>{"recovery", "recovery"}));
    // An Android 2 phone has its userdata flashed as well, after everything else; the 4.1.2 phone
    // above gets 14 images without it.
    EXPECT_EQ(flashed.back(), "userdata");
    // The first reboot leads to the recovery flash. The phone then boots, comes up in android as
    // after_boot says, and needs the second reboot to return to the bootloader for the other
    // images.
    EXPECT_EQ(phone.AdbReboots(), (std::vector<std::string>{"bootloader", "bootloader"}));
}

// Without its recovery image an Android 2 phone is not touched: the flash
// fails as for a missing image and the phone stays in android.
TEST_F(PhoneFlashTest, AnAndroidTwoPhoneWithoutTheRecoveryImageIsLeftInAndroid) {
    IDevice* device = StartPhone(R"({"to_bootloader_ms": 300, "away_ms": 300, "reboot_ms": 300})");
    ASSERT_NE(device, nullptr);
    ASSERT_FALSE(FileExists(rom.GetRecoveryImagePath()));
    EXPECT_FALSE(Flash(device, "2.3.7", "2.3.5j"));
    EXPECT_EQ(Logged("Cannot open " + rom.GetRecoveryImagePath()), 1);
    EXPECT_EQ(Logged("ROM Images error !"), 1);
    // No reboot, no bootloader command and a single state together show that the image is checked
    // before the phone is touched.
    EXPECT_TRUE(phone.AdbReboots().empty());
    EXPECT_TRUE(phone.BootloaderCommands().empty());
    EXPECT_TRUE(screen.Prompts().empty());
    EXPECT_EQ(phone.StateChanges(), std::vector<std::string>{"android"});
}

// Prepare, then flash, as one upgrade run does.
class UpgradeTest : public testsupport::RomServiceTest {
protected:
    static void SetUpTestSuite() { testsupport::OpenTestLog(); }
    void TearDown() override {
        EndPhone(phone, folder, watch);
        // Waits for the tools to exit before the task state is reset and the base class clears up.
        EXPECT_TRUE(WaitUntil([&] { return ToolProcessCount() == 0; }));
        ResetTaskState();
        RomServiceTest::TearDown();
    }

    Timings timings;
    ScriptedPhone phone;
    std::unique_ptr<testsupport::ProgramFolder> folder;
    std::unique_ptr<DeviceWatch> watch;
};

// Keeps every result passed to OnPrepareEnd, so a test sees both the outcome and that it was
// reported exactly once.
class PrepareProbe : public IPrepareProgress {
public:
    void OnPrepareProgress(double, double) override {}
    void OnPrepareEnd(bool ok) override { ends.push_back(ok); }
    void OnPrepareBegin() override {}
    std::vector<bool> ends;
};

std::string Sha256(const std::string& bytes) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("f"), bytes);
    // sha256sum prints 64 hex digits and then a file name; the first 64 characters are the digest.
    return testsupport::RunShell("sha256sum < '" + dir.file("f") + "'").substr(0, 64);
}

// Follows one upgrade from end to end: a store with an old ROM, a newer one offered by the local
// service, the download and unpacking, then the flash of those very files onto the phone. The
// flash uses the store that Prepare filled, so the checks on the store have to hold before the
// phone is started.
TEST_F(UpgradeTest, TheNewestRomIsDownloadedAndFlashed) {
    ResetTaskState();
    SetPhoneType(PHONE_TYPE_PEMBA);
    timings.ShortFlashWaits();

    // The store holds 2.3.5j; the service offers 2.3.5k.
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "pemba_plus"));
    // An image of the old ROM; if it outlived Prepare, the file count below would be one too high.
    testsupport::WriteFile(store.GetImagesDir() + "/old.img", "old");
    testsupport::WriteFile(store.GetRomInfoPath(),
                           testsupport::RomInfoReply({"pemba_plus", "2.3.5j", "2.3.5j", "old.zip",
                                                      std::string(32, '0'), "http://127.0.0.1:1"}));
    RomInfo old;
    // Shows that the info written by hand can be read, so Prepare really starts from 2.3.5j and
    // not from an empty store.
    ASSERT_TRUE(store.LoadRomInfo(old));
    // The names carry their folder in the package, such as "pemba/" plus an image name. The store
    // keeps them without it, which is why substr(6) is used when they are looked up there.
    const auto images = TableImages("pemba/");
    testsupport::OfferedRom rom;
    rom.version = "2.3.5k";
    rom.filename = "pemba.zip";
    const std::string package = Offer(rom, images);
    // Holds the package between 15 and 19 MiB, 15728640 and 19922944 bytes; the request counts
    // expected below are stated for a package in this range.
    ASSERT_GT(GetFileLength(package), 15 << 20);
    ASSERT_LT(GetFileLength(package), 19 << 20);

    PrepareProbe prepareProbe;
    {
        PrepareForFlash prepare;
        prepare.progress = &prepareProbe;
        EXPECT_TRUE(prepare.Prepare());
        // Detached before prepare is destroyed, so it no longer holds a pointer to the probe.
        prepare.progress = nullptr;
    }
    EXPECT_EQ(prepareProbe.ends, std::vector<bool>{true});
    EXPECT_EQ(RunErrorInfo().code, 0);
    int heads = 0, ranges = 0;
    for (const testsupport::MirrorRequest& r : mirror_->Requests()) {
        // Each comparison adds 1 or 0. A GET whose range is "-" does not count as a ranged one.
        heads += r.method == "HEAD";
        ranges += r.method == "GET" && r.range != "-";
    }
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(ranges, 2);
    RomInfo info;
    ASSERT_TRUE(store.LoadRomInfo(info));
    EXPECT_EQ(info.version, "2.3.5k");
    for (const auto& [name, bytes] : images) {
        EXPECT_EQ(testsupport::ReadFile(store.GetImagesDir() + "/" + name.substr(6)), bytes) << name;
    }
    std::vector<std::string> left;
    ListFiles(store.GetImagesDir(), left);
    EXPECT_EQ(left.size(), images.size());
    EXPECT_FALSE(DirectoryExists("temp"));

    ASSERT_TRUE(phone.Start(R"({"to_bootloader_ms": 1000, "away_ms": 300, "reboot_ms": 500,
                                "flash": {"recovery": ["fail", "ok"]}})"));
    const std::string firstBoot = phone.BootId();
    folder = std::make_unique<testsupport::ProgramFolder>(phone.fastbootPort());
    watch = std::make_unique<DeviceWatch>(phone.serial());
    IDevice* device = watch->WaitState(kOnline);
    ASSERT_NE(device, nullptr);
    ScreenProbe screen;
    FastbootFlash flash;
    flash.listener = &screen;
    // The versions keep their line ends, as shell output would have them, so Flash has to cope
    // with untrimmed text.
    EXPECT_TRUE(flash.Flash(device, "4.1.2\r\n", "2.3.5j\r\n", &store));

    EXPECT_EQ(phone.AdbReboots(), std::vector<std::string>{"bootloader"});
    std::vector<std::string> sent;
    for (const std::string& c : phone.BootloaderCommands()) {
        // rfind from position 0 can match only at the very start, so this is a prefix test. Flash
        // commands are cut to the partition name, the two reboot commands stay whole, and others
        // are passed over.
        if (c.rfind("flash:", 0) == 0) sent.push_back(c.substr(6));
        if (c == "reboot-bootloader" || c == "reboot") sent.push_back(c);
    }
    // The order matters as much as the content: the bootloader restarts after boot1 and before the
    // two system images, and recovery appears twice because its first attempt is scripted to fail.
    EXPECT_EQ(sent, (std::vector<std::string>{"tz", "sbl2", "rpm", "aboot", "sbl3", "sbl1", "cache",
                                              "misc", "modem", "boot", "recovery", "recovery", "boot1",
                                              "reboot-bootloader", "system", "system1", "reboot"}));
    const auto flashes = phone.Flashes();
    // Fourteen partitions plus the second recovery attempt make 15. Counting from tz at 0, the
    // failed recovery is entry 10.
    ASSERT_EQ(flashes.size(), 15u);
    EXPECT_EQ(flashes[10]["outcome"].asString(), "fail");
    for (const Json::Value& e : flashes) {
        const std::string partition = e["command"].asString().substr(6);
        // The two tables run in parallel: the index of a partition picks its image. A partition
        // that is not found leaves i at the size of the partition table.
        size_t i = 0;
        while (i < kPartitionTable.size() && kPartitionTable[i] != partition) ++i;
        ASSERT_LT(i, kImageTable.size()) << partition;
        EXPECT_EQ(e["sha256"].asString(), Sha256(images.at("pemba/" + kImageTable[i]))) << partition;
    }
    EXPECT_EQ(screen.Prompts(), std::vector<int>{PROMPT_EMERGENCY_FIX});
    const auto progress = screen.Progress();
    ASSERT_FALSE(progress.empty());
    // Progress may stand still but must not fall back, not even over the failed recovery, and it
    // has to end with both numbers equal.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_TRUE(log_->Contains("Start flash rom"));
    EXPECT_FALSE(log_->Contains("TryInstallDriver Begin"));
    EXPECT_NE(watch->WaitState(kOnline), nullptr);
    // A new boot id shows that the phone really restarted after the flash.
    EXPECT_NE(phone.BootId(), firstBoot);
}

// Run only as the child of the next test: holds a phone until killed.
TEST(ScriptedPhoneLifetime, DISABLED_HoldsAPhone) {
    testsupport::OpenTestLog();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.Start());
    // The parent test parses this line: the phone's process id, the adb server port and the
    // private folder, in that order.
    printf("PHONE %d %s %s\n", static_cast<int>(phone.phone().peer().pid()),
           getenv("ANDROID_ADB_SERVER_PORT"), testsupport::PrivateRoot().c_str());
    // Standard output is a pipe here and so is buffered in full. Without the flush the line would
    // stay in this process, which now pauses for good, and the parent would block in read.
    fflush(stdout);
    for (;;) pause();
}

TEST(ScriptedPhoneLifetime, AKilledTestBinaryLeavesNoPhone) {
    platform::SpawnRequest request;
    // /proc/self/exe starts this same binary again; the filter alone would not run a test marked
    // DISABLED_, hence the second flag.
    request.argv = {"/proc/self/exe", "--gtest_filter=ScriptedPhoneLifetime.DISABLED_HoldsAPhone",
                    "--gtest_also_run_disabled_tests"};
    request.stdoutMode = platform::StreamMode::Pipe;
    platform::SpawnResult child = platform::Spawn(request);
    ASSERT_TRUE(child.Ok());
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    // A read from a pipe can end in the middle of a line, and gtest prints its own lines first, so
    // reading goes on until "PHONE " and a newline after it have both arrived. End of file or a
    // read error also ends the loop.
    while (out.find("PHONE ") == std::string::npos ||
           out.find('\n', out.find("PHONE ")) == std::string::npos) {
        n = read(child.stdoutRead.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    int fake = 0, serverPort = 0;
    char root[4096] = "";
    // The width 4095 leaves one byte of root for the terminating zero.
    ASSERT_EQ(sscanf(out.c_str() + out.find("PHONE "), "PHONE %d %d %4095s", &fake, &serverPort, root),
              3)
        << out;
    // The phone must be alive at this point, or finding it dead afterwards would prove nothing.
    ASSERT_FALSE(testsupport::ProcessIsDead(fake));
    // SIGKILL gives the child no chance to run destructors or TearDown, so the phone has to notice
    // the loss by itself, within the two seconds allowed below.
    kill(child.process.Pid(), SIGKILL);
    child.process.Wait(-1);
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessIsDead(fake); }, 2s));
    // The child's adb server is not the phone; end it here.
    testsupport::RunShell("'" + testsupport::AdbServerCopy() + "' -P " + std::to_string(serverPort) +
                          " kill-server >/dev/null 2>&1");
    // The killed child could not delete its folder. The path comes from parsed output, so the tree
    // is removed only if it contains the name of a test folder.
    if (std::string(root).find("quillet-test") != std::string::npos) {
        testsupport::RemoveTree(root);
    }
}

}  // namespace
