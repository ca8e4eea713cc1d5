// The quillet program as a user starts it: a byte-for-byte copy of the
// test build's binary in a program folder of its own, each test under its
// own Xvfb server. Start-up paths, the single instance, the crash test and
// shutdown; every test ends with nothing of the program left running.

#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Settings.h"
#include "platform/CrashHandler.h"
#include "platform/ProcessTable.h"
#include "platform/Spawn.h"
#include "tests/services/UpdateFixture.h"
#include "tests/support/PhoneScenario.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"
#include "tests/ui/GuiDriver.h"
#include "tests/ui/ScreenBoxes.h"
#include "tests/workflow/FlashProbe.h"

namespace {

using namespace std::chrono_literals;
using namespace screenboxes;
using guidriver::Sh;
using guidriver::Xdo;
using testsupport::Occurrences;
using testsupport::ReadFile;
using testsupport::WaitUntil;

constexpr char kInstanceGuid[] = "{5F84C224-0D31-4186-A301-6B9180EDABDD}";
constexpr char kLog[] = "Log/QuilletLog.txt";

int AdbPort() {
    const char* port = getenv("ANDROID_ADB_SERVER_PORT");
    return port ? atoi(port) : 5037;
}

bool PortRefuses(int port) {
    return !testsupport::PortAnswers(port);
}

// The lines of `ss -xlpa` that show the instance socket of our uid.
std::string InstanceSocketLines() {
    std::string name = std::string("@") + kInstanceGuid + "." + std::to_string(getuid());
    std::istringstream lines(Sh("ss -xlpa"));
    std::string line, found;
    while (std::getline(lines, line))
        if (line.find(name) != std::string::npos) found += line + "\n";
    return found;
}

// The services' routes: the update query (`updateReply`, a reply object),
// tracking with its signature check, and the beacon.
std::string Scenario(const std::string& updateReply) {
    return R"([{"path": "/updates/ny-update.php", "replies": [)" + updateReply + R"(]},
      {"path": "/tracks", "check": "track", "replies": [{"body": "{\"status\":\"ok\"}"}]},
      {"path": "/__utm.gif", "replies": [{"status": 200}]}])";
}

// The log's tag of process `pid`: "[P%4d:", so a pid below 1000 is padded.
std::string PidTag(pid_t pid) {
    char tag[32];
    snprintf(tag, sizeof tag, "[P%4d:", static_cast<int>(pid));
    return tag;
}

// The log lines of process `pid`.
int LinesOf(const std::string& log, pid_t pid) {
    return Occurrences(log, PidTag(pid));
}

// The services' routes with the ROM query offering 2.3.6 for pemba_plus:
// `package`, served from `mirror` + "/2.3.6/" + its name.
// `thenSilent`: every query after the first is read and never answered.
std::string OfferingRom(const std::string& mirror, const std::string& package, bool thenSilent = false) {
    testsupport::OfferedRom rom;
    rom.version = "2.3.6";
    rom.filename = package.substr(package.rfind('/') + 1);
    rom.md5 = testsupport::FileMd5(package);
    rom.mirror = mirror;
    Json::Value reply;
    reply["body"] = testsupport::RomInfoReply(rom);
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    std::string routes = Scenario(R"({"status": 404})");
    routes.insert(
        1, R"({"path": "/updates/ny-update-full-rom.php", "query": ["d=pemba_plus"], "replies": [)" +
               Json::writeString(compact, reply) + (thenSilent ? R"(, {"never_answer": true})" : "") +
               "]},");
    return routes;
}

// A program folder with a copy of the test build's quillet (the upload
// stand-in in its tools), configured for the services fake, which answers
// the update query with 404.
class ProgramTest : public testsupport::ProgramWindowTest {
protected:
    void SetUp() override {
        services_.SetScenario(Scenario(R"({"status": 404})"));
        ASSERT_TRUE(PrepareFolder());
        EXPECT_EQ(Sh("cmp " QUILLET_BIN_DIR "/quillet " + folder_->Program() + " && echo same"), "same");
    }
    void TearDown() override {
        // A test that ended early leaves its program running.
        if (program_.IsRunning()) program_.Terminate();
        program_.Wait(10000);
        if (folder_) ExpectNothingLeftRunning();
        ProgramWindowTest::TearDown();
    }

