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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "backup/BackupRestoreUtils.h"
#include "backup/DealTar.h"
#include "phonelink/AdbClient.h"
#include "phonelink/IDevice.h"
#include "runstate/Listeners.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/CallBody.h"
#include "tests/support/DeviceProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::ScopedTiming;
using testsupport::WaitUntil;
using testsupport::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps error codes and progress values in the order they arrive. Begin and end calls leave no
// trace, so a test that compares values sees the reported steps alone.
class RecordingBackup : public IBackupProgress {
public:
    void OnBackupBegin() override {}
    void SetErrorCode(int code) override { codes.push_back(code); }
    void OnBackupEnd(bool) override {}
    void OnBackupProgress(double value) override { values.push_back(value); }
    std::vector<int> codes;
    std::vector<double> values;
};

// The same record for a restore; the two progress interfaces are separate types, so one class with
// one set of overrides would not do for both by itself.
class RecordingRestore : public IRestoreProgress {
public:
    void OnRestoreBegin() override {}
    void SetErrorCode(int code) override { codes.push_back(code); }
    void OnRestoreEnd(bool) override {}
    void OnRestoreProgress(double value) override { values.push_back(value); }
    std::vector<int> codes;
    std::vector<double> values;
};

std::string Python() {
    return QUILLET_PYTHON;
}

// lstat looks at a symlink itself and not at its target. For a path that does not exist st stays
// zeroed and the result is 0, which fails a comparison with 0600 or 0700 as it should.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A listing of every entry below a folder with its type and content digest,
// to compare a folder before and after.
std::string TreeDigest(const std::string& dir) {
    // The first list has type, path and link target, the second the hashes of regular files only,
    // so a FIFO in the folder is listed but never opened. Both are sorted because find gives
    // entries in directory order. Permission bits are not part of the listing. The path is put
    // between single quotes, so it must not hold one itself.
    return RunShell(
        "cd '" + dir +
        "' && find . -printf '%y %p %l\\n' | sort && find . -type f | sort | xargs -r sha256sum");
}

// Relative, so it lands below the temporary current folder of the fixture. The name is fixed
// because some expected log lines contain it.
constexpr char kBackupDir[] = "backup/2026-12-16_10-00-00";

// Gives each test its own current folder, tools folder and fake phone. StartPhone has to come
// first in a test: until then probe is empty and device is null. After it a test may still change
// files in the phone's store, and the backup then reads the changed tree.
class BackupWithPhone : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WaitPortFree(8123))
            << "127.0.0.1:8123 is taken: the data stream needs it";
        // With pauses of 1 ms the rows that use up every try, 120 pushes or 30 service starts,
        // still end quickly. The idle limit goes the other way: 20 s leaves a slow machine enough
        // time, and the row about a silent stream lowers it for itself.
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::pushCheckRetryMs, 1));
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::restoreServiceRetryMs, 1));
        timings_.push_back(std::make_unique<ScopedTiming>(&TimingTable::tarStreamIdleMs, 20000));
        // The program folder: the current folder, with its tools.
        tools = cwd_.path() + "/tools";
        testsupport::MakeDirs(tools);
        RunShell("cp '" QUILLET_BIN_DIR "/tools/7za' '" + tools +
                 "/7za' && cp '" QUILLET_SOURCE_DIR "/tests/fixtures/vexabox' '" + tools + "/vexabox'");
        WriteFile(tools + "/orvane_curl", "the real tool");
        SetToolsFolder(tools);
        // The canary file lies in the parent of the current folder, which other test processes may
        // share, so the process id and a clock count keep its name apart from theirs.
        canaryName = "canary-" + std::to_string(getpid()) + "-" +
                     std::to_string(Clock::now().time_since_epoch().count());
        canaryPath = GetParentPath(cwd_.path()) + "/" + canaryName;
        // 48 random bytes become 96 hex digits. Plain hex can go into a grep pattern unquoted for
        // regex, and a random value means that a hit is a copy of this file and no coincidence.
        canaryBytes = RunShell("head -c 48 /dev/urandom | od -An -tx1 | tr -d ' \\n'");
        WriteFile(canaryPath, canaryBytes);
    }
    void TearDown() override {
        // The probe goes before the phone that it watches, the same order as in the row loops. The
        // canary needs its own unlink because it lies outside the temporary current folder.
        probe.reset();
        phone.Stop();
        unlink(canaryPath.c_str());
        SetToolsFolder("");
    }

    // Starts the phone with the fixture tree in its store; the device comes
    // from the monitor.
    void StartPhone(const std::string& scenario = "{}") {
        // A failed ASSERT leaves this helper only, not the test that called it. A caller that
        // loops over rows therefore looks at HasFatalFailure or wraps the call in
        // ASSERT_NO_FATAL_FAILURE before it uses device.
        ASSERT_TRUE(phone.Start(scenario));
        int status = 0;
        // The tree is written before the probe waits for the phone, so the store is complete by
        // the time a device is handed out. The script's error output is merged into out to be
        // shown when it fails.
        std::string out =
            RunShell(Python() + " " QUILLET_SOURCE_DIR "/tests/fixtures/make_phone_tree.py '" +
                         phone.store() + "' --canary " + canaryName + " 2>&1",
                     &status);
        ASSERT_EQ(status, 0) << out;
        probe = std::make_unique<testsupport::DeviceProbe>();
        device = probe->WaitOnline(phone.serial());
        ASSERT_NE(device, nullptr);
    }
    std::string OnPhone(const std::string& path) const { return phone.store() + path; }
    std::vector<std::string> Events(const std::string& name) { return phone.peer().Events(name); }
    // The log reaches back to the start of the phone. A test that runs more than one procedure on
    // the same phone has to note the count beforehand and compare from there, as the restore tests
    // do.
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
    // adb prints one line for each forward, so an empty result after a backup means that its
    // forward of the data port was taken down again.
    std::string ForwardList() {
        std::string list = testsupport::RunAdb("forward --list");
        while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.pop_back();
        return list;
    }
    bool RunBackup(RecordingBackup* progress = nullptr) {
        return utils.Backup(device, "tools", kBackupDir, progress);
    }
    // No tar child of the fake and no 7za child of ours is left.
    bool NoHelperLeft() {
        // pgrep prints nothing when no process matches. -P limits the search to children of the
        // fake phone or of this process and -x asks for the exact name, so a tar or 7za that
        // someone else runs does not count. A child may need a moment to end, hence the wait.
        const std::string command = "pgrep -P " + std::to_string(phone.peer().pid()) +
                                    " -x tar; pgrep -P " + std::to_string(getpid()) + " -x 7za";
        return WaitUntil([&command] { return RunShell(command).empty(); });
    }

    // Members are destroyed in reverse order, so the current folder, declared first, outlives the
    // phone, the probe and the timings that were set up inside it.
    testsupport::ScopedCurrentDir cwd_;
    std::vector<std::unique_ptr<ScopedTiming>> timings_;
    std::string tools;
    std::string canaryName, canaryPath, canaryBytes;
    testsupport::FakePhone phone;
    std::unique_ptr<testsupport::DeviceProbe> probe;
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
        std::string text =
            RunShell(std::string(PROTOC_EXECUTABLE) +
                         " -I" BACKUP_PROTO_DIR " --decode=syncroot.SyncRoot syncroot.proto < '" + dir +
                         "/csp/" + store + ".store' 2>&1",
                     &status);
        EXPECT_EQ(status, 0) << store << ": " << text;
        // An empty file is a valid protobuf message and decodes with status 0 to no text at all,
        // so the status alone would let an empty store pass.
        EXPECT_FALSE(text.empty()) << store;
    }
    std::vector<std::string> photos;
    ListFiles(dir + "/csp/display_photo", photos);
    EXPECT_FALSE(photos.empty());
    for (const char* f : {"launcher.db", "appwidgets.xml"}) {
        const std::string from =
            phone.store() + (std::string(f) == "launcher.db"
                                 ? "/data/data/com.android.launcher/databases/launcher.db"
                                 : "/data/system/appwidgets.xml");
        EXPECT_EQ(ReadFile(dir + "/system/" + f), ReadFile(from)) << f;
        EXPECT_EQ(ModeOf(dir + "/system/" + f), 0600u) << f;
    }

    // One app file per /data package, read by GNU tar and by tarfile.
    std::vector<std::string> apps;
    ListFiles(dir + "/app", apps);
    EXPECT_EQ(apps, (std::vector<std::string>{dir + "/app/com.alpha", dir + "/app/com.beta",
                                              dir + "/app/com.canary", dir + "/app/com.gamma"}));
    for (const std::string& app : apps) {
        EXPECT_EQ(ModeOf(app), 0600u) << app;
        // tail counts from one: +25 starts at the 25th byte and so skips the first 24, the same
        // offset that CheckTar gets. Both readers must then find the same number of members.
        std::vector<std::string> names = backuptest::ShellLines("tail -c +25 '" + app + "' | tar tf -");
        EXPECT_FALSE(names.empty()) << app;
        std::vector<std::string> members =
            backuptest::LinesStartingWith(backuptest::CheckTar(app, 24), "member ");
        EXPECT_EQ(members.size(), names.size()) << app;
        bool hasApk = false;
        for (const std::string& n : names) hasApk |= n.find("/a/") != std::string::npos;
        // Works in both directions: com.alpha, com.beta and com.gamma need an entry with /a/ in
        // its name, and com.canary must have none.
        EXPECT_EQ(hasApk, app.find("canary") == std::string::npos) << app;
    }
    // The phone tree was made with the canary's name, while the file itself lies outside the
    // phone's store. Its bytes in any file of the backup would mean that something was read from
    // outside.
    EXPECT_TRUE(RunShell("grep -rl '" + canaryBytes + "' '" + dir + "'").empty());

    // Working files gone, _manifest kept, modes of personal data.
    EXPECT_FALSE(FileExists("data.tar"));
    EXPECT_FALSE(DirectoryExists("data"));
    EXPECT_TRUE(FileExists("_manifest"));
    for (const std::string& d :
         {dir, dir + "/csp", dir + "/csp/display_photo", dir + "/app", dir + "/system"})
        EXPECT_EQ(ModeOf(d), 0700u) << d;

    // What the phone saw, in order.
    std::vector<std::string> shell = ShellCommands();
    // The exact list also shows that nothing was tried twice: one ls answers one push. The chmod
    // is needed between push and start because the file arrives with mode 0644.
    std::vector<std::string> expected = {
        "busybox df -k /data", "busybox du -s /data/data /data/app /data/system",
        "ls /data/local/tmp/vexabox", "chmod 755 /data/local/tmp/vexabox", "/data/local/tmp/vexabox"};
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

    // Progress: start, vexabox, request, capped blocks, one step per app of the N = 6 packages listed
    // ("." is dropped), done.
    ASSERT_GE(progress.values.size(), 8u);
    EXPECT_DOUBLE_EQ(progress.values[0], 0.01);
    EXPECT_DOUBLE_EQ(progress.values[1], 0.1);
    EXPECT_DOUBLE_EQ(progress.values[2], 0.1);
    // The last five values are four app steps and the end. With six packages a step is 0.1 / 6, so
    // they run 0.9167, 0.9333, 0.95, 0.9667 and then straight to 1.0: the two packages without an
    // app file count in the divisor but report no step.
    std::vector<double> tail(progress.values.end() - 5, progress.values.end());
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(tail[k - 1], 0.9 + k * 0.1 / 6, 1e-9);
    EXPECT_DOUBLE_EQ(tail[4], 1.0);
    // What lies between the three opening values and the five closing ones comes from the data
    // stream. How many there are depends on how the bytes arrive, so only the cap and the rising
    // order are checked.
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
    // JSON that tells the fake phone how to misbehave. Rows with "{}" have a phone that behaves
    // well and get their fault from setup instead.
    std::string scenario;
    std::function<void()> setup;  // after the phone started, before the backup
    // What Backup must return. With false, Run also demands that the new backup folder is gone.
    bool ok;
    std::vector<std::string> lines;  // log texts, each expected
    std::function<void()> check;     // more checks after the common ones
};

