/*
 * Runs the built program beside a scripted phone, a services fake and an nginx mirror, and takes
 * them down again after the test. Launch fixes the order of the start: phone, folder, program,
 * join, since a step uses what an earlier one left, such as the phone's fastboot port or the
 * program's adb server. The log, tools, uevent socket and screenshots are reached through folder_,
 * so StopProgram drops it last. A failed step returns false and Launch goes no further.
 */
#include "tests/support/ProgramWindow.h"

#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "Foundation/FileUtils.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"

namespace testsupport {

namespace {

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The sysfs root of the USB tree the program reads.
std::string UsbSysfs() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* root = getenv("NY_TEST_USB_SYSFS");
    return root ? root : "";
}

// The folder a failed test's screenshots are kept in, one per test run.
std::string ShotsFolder() {
    // There is no current test info outside a running test, hence the fallback name. The process
    // id keeps two runs of the same test apart.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    return std::string(QUILLET_TEST_SHOTS_DIR "/") + name + "." + std::to_string(getpid());
}

}  // namespace

Json::Value RomQueryRoute(const OfferedRom& rom) {
    Json::Value route;
    route["path"] = "/updates/ny-update-full-rom.php";
    route["query"].append("d=" + rom.device);
    // append returns a reference to the element just added, so the body lands in the new reply
    // inside the array and not in a copy.
    route["replies"].append(Json::Value(Json::objectValue))["body"] = RomInfoReply(rom);
    return route;
}

// Init must come first, as it sets up the store for the device that the image and info paths are
// then asked from.
bool StoreRom(const std::string& programFolder, const RomInfo& info,
              const std::map<std::string, std::string>& images) {
    RomStore store;
    if (!store.Init(programFolder + "/rom/", info.device)) {
        ADD_FAILURE() << "no ROM store for " << info.device << " in " << programFolder;
        return false;
    }
    for (const auto& [name, bytes] : images) WriteFile(store.GetImagesDir() + "/" + name, bytes);
    std::string json;
    SerializeRomInfo(info, json);
    // The write counts as done only when its result equals the full length of the JSON, so a short
    // write fails too.
    if (WriteStringToFile(store.GetRomInfoPath(), json, false) != static_cast<int>(json.size())) {
        ADD_FAILURE() << "cannot write " << store.GetRomInfoPath();
        return false;
    }
    return true;
}

int CountMirrorRequests(const NginxMirror& mirror, const std::string& method, bool ranged) {
    int n = 0;
    for (const MirrorRequest& r : mirror.Requests())
        n += r.method == method && (!ranged || r.range != "-");
    return n;
}

void WriteBackupFolder(const std::string& path) {
    // The seed sets both content and length, so no two files match: calllog.store gets seed 40 and
    // 3040 bytes, appwidgets.xml seed 47 and 3047 bytes. The same seeds give the same folder on
    // each call.
    uint32_t seed = 40;
    for (const char* file :
         {"csp/calllog.store", "csp/addressbook.store", "csp/sms.store", "csp/display_photo/photo_1.png",
          "app/com.alpha", "app/com.beta", "system/launcher.db", "system/appwidgets.xml"}) {
        WriteFile(path + "/" + file, RandomBytes(3000 + seed, seed));
        ++seed;
    }
}

// Works before or after PrepareFolder. With no folder yet, PrepareFolder later picks up the port
// and the USB hook through phoneStarted_; with one already made, both are patched in here.
bool ProgramWindowTest::StartPhone(const PhoneScenario& scenario) {
    phoneStart_ = scenario.StartState();
    // A phone that starts in android is on the bus already; one in the
    // bootloader or away joins it when it comes to android.
    if (phoneStart_ == "android") UsbTree(UsbSysfs()).Phone();
    if (!phone_.StartForProgram(scenario.Text())) return false;
    phoneStarted_ = true;
    // MakePhoneTree returns error text, so an empty string means success.
    const std::string out = MakePhoneTree(phone_.phone().store());
    if (!out.empty()) {
        ADD_FAILURE() << "the phone's data tree: " << out;
        return false;
    }
    if (folder_) {
        const std::string confPath = folder_->Tools() + "/fastboot.conf";
        std::string conf = ReadFile(confPath);
        // Replaces the first line only and keeps its newline: in "PORT=9\n..." find gives 6, so
        // those six characters make way for the phone's port.
        conf.replace(0, conf.find('\n'), "PORT=" + std::to_string(phone_.fastbootPort()));
        WriteFile(confPath, conf);
        // phoneStart_ seeds the hook's idea of the previous state, so the phone's first report of
        // that state sends no uevent.
        phone_.SetOnStateChange(UsbBusForProgram(UsbSysfs(), folder_->UeventSocket(), phoneStart_));
    }
    return true;
}