    // The Crash.* files in the folder.
    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_->Path().c_str()), closedir);
        while (dirent* e = dir ? readdir(dir.get()) : nullptr)
            if (std::string(e->d_name).rfind("Crash.", 0) == 0) names.push_back(e->d_name);
        return names;
    }

    // Nothing of the program runs, no adb server answers on our port, the
    // instance socket is gone.
    void ExpectNothingLeftRunning() const {
        std::vector<std::string> left;
        EXPECT_TRUE(WaitUntil([&] {
            left = folder_->LeftRunning();
            return left.empty();
        })) << ::testing::PrintToString(left);
        EXPECT_TRUE(WaitUntil([] { return PortRefuses(AdbPort()); })) << "adb port " << AdbPort();
        EXPECT_EQ(InstanceSocketLines(), "");
    }

    // Starts the program and waits for its window to draw the first screen.
    [[nodiscard]] bool StartShown() {
        if (!StartProgram()) return false;
        EXPECT_TRUE(Logged("The First turn to"));
        ExpectFirstScreenDrawn();
        return true;
    }

    // The first screen has drawn once its close button shows: from then on
    // a click reaches it.
    void ExpectFirstScreenDrawn() { EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled)); }

    // Joins the phone once the program's adb server runs; true once the
    // program has seen it.
    bool JoinPhone() {
        if (!phone_.Join()) return false;
        return Logged("device connected_true(", 60s);
    }

    // Starts the program, joins the phone and clicks the offer's start button.
    [[nodiscard]] bool StartTheUpgrade() {
        if (!StartShown()) return false;
        if (!JoinPhone()) {
            ADD_FAILURE() << "the program did not see the phone";
            return false;
        }
        if (!screen().WaitFor(
                [](const WinImage& shot) {
                    return guidriver::ShowsButton(shot, kButton.x, kButton.y, 233);
                },
                60s)) {
            ADD_FAILURE() << "no start button";
            return false;
        }
        window_.Click(kButtonClick);
        return true;
    }

    // The flash table's images as the 2.3.6 package on nginx, offered to the
    // first family; the port the backup needs is free.
    // Moves the focus from `window` to the root (no window manager here).
    [[nodiscard]] bool FocusTheRoot(const std::string& window) {
        const std::string root =
            Sh("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
        if (root.empty()) {
            ADD_FAILURE() << "no root window";
            return false;
        }
        Xdo("windowfocus --sync " + root);
        if (Xdo("getwindowfocus") == window) {
            ADD_FAILURE() << "the focus stayed on " << window;
            return false;
        }
        return true;
    }

    [[nodiscard]] bool OfferTheTablePackage() {
        if (!testsupport::WaitPortFree(8123)) {
            ADD_FAILURE() << "127.0.0.1:8123 is taken: the backup needs it";
            return false;
        }
        const std::string package = files_.file("2.3.6/pemba_plus_2.3.6.zip");
        testsupport::MakeZip(package, flashtest::TableImages("VEXA_2.3.6/"));
        if (!StartMirror()) return false;
        services_.SetScenario(OfferingRom(mirror_->Url(""), package));
        return true;
    }

    // Closes with the title's close button: exit 0 after "Exit Quillet", no
    // crash dump, and nothing left running but the phone's own processes.
    // `whileThePhoneRuns` looks at the phone once the program has ended.
    void CloseAndExpectCleanExit(bool withPhone = false,
                                 const std::function<void()>& whileThePhoneRuns = {}) {
        window_.Click(kClose);
        EXPECT_EQ(WaitExit(30000), 0);
        EXPECT_EQ(Occurrences(Log(), "[DEBUG]:  Exit Quillet"), 1);
        EXPECT_TRUE(Dumps().empty());
        if (!withPhone) return;
        if (whileThePhoneRuns) whileThePhoneRuns();
        const std::vector<int> ports = {phone_.adbPort(), phone_.fastbootPort()};
        phone_.Stop();
        std::vector<std::string> left;
        EXPECT_TRUE(WaitUntil([&] {
            left = folder_->LeftRunning(ports);
            return left.empty();
        })) << ::testing::PrintToString(left);
    }
};

// A first-family phone on 2.3.7 with VEXA 2.3.5j, battery full enough.
testsupport::PhoneScenario Phone() {
    return testsupport::PembaPhone().Vexa("2.3.5j");
}

// A first-family phone on 2.3.7 with VEXA 2.3.5k, rooted after one restart.
testsupport::PhoneScenario PhoneToUpgrade() {
    return testsupport::PembaPhone().Root("restart_once");
}

TEST_F(ProgramTest, WithoutADisplayItEndsAtOnceAfterTheWindowError) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
    } cases[] = {{"plain", {}}, {"offscreen driver asked for", {"SDL_VIDEODRIVER=offscreen"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartRun(program_, {}, c.environment, false));
        EXPECT_EQ(WaitExit(5000), 0);
        std::string log = Log();
        EXPECT_NE(log.find("[ERROR]:  Cannot create the main window: "), std::string::npos) << log;
        EXPECT_EQ(log.find("APP_Update_check"), std::string::npos);  // no screen manager
        EXPECT_TRUE(services_.TrackReports().empty());               // no closing report
        EXPECT_TRUE(Dumps().empty());
        ExpectNothingLeftRunning();
        unlink(folder_->File(kLog).c_str());
    }
}