// A second folder beside the new backup. Run fills it before each row and compares it afterwards,
// so that clearing up after a failure cannot take older backups with it unnoticed.
constexpr char kEarlierBackup[] = "backup/2026-01-01_00-00-00";

}  // namespace

// Runs a table of faults, each row with a newly started phone. The checks that hold for every
// fault sit in Run; what is special to a row is in its lines and its check.
class BackupFaults : public BackupWithPhone {
protected:
    void Run(const std::vector<FaultRow>& rows) {
        for (const FaultRow& row : rows) {
            SCOPED_TRACE(row.name);
            // The previous row's server may still hold its forward of 8123.
            ASSERT_TRUE(testsupport::WaitPortFree(8123)) << "127.0.0.1:8123 is taken";
            // Earlier rows may have changed all three: one lowers the idle limit to 300 ms, one
            // points the tools folder at an empty one, and one deletes vexabox.
            Timing().tarStreamIdleMs = 20000;
            SetToolsFolder(tools);
            RunShell("cp '" QUILLET_SOURCE_DIR "/tests/fixtures/vexabox' '" + tools + "/vexabox'");
            StartPhone(row.scenario);
            // HasFatalFailure covers the whole test so far and not just this call, so an ASSERT
            // that failed in the setup or check of an earlier row ends the table here as well.
            if (HasFatalFailure()) return;
            WriteFile(std::string(kEarlierBackup) + "/csp/calllog.store", "an earlier phone");
            WriteFile(std::string(kEarlierBackup) + "/app/com.alpha", "an earlier app");
            const std::string before = TreeDigest(kEarlierBackup);
            if (row.setup) row.setup();
            {
                testsupport::LogCapture log;
                RecordingBackup progress;
                // The check functions are built before these two objects exist and so reach them
                // through last and lastLog. Both point into this block and may be used only while
                // check runs.
                last = &progress;
                lastLog = &log;
                EXPECT_EQ(RunBackup(&progress), row.ok) << log.Text();
                for (const std::string& line : row.lines)
                    EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
                if (!row.ok) {
                    EXPECT_FALSE(DirectoryExists(kBackupDir));
                }
                EXPECT_EQ(TreeDigest(kEarlierBackup), before);
                EXPECT_EQ(ForwardList(), "");
                EXPECT_TRUE(NoHelperLeft());
                struct stat st {};
                // A row can have put a symlink to /dev/full in place of data.tar, and a backup
                // that fails early may not have made the file. lstat and S_ISREG leave both out,
                // so the mode is checked only on a real file.
                if (lstat("data.tar", &st) == 0 && S_ISREG(st.st_mode)) {
                    EXPECT_EQ(st.st_mode & 07777, 0600u);
                }
                // Has to run while the phone is up and before the clearing below, since the checks
                // read the phone's log, data.tar and the extracted data folder.
                if (row.check) row.check();
                last = nullptr;
            }
            // Everything that this row left in the current folder goes, or the next row could find
            // an old data.tar and take it for its own.
            probe.reset();
            phone.Stop();
            RemoveDirectoryTree(kBackupDir);
            RemoveFile("data.tar");
            RemoveDirectoryTree("data");
        }
    }
    size_t Count(const std::string& event) { return Events(event).size(); }
    RecordingBackup* last = nullptr;
    testsupport::LogCapture* lastLog = nullptr;
};

