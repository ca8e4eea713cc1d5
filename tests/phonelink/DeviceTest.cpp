// Device and the sync protocol against Debian's adb server and the fake phone.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Timing.h"
#include "phonelink/AdbClient.h"
#include "phonelink/Device.h"
#include "phonelink/SocketChannel.h"
#include "platform/UniqueFd.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

using testsupport::CountLogLines;
using testsupport::FakePhone;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The content is repeatable, so a test can rebuild it for comparison. The product alone repeats
// every 256 bytes; the shift changes the pattern every 512, so byte 0 is 0 and byte 512 is 1.
// Neighbouring 64 KiB chunks differ in every byte, because 65536 >> 9 is 128 and flips the top
// bit, so two swapped neighbours show up.
std::string Bytes(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return data;
}

class DeviceWithPhone : public testing::Test {
protected:
    // The phone has to start first, because the Device is built from its serial. The state goes to
    // both, so a test of another state passes it here as well as setting up the scenario. If the
    // phone does not start, no Device is made and the pointer stays null.
    void Start(const std::string& scenario = "{}", const std::string& state = "device") {
        ASSERT_TRUE(phone.Start(scenario, 0, state));
        device = new Device(phone.serial().c_str(), state.c_str());
    }
    void TearDown() override {
        // The Device goes first, while the phone it talks to is still running. Deleting null is
        // harmless when Start() made no Device.
        delete device;
        phone.Stop();
    }
    // Works from the peer's log of open events: an event whose text names the sync service adds 1,
    // other services add 0.
    size_t SyncOpens() {
        size_t n = 0;
        for (const std::string& e : phone.peer().Events("open"))
            n += e.find("\"service\": \"sync:\"") != std::string::npos;
        return n;
    }
    std::string Local(const std::string& name) { return dir.file(name); }
    // The path is appended as it is, so it must begin with a slash.
    std::string OnPhone(const std::string& path) { return phone.store() + path; }

    testsupport::TempDir dir;
    FakePhone phone;
    Device* device = nullptr;
};

}  // namespace

TEST_F(DeviceWithPhone, PushesAreFramedIn64KiBChunks) {
    Start();
    struct Case {
        size_t size;
        // These count data frames of at most 65536 bytes: an empty file needs none, 65537 splits
        // into 65536 + 1, and 200000 into three full frames and one of 3392.
        int frames, largest, last;
    } cases[] = {{0, 0, 0, 0}, {65537, 2, 65536, 1}, {200000, 4, 65536, 200000 - 3 * 65536}};
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(c.size);
        WriteFile(Local(name), Bytes(c.size));
        ASSERT_TRUE(device->pushFile(Local(name).c_str(), ("/data/local/tmp/" + name).c_str(), "0644"))
            << c.size;
        EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/" + name)), Bytes(c.size));
        struct stat st {};
        // The push must carry the local file's modification time, so the expected value is read
        // from the file just written.
        stat(Local(name).c_str(), &st);
        // Each case pushes once, so the last event belongs to it.
        std::string event = phone.peer().Events("push").back();
        for (std::string field :
             {"\"size\": " + std::to_string(c.size), "\"frames\": " + std::to_string(c.frames),
              "\"largest\": " + std::to_string(c.largest), "\"last\": " + std::to_string(c.last),
              std::string("\"mode\": \"0644\""), "\"mtime\": " + std::to_string(st.st_mtime)}) {
            EXPECT_NE(event.find(field), std::string::npos) << event << " lacks " << field;
        }
    }
    EXPECT_EQ(SyncOpens(), 1u);  // one channel for the whole run, opened with the device
}