TEST_F(ProgramTest, LogOfTheLimitIsKeptAndOneByteMoreIsStartedAnew) {
    struct Case {
        size_t size;
        bool kept;
    } cases[] = {{10485760, true}, {10485761, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string old(c.size, 'x');
        testsupport::WriteFile(folder_->File(kLog), old);
        ASSERT_TRUE(StartRun(program_, {}, {}, false));
        EXPECT_EQ(WaitExit(5000), 0);
        std::string log = Log();
        const std::string start = "===== Quillet started =====";
        if (c.kept) {
            EXPECT_EQ(log.compare(0, old.size(), old), 0);
            EXPECT_NE(log.find(start, old.size()), std::string::npos);
        } else {
            EXPECT_LT(log.size(), 4096u);
            EXPECT_EQ(log.find('x' + std::string(10, 'x')), std::string::npos);
            EXPECT_NE(log.find(start), std::string::npos);
        }
    }
}

TEST_F(ProgramTest, SecondInstanceRaisesTheFirstAndLeavesTheLogAlone) {
    ASSERT_TRUE(StartShown());
    const std::string window = window_.Id();
    ASSERT_TRUE(FocusTheRoot(window));

    platform::Process second;
    ASSERT_TRUE(StartRun(second));
    EXPECT_EQ(second.Wait(5000), 0);
    EXPECT_TRUE(WaitUntil([&] { return Xdo("getwindowfocus") == window; }));
    platform::Process noDisplay;
    ASSERT_TRUE(StartRun(noDisplay, {}, {}, false));
    EXPECT_EQ(noDisplay.Wait(5000), 0);
    EXPECT_EQ(LinesOf(Log(), second.Pid()), 0);
    EXPECT_EQ(LinesOf(Log(), noDisplay.Pid()), 0);

    // The socket belongs to the first instance alone, not to its adb server
    // or another child. A child between its start and its exec still holds
    // the first's descriptors for a moment: that passes.
    ASSERT_TRUE(WaitUntil([] { return testsupport::PortAnswers(AdbPort()); }));
    std::string lines;
    EXPECT_TRUE(WaitUntil([&] {
        lines = InstanceSocketLines();
        return Occurrences(lines, "pid=") == 1 &&
               lines.find("pid=" + std::to_string(program_.Pid()) + ",") != std::string::npos;
    })) << lines;

    EXPECT_TRUE(program_.IsRunning());
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
}

// A window manager that wraps each client in a frame and a wrapper puts the
// marked window three levels below the root: a second start still raises it.
TEST_F(ProgramTest, SecondInstanceRaisesTheFirstInsideAFrameAndAWrapper) {
    ASSERT_TRUE(StartShown());
    const std::string window = window_.Id();
    ASSERT_EQ(Sh(std::string(NEST_WINDOW_PATH " ") + window + " 3 && echo nested"), "nested");
    ASSERT_TRUE(FocusTheRoot(window));

    platform::Process second;
    ASSERT_TRUE(StartRun(second));
    EXPECT_EQ(second.Wait(60000), 0);
    // The raise is done before the second start ends.
    EXPECT_EQ(Xdo("getwindowfocus"), window);
    EXPECT_EQ(LinesOf(Log(), second.Pid()), 0);

    EXPECT_TRUE(program_.IsRunning());
    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0);
}

TEST_F(ProgramTest, KeysLeaveTheWindowOpenAndASecondInstanceRestoresItWhenMinimised) {
    platform::SpawnRequest request;
    request.argv = {"/usr/bin/openbox", "--sm-disable"};
    request.stdinMode = request.stdoutMode = request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult openbox = platform::Spawn(request);
    ASSERT_TRUE(openbox.Ok());
    ASSERT_TRUE(WaitUntil(
        [] { return Sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
        60s));

    ASSERT_TRUE(StartShown());
    const std::string window = window_.Id();
    auto state = [&](const char* name) {
        return WaitUntil(
            [&] { return Sh("xprop -id " + window + " WM_STATE").find(name) != std::string::npos; });
    };
    ASSERT_TRUE(state("Normal"));
    // Return and Escape reach the screen as keys; the minimise click after
    // them shows they were handled without closing the window.
    Xdo("windowactivate --sync " + window);
    Xdo("key Return Escape");
    window_.Click(kMinimise);
    ASSERT_TRUE(state("Iconic"));
    EXPECT_EQ(Log().find("Exit Quillet"), std::string::npos);

    platform::Process second;
    ASSERT_TRUE(StartRun(second));
    EXPECT_EQ(second.Wait(5000), 0);
    EXPECT_TRUE(state("Normal"));
    EXPECT_TRUE(WaitUntil([&] { return Xdo("getactivewindow") == window; }));
    EXPECT_EQ(LinesOf(Log(), second.Pid()), 0);

    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0);
    openbox.process.Terminate();
    openbox.process.Wait(5000);
}