TEST_F(BackupFaults, SpaceAndSizeChecks) {
    // Three df answers that CheckSpace turns down. In noFinalLf the numbers add up, 1000 + 8000 =
    // 9000, and only the line feed is missing. In nameFirst the device name stands before the
    // numbers and takes the place of the total, so the log shows 0, 9000, 1000, shifted by one. In
    // reserved 1000 + 7000 falls 1000 short of 9000.
    const std::string noFinalLf =
        "Filesystem 1K-blocks Used Available Use% Mounted on\n       9000 1000 8000 11% /data";
    const std::string nameFirst =
        "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/block/userdata 9000 1000 8000 11% "
        "/data\n";
    const std::string reserved =
        "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/x\n 9000 1000 7000 12% /data\n";
    // Built with Json::Value because the text holds real line feeds, which have to be escaped
    // inside a JSON string.
    auto df = [](const std::string& out) {
        Json::Value v;
        v["shell"]["busybox df -k /data"]["out"] = out;
        return v.toStyledString();
    };
    // du comes after the space check, so finding it in the log shows that the backup went on past
    // a df answer it could not use.
    auto duRan = [this] {
        std::vector<std::string> shell = ShellCommands();
        EXPECT_NE(
            std::find(shell.begin(), shell.end(), "busybox du -s /data/data /data/app /data/system"),
            shell.end());
    };
    // A df answer that makes no sense does not end the backup; a clear answer with too little
    // space does. The size from du is stricter: an empty answer counts as 0 and fails. With the
    // phone gone after df, the failure shows up at the size step too.
    Run({
        {"900 KB free",
         R"({"df": {"total": 100000, "available": 900}})",
         nullptr,
         false,
         {"Space Statistic : FileSystem=100000KB, Available=900KB", "Backup : No Space On Device"},
         [this] {
             // The lack of space is reported with code 2, and it must be noticed before anything
             // is put on the phone.
             EXPECT_EQ(last->codes, std::vector<int>{2});
             EXPECT_EQ(Count("push"), 0u);
         }},
        {"no final line feed",
         df(noFinalLf),
         nullptr,
         true,
         {"CheckSpace invalid output : endien", "Can't Get Device's Space Information!!!"},
         duRan},
        {"device name first",
         df(nameFirst),
         nullptr,
         true,
         {"CheckSpace bad response : 0, 9000, 1000"},
         duRan},
        {"reserved blocks",
         df(reserved),
         nullptr,
         true,
         {"CheckSpace bad response : 9000, 1000, 7000"},
         duRan},
        {"empty du",
         R"({"shell": {"busybox du -s /data/data /data/app /data/system": {"out": ""}}})",
         nullptr,
         false,
         {"data size = 0", "failed to dataSizeKB < 0"},
         nullptr},
        {"phone gone after df",
         R"({"shell": {"busybox df -k /data": {"out": "x\n", "drop_after": 1}}})",
         nullptr,
         false,
         {"failed BackupRestoreUtils::Backup_v2/ get data.tar size"},
         nullptr},
    });
}

TEST_F(BackupFaults, PushRunAndForward) {
    // Adds accepted and refused pushes, so n is the number of tries whatever their outcome. That
    // is why 120 fits both the row where each push is refused and the row where ls never finds the
    // file. A missing local file gives 0, as the phone is not even asked.
    auto pushes = [this](size_t n) {
        return [this, n] { EXPECT_EQ(Count("push") + Count("sync_fail"), n); };
    };
    // Opened in the setup of the last row and closed in its check, so it has to live outside both
    // functions, which capture it by reference.
    int holder = -1;
    Run({
        {"vexabox missing",
         "{}",
         [this] { unlink((tools + "/vexabox").c_str()); },
         false,
         {"no file 4 tools/vexabox!!!!", "failed to BackupRestoreUtils/device->pushFile: vexabox"},
         pushes(0)},
        {"push refused",
         R"({"push_fail": ["/data/local/tmp/vexabox"]})",
         nullptr,
         false,
         {"pushFile and check tools/vexabox failed"},
         pushes(120)},
        {"ls never finds it",
         R"({"ls_missing_always": true})",
         nullptr,
         false,
         {"pushFile and check tools/vexabox failed"},
         pushes(120)},
        {"phone gone after ls",
         R"({"shell": {"ls /data/local/tmp/vexabox": {"out": "/data/local/tmp/vexabox\n", "drop_after": 1}}})",
         nullptr,
         false,
         {"failed to BackupRestoreUtils/device->executeShellCommand chmod vexabox"},
         nullptr},
        {"port 8123 taken",
         "{}",
         [&holder] {
             holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             int on = 1;
             // Closed connections of earlier rows may still be in TIME_WAIT on this port and would
             // make bind fail without the option. A socket that listens still keeps the adb server
             // from taking the port for its forward.
             setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
             sockaddr_in addr{};
             addr.sin_family = AF_INET;
             addr.sin_port = htons(8123);
             addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ASSERT_EQ(listen(holder, 1), 0);
         },
         false,
         {"createForward failed!"},
         [this, &holder] {
             // The fixture does not know this socket, and the next test waits for the port to be
             // free. The phone's log must show no start of vexabox, since the forward is made
             // before it is run.
             close(holder);
             EXPECT_TRUE(Events("vexabox").empty());
         }},
    });
}

TEST_F(BackupFaults, AdbServerKilledMidway) {
    // The stream stays silent, so only the killed server can end the backup
    // before the idle limit.
    std::thread killer;
    Run({{"server killed after chmod",
          R"({"tar_silent": true})",
          [this, &killer] {
              // Needs a thread because RunBackup blocks the test's own. It polls the phone's log
              // until chmod shows up, so the server dies at that step or at a later one, never
              // before the backup has got going.
              killer = std::thread([this] {
                  if (WaitUntil([this] { return !Events("chmod").empty(); }))
                      testsupport::RunAdb("kill-server");
              });
          },
          false,
          {},
          [this, &killer] {
              // A std::thread that is still joinable when destroyed ends the whole process, so the
              // join must happen before killer goes out of scope.
              killer.join();
              // How far the backup gets before the server is gone differs from run to run. Each
              // step from chmod on may be the one that fails, so one of these lines is enough and
              // the row itself lists none.
              const std::vector<std::string> failures = {
                  "failed to BackupRestoreUtils/device->executeShellCommand chmod vexabox",
                  "createForward failed!",
                  "failed to BackupRestoreUtils/device->executeShellCommand run vexabox",
                  "failed to BackupRestoreUtils::Backup dt.receiveTar()",
                  "failed to BackupRestoreUtils::Backup dt.tarExtract()"};
              EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [this](const std::string& line) {
                  return lastLog->Contains(line);
              })) << lastLog->Text();
          }}});
}