TEST_F(DeviceWithPhone, PullRoundTripMissingFileAndEmptyFile) {
    Start();
    // The files go straight into the phone's store, so the pull is tested without relying on a
    // push.
    WriteFile(OnPhone("/sdcard/big"), Bytes(200000));
    WriteFile(OnPhone("/sdcard/empty"), "");
    ASSERT_TRUE(device->pullFile("/sdcard/big", Local("big").c_str()));
    EXPECT_EQ(ReadFile(Local("big")), Bytes(200000));
    ASSERT_TRUE(device->pullFile("/sdcard/empty", Local("empty").c_str()));
    // Existence is checked apart from the content, because an empty string alone does not show
    // that the file was created.
    EXPECT_EQ(access(Local("empty").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(Local("empty")), "");

    EXPECT_FALSE(device->pullFile("/sdcard/nope", Local("nope").c_str()));
    EXPECT_EQ(CountLogLines("failed to pull /sdcard/nope " + Local("nope")), 1);
    EXPECT_EQ(CountLogLines("phone refused the transfer: "), 1);  // with the FAIL's reason
    // A refused pull leaves neither the target nor a .part file behind.
    EXPECT_NE(access(Local("nope").c_str(), F_OK), 0);
    EXPECT_NE(access(Local("nope.part").c_str(), F_OK), 0);
    // The FAIL ended the phone's sync service: the next pull opens a new channel.
    ASSERT_TRUE(device->pullFile("/sdcard/big", Local("again").c_str()));
    // The first channel served both good pulls and the refused one, the second the pull after it.
    EXPECT_EQ(SyncOpens(), 2u);
}

TEST_F(DeviceWithPhone, RefusedPushThenGoodPushThroughOneReopen) {
    Start(R"({"push_fail": ["/system/app/x"]})");
    WriteFile(Local("x"), "payload");
    EXPECT_FALSE(device->pushFile(Local("x").c_str(), "/system/app/x", "0644"));
    EXPECT_EQ(CountLogLines("failed to push " + Local("x") + " /system/app/x"), 1);
    EXPECT_EQ(CountLogLines("phone refused the transfer: Permission denied"), 1);
    // Counted after the refusal, so the one extra open below belongs to the next push: the channel
    // is reopened when a transfer needs it.
    size_t opens = SyncOpens();
    ASSERT_TRUE(device->pushFile(Local("x").c_str(), "/data/local/tmp/x", "0644"));
    EXPECT_EQ(SyncOpens(), opens + 1);
    EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/x")), "payload");
}

TEST_F(DeviceWithPhone, MissingLocalFileSendsNothing) {
    Start();
    EXPECT_FALSE(device->pushFile(Local("missing").c_str(), "/data/local/tmp/m", "0644"));
    EXPECT_EQ(CountLogLines("failed to open " + Local("missing")), 1);
    WriteFile(Local("present"), "here");
    ASSERT_TRUE(device->pushFile(Local("present").c_str(), "/data/local/tmp/p", "0644"));
    // The failed push stopped at the local open, so the first channel is still usable and serves
    // this push too.
    EXPECT_EQ(SyncOpens(), 1u);
    EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/p")), "here");
}

// The first SEND is dropped: the retry on a new channel sends the whole file
// again, from the start of the descriptor wherever its position was.
TEST_F(DeviceWithPhone, DescriptorPushSendsTheFileFromItsStartOnEachAttempt) {
    Start(R"({"drop_sync_once": true})");
    WriteFile(Local("d"), Bytes(200000));
    platform::UniqueFd fd(open(Local("d").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    char skipped[100];
    // This moves the descriptor to offset 100. A push that started from the current position would
    // stage only 199900 bytes.
    ASSERT_EQ(read(fd.get(), skipped, sizeof skipped), 100);
    ASSERT_TRUE(device->PushOpenFile(fd.get(), Local("d").c_str(), "/data/local/tmp/d", "0644"));
    EXPECT_EQ(phone.peer().Events("sync_drop").size(), 1u);
    const std::string staged = ReadFile(OnPhone("/data/local/tmp/d"));
    EXPECT_EQ(staged.size(), 200000u);
    // Compared as a bool, so a mismatch does not print two strings of 200000 bytes; the size check
    // above gives the first hint.
    EXPECT_TRUE(staged == Bytes(200000));
}

TEST_F(DeviceWithPhone, FailedPullKeepsTheOldLocalFile) {
    Start();
    WriteFile(OnPhone("/sdcard/new"), Bytes(150000));
    // With every sync transfer dropped the retry is lost as well, so the pull fails; with a single
    // drop the retry brings the whole file.
    struct Case {
        const char* scenario;
        bool ok;
    } cases[] = {
        {R"({"oversize_data": true})", false},
        {R"({"drop_sync_every": 1})", false},
        {R"({"drop_pull_once": true})", true},  // dropped mid-file: one reopen and retry
    };
    for (const Case& c : cases) {
        // Written anew for each case, so each starts from the same old file whatever the case
        // before left there.
        WriteFile(Local("old"), "old content");
        phone.peer().SetScenario(c.scenario);
        EXPECT_EQ(device->pullFile("/sdcard/new", Local("old").c_str()), c.ok) << c.scenario;
        // The target holds either the complete new file or the untouched old one, never a mixture,
        // and no .part file remains in either case.
        EXPECT_EQ(ReadFile(Local("old")), c.ok ? Bytes(150000) : "old content") << c.scenario;
        EXPECT_NE(access(Local("old.part").c_str(), F_OK), 0) << c.scenario;
    }
}

TEST_F(DeviceWithPhone, RootAnswers) {
    // Shortened before the Device exists, so the retries in this test take milliseconds.
    testsupport::ScopedTiming rootRetry(&TimingTable::adbRootRetryMs, 10);
    Start();
    struct Case {
        const char* mode;
        int result;
    } cases[] = {{"already", ROOT_RESULT_ALREADY_ROOT},
                 {"production", ROOT_RESULT_PRODUCTION_BUILD},
                 {"refuse", ROOT_RESULT_FAILED},
                 {"restart", ROOT_RESULT_RESTARTED}};
    // The restart has to come last: it takes the link down, and the modes before it need a working
    // one.
    for (const Case& c : cases) {
        // For "refuse" this builds {"root": "refuse", "refuse": ["root:"]}; for the other modes
        // the refuse list is empty.
        phone.peer().SetScenario(std::string(R"({"root": ")") + c.mode + R"(", "refuse": [)" +
                                 (std::string(c.mode) == "refuse" ? R"("root:")" : "") + "]}");
        EXPECT_EQ(device->root(), c.result) << c.mode;
    }
    EXPECT_EQ(CountLogLines("failed to root, reason: closed"), 3);
    // The daemon restarted: the link comes back and transfers work again.
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 3000));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 5000));
    WriteFile(Local("after"), "after root");
    EXPECT_TRUE(device->pushFile(Local("after").c_str(), "/data/local/tmp/after", "0644"));
}

