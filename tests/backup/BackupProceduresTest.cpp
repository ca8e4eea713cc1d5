// Backup and restore against Debian's adb server, the fake phone and the real 7za.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "backup/BackupRestoreUtils.h"
#include "phonelink/AdbClient.h"
#include "phonelink/DeviceMonitor.h"
#include "phonelink/IDevice.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "workflow/Listeners.h"

using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;

// Sets one timing entry and puts the old value back.
class ScopedTiming {
public:
    ScopedTiming(std::atomic<int> TimingTable::* entry, int ms) : entry_(entry), old_((Timing().*entry).load()) {
        (Timing().*entry) = ms;
    }
    ~ScopedTiming() { (Timing().*entry_) = old_; }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    std::atomic<int> TimingTable::* entry_;
    int old_;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The running device monitor's view of the phone, so its state follows the server.
class Probe : public IDeviceChangeListener {
public:
    ~Probe() { Stop(); }
    IDevice* WaitOnline(const std::string& serial) {
        monitor_ = DeviceMonitor::getInstance(testsupport::AdbServerCopy().c_str());
        monitor_->addDeviceChangeListener(this);
        if (!monitor_->start()) return nullptr;
        IDevice* found = nullptr;
        WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = devices_.find(serial);
            if (it != devices_.end() && it->second->getState() == DEVICE_STATE_ONLINE) found = it->second;
            return found != nullptr;
        });
        return found;
    }
    void Stop() {
        if (monitor_ == nullptr) return;
        monitor_->removeDeviceChangeListener(this);
        monitor_->stop();
        monitor_ = nullptr;
    }
    void deviceConnected(IDevice* device) override { Record(device); }
    void deviceChanged(IDevice* device) override { Record(device); }
    void deviceDisconnected(IDevice* device) override { Record(device); }

private:
    void Record(IDevice* device) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_[device->getSerialNumber()] = device;
    }
    DeviceMonitor* monitor_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, IDevice*> devices_;
};

class RecordingBackup : public IBackupProgress {
public:
    void OnBackupBegin() override {}
    void SetErrorCode(int code) override { codes.push_back(code); }
    void OnBackupEnd(bool) override {}
    void OnBackupProgress(double value) override { values.push_back(value); }
    std::vector<int> codes;
    std::vector<double> values;
};

class RecordingRestore : public IRestoreProgress {
public:
    void OnRestoreBegin() override {}
    void SetErrorCode(int code) override { codes.push_back(code); }
    void OnRestoreEnd(bool) override {}
    void OnRestoreProgress(double value) override { values.push_back(value); }
    std::vector<int> codes;
    std::vector<double> values;
};

std::string Python() { return QUILLET_PYTHON; }

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A listing of every entry below a folder with its type and content digest,
// to compare a folder before and after.
[[maybe_unused]] std::string TreeDigest(const std::string& dir) {
    return RunShell("cd '" + dir + "' && find . -printf '%y %p %l\\n' | sort && find . -type f | sort | xargs -r sha256sum");
}

constexpr char kBackupDir[] = "backup/2026-12-16_10-00-00";