TEST_F(BackupFaults, StreamAndExtraction) {
    // Lies beside the current folder and not in it, so it is not among the files that the backup
    // works on. It carries the process id for the same reason as the canary and is unlinked at the
    // end of the test.
    const std::string hostile = cwd_.path() + "/../hostile-" + std::to_string(getpid()) + ".tar";
    RunShell(Python() +
             " -c \"import io, tarfile\n"
             "t = tarfile.open('" +
             hostile +
             "', 'w')\n"
             "def add(name, data=b'evil', kind=tarfile.REGTYPE, link=''):\n"
             "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data) if "
             "kind == tarfile.REGTYPE else 0\n"
             "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
             "add('tools/7za')\nadd('../x')\nadd('data/abs', kind=tarfile.SYMTYPE, link='/etc/passwd')\n"
             "add('data/system/packages.xml', b'<packages/>')\nt.close()\"");
    // Filled by the setup of the last row and read by its check, after the backup; it has to
    // outlive both calls.
    std::string toolsBefore;
    const std::string emptyTools = cwd_.path() + "/no-tools";
    // The request reached the phone but no byte came back: data.tar exists and is empty.
    auto requested = [this] {
        EXPECT_EQ(Events("tar_request").size(), 1u);
        EXPECT_EQ(GetFileLength("data.tar"), 0);
    };
    // A stream that ends early still counts as received, however little came; it is the extraction
    // that then fails on an empty or cut data.tar. A silent stream and a failed write, in
    // contrast, fail in receiveTar itself. The two kinds therefore expect different log lines.
    Run({
        {"vexabox refused",
         R"({"vexabox": "refuse"})",
         nullptr,
         false,
         {"extract erro : 2", "failed to BackupRestoreUtils::Backup dt.tarExtract()"},
         [this] {
             // The refused helper never got the request, yet data.tar has already been created,
             // with length 0.
             EXPECT_TRUE(Events("tar_request").empty());
             EXPECT_EQ(GetFileLength("data.tar"), 0);
         }},
        {"closed after the request",
         R"({"tar_close_after_request": true})",
         nullptr,
         false,
         {"extract erro : 2"},
         requested},
        {"cut stream",
         R"({"tar_cut_after": 50000})",
         nullptr,
         false,
         {"extract erro : 2"},
         [this] { EXPECT_EQ(GetFileLength("data.tar"), 50000); }},
        {"silent stream",
         R"({"tar_silent": true})",
         [] { Timing().tarStreamIdleMs = 300; },
         false,
         {"failed to DearTar::receiveTar read()",
          "failed to BackupRestoreUtils::Backup dt.receiveTar()"},
         [this] { EXPECT_TRUE(WaitUntil([this] { return !Events("tar_host_closed").empty(); })); }},
        {"data.tar on a full disk",
         "{}",
         [] { ASSERT_EQ(symlink("/dev/full", "data.tar"), 0); },
         false,
         {"failed to write data.tar: No space left on device",
          "failed to BackupRestoreUtils::Backup dt.receiveTar()"},
         [] { unlink("data.tar"); }},
        {"no 7za",
         "{}",
         [&] {
             // A folder that exists but has no 7za in it. Run points the tools folder back at the
             // full one before the next row.
             testsupport::MakeDirs(emptyTools);
             SetToolsFolder(emptyTools);
         },
         false,
         {"tarExtract Call 7za failed : tools/7za x data.tar -y", "tarExtract End : failed"},
         nullptr},
        {"hostile archive",
         "{\"tar_file\": \"" + hostile + "\"}",
         [&] { toolsBefore = TreeDigest(tools); },
         false,
         {"unexpected entry tools in data.tar",
          "failed to BackupRestoreUtils::Backup sm.serializeCalllog()"},
         [&] {
             // The archive has an entry named tools/7za. The digest covers names and contents, so
             // a replaced tool or an added file would show.
             EXPECT_EQ(TreeDigest(tools), toolsBefore);
             EXPECT_FALSE(FileExists(cwd_.path() + "/../x"));
             EXPECT_EQ(ModeOf("data"), 0700u);
             // Whether a link was extracted at all is left open. If there is one, reading data/abs
             // must not give the contents of the real /etc/passwd.
             EXPECT_TRUE(RunShell("find data -type l").empty() ||
                         ReadFile("data/abs") != ReadFile("/etc/passwd"));
         }},
    });
    unlink(hostile.c_str());
}

TEST_F(BackupFaults, StoresAppsAndLauncher) {
    Run({
        {"no contacts database",
         "{}",
         [this] {
             // The file goes after the tree was made and before the backup, so the phone streams a
             // data folder without it. The call log is where the backup then stops.
             unlink(OnPhone("/data/data/com.android.providers.contacts/databases/contacts2.db").c_str());
         },
         false,
         {"failed to BackupRestoreUtils::Backup sm.serializeCalllog()"},
         nullptr},
        {"app file on a full disk",
         "{}",
         [] {
             testsupport::MakeDirs(std::string(kBackupDir) + "/app");
             // Writes to /dev/full fail with ENOSPC, so the link planted under the name of one app
             // file makes just that write fail. com.alpha comes before it in the order of the apps
             // and is not affected.
             ASSERT_EQ(symlink("/dev/full", (std::string(kBackupDir) + "/app/com.beta").c_str()), 0);
         },
         false,
         {"Failed to BackupRestoreUtils::Backup write file: backup/2026-12-16_10-00-00/app/com.beta"},
         nullptr},
        {"launcher.db a symlink",
         "{}",
         [this] {
             const std::string db = OnPhone("/data/data/com.android.launcher/databases/launcher.db");
             // The link is relative and its target exists beside it, so the database could be read
             // through it. The copy must fail all the same: the row is about the type of the entry
             // and not about missing data.
             ASSERT_EQ(rename(db.c_str(), (db + ".real").c_str()), 0);
             ASSERT_EQ(symlink("launcher.db.real", db.c_str()), 0);
         },
         false,
         {"Copy launchr.db failed!"},
         nullptr},
    });
}