TEST_F(DeviceWithPhone, RecoveryStateAllowsNoTransfer) {
    Start(R"({"state": "recovery"})", "recovery");
    EXPECT_EQ(device->getState(), DEVICE_STATE_RECOVERY);
    WriteFile(Local("x"), "x");
    EXPECT_FALSE(device->pushFile(Local("x").c_str(), "/tmp/x", "0644"));
    // Zero opens covers the constructor as well as the push: in recovery the Device does not open
    // a sync channel at all.
    EXPECT_EQ(SyncOpens(), 0u);
}

TEST_F(DeviceWithPhone, BootloaderBanner) {
    Start(R"({"state": "bootloader"})", "bootloader");
    EXPECT_EQ(device->getState(), DEVICE_STATE_BOOTLOADER);
}

TEST_F(DeviceWithPhone, UnauthorizedPhone) {
    Start(R"({"auth": "never"})", "unauthorized");
    EXPECT_EQ(device->getState(), DEVICE_STATE_OFFLINE);
    EXPECT_EQ(CountLogLines("unknown device state:unauthorized"), 1);
    // A raw connection to the adb server, beside the Device, shows the server's own answer when a
    // transport to this phone is asked for.
    SocketChannel* channel = openAdbConnection();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(SendAdbRequest(channel, formatAdbRequest("host:transport:%s", phone.serial().c_str())));
    AdbResponse response = readAdbResponse(channel);
    channel->close();
    EXPECT_FALSE(response.okay);
    // 0xa7 is 167 bytes, the length of the whole refusal, so a message cut short would fail here.
    EXPECT_EQ(response.message.size(), 0xa7u);
    EXPECT_NE(response.message.find("unauthorized"), std::string::npos);
}

