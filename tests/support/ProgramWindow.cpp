#include "tests/support/ProgramWindow.h"

#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Foundation/FileUtils.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"
#include "workflow/FastbootFlash.h"

namespace testsupport {

namespace {

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The sysfs root of the USB tree the program reads.
std::string UsbSysfs() {
    const char* root = getenv("NY_TEST_USB_SYSFS");
    return root ? root : "";
}

// The folder a failed test's screenshots are kept in, one per test run.
std::string ShotsFolder() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    return std::string(QUILLET_TEST_SHOTS_DIR "/") + name + "." + std::to_string(getpid());
}

}  // namespace

Json::Value RomQueryRoute(const OfferedRom& rom) {
    Json::Value route;
    route["path"] = "/updates/ny-update-full-rom.php";
    route["query"].append("d=" + rom.device);
    route["replies"].append(Json::Value(Json::objectValue))["body"] = RomInfoReply(rom);
    return route;
}

void StoreRom(const std::string& programFolder, const RomInfo& info,
              const std::map<std::string, std::string>& images) {
    RomStore store;
    ASSERT_TRUE(store.Init(programFolder + "/rom/", info.device));
    for (const auto& [name, bytes] : images) WriteFile(store.GetImagesDir() + "/" + name, bytes);
    std::string json;
    SerializeRomInfo(info, json);
    ASSERT_EQ(WriteStringToFile(store.GetRomInfoPath(), json, false), static_cast<int>(json.size()));
}

int CountMirrorRequests(const NginxMirror& mirror, const std::string& method, bool ranged) {
    int n = 0;
    for (const MirrorRequest& r : mirror.Requests())
        n += r.method == method && (!ranged || r.range != "-");
    return n;
}

void WriteBackupFolder(const std::string& path) {
    uint32_t seed = 40;
    for (const char* file :
         {"csp/calllog.store", "csp/addressbook.store", "csp/sms.store", "csp/display_photo/photo_1.png",
          "app/com.alpha", "app/com.beta", "system/launcher.db", "system/appwidgets.xml"}) {
        WriteFile(path + "/" + file, RandomBytes(3000 + seed, seed));
        ++seed;
    }
}

void HoldRunSteps(Json::Value& scenario) {
    scenario["hold_shell"].append("busybox df -k /data");
    scenario["hold_shell"].append("am startservice -a vexa.intent.action.FLASH_RESTORE");
    scenario["flash"][kPartitionTable[0]].append("hold");
}

void ProgramWindowTest::StartPhone(const std::string& scenario) {
    Json::Value parsed;
    Json::Reader().parse(scenario, parsed);
    phoneStart_ = parsed.isObject() ? parsed.get("start", "android").asString() : "android";
    // A phone that starts in android is on the bus already; one in the
    // bootloader or away joins it when it comes to android.
    if (phoneStart_ == "android") UsbTree(UsbSysfs()).Phone();
    ASSERT_TRUE(phone_.StartForProgram(scenario));
    phoneStarted_ = true;
    const std::string out = MakePhoneTree(phone_.phone().store());
    ASSERT_EQ(out, "") << "the phone's data tree";
    if (folder_) {
        const std::string confPath = folder_->Tools() + "/fastboot.conf";
        std::string conf = ReadFile(confPath);
        conf.replace(0, conf.find('\n'), "PORT=" + std::to_string(phone_.fastbootPort()));
        WriteFile(confPath, conf);
        phone_.SetOnStateChange(UsbBusForProgram(UsbSysfs(), folder_->UeventSocket(), phoneStart_));
    }
}

void ProgramWindowTest::PrepareFolder(const std::map<std::string, int>& timings) {
    // Without a phone the fastboot wrapper aims at the discard port.
    folder_ = std::make_unique<ProgramFolder>(phoneStarted_ ? phone_.fastbootPort() : 9, 0.5);
    folder_->AddProgram();
    if (!installerScript_.empty()) {
        const std::string installer = folder_->Tools() + "/NyDriverInstall";
        unlink(installer.c_str());
        WriteFile(installer, installerScript_);
        chmod(installer.c_str(), 0755);
    }
    WriteTestConfig(timings);
}