TEST_F(ProgramTest, CrashTestWhileAnInstanceRunsDumpsReportsAndUploads) {
    ASSERT_TRUE(StartShown());
    const std::string log = Log();

    platform::Process crash;
    ASSERT_TRUE(StartRun(crash, {"9081726354z"}));
    EXPECT_EQ(crash.Wait(60000), 134);
    char name[32];
    platform::FormatCrashDumpName(name, sizeof name, crash.Pid());
    const std::string dump = folder_->File(name + 2);
    struct stat st;
    ASSERT_EQ(stat(dump.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text = ReadFile(dump);
    EXPECT_EQ(text.rfind("QUILLET-CRASH 1\ncause: uncaught exception\n", 0), 0u);
    EXPECT_NE(text.find("\nbacktrace:\n"), std::string::npos);
    EXPECT_NE(text.find("/quillet"), std::string::npos);  // a frame or a mapping of the program
    EXPECT_NE(text.find("\nmaps:\n"), std::string::npos);

    // The upload stand-in: its arguments, the program folder, nothing inherited but 0-2.
    ASSERT_TRUE(WaitUntil([&] { return !folder_->UploadCalls().empty(); }));
    std::vector<std::string> calls = folder_->UploadCalls();
    ASSERT_EQ(calls.size(), 1u);
    Json::Value call;
    ASSERT_TRUE(Json::Reader().parse(calls[0], call)) << calls[0];
    Json::Value argv(Json::arrayValue);
    for (const char* arg : {"Crash:1.0.0.0", static_cast<const char*>(name), "Log/QuilletLog.txt"})
        argv.append(arg);
    EXPECT_EQ(call["argv"], argv) << calls[0];
    EXPECT_EQ(call["cwd"].asString(), folder_->Path());
    EXPECT_EQ(call["fds"].getMemberNames(), (std::vector<std::string>{"0", "1", "2"})) << calls[0];

    // The reports: the final event of a crash, tracking start, then fail.
    std::vector<std::string> events;
    for (const auto& request : services_.Requests())
        if (request.target.rfind("/__utm.gif", 0) == 0) events.push_back(request.target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("Final"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("CrashError"), std::string::npos) << events[0];
    EXPECT_EQ(services_.TrackReports(), (std::vector<std::string>{"final/start", "final/fail"}));

    // Nothing logged by the crashing process; the first runs on.
    const std::string after = Log();
    EXPECT_EQ(LinesOf(after, crash.Pid()), 0);
    EXPECT_EQ(after.compare(0, log.size(), log), 0);
    EXPECT_TRUE(program_.IsRunning());
    EXPECT_EQ(guidriver::Window::OfProcess(program_.Pid(), 5s).Id(), window_.Id());

    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
    unlink(dump.c_str());
}

// "HH:MM:SS.mmm" of the first log line holding `text`, in ms of the day; -1 without one.
long LoggedAt(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(log.c_str() + line + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
    return ((h * 60L + m) * 60 + sec) * 1000 + ms;
}

TEST_F(ProgramTest, UnansweredUpdateCheckWaitsItsTwoSecondsThenShowsTheMainScreen) {
    services_.SetScenario(Scenario(R"({"never_answer": true})"));
    ASSERT_TRUE(StartShown());
    const std::string log = Log();
    const std::string expected = "[DEBUG]:  APP_Update_check bRet = 0\r\n";
    ASSERT_NE(log.find(expected), std::string::npos) << log;
    std::string after = log.substr(log.find(expected));
    std::istringstream lines(after);
    std::vector<std::string> next(4);
    for (std::string& line : next) {
        std::getline(lines, line);
        line = line.substr(line.find("]:  ") + 4);
    }
    EXPECT_EQ(next,
              (std::vector<std::string>{"APP_Update_check bRet = 0\r", "APPcurVersion:\r",
                                        "APPremoteVersion:\r", "The First turn to MAIN_SCREEN\r"}));
    EXPECT_GE(LoggedAt(log, "The First turn to") - LoggedAt(log, "===== Quillet started ====="), 1900);
    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0);
}

TEST_F(ProgramTest, NewerVersionShowsTheUpdateScreenFirstAndDownloadsNothing) {
    services_.SetScenario(Scenario(
        R"({"body": "{\"IncrementalUpdateList\":[{\"version\":\"9.0.0.0\",\"filename\":\"pkg.zip\",)"
        R"(\"md5\":\"0123456789abcdef0123456789abcdef\",\"signature\":\"c2ln\"}],)"
        R"(\"MirrorList\":[\")" +
        services_.BaseUrl() + R"(\"]}"})"));
    ASSERT_TRUE(StartShown());
    const std::string log = Log();
    for (const char* line : {"APP_Update_check bRet = 1\r\n", "APPcurVersion:1.0.0.0\r\n",
                             "APPremoteVersion:9.0.0.0\r\n", "The First turn to UPDATE_SCREEN\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("The First turn to MAIN_SCREEN"), std::string::npos);

    // Closed from the update screen: the controller never started.
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
    EXPECT_EQ(Occurrences(Log(), "[DEBUG]:  Exit Quillet"), 1);
    for (const auto& request : services_.Requests())
        EXPECT_EQ(request.target.find("pkg.zip"), std::string::npos) << request.target;
    EXPECT_TRUE(Dumps().empty());
}

TEST_F(ProgramTest, PendingUpdateHandsOverAndTheUpdateProgramStartsTheProgramAgain) {
    const std::string key = updatetest::PublicKey("good");
    UpdateSettings([&](Settings& s) { s.updatePublicKey = key; });
    ASSERT_TRUE(WriteTestConfig());

    // The update program waits for its parent to end, then starts quillet.
    // The parent may have ended before the shell reads $PPID (it is then
    // another process's child): it waits while its parent is that quillet.
    const std::string staging = folder_->File("staging");
    testsupport::WriteFile(staging + "/NyUpdate/NyUpdate", R"SH(#!/bin/sh
here=$(cd "$(dirname "$0")/../.." && pwd -P)
parent=$PPID
echo $$ > "$here/NyUpdate.partial" && mv "$here/NyUpdate.partial" "$here/NyUpdate.pid"
while [ "$(readlink "/proc/$parent/exe" 2>/dev/null)" = "$here/quillet" ]; do sleep 0.05; done
exec "$here/quillet"
)SH");
    const std::string package = folder_->File("pkg.zip");
    updatetest::ZipPackage(staging, {"NyUpdate"}, package);
    testsupport::WriteFile(folder_->File("update/update"), ReadFile(package));
    testsupport::WriteFile(
        folder_->File("update/update.info"),
        updatetest::UpdateInfoJson("1.0.13.0", "pkg.zip", updatetest::Md5Of(package),
                                   updatetest::Sign("good", "1.0.13.0", package), "http://127.0.0.1:9"));
    testsupport::WriteFile(folder_->File("update/download.success"), "1");

    ASSERT_TRUE(StartRun(program_));
    EXPECT_EQ(WaitExit(30000), 0);
    const std::string log = Log();
    const size_t started = log.find("[INFO ]:  ===== Quillet started =====\r\n");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_NE(log.find("[INFO ]:  Revoke Update Success, Abort Now\r\n", started), std::string::npos)
        << log;
    EXPECT_EQ(log.find("APP_Update_check"), std::string::npos);  // no window
    EXPECT_EQ(ReadFile(folder_->File("update/download.success")), "2");

    // The update program's quillet: a first instance again, with its window.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(folder_->File("NyUpdate.pid")).empty(); }));
    const pid_t again = atoi(ReadFile(folder_->File("NyUpdate.pid")).c_str());
    ASSERT_TRUE(FindWindow(again));
    EXPECT_TRUE(WaitUntil([&] { return LinesOf(Log(), again) > 0; }));
    EXPECT_TRUE(WaitUntil([&] {
        const std::string log = Log();
        const size_t started = log.find(PidTag(again));
        return started != std::string::npos &&
               log.find("The First turn to", started) != std::string::npos;
    }));
    ExpectFirstScreenDrawn();
    EXPECT_FALSE(DirectoryExists(folder_->File("update/NyUpdate")));
    window_.Click(kClose);
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessIsDead(again); }, 30s));
}

TEST_F(ProgramTest, CrashWhoseReportsHangEndsByTheAlarmAndASecondFaultMakesNoSecondDump) {
    // Tracking never answers and the report waits longer than the alarm.
    services_.SetScenario(R"([{"path": "/updates/ny-update.php", "replies": [{"status": 404}]},
      {"path": "/tracks", "replies": [{"never_answer": true}]},
      {"path": "/__utm.gif", "replies": [{"status": 200}]}])");
    ASSERT_TRUE(WriteTestConfig({{"reportRequestTimeoutMs", 120000}}));
    for (bool secondFault : {false, true}) {
        SCOPED_TRACE(secondFault ? "second SIGSEGV" : "one SIGSEGV");
        ASSERT_TRUE(StartShown());
        const size_t before = services_.Requests().size();
        // Faulted while it waits for window events: a fault inside start-up
        // code that holds the heap's or the log's lock would hang the reports
        // on that lock until the alarm, before they reach the tracking.
        ASSERT_TRUE(testsupport::WaitUntilBlockedIn(program_.Pid(), SYS_poll));
        Signal(SIGSEGV, testsupport::SignalTo::MainThread);
        // In the reports once the tracking start has been asked for (before
        // the alarm, 15 s after the fault; a loaded machine may need most of it).
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::vector<testsupport::LoggedRequest> requests = services_.Requests();
                for (size_t i = before; i < requests.size(); ++i)
                    if (requests[i].target.rfind("/tracks", 0) == 0) return true;
                return false;
            },
            30s))
            << Log();
        if (secondFault) Signal(SIGSEGV);
        EXPECT_EQ(WaitExit(60000), 139);

        std::vector<std::string> dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        std::string dump = ReadFile(folder_->File(dumps[0]));
        EXPECT_EQ(Occurrences(dump, "QUILLET-CRASH 1"), 1);
        EXPECT_NE(dump.find("cause: signal 11 SIGSEGV si_code -6\n"),
                  std::string::npos);  // sent by tgkill
        EXPECT_TRUE(WaitUntil([&] { return folder_->UploadCalls().size() == 1; }));
        // The reports never reached their last step.
        EXPECT_EQ(Log().find("trying to upload crash file to email"), std::string::npos);

        // The adb server it started is left behind: remove it by its path,
        // again while one comes up (a fault during the server's start leaves
        // the starting client to finish it).
        const std::string server = folder_->File("tools/orvane_daemon");
        EXPECT_TRUE(WaitUntil([&] {
            KillProcessByPath(server);
            return folder_->LeftRunning().empty();
        }));
        ExpectNothingLeftRunning();
        unlink(folder_->File(dumps[0]).c_str());
        unlink(folder_->File("tools/NyUpload.calls").c_str());
        unlink(folder_->File(kLog).c_str());
    }
}