bool ProgramWindowTest::PrepareFolder(const std::map<std::string, int>& timings) {
    // Without a phone the fastboot wrapper aims at the discard port.
    folder_ = std::make_unique<ProgramFolder>(phoneStarted_ ? phone_.fastbootPort() : 9, 0.5);
    if (!folder_->AddProgram()) return false;
    if (!installerScript_.empty()) {
        const std::string installer = folder_->Tools() + "/NyDriverInstall";
        // Removing the old entry first makes the write create a new file. Were the entry a link,
        // writing through it would change the file it points to.
        unlink(installer.c_str());
        WriteFile(installer, installerScript_);
        chmod(installer.c_str(), 0755);
    }
    return WriteTestConfig(timings);
}

bool ProgramWindowTest::HasFolder() const {
    if (!folder_) ADD_FAILURE() << "no program folder";
    return folder_ != nullptr;
}

bool ProgramWindowTest::WriteTestConfig(const std::map<std::string, int>& timings) {
    if (!HasFolder()) return false;
    folder_->WriteTestConfig(timings);
    // The hook holds its own copy of the socket path, so it has to be built again once the
    // configuration names a new socket.
    if (phoneStarted_)
        phone_.SetOnStateChange(UsbBusForProgram(UsbSysfs(), folder_->UeventSocket(), phoneStart_));
    return true;
}

bool ProgramWindowTest::StartRun(platform::Process& run, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, bool display) {
    if (!HasFolder()) return false;
    run = folder_->StartProgram(arguments, environment, display);
    return run.Valid();
}

bool ProgramWindowTest::StartProgram(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
    // The window is looked for only if the process started. The phone is not joined here; Launch
    // does that.
    return StartRun(program_, arguments, environment) && FindWindow(program_.Pid());
}

bool ProgramWindowTest::FindWindow(int pid) {
    // Dropped before the search, so that after a failed one screen() throws instead of showing the
    // previous window.
    screen_.reset();
    if (!HasFolder()) return false;
    window_ = guidriver::Window::OfProcess(pid);
    if (!window_.Found()) {
        // A quillet already running for this user makes ours raise it and end.
        const bool runs = pid == program_.Pid() ? program_.IsRunning() : !ProcessIsDead(pid);
        ADD_FAILURE() << "no window; the program "
                      << (runs ? "runs" : "ended: is another quillet running?");
        return false;
    }
    screen_ = std::make_unique<guidriver::Screen>(window_, folder_->Path());
    return true;
}

bool ProgramWindowTest::Launch(const std::optional<PhoneScenario>& phone,
                               const std::map<std::string, int>& timings,
                               const std::function<bool(const std::string&)>& beforeStart) {
    // The phone goes first so that PrepareFolder can aim the fastboot wrapper at its real port and
    // install the USB hook.
    if (phone && !StartPhone(*phone)) return false;
    if (!PrepareFolder(timings)) return false;
    if (beforeStart && !beforeStart(folder_->Path())) {
        ADD_FAILURE() << "the program folder was not made ready";
        return false;
    }
    if (!StartProgram()) return false;
    if (!phoneStarted_ || !joinPhone_) return true;
    // Join talks to the adb server that already runs and never starts one, so the program has to
    // be far enough along first.
    if (!Logged("start devices monitor")) {
        ADD_FAILURE() << "the program's device monitor did not start";
        return false;
    }
    if (!phone_.Join()) {
        ADD_FAILURE() << "the phone did not join the program's adb server";
        return false;
    }
    return true;
}

// The order matters. The failure output reads the folder's log and screenshots, so it precedes
// folder_.reset(); phone_.Stop() prints the phone's joins after it, at the end of the output.
// Members that were never set up are skipped or reset harmlessly, so a half-finished start can be
// torn down too.
void ProgramWindowTest::StopProgram() {
    // Nothing of the phone acts on the program from here on.
    phone_.StopWatching();
    if (program_.Valid() && program_.IsRunning()) {
        kill(program_.Pid(), SIGTERM);
        if (program_.Wait(10000) == platform::kWaitTimedOut)
            program_.Terminate();  // a run mid-flash refuses SIGTERM
        program_.Wait(5000);
    }
    if (HasFailure()) PrintFailureOutput();
    phone_.Stop();
    phoneStarted_ = false;
    if (folder_) {
        StopServerCopy();
        // Catches what the program left behind, such as tools it had started. It needs the
        // folder's path, so it runs before the reset.
        for (int pid : ProcessesUsing(0, folder_->Path())) kill(pid, SIGKILL);
    }
    // The USB tree is found through the environment and not through folder_, so the phone is taken
    // out of it separately.
    UsbTree(UsbSysfs()).RemovePhone();
    program_ = platform::Process();
    screen_.reset();
    folder_.reset();
}