// A packages list that is on the phone but cannot be read fails the backup;
// one that the phone does not have gives a backup without apps.
TEST_F(BackupFaults, UnreadablePackagesListFailsTheBackup) {
    const std::string list = "/data/system/packages.xml";
    // The line is expected in the row that succeeds, so its absence here shows that the backup
    // stopped before the app step was through.
    auto noAppFinished = [this] {
        EXPECT_FALSE(lastLog->Contains("Backup App finished")) << lastLog->Text();
    };
    // All three rows log the same parse failure. Only the return value and the lines after it tell
    // a list that cannot be read from one that is not there.
    Run({
        {"truncated",
         "{}",
         [this, &list] {
             // Half of the document leaves its elements unclosed, so it is no longer well-formed
             // XML. The size check makes sure that there was a real list to cut and that the half
             // is not empty.
             const std::string text = ReadFile(OnPhone(list));
             ASSERT_GT(text.size(), 100u);
             WriteFile(OnPhone(list), text.substr(0, text.size() / 2));
         },
         false,
         {"failed to parse data/system/packages.xml"},
         noAppFinished},
        {"a folder in its place",
         "{}",
         [this, &list] {
             ASSERT_EQ(unlink(OnPhone(list).c_str()), 0);
             testsupport::MakeDirs(OnPhone(list));
         },
         false,
         {"failed to parse data/system/packages.xml"},
         noAppFinished},
        {"absent",
         "{}",
         [this, &list] { ASSERT_EQ(unlink(OnPhone(list).c_str()), 0); },
         true,
         {"failed to parse data/system/packages.xml", "Backup App finished", "Backup system data"},
         [] {
             std::vector<std::string> apps;
             EXPECT_EQ(ListFiles(std::string(kBackupDir) + "/app", apps), 0);
             EXPECT_TRUE(FileExists(std::string(kBackupDir) + "/system/launcher.db"));
         }},
    });
}

namespace {

// Unlike in FaultRow, setup may change the finished backup folder, since it runs after the backup.
// The progress record is passed to check, so the rows need no pointer to it.
struct RestoreRow {
    const char* name;
    std::string scenario;  // set after the backup
    std::function<void()> setup;
    bool ok;
    std::vector<std::string> lines;
    std::function<void(RecordingRestore&)> check;
};

}  // namespace

// Each row first makes a real backup from the fake phone and then restores it to the same phone.
// Its log therefore holds the traffic of both procedures, and the helpers below separate them.
class RestoreFromBackup : public BackupWithPhone {
protected:
    // A full backup with a dot-file, a subfolder, a FIFO and a symlink added
    // to its photo and app folders.
    void MakeBackup() {
        ASSERT_TRUE(RunBackup());
        dir = cwd_.path() + "/" + kBackupDir;
        WriteFile(dir + "/app/.hidden", "dot");
        WriteFile(dir + "/csp/display_photo/.thumbs", "dot");
        testsupport::MakeDirs(dir + "/app/sub");
        WriteFile(dir + "/app/sub/inner", "inner");
        ASSERT_EQ(mkfifo((dir + "/app/pipe").c_str(), 0600), 0);
        // Both links lead to the canary file outside the folder. A restore that followed one would
        // put the canary's bytes on the phone under an ordinary name.
        ASSERT_EQ(symlink(canaryPath.c_str(), (dir + "/app/link").c_str()), 0);
        ASSERT_EQ(symlink(canaryPath.c_str(), (dir + "/csp/display_photo/zz-link.png").c_str()), 0);
    }
    // Leaves out vexabox, which the backup pushed to the same phone earlier. Refused files are
    // logged under another event and do not appear, so the last element is the last file that the
    // phone accepted.
    std::vector<std::string> PushedPaths() {
        std::vector<std::string> out;
        for (const Json::Value& e : EntriesOf("push"))
            if (e["path"].asString() != "/data/local/tmp/vexabox") out.push_back(e["path"].asString());
        return out;
    }
    // The phone paths a complete restore pushes, in order.
    std::vector<std::string> ExpectedPushes() {
        // The photos come in the order of ListFiles, the rest is fixed: three stores, the apps,
        // two launcher files. The added dot-files, subfolder, FIFO and links have no place in the
        // list because the restore has to pass over them.
        std::vector<std::string> out, files;
        ListFiles(dir + "/csp/display_photo", files);
        for (const std::string& f : files) {
            std::string name = GetFileName(f);
            if (name[0] != '.' && name != "zz-link.png") out.push_back("/data/local/tmp/flash/" + name);
        }
        for (const char* s : {"calllog.store", "addressbook.store", "sms.store"})
            out.push_back(std::string("/data/local/tmp/flash/") + s);
        for (const char* a : {"com.alpha", "com.beta", "com.canary", "com.gamma"})
            out.push_back(std::string("/data/local/tmp/app/") + a);
        out.push_back("/data/local/tmp/launcher/launcher.db");
        out.push_back("/data/local/tmp/launcher/appwidgets.xml");
        return out;
    }
    // Counts tries and not successes: a start command that was answered with an error is in the
    // log as well. Each match adds 1, as a bool converts to 0 or 1.
    size_t AmCalls() {
        size_t n = 0;
        for (const std::string& c : ShellCommands())
            n += c == "am startservice -a vexa.intent.action.FLASH_RESTORE";
        return n;
    }
    // Each row has a phone, a backup and a log of its own, and runs even when
    // an earlier row failed.
    void Run(const std::vector<RestoreRow>& rows) {
        for (const RestoreRow& row : rows) {
            SCOPED_TRACE(row.name);
            RunRow(row);
            // Done here and not in RunRow, which a failed ASSERT leaves early. The phone must be
            // stopped and the folder with its FIFO and links removed before the next row makes
            // them again.
            probe.reset();
            phone.Stop();
            RemoveDirectoryTree("backup");
        }
    }
    void RunRow(const RestoreRow& row) {
        // A row may have raised the pause to 200 ms, so each one starts again from 1 ms.
        Timing().restoreServiceRetryMs = 1;
        ASSERT_NO_FATAL_FAILURE(StartPhone());
        ASSERT_NO_FATAL_FAILURE(MakeBackup());
        // Set only now, so that the fault meets the restore and not the backup that prepares its
        // folder.
        phone.peer().SetScenario(row.scenario);
        if (row.setup) row.setup();
        // Taken after setup, so the row's own changes belong to the starting state. The restore
        // must leave the folder exactly as it finds it, whether it succeeds or not.
        const std::string before = TreeDigest(dir);
        testsupport::LogCapture log;
        RecordingRestore progress;
        EXPECT_EQ(utils.Restore(device, kBackupDir, &progress), row.ok) << log.Text();
        for (const std::string& line : row.lines)
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
        EXPECT_EQ(TreeDigest(dir), before);
        if (row.check) row.check(progress);
    }
    std::string dir;
};