class BackupWithPhone : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testsupport::PortAnswers(8123)) << "127.0.0.1:8123 is taken: the data stream needs it";
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::pushCheckRetryMs, 1));
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::restoreServiceRetryMs, 1));
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::tarStreamIdleMs, 20000));
        // The program folder: the current folder, with its tools.
        tools = cwd_.path() + "/tools";
        testsupport::MakeDirs(tools);
        RunShell("cp '" QUILLET_BIN_DIR "/tools/7za' '" + tools + "/7za' && cp '" QUILLET_SOURCE_DIR
                 "/tests/fixtures/vexabox' '" + tools + "/vexabox'");
        WriteFile(tools + "/orvane_curl", "the real tool");
        SetToolsFolder(tools);
        canaryName = "canary-" + std::to_string(getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
        canaryPath = GetParentPath(cwd_.path()) + "/" + canaryName;
        canaryBytes = RunShell("head -c 48 /dev/urandom | od -An -tx1 | tr -d ' \\n'");
        WriteFile(canaryPath, canaryBytes);
    }
    void TearDown() override {
        probe.Stop();
        phone.Stop();
        unlink(canaryPath.c_str());
        SetToolsFolder("");
    }

    // Starts the phone with the fixture tree in its store; the device comes
    // from the monitor.
    void StartPhone(const std::string& scenario = "{}") {
        ASSERT_TRUE(phone.Start(scenario));
        int status = 0;
        std::string out = RunShell(Python() + " " QUILLET_SOURCE_DIR "/tests/fixtures/make_phone_tree.py '" +
                                       phone.store() + "' --canary " + canaryName + " 2>&1",
                                   &status);
        ASSERT_EQ(status, 0) << out;
        device = probe.WaitOnline(phone.serial());
        ASSERT_NE(device, nullptr);
    }
    std::string OnPhone(const std::string& path) const { return phone.store() + path; }
    std::vector<std::string> Events(const std::string& name) { return phone.peer().Events(name); }
    std::vector<std::string> ShellCommands() {
        std::vector<std::string> out;
        for (const Json::Value& e : phone.peer().LogEntries())
            if (e["event"].asString() == "shell") out.push_back(e["cmd"].asString());
        return out;
    }
    std::vector<Json::Value> EntriesOf(const std::string& name) {
        std::vector<Json::Value> out;
        for (const Json::Value& e : phone.peer().LogEntries())
            if (e["event"].asString() == name) out.push_back(e);
        return out;
    }
    std::string ForwardList() {
        std::string list = testsupport::RunAdb("forward --list");
        while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.pop_back();
        return list;
    }
    bool RunBackup(RecordingBackup* progress = nullptr) {
        return utils.Backup(device, "tools", kBackupDir, progress);
    }
    bool NoHelperLeft() {
        return WaitUntil([] { return RunShell("pgrep -u $(id -u) -x tar; pgrep -u $(id -u) -x 7za").empty(); });
    }

    testsupport::ScopedCurrentDir cwd_;
    std::vector<std::unique_ptr<ScopedTiming>> timings_;
    std::string tools;
    std::string canaryName, canaryPath, canaryBytes;
    testsupport::FakePhone phone;
    Probe probe;
    IDevice* device = nullptr;
    BackupRestoreUtils utils;
};

}  // namespace