void ProgramWindowTest::PrintFailureOutput() {
    if (!folder_) return;
    fprintf(stderr, "---- program log\n%s----\n", Log().c_str());
    std::string names = RunShell("cd '" + folder_->Path() + "' && ls -t shot*.png 2>/dev/null");
    if (names.empty()) {
        fprintf(stderr, "---- no screenshots\n");
        return;
    }
    // The pictures are copied out because StopProgram gives up the program folder soon after.
    const std::string kept = ShotsFolder();
    RunShell("mkdir -p '" + kept + "' && cp '" + folder_->Path() + "'/shot*.png '" + kept + "/'");
    // ls prints one name a line; spaces bring them onto the single line printed below.
    for (char& c : names)
        if (c == '\n') c = ' ';
    fprintf(stderr, "---- the last screenshots, newest first: %s, kept in %s\n", names.c_str(),
            kept.c_str());
}

bool ProgramWindowTest::StartMirror(const std::string& root) {
    mirror_ = std::make_unique<NginxMirror>(root.empty() ? files_.path() : root);
    if (mirror_->Port() == 0) {
        ADD_FAILURE() << "nginx did not start";
        return false;
    }
    return true;
}

// SetScenario gets one array holding the caller's routes first and the ROM queries after them.
// `routes` is taken by value because it is extended here.
void ProgramWindowTest::OfferRoms(const std::vector<OfferedRom>& roms, Json::Value routes) {
    for (const OfferedRom& rom : roms) routes.append(RomQueryRoute(rom));
    services_.SetScenario(Compact(routes));
}

bool ProgramWindowTest::OfferPackage(OfferedRom rom, const std::map<std::string, std::string>& files,
                                     Json::Value routes) {
    if (!mirror_ && !StartMirror()) return false;
    const std::string package = files_.file(rom.version + "/" + rom.filename);
    // 7za adds to an archive that exists, so files of an earlier package would stay in it. With
    // the old one gone, the access check below also proves that this zip was written.
    unlink(package.c_str());
    MakeDirs(files_.file(rom.version));
    MakeZip(package, files);
    if (access(package.c_str(), R_OK) != 0) {
        ADD_FAILURE() << "no package at " << package;
        return false;
    }
    // Taken after the zip is complete, as the MD5 covers the archive's bytes and not the files in
    // it.
    rom.md5 = FileMd5(package);
    rom.mirror = mirror_->Url("");
    OfferRoms({rom}, std::move(routes));
    return true;
}

std::string ProgramWindowTest::Log() const {
    return folder_ ? ReadFile(folder_->File("Log/QuilletLog.txt")) : "";
}

bool ProgramWindowTest::Logged(const std::string& piece, std::chrono::milliseconds limit) const {
    // Each poll reads the log from the start, so a piece logged before the call counts at once.
    // Use LoggedCount to wait for a new occurrence, as ForgetPhone does.
    return WaitUntil([&] { return Log().find(piece) != std::string::npos; }, limit);
}

int ProgramWindowTest::LoggedCount(const std::string& piece) const {
    return Occurrences(Log(), piece);
}

void ProgramWindowTest::ForgetPhone() {
    // Counted before the phone goes, so an earlier disconnect cannot pass for this one: with 1 in
    // the log already, the wait ends at 2.
    const int before = LoggedCount("device disconnected");
    phone_.Forget();
    EXPECT_TRUE(
        WaitUntil([&] { return LoggedCount("device disconnected") > before; }, std::chrono::seconds(30)))
        << "the program did not see the phone go";
}

int ProgramWindowTest::WaitExit(int ms) {
    const int code = program_.Wait(ms);
    return code == platform::kWaitTimedOut ? -1 : code;
}

bool ProgramWindowTest::Signal(int signo, SignalTo to) {
    if (!program_.Valid() || !program_.IsRunning()) {
        ADD_FAILURE() << "no program to signal";
        return false;
    }
    const pid_t pid = program_.Pid();
    if (to == SignalTo::Process) return kill(pid, signo) == 0;
    // On Linux the main thread's id equals the process id, so tgkill with pid twice reaches that
    // thread alone.
    if (to == SignalTo::MainThread) return syscall(SYS_tgkill, pid, pid, signo) == 0;
    // The task folder has one entry per thread. For process 500 with tasks 500, 501 and 502, the
    // first is skipped as the main thread and 501 gets the signal.
    std::istringstream ids(RunShell("ls /proc/" + std::to_string(pid) + "/task"));
    for (std::string id; ids >> id;) {
        if (atoi(id.c_str()) == pid) continue;
        return syscall(SYS_tgkill, pid, atoi(id.c_str()), signo) == 0;
    }
    ADD_FAILURE() << "no worker thread";
    return false;
}

// The reference holds until the next FindWindow or StopProgram, which both destroy the Screen; do
// not keep it across them.
guidriver::Screen& ProgramWindowTest::screen() {
    // An exception ends the test; the test run catches it and tears down.
    if (!screen_) throw std::logic_error("no program window: the program did not start or was stopped");
    return *screen_;
}

bool ProgramWindowTest::Shows(const guidriver::Box& box, const guidriver::Expected& expected,
                              guidriver::Box part, std::chrono::milliseconds limit) {
    return screen().ExpectRegion(box, expected, part, limit);
}

}  // namespace testsupport