TEST_F(RestoreFromBackup, CompleteFolderStagesEveryRegularFileInOrder) {
    Run({{"complete",
          "{}",
          nullptr,
          true,
          {"skip " + std::string(kBackupDir) + "/app/pipe: not a regular file",
           "skip " + std::string(kBackupDir) + "/app/link: not a regular file",
           "skip " + std::string(kBackupDir) + "/csp/display_photo/zz-link.png: not a regular file",
           "Push csp data", "Push app data", "Push system data"},
          [this](RecordingRestore& progress) {
              std::vector<std::string> expected = ExpectedPushes();
              EXPECT_EQ(PushedPaths(), expected);
              for (const Json::Value& e : EntriesOf("push")) EXPECT_EQ(e["mode"].asString(), "0644");
              // Staging byte-equal, and the am snapshot names exactly what was staged.
              std::vector<Json::Value> snapshots = EntriesOf("am_snapshot");
              ASSERT_EQ(snapshots.size(), 1u);
              std::vector<std::string> snapshot;
              for (const Json::Value& f : snapshots[0]["files"])
                  snapshot.push_back("/data/local/tmp/" + f["name"].asString());
              std::vector<std::string> sorted = expected;
              std::sort(sorted.begin(), sorted.end());
              // The snapshot need not list files in push order, so both lists are sorted before
              // they are compared. Equality means that nothing was missing and nothing extra lay
              // there when the service was started.
              std::sort(snapshot.begin(), snapshot.end());
              EXPECT_EQ(snapshot, sorted);
              for (const std::string& remote : expected) {
                  std::string name = GetFileName(remote);
                  // Leads a phone path back to its source: flash holds both stores and photos,
                  // told apart by .store in the name, app holds the app files, and what remains is
                  // from the system folder.
                  std::string local = remote.find("/flash/") != std::string::npos
                                          ? (name.find(".store") != std::string::npos
                                                 ? dir + "/csp/" + name
                                                 : dir + "/csp/display_photo/" + name)
                                      : remote.find("/app/") != std::string::npos
                                          ? dir + "/app/" + name
                                          : dir + "/system/" + name;
                  EXPECT_EQ(ReadFile(OnPhone(remote)), ReadFile(local)) << remote;
              }
              EXPECT_EQ(ReadFile(OnPhone("/data/local/tmp/app/link")), "");
              ASSERT_GE(progress.values.size(), 7u);
              EXPECT_DOUBLE_EQ(progress.values[0], 0.1);
              EXPECT_DOUBLE_EQ(progress.values[1], 0.1);
              // Four regular app files give steps of 0.9 / 4 after the two opening values: 0.325,
              // 0.55, 0.775 and 1.0. The dot-file, the subfolder, the FIFO and the link do not
              // count in the divisor. One more value ends the run, which makes the seven asked for
              // above.
              for (int k = 1; k <= 4; ++k) EXPECT_NEAR(progress.values[1 + k], 0.1 + k * 0.9 / 4, 1e-9);
              EXPECT_DOUBLE_EQ(progress.values.back(), 1.0);
              EXPECT_EQ(AmCalls(), 1u);
          }}});
}

TEST_F(RestoreFromBackup, IncompleteFolderAndFailedPushes) {
    Run({
        {"no system folder",
         "{}",
         [this] { ASSERT_EQ(rename((dir + "/system").c_str(), (dir + "/other").c_str()), 0); },
         false,
         {},
         [this](RecordingRestore& progress) {
             // A folder without its system part is turned down with code 1 before the first push,
             // so the phone never holds half a restore.
             EXPECT_EQ(progress.codes, std::vector<int>{1});
             EXPECT_TRUE(PushedPaths().empty());
         }},
        {"app push refused",
         R"({"push_fail": ["/data/local/tmp/app/com.beta"]})",
         nullptr,
         false,
         {"pushFile failed!"},
         [this](RecordingRestore&) {
             std::vector<std::string> pushed = PushedPaths();
             ASSERT_FALSE(pushed.empty());
             // com.beta is refused, so com.alpha is the last file accepted. The restore stops
             // there: neither the launcher files nor the service start may follow.
             EXPECT_EQ(pushed.back(), "/data/local/tmp/app/com.alpha");
             EXPECT_EQ(AmCalls(), 0u);
         }},
        {"phone gone after the photos",
         "{}",
         [this] {
             // Counts the photos that a restore pushes, with the same filter as ExpectedPushes, so
             // that the phone leaves right after the last of them and calllog.store is the first
             // file to fail.
             std::vector<std::string> photos;
             ListFiles(dir + "/csp/display_photo", photos);
             size_t regular = 0;
             for (const std::string& p : photos)
                 regular += GetFileName(p)[0] != '.' && GetFileName(p) != "zz-link.png";
             // The backup's push of vexabox counts too.
             phone.peer().SetScenario("{\"drop_after_pushes\": " + std::to_string(regular + 1) + "}");
         },
         false,
         {"pushFile calllog.store failed!"},
         [this](RecordingRestore&) {
             std::vector<std::string> pushed = PushedPaths();
             ASSERT_FALSE(pushed.empty());
             // rfind with position 0 matches only at the start, so this asks whether the last
             // accepted file is a photo whose name begins with small_.
             EXPECT_EQ(pushed.back().rfind("/data/local/tmp/flash/small_", 0), 0u) << pushed.back();
         }},
    });
}

// Each fixed-name file of the folder, missing, a link to the canary or a
// FIFO: the restore fails at once at that file, the same way each time, and
// nothing of the canary reaches the phone.
TEST_F(RestoreFromBackup, FixedNameFilesThatAreNotRegularFailAsMissingOnes) {
    StartPhone();
    MakeBackup();
    if (HasFatalFailure()) return;
    enum Kind { kMissing, kLink, kFifo };
    const std::pair<std::string, const char*> files[] = {
        {"csp/calllog.store", "pushFile calllog.store failed!"},
        {"csp/addressbook.store", "pushFile addressbook.store failed!"},
        {"csp/sms.store", "pushFile sms.store failed!"},
        {"system/launcher.db", "pushFile launcher.db failed!"},
        {"system/appwidgets.xml", "pushFile appwidgets.xml failed!"},
    };
    // Five files with three kinds each, all on one phone and one backup. Each round moves the real
    // file aside, restores, and puts it back, so later rounds again find a complete folder.
    for (const auto& [file, failure] : files) {
        for (Kind kind : {kMissing, kLink, kFifo}) {
            SCOPED_TRACE(file + (kind == kMissing ? " missing" : kind == kLink ? " a link" : " a FIFO"));
            // The row starts clean: no canary on the phone from an earlier row,
            // and only this row's am calls count.
            RunShell("grep -rlZ '" + canaryBytes + "' '" + phone.store() + "' | xargs -0r rm -f --");
            // Together with the push count below it marks where this round begins in a log that
            // also holds the earlier rounds.
            const size_t amBefore = AmCalls();
            const std::string path = dir + "/" + file;
            ASSERT_EQ(rename(path.c_str(), (path + ".kept").c_str()), 0);
            if (kind == kLink) {
                ASSERT_EQ(symlink(canaryPath.c_str(), path.c_str()), 0);
            } else if (kind == kFifo) {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            }
            const size_t pushesBefore = EntriesOf("push").size();
            {
                testsupport::LogCapture log;
                std::atomic<bool> done{false};
                bool ok = true;
                // Opening a FIFO for reading blocks until a writer comes. On a thread of its own
                // such a restore can be noticed and released, where otherwise the test would hang
                // with it. ok needs no atomic, since it is read only after the join.
                std::thread restore([&] {
                    ok = utils.Restore(device, kBackupDir, nullptr);
                    done = true;
                });
                EXPECT_TRUE(WaitUntil([&done] { return done.load(); }))
                    << "the restore blocks on " << file;
                if (!done)
                    close(
                        open(path.c_str(), O_WRONLY | O_CLOEXEC));  // a writer lets a blocked open go on
                restore.join();
                EXPECT_FALSE(ok);
                for (const std::string& line :
                     {std::string(failure), "failed to open " + std::string(kBackupDir) + "/" + file})
                    EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
            }
            std::vector<Json::Value> pushes = EntriesOf("push");
            // The files in csp are staged in flash and those in system in launcher; the first
            // letter of the path tells the two apart.
            const std::string remote =
                (file[0] == 'c' ? "/data/local/tmp/flash/" : "/data/local/tmp/launcher/") +
                GetFileName(file);
            // Files that come earlier in the order, such as the photos, may well have been pushed
            // in this round. Only the path of the file in question must not appear.
            for (size_t i = pushesBefore; i < pushes.size(); ++i)
                EXPECT_NE(pushes[i]["path"].asString(), remote);
            EXPECT_EQ(AmCalls(), amBefore);
            EXPECT_EQ(RunShell("grep -rl '" + canaryBytes + "' '" + phone.store() + "'"), "");
            unlink(path.c_str());
            ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
        }
    }
}