TEST_F(BackupWithPhone, FullBackupWritesStoresAppsAndLauncherAndCleansUp) {
    StartPhone();
    testsupport::LogCapture log;
    RecordingBackup progress;
    ASSERT_TRUE(RunBackup(&progress)) << log.Text();
    const std::string dir = cwd_.path() + "/" + kBackupDir;

    // Stores, read by protoc from the schemas alone.
    for (const char* store : {"calllog", "addressbook", "sms"}) {
        int status = 0;
        std::string text = RunShell(std::string(PROTOC_EXECUTABLE) + " -I" BACKUP_PROTO_DIR
                                    " --decode=syncroot.SyncRoot syncroot.proto < '" + dir + "/csp/" + store +
                                        ".store' 2>&1",
                                    &status);
        EXPECT_EQ(status, 0) << store << ": " << text;
        EXPECT_FALSE(text.empty()) << store;
    }
    std::vector<std::string> photos;
    ListFiles(dir + "/csp/display_photo", photos);
    EXPECT_FALSE(photos.empty());
    for (const char* f : {"launcher.db", "appwidgets.xml"}) {
        const std::string from = phone.store() + (std::string(f) == "launcher.db"
                                                      ? "/data/data/com.android.launcher/databases/launcher.db"
                                                      : "/data/system/appwidgets.xml");
        EXPECT_EQ(ReadFile(dir + "/system/" + f), ReadFile(from)) << f;
        EXPECT_EQ(ModeOf(dir + "/system/" + f), 0600u) << f;
    }

    // One app file per /data package, read by GNU tar and by tarfile.
    std::vector<std::string> apps;
    ListFiles(dir + "/app", apps);
    EXPECT_EQ(apps, (std::vector<std::string>{dir + "/app/com.alpha", dir + "/app/com.beta", dir + "/app/com.canary",
                                              dir + "/app/com.gamma"}));
    for (const std::string& app : apps) {
        EXPECT_EQ(ModeOf(app), 0600u) << app;
        std::vector<std::string> names = backuptest::ShellLines("tail -c +25 '" + app + "' | tar tf -");
        EXPECT_FALSE(names.empty()) << app;
        std::vector<std::string> members = backuptest::LinesStartingWith(backuptest::CheckTar(app, 24), "member ");
        EXPECT_EQ(members.size(), names.size()) << app;
        bool hasApk = false;
        for (const std::string& n : names) hasApk |= n.find("/a/") != std::string::npos;
        EXPECT_EQ(hasApk, app.find("canary") == std::string::npos) << app;
    }
    EXPECT_TRUE(RunShell("grep -rl '" + canaryBytes + "' '" + dir + "'").empty());

    // Working files gone, _manifest kept, modes of personal data.
    EXPECT_FALSE(FileExists("data.tar"));
    EXPECT_FALSE(DirectoryExists("data"));
    EXPECT_TRUE(FileExists("_manifest"));
    for (const std::string& d : {dir, dir + "/csp", dir + "/csp/display_photo", dir + "/app", dir + "/system"})
        EXPECT_EQ(ModeOf(d), 0700u) << d;

    // What the phone saw, in order.
    std::vector<std::string> shell = ShellCommands();
    std::vector<std::string> expected = {"busybox df -k /data", "busybox du -s /data/data /data/app /data/system",
                                         "ls /data/local/tmp/vexabox", "chmod 755 /data/local/tmp/vexabox",
                                         "/data/local/tmp/vexabox"};
    EXPECT_EQ(shell, expected);
    std::vector<Json::Value> pushes = EntriesOf("push");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["path"].asString(), "/data/local/tmp/vexabox");
    EXPECT_EQ(pushes[0]["mode"].asString(), "0644");
    EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/vexabox")), ReadFile(tools + "/vexabox"));
    std::vector<Json::Value> requests = EntriesOf("tar_request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["head"].asString(), "tar-data");
    EXPECT_TRUE(requests[0]["rest_nul"].asBool());
    EXPECT_EQ(ForwardList(), "");

    // Progress: start, vexabox, request, capped blocks, one step per app of the N = 6 packages listed ("." is dropped), done.
    ASSERT_GE(progress.values.size(), 8u);
    EXPECT_DOUBLE_EQ(progress.values[0], 0.01);
    EXPECT_DOUBLE_EQ(progress.values[1], 0.1);
    EXPECT_DOUBLE_EQ(progress.values[2], 0.1);
    std::vector<double> tail(progress.values.end() - 5, progress.values.end());
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(tail[k - 1], 0.9 + k * 0.1 / 6, 1e-9);
    EXPECT_DOUBLE_EQ(tail[4], 1.0);
    for (size_t i = 3; i + 5 < progress.values.size(); ++i) {
        EXPECT_LE(progress.values[i], 0.9);
        EXPECT_GE(progress.values[i], progress.values[i - 1]);
    }
    EXPECT_TRUE(log.Contains("Space Statistic : FileSystem=8388608KB, Available=6291456KB"));
    EXPECT_TRUE(progress.codes.empty());
}

namespace {

// One injected fault of a backup and what it must give.
struct FaultRow {
    const char* name;
    std::string scenario;
    std::function<void()> setup;  // after the phone started, before the backup
    bool ok;
    std::vector<std::string> lines;  // log texts, each expected
    std::function<void()> check;     // more checks after the common ones
};

constexpr char kEarlierBackup[] = "backup/2026-01-01_00-00-00";

}  // namespace