void ProgramWindowTest::WriteTestConfig(const std::map<std::string, int>& timings) {
    folder_->WriteTestConfig(timings);
    if (phoneStarted_)
        phone_.SetOnStateChange(UsbBusForProgram(UsbSysfs(), folder_->UeventSocket(), phoneStart_));
}

void ProgramWindowTest::StartProgram(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
    ASSERT_TRUE(folder_) << "no program folder";
    program_ = folder_->StartProgram(arguments, environment);
    ASSERT_TRUE(program_.Valid());
    window_ = guidriver::Window::OfProcess(program_.Pid());
    // A quillet already running for this user makes ours raise it and end.
    ASSERT_TRUE(window_.Found()) << "no window; the program "
                                 << (program_.IsRunning() ? "runs"
                                                          : "ended: is another quillet running?");
    screen_ = std::make_unique<guidriver::Screen>(window_, folder_->Path());
}

void ProgramWindowTest::Launch(const std::string& phoneScenario,
                               const std::map<std::string, int>& timings,
                               const std::function<void(const std::string&)>& beforeStart) {
    if (!phoneScenario.empty()) {
        ASSERT_NO_FATAL_FAILURE(StartPhone(phoneScenario));
    }
    PrepareFolder(timings);
    if (beforeStart) {
        ASSERT_NO_FATAL_FAILURE(beforeStart(folder_->Path()));
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    if (!phoneStarted_ || !joinPhone_) return;
    ASSERT_TRUE(Logged("start devices monitor"));
    ASSERT_TRUE(phone_.Join());
}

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
        for (int pid : ProcessesUsing(0, folder_->Path())) kill(pid, SIGKILL);
    }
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
    const std::string kept = ShotsFolder();
    RunShell("mkdir -p '" + kept + "' && cp '" + folder_->Path() + "'/shot*.png '" + kept + "/'");
    for (char& c : names)
        if (c == '\n') c = ' ';
    fprintf(stderr, "---- the last screenshots, newest first: %s, kept in %s\n", names.c_str(),
            kept.c_str());
}

void ProgramWindowTest::StartMirror(const std::string& root) {
    mirror_ = std::make_unique<NginxMirror>(root.empty() ? files_.path() : root);
    ASSERT_NE(mirror_->Port(), 0);
}

void ProgramWindowTest::OfferRoms(const std::vector<OfferedRom>& roms, Json::Value routes) {
    for (const OfferedRom& rom : roms) routes.append(RomQueryRoute(rom));
    services_.SetScenario(Compact(routes));
}

std::string ProgramWindowTest::OfferPackage(OfferedRom rom,
                                            const std::map<std::string, std::string>& files,
                                            Json::Value routes) {
    if (!mirror_) StartMirror();
    const std::string package = files_.file(rom.version + "/" + rom.filename);
    unlink(package.c_str());
    MakeDirs(files_.file(rom.version));
    MakeZip(package, files);
    rom.md5 = FileMd5(package);
    rom.mirror = mirror_->Url("");
    OfferRoms({rom}, std::move(routes));
    return package;
}

std::string ProgramWindowTest::Log() const {
    return folder_ ? ReadFile(folder_->File("Log/QuilletLog.txt")) : "";
}

bool ProgramWindowTest::Logged(const std::string& piece, std::chrono::milliseconds limit) const {
    return WaitUntil([&] { return Log().find(piece) != std::string::npos; }, limit);
}

int ProgramWindowTest::LoggedCount(const std::string& piece) const {
    const std::string log = Log();
    int n = 0;
    for (std::size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + 1)) ++n;
    return n;
}

void ProgramWindowTest::ForgetPhone() {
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

bool ProgramWindowTest::Shows(const guidriver::Box& box, const guidriver::Expected& expected,
                              guidriver::Box part, std::chrono::milliseconds limit) {
    return screen_->ExpectRegion(box, expected, part, limit);
}

}  // namespace testsupport