TEST_F(RestoreFromBackup, RestoreServiceAnswers) {
    const std::string am = "am startservice -a vexa.intent.action.FLASH_RESTORE";
    // body is put in as raw JSON, so it has to be a complete object with its line feeds already
    // escaped.
    auto entry = [&am](const std::string& body) {
        return "{\"shell\": {\"" + am + "\": " + body + "}}";
    };
    auto calls = [this](size_t n) { return [this, n](RecordingRestore&) { EXPECT_EQ(AmCalls(), n); }; };
    // An answer counts as a start when it has "Starting service:" in any letter case and names no
    // exception; any other is tried again, up to 30 times. So an error followed by a start gives
    // two calls, and a service that never starts gives 30. The last row takes pauses of 200 ms,
    // because at 1 ms all 30 tries could be over before the loss of the phone is noticed.
    Run({
        {"error, then started",
         entry(
             R"({"out_seq": ["Error: not yet\n", "Starting service: Intent { act=vexa.intent.action.FLASH_RESTORE }\n"]})"),
         nullptr,
         true,
         {"start service Retry [1] : Starting service:"},
         calls(2)},
        {"upper case",
         entry(R"({"out": "STARTING SERVICE: Intent { act=vexa.intent.action.FLASH_RESTORE }\n"})"),
         nullptr,
         true,
         {},
         calls(1)},
        {"exception is retried",
         entry(
             R"({"out_seq": ["Starting service: java.lang.SecurityException\n", "Starting service: ok\n"]})"),
         nullptr,
         true,
         {"executeShellCommand startservice invalid result string"},
         calls(2)},
        {"never started",
         entry(R"({"out": "Error: no service\n"})"),
         nullptr,
         false,
         {"StartIntentService am startservice -a vexa.intent.action.FLASH_RESTORE failed!"},
         calls(30)},
        {"phone gone",
         entry(R"({"out": "Error\n", "drop_after": 1})"),
         [] { Timing().restoreServiceRetryMs = 200; },
         false,
         {"Not Device On StartIntentService : am startservice -a vexa.intent.action.FLASH_RESTORE",
          "StartIntentService am startservice -a vexa.intent.action.FLASH_RESTORE failed!"},
         nullptr},
    });
}

// A stop of the thread that runs a backup or a restore ends its pause between
// two tries of a phone request: the procedure fails at once and the phone
// hears nothing more. The second try would succeed.
TEST_F(RestoreFromBackup, AStopOfItsThreadEndsTheRetryPauses) {
    const std::string ls = "ls /data/local/tmp/vexabox";
    const std::string am = "am startservice -a vexa.intent.action.FLASH_RESTORE";
    // out_seq holds one answer for each call. The first makes the procedure pause and the second
    // would let it succeed, so a failure can come only from the stop.
    auto secondTry = [](const std::string& command, const std::string& first, const std::string& then) {
        Json::Value scenario;
        scenario["shell"][command]["out_seq"].append(first);
        scenario["shell"][command]["out_seq"].append(then);
        return scenario.toStyledString();
    };
    const std::string lsTwice = secondTry(ls, "ls: /data/local/tmp/vexabox: No such file or directory\n",
                                          "/data/local/tmp/vexabox\n");
    struct Row {
        const char* name;
        std::string scenario;
        bool restore;         // a backup folder is made first
        std::string retried;  // the shell command tried again after the pause
        std::function<bool()> procedure;
    };
    const std::vector<Row> rows = {
        {"backup's push check", lsTwice, false, ls,
         [this] { return utils.Backup(device, "tools", kBackupDir, nullptr); }},
        {"file check", lsTwice, false, ls,
         [this] { return CheckFileExistsInDeviceWithRetry(device, "/data/local/tmp/vexabox", 2); }},
        {"restore's service start",
         secondTry(am, "Error: not yet\n",
                   "Starting service: Intent { act=vexa.intent.action.FLASH_RESTORE }\n"),
         true, am, [this] { return utils.Restore(device, kBackupDir, nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartPhone());
        if (row.restore) {
            ASSERT_NO_FATAL_FAILURE(MakeBackup());
        }
        phone.peer().SetScenario(row.scenario);
        // 20 s is far longer than the steps below take, so the stop falls into the pause, and a
        // pause that ignored it would be plain to see.
        Timing().pushCheckRetryMs = 20000;
        Timing().restoreServiceRetryMs = 20000;
        const size_t shellBefore = ShellCommands().size();
        // Counts from shellBefore on, since a backup made for the row has already sent commands of
        // its own, the ls among them.
        auto tries = [&] {
            const std::vector<std::string> shell = ShellCommands();
            return std::count(shell.begin() + static_cast<long>(shellBefore), shell.end(), row.retried);
        };
        // -1 stands for a procedure that has not returned. The later check for 0 thus tells a
        // failure from both a success and a body that never got to its end.
        std::atomic<int> ok{-1};
        UThread thread(new testsupport::CallBody([&] { ok = row.procedure() ? 1 : 0; }));
        ASSERT_TRUE(thread.Start());
        // Once the first try is in the log, the next thing the procedure has to do is pause.
        // Stopping it sooner could hit it before the request was sent.
        ASSERT_TRUE(WaitUntil([&] { return tries() == 1; }));
        // Both counts are taken before the stop, so a request sent while the thread winds down
        // would show up as a difference.
        const size_t shellSeen = ShellCommands().size();
        const size_t pushesSeen = EntriesOf("push").size();
        thread.Terminate();
        // Looked at before Wait, which would otherwise hide a thread that was still sitting out
        // its pause.
        EXPECT_FALSE(thread.IsRunning()) << "the pause went on past the thread's stop";
        thread.Wait(-1);
        EXPECT_EQ(ok.load(), 0);
        EXPECT_EQ(ShellCommands().size(), shellSeen);
        EXPECT_EQ(EntriesOf("push").size(), pushesSeen);
        Timing().pushCheckRetryMs = 1;
        Timing().restoreServiceRetryMs = 1;
        probe.reset();
        phone.Stop();
        RemoveDirectoryTree("backup");
    }
}

namespace {

// A peer on 127.0.0.1:8123 for one connection: reads the 256-byte request,
// sends `blocks` blocks of 64 KiB plus `extra` bytes, then closes (with a
// reset when `reset`).
class StreamPeer {
public:
    // The socket listens before the constructor returns, so a client can connect at once even if
    // the thread has not reached accept; the kernel holds the connection until then. The outcome
    // is kept in listening_, as a constructor has no return value to check.
    StreamPeer(int blocks, int extra, bool reset) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(TAR_STREAM_PORT);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     listen(listener_, 1) == 0;
        thread_ = std::thread([this, blocks, extra, reset] {
            int fd = accept(listener_, nullptr, nullptr);
            // Reached when no client came and the destructor shut the listener down.
            if (fd < 0) return;
            std::string got;
            char buffer[256];
            // TCP may deliver the request in pieces, so one recv is not sure to give all 256
            // bytes. An end or an error leaves the loop with what has come so far.
            while (got.size() < 256) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
            }
            // Stored before any data goes out, because a test reads it as soon as receiveTar has
            // returned.
            request = got;
            std::string block(65536, 'b');
            // MSG_NOSIGNAL turns a send to a client that has already closed into an error; the
            // SIGPIPE it would raise otherwise ends the test process.
            for (int i = 0; i < blocks; ++i) send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (extra > 0) send(fd, block.data(), static_cast<size_t>(extra), MSG_NOSIGNAL);
            if (reset) {
                // Linger switched on with a time of zero makes close send a reset in place of the
                // normal end, so the client's read fails and does not report the end of the
                // stream.
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(fd);
        });
    }
    ~StreamPeer() {
        // On Linux shutdown wakes a thread that is blocked in accept. Without it the join would
        // wait forever when no client ever connected. The descriptor is closed only after the
        // join, since the thread still uses it until then.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    bool listening_ = false;
    std::string request;

private:
    int listener_ = -1;
    std::thread thread_;
};

// Tests receiveTar without phone or adb: StreamPeer takes the port itself. data.tar is a relative
// name and so lands in the temporary current folder.
class DataStream : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WaitPortFree(TAR_STREAM_PORT)) << "127.0.0.1:8123 is taken";
    }
    testsupport::ScopedCurrentDir cwd_;
};

}  // namespace