// The ways to end an idle program. A SIGTERM that a worker thread takes
// while the main thread waits for window events must still wake that wait.
TEST_F(ProgramTest, CloseClickAndSigtermEndCleanly) {
    enum class End { CloseClick, Sigterm, SigtermOnAWorker };
    for (End end : {End::CloseClick, End::Sigterm, End::SigtermOnAWorker}) {
        SCOPED_TRACE(end == End::CloseClick ? "close click"
                     : end == End::Sigterm  ? "SIGTERM"
                                            : "SIGTERM on a worker");
        const size_t logged = Log().size();
        ASSERT_TRUE(StartShown());
        if (end == End::CloseClick) {
            window_.Click(kClose);
        } else if (end == End::Sigterm) {
            Signal(SIGTERM);
        } else {
            ASSERT_TRUE(testsupport::WaitUntilBlockedIn(program_.Pid(), SYS_poll));
            Signal(SIGTERM, testsupport::SignalTo::Worker);
        }
        EXPECT_EQ(WaitExit(30000), 0);
        EXPECT_EQ(Occurrences(Log().substr(logged), "[DEBUG]:  Exit Quillet"), 1);
        EXPECT_TRUE(Dumps().empty());
        ExpectNothingLeftRunning();
    }
}

TEST_F(ProgramTest, CloseWithAPhoneOnTheMainScreenEndsCleanly) {
    ASSERT_TRUE(StartPhone(Phone()));
    ASSERT_TRUE(StartShown());
    ASSERT_TRUE(JoinPhone()) << Log();
    CloseAndExpectCleanExit(true);
}