class BackupFaults : public BackupWithPhone {
protected:
    void Run(const std::vector<FaultRow>& rows) {
        for (const FaultRow& row : rows) {
            SCOPED_TRACE(row.name);
            Timing().tarStreamIdleMs = 20000;
            SetToolsFolder(tools);
            RunShell("cp '" QUILLET_SOURCE_DIR "/tests/fixtures/vexabox' '" + tools + "/vexabox'");
            StartPhone(row.scenario);
            if (HasFatalFailure()) return;
            WriteFile(std::string(kEarlierBackup) + "/csp/calllog.store", "an earlier phone");
            WriteFile(std::string(kEarlierBackup) + "/app/com.alpha", "an earlier app");
            const std::string before = TreeDigest(kEarlierBackup);
            if (row.setup) row.setup();
            {
                testsupport::LogCapture log;
                RecordingBackup progress;
                last = &progress;
                auto t0 = Clock::now();
                EXPECT_EQ(RunBackup(&progress), row.ok) << log.Text();
                fprintf(stderr, "ROW %s %lld ms\n", row.name, (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
                for (const std::string& line : row.lines) EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
                if (!row.ok) {
                    EXPECT_FALSE(DirectoryExists(kBackupDir));
                }
                EXPECT_EQ(TreeDigest(kEarlierBackup), before);
                EXPECT_EQ(ForwardList(), "");
                EXPECT_TRUE(NoHelperLeft());
                struct stat st{};
                if (lstat("data.tar", &st) == 0 && S_ISREG(st.st_mode)) {
                    EXPECT_EQ(st.st_mode & 07777, 0600u);
                }
                if (row.check) row.check();
                last = nullptr;
            }
            probe.Stop();
            phone.Stop();
            RemoveDirectoryTree(kBackupDir);
            RemoveFile("data.tar");
            RemoveDirectoryTree("data");
        }
    }
    size_t Count(const std::string& event) { return Events(event).size(); }
    RecordingBackup* last = nullptr;
};

TEST_F(BackupFaults, SpaceAndSizeChecks) {
    const std::string noFinalLf = "Filesystem 1K-blocks Used Available Use% Mounted on\n       9000 1000 8000 11% /data";
    const std::string nameFirst =
        "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/block/userdata 9000 1000 8000 11% /data\n";
    const std::string reserved = "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/x\n 9000 1000 7000 12% /data\n";
    auto df = [](const std::string& out) {
        Json::Value v;
        v["shell"]["busybox df -k /data"]["out"] = out;
        return v.toStyledString();
    };
    auto duRan = [this] {
        std::vector<std::string> shell = ShellCommands();
        EXPECT_NE(std::find(shell.begin(), shell.end(), "busybox du -s /data/data /data/app /data/system"), shell.end());
    };
    Run({
        {"900 KB free", R"({"df": {"total": 100000, "available": 900}})", nullptr, false,
         {"Space Statistic : FileSystem=100000KB, Available=900KB", "Backup : No Space On Device"},
         [this] {
             EXPECT_EQ(last->codes, std::vector<int>{2});
             EXPECT_EQ(Count("push"), 0u);
         }},
        {"no final line feed", df(noFinalLf), nullptr, true,
         {"CheckSpace invalid output : endien", "Can't Get Device's Space Information!!!"}, duRan},
        {"device name first", df(nameFirst), nullptr, true, {"CheckSpace bad response : 0, 9000, 1000"}, duRan},
        {"reserved blocks", df(reserved), nullptr, true, {"CheckSpace bad response : 9000, 1000, 7000"}, duRan},
        {"empty du", R"({"shell": {"busybox du -s /data/data /data/app /data/system": {"out": ""}}})", nullptr, false,
         {"data size = 0", "failed to dataSizeKB < 0"}, nullptr},
        {"phone gone after df", R"({"shell": {"busybox df -k /data": {"out": "x\n", "drop_after": 1}}})", nullptr, false,
         {"failed BackupRestoreUtils::Backup_v2/ get data.tar size"}, nullptr},
    });
}

TEST_F(BackupFaults, PushRunAndForward) {
    auto pushes = [this](size_t n) { return [this, n] { EXPECT_EQ(Count("push") + Count("sync_fail"), n); }; };
    int holder = -1;
    Run({
        {"vexabox missing", "{}", [this] { unlink((tools + "/vexabox").c_str()); }, false,
         {"no file 4 tools/vexabox!!!!", "failed to BackupRestoreUtils/device->pushFile: vexabox"}, pushes(0)},
        {"push refused", R"({"push_fail": ["/data/local/tmp/vexabox"]})", nullptr, false,
         {"pushFile and check tools/vexabox failed"}, pushes(120)},
        {"ls never finds it", R"({"ls_missing_always": true})", nullptr, false,
         {"pushFile and check tools/vexabox failed"}, pushes(120)},
        {"phone gone after ls", R"({"shell": {"ls /data/local/tmp/vexabox": {"out": "/data/local/tmp/vexabox\n", "drop_after": 1}}})",
         nullptr, false, {"failed to BackupRestoreUtils/device->executeShellCommand chmod vexabox"}, nullptr},
        {"port 8123 taken",
         "{}",
         [&holder] {
             holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             int on = 1;
             setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
             sockaddr_in addr{};
             addr.sin_family = AF_INET;
             addr.sin_port = htons(8123);
             addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ASSERT_EQ(listen(holder, 1), 0);
         },
         false, {"createForward failed!"},
         [this, &holder] {
             close(holder);
             EXPECT_TRUE(Events("vexabox").empty());
         }},
    });
}