TEST_F(DataStream, ProgressPerBlockIsCappedAtNinetyPercent) {
    // The expected values fit a count of whole 64 KiB blocks. 6400 KB are 100 blocks, so each adds
    // 0.8 / 100 and 50 of them reach 0.5. 100 KB round down to one block, so the first already
    // gives 0.9 and the rest stay there. 50 KB round down to none, and 0.9 is expected as well.
    // The 100 extra bytes of that case count as a third step.
    struct Case {
        int sizeKB, blocks, extra;
        std::vector<double> expected;  // after the 0.1 of the request
    };
    std::vector<double> fifty;
    for (int k = 1; k <= 50; ++k) fifty.push_back(0.1 + k * 0.8 / 100);
    const Case cases[] = {
        {100, 3, 0, {0.9, 0.9, 0.9}},
        {50, 2, 100, {0.9, 0.9, 0.9}},
        {6400, 50, 0, fifty},
        {6400, 0, 0, {}},  // closed right after the request: an empty data.tar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeKB);
        RecordingBackup progress;
        {
            // Destroyed at the end of this block, which joins its thread and frees the port before
            // the next case binds it.
            StreamPeer peer(c.blocks, c.extra, false);
            ASSERT_TRUE(peer.listening_);
            DealTar dt;
            EXPECT_TRUE(dt.receiveTar(&progress, c.sizeKB));
            EXPECT_EQ(GetFileLength("data.tar"), int64_t{65536} * c.blocks + c.extra);
            EXPECT_EQ(ModeOf("data.tar"), 0600u);
        }
        ASSERT_EQ(progress.values.size(), c.expected.size() + 1);
        EXPECT_DOUBLE_EQ(progress.values[0], 0.1);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(progress.values[i + 1], c.expected[i], 1e-9) << i;
    }
    StreamPeer peer(1, 0, false);  // a null listener is skipped
    DealTar dt;
    EXPECT_TRUE(dt.receiveTar(nullptr, 64));
}

TEST_F(DataStream, ResetStreamOrNoPeerFails) {
    testsupport::LogCapture log;
    {
        // Two full blocks and 1000 bytes are sent before the reset. A broken stream must fail even
        // after good data, whereas the plain close in the test above counts as success.
        StreamPeer peer(2, 1000, true);
        DealTar dt;
        EXPECT_FALSE(dt.receiveTar(nullptr, 640));
        // Eight characters and 248 zero bytes make up the 256 bytes of the request.
        EXPECT_EQ(peer.request, std::string("tar-data") + std::string(248, '\0'));
    }
    EXPECT_TRUE(log.Contains("failed to DearTar::receiveTar read()"));
    DealTar dt;
    EXPECT_FALSE(dt.receiveTar(nullptr, 640));  // nobody listens
    EXPECT_TRUE(log.Contains("failed to DealTar::receiveTar SocketChannel::open"));
}

TEST(BackupHelpers, DigitRunsTokensFoldersAndJoins) {
    // A run of digits is added when a character that is not a digit follows it: 1234 and 56 give
    // 1290. The sum stops at INT_MAX and does not wrap, both for a single run that is too long and
    // for 2147483647 + 1.
    struct Sum {
        const char* text;
        int expected;
    } sums[] = {
        {"1234\t/data/data\n56\t/data/app\n", 1290},
        {"12\t/data/data\n34\t/data/app\n", 46},
        {"12", 0},  // a run that ends the text is not added
        {"", 0},
        {"123456789012345678901234567890 x", INT_MAX},
        {"2147483647 1 ", INT_MAX},
    };
    for (const Sum& s : sums) EXPECT_EQ(SumDigitRuns(s.text), s.expected) << s.text;
    // 12 + 34 = 46, and 46 * 0.8 = 36.8; the cast cuts off the fraction and does not round up to
    // 37.
    EXPECT_EQ(static_cast<int>(SumDigitRuns("12\t/data/data\n34\t/data/app\n") * 0.8), 36);

    // An array and not a pointer to a literal, because NextToken takes a char** and so needs
    // writable text. Only spaces separate here: the tab stays inside the second word, and leading,
    // doubled and trailing spaces give no empty words.
    char line[] = "  9000 1000\t8000  7% ";
    char* cursor = line;
    std::vector<std::string> words;
    while (const char* w = NextToken(&cursor)) words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{"9000", "1000\t8000", "7%"}));

    testsupport::TempDir dir;
    const std::string deep = dir.path() + "/a/b\\c/d";
    // The program's own MakeDirs, not the helper of the same name in testsupport. It has to create
    // every missing level, and the modes are checked at the first and the last of them.
    MakeDirs(deep.c_str());
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(DirectoryExists(dir.path() + "/a/b\\c"));  // one name on this file system
    EXPECT_EQ(ModeOf(dir.path() + "/a"), 0700u);
    EXPECT_EQ(ModeOf(deep), 0700u);
    chmod((dir.path() + "/a").c_str(), 0755);
    MakeDirs((dir.path() + "/a/").c_str());  // existing: unchanged
    EXPECT_EQ(ModeOf(dir.path() + "/a"), 0755u);
    // Moves to a new current folder, so that the relative path below is made there.
    testsupport::ScopedCurrentDir cwd;
    MakeDirs("backup/2026-12-16_10-00-00");
    EXPECT_TRUE(DirectoryExists("backup/2026-12-16_10-00-00"));
    EXPECT_EQ(JoinPathToBuffer("backup/x", "csp/calllog.store"), "backup/x/csp/calllog.store");
}