// The guide and back to the main screen, the guide again and a close from it.
TEST_F(ProgramTest, CloseFromTheGuideScreenAfterARoundTripEndsCleanly) {
    ASSERT_TRUE(StartShown());
    const guidriver::Expected guide = guidriver::Expected::Picture(286, true);
    auto onMain = [](const WinImage& shot) {
        return guidriver::ShowsButton(shot, kButton.x, kButton.y, 231);
    };
    for (bool back : {true, false}) {
        ASSERT_TRUE(screen().WaitFor(onMain));
        window_.Click(kGuideClick);
        ASSERT_TRUE(screen().WaitRegion(kGuidePicture.x, kGuidePicture.y, guide))
            << screen().LastDiffering(kGuidePicture.x, kGuidePicture.y, guide);
        if (back) window_.Click(kButtonClick);
    }
    CloseAndExpectCleanExit();
}

// The ROM service does not answer and the store is empty: the phone's offer
// turns into the network error result, which closes cleanly.
TEST_F(ProgramTest, CloseFromTheResultScreenEndsCleanly) {
    ASSERT_TRUE(StartPhone(Phone()));
    ASSERT_TRUE(StartShown());
    ASSERT_TRUE(JoinPhone()) << Log();
    const guidriver::Expected failed = guidriver::Expected::Picture(295, true);
    EXPECT_TRUE(screen().WaitRegion(kResultPicture.x, kResultPicture.y, failed, {}, 60s))
        << screen().LastDiffering(kResultPicture.x, kResultPicture.y, failed);
    CloseAndExpectCleanExit(true);
}

// A close click while the package still downloads (nginx's slow path) ends
// the program and its download tool.
TEST_F(ProgramTest, CloseDuringThePrepareDownloadEndsItAndTheDownload) {
    const std::string package = "pemba_plus_2.3.6.zip";
    testsupport::WriteFile(files_.file("2.3.6/" + package), testsupport::RandomBytes(40 << 20, 7));
    ASSERT_TRUE(StartMirror());
    services_.SetScenario(OfferingRom(mirror_->Url("/slow"), files_.file("2.3.6/" + package)));

    ASSERT_TRUE(StartPhone(Phone()));
    ASSERT_TRUE(StartTheUpgrade());

    const std::string curl = folder_->File("tools/orvane_curl");
    auto downloading = [&] {
        for (const platform::ProcessEntry& p : platform::ListOwnProcesses())
            if (p.exe == curl) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(downloading, 60s)) << Log();
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    CloseAndExpectCleanExit(true);
    EXPECT_FALSE(downloading());
}