TEST_F(DeviceWithPhone, RebootToBootloaderLeavesThePhoneOffline) {
    Start();
    EXPECT_TRUE(device->reboot("bootloader"));
    // The link must be seen to drop before the log is read, so the reboot request has reached the
    // phone by then.
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 5000));
    ASSERT_EQ(phone.peer().Events("reboot").size(), 1u);
    EXPECT_NE(phone.peer().Events("reboot")[0].find("\"target\": \"bootloader\""), std::string::npos);
}

TEST_F(DeviceWithPhone, InstallAndUninstallQuoteTheirNames) {
    Start();
    // The nested folder shows that only the base name, app.apk, is used for the staged path on the
    // phone.
    WriteFile(Local("a/b/app.apk"), "apk");
    ASSERT_TRUE(device->installPackage(Local("a/b/app.apk").c_str(), false));
    ASSERT_TRUE(device->installPackage(Local("a/b/app.apk").c_str(), true));
    EXPECT_TRUE(device->uninstallPackage("com.x; reboot"));
    EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/app.apk")), "apk");
    std::vector<std::string> shells = phone.peer().Events("shell");
    ASSERT_EQ(shells.size(), 3u);
    // Without the reinstall flag its place stays empty, hence the two spaces after "install".
    EXPECT_NE(shells[0].find(R"("cmd": "pm install  '/data/local/tmp/app.apk'")"), std::string::npos)
        << shells[0];
    EXPECT_NE(shells[1].find(R"("cmd": "pm install -r '/data/local/tmp/app.apk'")"), std::string::npos)
        << shells[1];
    // The quotes keep the semicolon inside one argument, so the phone's shell does not run
    // "reboot" as a second command.
    EXPECT_NE(shells[2].find(R"("cmd": "pm uninstall 'com.x; reboot'")"), std::string::npos)
        << shells[2];

    // Names this long are refused: both calls fail, and the shell count stays at 3, so no cut-off
    // command was sent.
    std::string longName(300, 'n');
    EXPECT_FALSE(device->uninstallPackage(longName.c_str()));
    std::string longPath(520, 'p');
    EXPECT_FALSE(device->pushFile(Local("a/b/app.apk").c_str(), ("/" + longPath).c_str(), "0644"));
    EXPECT_EQ(phone.peer().Events("shell").size(), 3u);
}

// The monitor thread's setState(3) against transfers that lose their channel.
TEST_F(DeviceWithPhone, TransfersAndStateChangesShareTheChannelSafely) {
    Start(R"({"drop_sync_every": 3})");
    WriteFile(Local("small"), Bytes(5000));
    std::atomic<bool> done{false};
    // Hammers setState() without a pause while the main thread pushes, so state changes fall into
    // every stage of a transfer, reopening included.
    std::thread monitor([&] {
        while (!done) device->setState(DEVICE_STATE_ONLINE);
    });
    int succeeded = 0;
    for (int i = 0; i < 24; ++i)
        succeeded += device->pushFile(Local("small").c_str(), "/data/local/tmp/s", "0644");
    // The thread uses this frame's flag and the fixture's device, so it is stopped and joined
    // before any check. An ASSERT placed before the join would return with a joinable thread,
    // which ends the process.
    done = true;
    monitor.join();
    EXPECT_EQ(succeeded, 24);
    // 24 pushes with every third dropped give at least 24 / 3 = 8 drops; retries can raise the
    // number, so this is a lower bound.
    EXPECT_GE(phone.peer().Events("sync_drop").size(), 8u);
}