// A close while the run settles after the phone's root restart, before the
// backup begins: accepted, the program ends with the task, and the phone is
// neither asked for root again nor sent a file.
TEST_F(ProgramTest, CloseInTheRootsSettlePauseEndsTheRunBeforeTheBackup) {
    ASSERT_TRUE(OfferTheTablePackage());
    ASSERT_TRUE(StartPhone(PhoneToUpgrade()));
    ASSERT_TRUE(WriteTestConfig(
        {{"usbPollIntervalMs", 200}, {"taskRootSettleMs", 600000}, {"taskStopBoundMs", 120000}}));
    ASSERT_TRUE(StartTheUpgrade());

    // Back after the restart: announced to the task a second time.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Log().find("enter root mode result : 1") != std::string::npos &&
                   Occurrences(Log(), "uilletTaskBuilder::OnDeviceConnected") >= 2;
        },
        240s))
        << Log();
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    auto count = [&](const std::string& event) {
        int n = 0;
        for (const Json::Value& e : phone_.phone().peer().LogEntries())
            n += e["event"].asString() == event;
        return n;
    };
    const int roots = count("root");
    CloseAndExpectCleanExit(true, [&] {
        EXPECT_EQ(count("root"), roots);
        EXPECT_EQ(count("push"), 0);
    });
    EXPECT_EQ(Log().find("Begin Backup"), std::string::npos);
    EXPECT_EQ(Log().find("task thread still running at stop"), std::string::npos);
}

// The ROM service answers the main screen and then no more: a close while
// the run's preparation asks it ends the program with the task.
TEST_F(ProgramTest, CloseWhileTheRunAsksASilentRomServiceEndsWithTheTask) {
    const std::string package = files_.file("2.3.6/pemba_plus_2.3.6.zip");
    testsupport::MakeZip(package, flashtest::TableImages("VEXA_2.3.6/"));
    ASSERT_TRUE(StartMirror());
    services_.SetScenario(OfferingRom(mirror_->Url(""), package, true));
    ASSERT_TRUE(StartPhone(PhoneToUpgrade()));
    // The silent query outlasts the task's stop bound.
    ASSERT_TRUE(WriteTestConfig({{"usbPollIntervalMs", 200}, {"pageLowSpeedTimeMs", 600000}}));
    ASSERT_TRUE(StartTheUpgrade());

    auto queries = [&] {
        int n = 0;
        for (const testsupport::LoggedRequest& r : services_.Requests())
            n += r.target.find("/updates/ny-update-full-rom.php") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return queries() >= 2 && Logged("Begin Prepare"); }, 60s)) << Log();
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    CloseAndExpectCleanExit(true, [&] { EXPECT_EQ(phone_.AdbReboots().size(), 0u); });
    EXPECT_EQ(queries(), 2);
    EXPECT_EQ(Log().find("task thread still running at stop"), std::string::npos);
    EXPECT_EQ(Log().find("backup root start"), std::string::npos);
}

// The phone pulled just before the restore begins: the restore's prompt
// waits for it without a limit, with close enabled, and a close click ends
// the program.
TEST_F(ProgramTest, CloseAtTheRestorePromptAfterTheFlashEndsCleanly) {
    ASSERT_TRUE(OfferTheTablePackage());

    ASSERT_TRUE(StartPhone(PhoneToUpgrade().AfterBoot("bootloader")));
    ASSERT_TRUE(WriteTestConfig({{"usbPollIntervalMs", 200},
                                 {"tarStreamIdleMs", 20000},
                                 {"taskRestoreDelayMs", 10000},
                                 {"taskStopBoundMs", 120000}}));

    ASSERT_TRUE(StartTheUpgrade());

    // The phone is back after the flash; unplugged during the delay before
    // the restore begins, it is missing once the restore has begun.
    ASSERT_TRUE(WaitUntil([&] { return Log().find("sleep(10000ms)") != std::string::npos; }, 240s))
        << Log();
    phone_.Unplug();
    ASSERT_TRUE(Shows(kPrompt, guidriver::Expected::Picture(318, true), {}, 60s)) << Log();
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    const size_t reboots = phone_.AdbReboots().size();
    const size_t commands = phone_.BootloaderCommands().size();
    CloseAndExpectCleanExit(true, [&] {
        EXPECT_EQ(phone_.AdbReboots().size(), reboots);
        EXPECT_EQ(phone_.BootloaderCommands().size(), commands);
    });
    // The waiting task ended at once with the close, well inside its bound.
    EXPECT_EQ(Log().find("task thread still running at stop"), std::string::npos);
}

// The bootloader never confirms the final reboot and the phone stays in it:
// the run waits for the phone with close enabled, and a close click ends the
// program cleanly, the run's backup kept for a later restore.
TEST_F(ProgramTest, CloseWhileThePhoneStaysInItsBootloaderAfterTheFlashEndsCleanly) {
    ASSERT_TRUE(OfferTheTablePackage());

    // The recovery image is held: the phone is in its bootloader then, and
    // its adb link is ended as a phone on USB loses it.
    ASSERT_TRUE(StartPhone(PhoneToUpgrade().Silent({"reboot"}).Flash("recovery", {"hold", "ok"})));
    ASSERT_TRUE(WriteTestConfig({{"usbPollIntervalMs", 200},
                                 {"tarStreamIdleMs", 20000},
                                 {"fastbootRunLimitMs", 5000},
                                 {"taskFlashReconnectWaitMs", 1000},
                                 {"taskStopBoundMs", 120000}}));

    ASSERT_TRUE(StartTheUpgrade());
    ASSERT_TRUE(phone_.WaitForHeld(1, 240s)) << Log();
    ForgetPhone();
    phone_.Release();

    ASSERT_TRUE(Shows(kPrompt, guidriver::Expected::Picture(318, true), {}, 60s)) << Log();
    EXPECT_TRUE(Logged("reboot not confirmed, the images are written"));
    EXPECT_EQ(phone_.State(), "bootloader");
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    const std::string backupTree = "cd '" + folder_->File("backup") + "' && find . | sort";
    const std::string backup = Sh(backupTree);
    ASSERT_NE(backup.find("/sms.store"), std::string::npos) << backup;
    const size_t commands = phone_.BootloaderCommands().size();
    CloseAndExpectCleanExit(true, [&] { EXPECT_EQ(phone_.BootloaderCommands().size(), commands); });
    EXPECT_EQ(Sh(backupTree), backup);
    EXPECT_EQ(Log().find("task thread still running at stop"), std::string::npos);
}

TEST_F(ProgramTest, StartEndsAnAdbServerLeftInItsToolsButNotOneElsewhere) {
    const int ours = testsupport::FreeLoopbackPort();
    const int debian = testsupport::FreeLoopbackPort();
    auto startServer = [](const std::string& adb, int port) {
        return Sh(adb + " -P " + std::to_string(port) + " start-server >/dev/null && echo started");
    };
    ASSERT_EQ(startServer(folder_->File("tools/orvane_daemon"), ours), "started");
    ASSERT_EQ(startServer("/usr/bin/adb", debian), "started");
    pid_t left = 0, other = 0;
    for (const platform::ProcessEntry& p : platform::ListOwnProcesses()) {
        if (p.exe == folder_->File("tools/orvane_daemon")) left = p.pid;
        if (p.exe.find("platform-tools/adb") != std::string::npos ||
            p.exe == "/usr/bin/adb")  // Debian's wrapper execs the real one
            other = p.pid;
    }
    ASSERT_NE(left, 0);
    ASSERT_NE(other, 0);

    ASSERT_TRUE(StartShown());
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessIsDead(left); }));
    EXPECT_FALSE(testsupport::ProcessIsDead(other));
    EXPECT_FALSE(PortRefuses(debian));

    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0);
    EXPECT_FALSE(testsupport::ProcessIsDead(other));
    Sh("/usr/bin/adb -P " + std::to_string(debian) + " kill-server");
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessIsDead(other); }));
}

// A second start while a curl of the program folder runs (as the first
// instance's download does): it raises the first window and ends, leaving
// the curl alone.
TEST_F(ProgramTest, SecondStartLeavesACurlOfTheProgramFolderRunning) {
    ASSERT_TRUE(StartShown());
    std::string routes = Scenario(R"({"status": 404})");
    routes.insert(1, R"({"path": "/held", "replies": [{"never_answer": true}]},)");
    services_.SetScenario(routes);
    platform::SpawnRequest request;
    request.argv = {folder_->File("tools/orvane_curl"), "-s", "-o", "/dev/null", "--max-time", "120",
                    services_.BaseUrl() + "/held"};
    request.stdinMode = request.stdoutMode = request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult curl = platform::Spawn(request);
    ASSERT_TRUE(curl.Ok());
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& r : services_.Requests())
            if (r.target == "/held") return true;
        return false;
    }));

    // The controller's update removes a left update program when it is
    // built: a refused start builds none.
    const std::string updateProgram = folder_->File("update/NyUpdate/NyUpdate");
    testsupport::WriteFile(updateProgram, "left by the first instance");
    const auto adbServers = [&] {
        std::vector<pid_t> pids;
        for (const platform::ProcessEntry& p : platform::ListOwnProcesses())
            if (p.exe == folder_->File("tools/orvane_daemon")) pids.push_back(p.pid);
        return pids;
    };
    ASSERT_TRUE(WaitUntil([&] { return !adbServers().empty(); })) << Log();
    const std::vector<pid_t> serversBefore = adbServers();

    platform::Process second;
    ASSERT_TRUE(StartRun(second));
    EXPECT_EQ(second.Wait(30000), 0);
    EXPECT_TRUE(curl.process.IsRunning());
    EXPECT_EQ(LinesOf(Log(), second.Pid()), 0);
    EXPECT_EQ(ReadFile(updateProgram), "left by the first instance");
    EXPECT_EQ(adbServers(), serversBefore);

    curl.process.Terminate();
    curl.process.Wait(10000);
    EXPECT_TRUE(program_.IsRunning());
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
}

}  // namespace
