// Whole upgrade runs through the controller as the flash screen starts them,
// against the real adb server, the scripted phone with its USB bus, the fake
// services, nginx, the real fastboot, 7za and curl.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/Version.h"
#include "runstate/RunState.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/RomFixture.h"
#include "tests/support/Wait.h"
#include "tests/workflow/ControllerFixture.h"
#include "workflow/FastbootFlash.h"
#include "workflow/TaskState.h"
#include "workflow/WriteGate.h"

namespace {

using namespace std::chrono_literals;
using controllertest::Props;
using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::WaitUntil;

constexpr char kRomVersion[] = "2.3.5m";

// A folder listing with each file's digest, to compare a tree before and after.
std::string TreeDigest(const std::string& dir) {
    return RunShell(
        "cd '" + dir +
        "' && find . -printf '%y %p\\n' | sort && find . -type f | sort | xargs -r sha256sum");
}

// The steps' calls, without the phone's announcements and the USB arrivals.
std::vector<std::string> StepCalls(const std::vector<std::string>& calls) {
    static const std::set<std::string> skipped = {"DeviceConnecting", "DeviceDisconnected",
                                                  "ServerStarted"};
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (skipped.count(call) || call.rfind("DeviceConnected(", 0) == 0 ||
            call.rfind("Fastboot", 0) == 0)
            continue;
        out.push_back(call);
    }
    return out;
}

class TaskScenarioTest : public controllertest::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ASSERT_TRUE(testsupport::WaitPortFree(8123))
            << "127.0.0.1:8123 is taken: the data stream needs it";
        usbStandIn_ = true;
        timing_.ShortFlashWaits();
        timing_.Set(&TimingTable::pushCheckRetryMs, 1);
        timing_.Set(&TimingTable::restoreServiceRetryMs, 1);
        timing_.Set(&TimingTable::tarStreamIdleMs, 20000);
        mirror_ = std::make_unique<testsupport::NginxMirror>(files_.path());
        ASSERT_NE(mirror_->Port(), 0);
    }
    void TearDown() override {
        ControllerFixture::TearDown();
        mirror_.reset();
    }

    // The phone with the store tree of the backup fixtures, the program
    // folder with the backup's tool and the recovery image, the controller
    // started and the phone announced.
    void StartScenario(const std::string& scenario, bool android = true, bool answerPrompts = true) {
        StartPhone(scenario);
        if (HasFatalFailure()) return;
        if (android) {
            int status = 0;
            const std::string out =
                RunShell("/usr/bin/python3 " QUILLET_SOURCE_DIR "/tests/fixtures/make_phone_tree.py '" +
                             phone_.phone().store() + "' 2>&1",
                         &status);
            ASSERT_EQ(status, 0) << out;
        }
        testsupport::WriteFile(folder_->File("tools/vexabox"),
                               ReadFile(QUILLET_SOURCE_DIR "/tests/fixtures/vexabox"));
        testsupport::WriteFile(folder_->File("rom/" + std::string(kRecoveryImageName)),
                               testsupport::RandomBytes(30000, 99));
        helper_->SetFastbootDeviceListener(nullptr);
        if (answerPrompts) probe_.AnswerPrompts();
        helper_->Start();
        ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    }

    // The service offers kRomVersion for the first family with nginx as its
    // last mirror, and the program's own version as the newest update.
    void OfferRom(const std::map<std::string, std::string>& images, const std::string& mirrorPath = "") {
        rom_.version = kRomVersion;
        rom_.filename = "pemba.zip";
        const std::string package = files_.file(rom_.version + "/" + rom_.filename);
        testsupport::MakeDirs(files_.file(rom_.version));
        testsupport::MakeZip(package, images);
        rom_.md5 = testsupport::FileMd5(package);
        rom_.mirror = mirror_->Url(mirrorPath);
        std::string local;
        GetLocalVersion(local);
        Json::Value update;
        update["version"] = local;
        update["filename"] = "pkg.zip";
        update["md5"] = std::string(32, '0');
        Json::Value info;
        info["IncrementalUpdateList"].append(update);
        info["MirrorList"].append("http://127.0.0.1:1");
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        Json::Value routes(Json::arrayValue);
        Json::Value romRoute;
        romRoute["path"] = "/updates/ny-update-full-rom.php";
        romRoute["query"].append("d=" + rom_.device);
        romRoute["replies"][0]["body"] = testsupport::RomInfoReply(rom_);
        routes.append(romRoute);
        Json::Value updateRoute;
        updateRoute["path"] = "/updates/ny-update.php";
        updateRoute["replies"][0]["body"] = Json::writeString(compact, info);
        routes.append(updateRoute);
        services_.SetScenario(Json::writeString(compact, routes));
    }

    // Starts a run as the flash screen does and returns its backup folder.
    std::string StartAsFlashScreen(TaskParams params) {
        char name[64];
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        snprintf(name, sizeof name, "backup/%4d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        helper_->SetDeviceListener(&probe_);
        helper_->SetFlashListener(&probe_);
        helper_->SetBackupParams("tools", name, &probe_);
        const std::string restore = params.bBackup ? name : params.restoreDir;
        helper_->SetRestoreParams(restore.c_str(), &probe_);
        if (!params.androidVersion.empty() && params.androidVersion[0] >= '4' && params.bBackup &&
            params.bFlash) {
            params.bBackup = false;
            params.bRestore = false;
        }
        helper_->SetPrepareListener(&probe_);
        TaskOptions options = TaskOptions::From(params);
        if (options.bFlash && !options.bPrepare) {
            RomStore store;
            QuilletHelper::GetLocalRomStore(store);
            if (store.IsEmpty()) options.bPrepare = true;
        }
        backupName_ = name;
        helper_->DoTask(options);
        return name;
    }
    // The backup folder of the run started last.
    const std::string& StartedBackup() const { return backupName_; }

    TaskParams Params(const std::string& android, const std::string& vexa) {
        TaskParams params;
        params.device = probe_.LastDevice();
        params.androidVersion = android;
        params.vexaVersion = vexa;
        return params;
    }

    // What every run must leave: no tool run, no forward, no helper process.
    void ExpectCleanEnd() {
        EXPECT_TRUE(WaitUntil([&] {
            return testsupport::ProcessesUsing(phone_.fastbootPort(), folder_->Tools()).empty();
        }));
        std::string forwards = testsupport::RunAdb("forward --list");
        std::erase(forwards, '\n');
        EXPECT_EQ(forwards, "");
        EXPECT_EQ(RunShell("find '" + folder_->Path() + "' -name '*.part'"), "");
    }

    // The fastboot side's phone-changing commands, in order.
    std::vector<std::string> BootloaderSent() {
        std::vector<std::string> out;
        for (const std::string& c : phone_.BootloaderCommands()) {
            if (c.rfind("flash:", 0) == 0 || c == "boot" || c == "reboot" || c == "reboot-bootloader")
                out.push_back(c);
        }
        return out;
    }
    std::vector<Json::Value> AdbEntries(const std::string& event) {
        std::vector<Json::Value> out;
        for (const Json::Value& e : phone_.phone().peer().LogEntries()) {
            if (e["side"].asString() == "adb" && e["event"].asString() == event) out.push_back(e);
        }
        return out;
    }
    // Index in the phone's log of the first adb entry that `match` takes, -1 if none.
    int FirstAdbEntry(const std::function<bool(const Json::Value&)>& match) {
        const std::vector<Json::Value> entries = phone_.phone().peer().LogEntries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]["side"].asString() == "adb" && match(entries[i])) return static_cast<int>(i);
        }
        return -1;
    }
    std::vector<std::string> StagedPushes() {
        std::vector<std::string> out;
        for (const Json::Value& e : AdbEntries("push")) {
            const std::string path = e["path"].asString();
            if (path.rfind("/data/local/tmp/", 0) == 0 && path != "/data/local/tmp/vexabox")
                out.push_back(path);
        }
        return out;
    }
    int AmCalls() {
        int n = 0;
        for (const Json::Value& e : AdbEntries("shell"))
            n += e["cmd"].asString() == "am startservice -a vexa.intent.action.FLASH_RESTORE";
        return n;
    }

    // Puts `images` and the record of kRomVersion into the store of `code`.
    void StoreRom(const std::string& code, const std::map<std::string, std::string>& images) {
        RomStore store;
        ASSERT_TRUE(store.Init("rom/", code));
        for (const auto& [name, bytes] : images)
            testsupport::WriteFile(store.GetImagesDir() + "/" + name, bytes);
        RomInfo info;
        info.device = code;
        info.version = info.baseVersion = kRomVersion;
        info.filename = "stored.zip";
        info.md5 = std::string(32, '0');
        std::string json;
        SerializeRomInfo(info, json);
        testsupport::WriteFile(store.GetRomInfoPath(), json);
    }
    // A small backup folder with every part the restore reads.
    void MakeBackupFolder(const std::string& dir) {
        for (const char* file : {"csp/calllog.store", "csp/addressbook.store", "csp/sms.store",
                                 "csp/display_photo/small_1.png", "app/com.alpha", "app/com.beta",
                                 "system/launcher.db", "system/appwidgets.xml"}) {
            testsupport::WriteFile(dir + "/" + file, std::string("fixture ") + file);
        }
    }

    testsupport::TempDir files_;
    std::unique_ptr<testsupport::NginxMirror> mirror_;
    testsupport::OfferedRom rom_;
    std::string backupName_;
};

// The first family's phone on Android 2 with a VEXA version past the one
// that needs the mid-flash reboot and before the offered ROM.
std::string NormalScenario(const std::string& extra = "") {
    const std::string machtype = GetSettings().pembaMachtype;
    return R"({"root": "restart_once",
               "props": {"ro.product.device": "pemba", "ro.product.model.real": "PH-T00",
                         "ro.build.version.release": "2.3.7", "ro.build.version.incremental": "2.3.5k"},
               "props_after_flash": {"ro.build.version.incremental": ")" +
           std::string(kRomVersion) + R"("},
               "shell": {"cat /sys/class/power_supply/battery/capacity": {"out": "85\n"}},
               "vars": {"machtype": ")" +
           machtype + R"("},
               "flash": {"system": ["fail", "ok"]},
               "to_bootloader_ms": 500, "away_ms": 300, "reboot_ms": 500)" +
           extra + "}";
}

TEST_F(TaskScenarioTest, NormalUpgradeBacksUpFlashesAndRestores) {
    const auto started = std::chrono::steady_clock::now();
    const auto images = flashtest::TableImages("pemba/");
    OfferRom(images);
    StartScenario(NormalScenario());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|2.3.7\r\n|2.3.5k\r\n)"));
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_PEMBA);
    EXPECT_EQ(helper_->GetBatteryLevel(probe_.LastDevice()), 85);

    const std::string backup = StartAsFlashScreen(Params("2.3.7\r\n", "2.3.5k\r\n"));
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 170s)) << testing::PrintToString(probe_.Calls());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 180s);

    const std::vector<std::string> steps = {"TaskBegin",        "PrepareBegin",    "PrepareEnd(true)",
                                            "BackupBegin",      "BackupEnd(true)", "FlashBegin",
                                            "Prompt(1)",        "FlashEnd(true)",  "RestoreBegin",
                                            "RestoreEnd(true)", "TaskEnd(true)"};
    EXPECT_EQ(StepCalls(probe_.Calls()), steps);
    EXPECT_GT(probe_.PrepareProgressCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !helper_->IsFlashing(); }));
    EXPECT_EQ(RunErrorInfo().code.Get(), 0);

    // Flash progress rises to the total.
    const auto progress = probe_.FlashProgress();
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
        EXPECT_EQ(progress[i].second, progress[0].second);
    }
    EXPECT_EQ(progress.back().first, progress.back().second);

    // The package came from nginx in ranges; the store holds it.
    int ranges = 0;
    for (const testsupport::MirrorRequest& r : mirror_->Requests()) {
        EXPECT_NE(r.uri.find(rom_.filename), std::string::npos) << r.uri;
        ranges += r.method == "GET" && r.range != "-" && r.status == 206;
    }
    EXPECT_GT(ranges, 0);
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "pemba_plus"));
    RomInfo info;
    ASSERT_TRUE(store.LoadRomInfo(info));
    EXPECT_EQ(info.version, kRomVersion);
    for (const auto& [name, bytes] : images) {
        EXPECT_EQ(ReadFile(store.GetImagesDir() + "/" + name.substr(6)), bytes) << name;
    }

    // The bootloader side: the new recovery, then the table in order with
    // the failed system image again, userdata included, then the reboot.
    std::vector<std::string> expected = {"flash:recovery", "boot"};
    for (size_t i = 0; i < kPartitionTable.size(); ++i) {
        expected.push_back("flash:" + kPartitionTable[i]);
        if (kPartitionTable[i] == "system") expected.push_back("flash:system");
    }
    expected.push_back("reboot");
    EXPECT_EQ(BootloaderSent(), expected);

    // The adb side: two root requests, the data stream before the reboot,
    // then the staging pushes and the restore intent.
    EXPECT_EQ(AdbEntries("root").size(), 2u);
    const int stream = FirstAdbEntry([](const Json::Value& e) {
        return e["event"].asString() == "open" && e["service"].asString().rfind("tcp:8123", 0) == 0;
    });
    const int reboot = FirstAdbEntry([](const Json::Value& e) {
        return e["event"].asString() == "open" &&
               e["service"].asString().rfind("reboot:bootloader", 0) == 0;
    });
    const int staged = FirstAdbEntry([](const Json::Value& e) {
        return e["event"].asString() == "push" &&
               e["path"].asString().rfind("/data/local/tmp/flash/", 0) == 0;
    });
    EXPECT_GE(stream, 0);
    EXPECT_LT(stream, reboot);
    EXPECT_LT(reboot, staged);
    EXPECT_FALSE(StagedPushes().empty());
    EXPECT_EQ(AmCalls(), 1);

    for (const char* part : {"csp", "app", "system"})
        EXPECT_TRUE(DirectoryExists(backup + "/" + part)) << part;
    EXPECT_EQ(probe_.Count(std::string("DeviceConnected(pemba\r\n|2.3.7\r\n|") + kRomVersion + "\r\n)"),
              1)
        << testing::PrintToString(probe_.Calls());
    EXPECT_FALSE(DirectoryExists("temp"));
    ExpectCleanEnd();
}

// Backup and restore off, the ROM already stored: only the flash runs, on
// a phone of the Android 4 line, which keeps its user data.
TEST_F(TaskScenarioTest, QuickUpgradeOnlyFlashes) {
    const auto images = flashtest::TableImages("");
    StartScenario(R"({"props": {"ro.product.device": "pemba", "ro.product.model.real": "PH AL10",
                                "ro.build.version.release": "4.0.4", "ro.build.version.incremental": "2.3.5k"},
                      "vars": {"machtype": ")" +
                  GetSettings().pembaMachtype + R"("},
                      "to_bootloader_ms": 500, "away_ms": 300, "reboot_ms": 500})");
    ASSERT_FALSE(HasFatalFailure());
    StoreRom("pemba_plus", images);
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.5k\r\n)"));
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_PEMBA_AL);

    TaskParams params = Params("4.0.4\r\n", "2.3.5k\r\n");
    params.bPrepare = params.bBackup = params.bRestore = false;
    StartAsFlashScreen(params);
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 120s)) << testing::PrintToString(probe_.Calls());
    const std::vector<std::string> steps = {
        "TaskBegin",  "PrepareBegin",   "PrepareEnd(true)", "BackupBegin",      "BackupEnd(true)",
        "FlashBegin", "FlashEnd(true)", "RestoreBegin",     "RestoreEnd(true)", "TaskEnd(true)"};
    EXPECT_EQ(StepCalls(probe_.Calls()), steps);
    EXPECT_TRUE(AdbEntries("root").empty());
    const auto requests = services_.Requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const testsupport::LoggedRequest& r) {
        return r.target.find("ny-update-full-rom") != std::string::npos;
    }));
    std::vector<std::string> expected;
    for (const std::string& partition : kPartitionTable) {
        if (partition != "userdata") expected.push_back("flash:" + partition);
    }
    expected.push_back("reboot");
    EXPECT_EQ(BootloaderSent(), expected);  // no recovery update, no userdata
    // The run ends at the reboot: it does not wait for the phone.
    EXPECT_FALSE(log_.Contains("Wait Connect Event failed!"));
    EXPECT_FALSE(log_.Contains("sleep("));
    ExpectCleanEnd();
}

// A restore from a chosen folder while the phone is away: the run asks for
// the phone and restores once it is announced; a folder without its system
// part is refused with its code.
TEST_F(TaskScenarioTest, RestoreWaitsForThePhoneAndRefusesAnIncompleteFolder) {
    StartScenario(Props("pemba", "PH-T00", "4.0.4", "2.3.5k"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.5k\r\n)"));
    MakeBackupFolder("backup/chosen");
    const std::string before = TreeDigest("backup/chosen");
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    ASSERT_TRUE(probe_.WaitFor("DeviceDisconnected"));
    probe_.onPrompt = [&](int) { phone_.Goto("android"); };

    TaskParams params = Params("4.0.4\r\n", "2.3.5k\r\n");
    params.bPrepare = params.bBackup = params.bFlash = false;
    params.restoreDir = "backup/chosen";
    StartAsFlashScreen(params);
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 60s)) << testing::PrintToString(probe_.Calls());
    std::vector<std::string> steps = {"TaskBegin",        "PrepareBegin",    "PrepareEnd(true)",
                                      "BackupBegin",      "BackupEnd(true)", "FlashBegin",
                                      "FlashEnd(true)",   "RestoreBegin",    "Prompt(2)",
                                      "RestoreEnd(true)", "TaskEnd(true)"};
    EXPECT_EQ(StepCalls(probe_.Calls()), steps);
    const std::vector<std::string> calls = probe_.Calls();
    const auto prompt = std::find(calls.begin(), calls.end(), "Prompt(2)");
    EXPECT_NE(std::find(prompt, calls.end(), "DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.5k\r\n)"),
              calls.end());
    EXPECT_EQ(StagedPushes().size(), 8u);
    EXPECT_EQ(AmCalls(), 1);
    EXPECT_EQ(TreeDigest("backup/chosen"), before);
    EXPECT_EQ(RunTaskParams().restoreDir, "backup/chosen");

    // The same folder without its system part.
    probe_.onPrompt = nullptr;
    ASSERT_EQ(rename("backup/chosen/system", "backup/other"), 0);
    const std::string incomplete = TreeDigest("backup/chosen");
    StartAsFlashScreen(params);
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(false)")) << testing::PrintToString(probe_.Calls());
    EXPECT_EQ(probe_.Count("SetErrorCode(1)"), 1);
    EXPECT_EQ(probe_.Count("RestoreEnd(false)"), 1);
    EXPECT_EQ(probe_.Count("Prompt(2)"), 1);
    EXPECT_EQ(StagedPushes().size(), 8u);
    EXPECT_EQ(TreeDigest("backup/chosen"), incomplete);
    ExpectCleanEnd();
}

// A phone found only in its bootloader, as the main screen finds it, is
// flashed from the second family's script without a device.
TEST_F(TaskScenarioTest, FlashOnlyRunsTheScriptOfAPhoneInItsBootloader) {
    StartScenario(
        R"({"start": "bootloader", "vars": {"machtype": ")" + GetSettings().korvoMachtype + R"("},
                      "props": {"ro.product.device": "korvo"},
                      "rebootbl_ms": 300, "reboot_ms": 300})",
        false);
    ASSERT_FALSE(HasFatalFailure());
    StoreRom("korvo", {{"boot.img", testsupport::RandomBytes(20000, 1)},
                       {"recovery.img", testsupport::RandomBytes(20000, 2)},
                       {"system.img", testsupport::RandomBytes(60000, 3)},
                       {"userdata.img", testsupport::RandomBytes(20000, 4)},
                       {"flash_all_except_data_storage.bat",
                        "@echo off\r\n"
                        "fastboot %* flash recovery \"%~dp0images\\recovery.img\"\r\n"
                        "fastboot %* flash boot \"%~dp0images\\boot.img\"\r\n"
                        "fastboot %* flash system \"%~dp0images\\system.img\"\r\n"
                        "fastboot %* flash userdata \"%~dp0images\\userdata.img\"\r\n"
                        "fastboot %* reboot\r\n"}});
    // The main screen looks for a phone in its bootloader while it is shown.
    helper_->SetFastbootDeviceListener(&probe_);
    ASSERT_TRUE(probe_.WaitFor("FastbootChecked(true)"));
    helper_->SetFastbootDeviceListener(nullptr);
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_KORVO);

    TaskParams params;
    params.androidVersion = "4.0.4\r\n";
    params.vexaVersion = "2.3.9\r\n";
    params.bPrepare = params.bBackup = params.bRestore = false;
    StartAsFlashScreen(params);
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 60s)) << testing::PrintToString(probe_.Calls());
    EXPECT_EQ(g_taskDevice.Get(), nullptr);
    EXPECT_EQ(g_taskOptions.androidVersion, "");
    EXPECT_EQ(g_taskOptions.vexaVersion, "");
    EXPECT_FALSE(log_.Contains("Device's serial number is"));
    EXPECT_EQ(BootloaderSent(),
              (std::vector<std::string>{"flash:recovery", "flash:boot", "reboot-bootloader",
                                        "flash:system", "flash:userdata", "reboot"}));
    EXPECT_TRUE(phone_.AdbReboots().empty());
    ExpectCleanEnd();
}

// A close while the ROM of a phone in its bootloader downloads: End stops the
// run at once, and nothing reaches the phone, then or later.
TEST_F(TaskScenarioTest, AnEndDuringTheDownloadNeverFlashes) {
    StartScenario(
        R"({"start": "bootloader", "vars": {"machtype": ")" + GetSettings().korvoMachtype + R"("},
                      "props": {"ro.product.device": "korvo"}, "rebootbl_ms": 300, "reboot_ms": 300})",
        false);
    ASSERT_FALSE(HasFatalFailure());
    rom_.device = "korvo";
    OfferRom({{"korvo/boot.img", testsupport::RandomBytes(20000, 1)},
              {"korvo/system.img", testsupport::RandomBytes(20 << 20, 2)},  // 5 s at the mirror's rate
              {"korvo/flash_all_except_data_storage.bat",
               "fastboot %* flash boot \"%~dp0images\\boot.img\"\r\n"
               "fastboot %* flash system \"%~dp0images\\system.img\"\r\n"}},
             "/steady");
    helper_->SetFastbootDeviceListener(&probe_);
    ASSERT_TRUE(probe_.WaitFor("FastbootChecked(true)"));
    helper_->SetFastbootDeviceListener(nullptr);

    TaskParams params;
    params.bPrepare = true;
    params.bBackup = params.bRestore = false;
    StartAsFlashScreen(params);
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("waiting download rom"); }, 60s))
        << testing::PrintToString(probe_.Calls());
    helper_->End();
    EXPECT_TRUE(helper_->AllThreadsStopped());
    // A run left behind would flash once its download is done.
    EXPECT_TRUE(WaitUntil([&] { return helper_->AllThreadsStopped(); }, 120s));
    EXPECT_EQ(BootloaderSent(), std::vector<std::string>{});
    // The screens were detached at the stop: the ended run reports to nobody.
    EXPECT_EQ(probe_.Count("TaskEnd(false)"), 0);
    EXPECT_EQ(probe_.Count("PrepareEnd(true)"), 0);
    // No curl of the download and no fastboot run is left (the adb server
    // has ended with End).
    EXPECT_TRUE(WaitUntil(
        [&] { return testsupport::ProcessesUsing(phone_.fastbootPort(), folder_->Tools()).empty(); }));
}

// A task blocked where no stop reaches it: a quick run inside a fastboot
// write that the bootloader holds (the adb server's end at End does not
// reach it). End returns within the stop bound and keeps what the blocked
// thread uses; once the write ends, the thread sends nothing more and ends.
class TaskHeldInAWriteTest : public TaskScenarioTest {
protected:
    void StartHeldFlash() {
        timing_.Set(&TimingTable::taskStopBoundMs, 200);
        StartScenario(R"({"props": {"ro.product.device": "pemba", "ro.product.model.real": "PH-T00",
                                    "ro.build.version.release": "4.0.4", "ro.build.version.incremental": "2.3.9"},
                          "vars": {"machtype": ")" +
                      GetSettings().pembaMachtype + R"("},
                          "to_bootloader_ms": 300, "away_ms": 300, "reboot_ms": 300,
                          "flash": {"tz": ["hold"]}})");
        ASSERT_FALSE(HasFatalFailure());
        StoreRom("pemba_plus", flashtest::TableImages(""));
        ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.9\r\n)"));
        TaskParams params = Params("4.0.4\r\n", "2.3.9\r\n");
        params.bPrepare = params.bBackup = params.bRestore = false;
        StartAsFlashScreen(params);
        ASSERT_TRUE(phone_.WaitForHeld(1, 120s)) << testing::PrintToString(probe_.Calls());
    }
    // End within its bound, the task left running with what it uses.
    bool EndLeavesTheTask() {
        const auto start = std::chrono::steady_clock::now();
        helper_->End();
        const bool inBound =
            std::chrono::steady_clock::now() - start <
            std::chrono::milliseconds(Timing().serverThreadStopMs + Timing().taskStopBoundMs +
                                      Timing().monitorStopJoinMs + 1000);
        const bool kept = g_backupRestoreUtils.Get() != nullptr && g_prepareForFlash.Get() != nullptr &&
                          g_flash.Get() != nullptr && !helper_->AllThreadsStopped();
        const bool warned = log_.Contains("task thread still running at stop, left to the process exit");
        return inBound && kept && warned;
    }
};

TEST_F(TaskHeldInAWriteTest, EndLeavesItAndItEndsOnceTheWriteEnds) {
    StartHeldFlash();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(EndLeavesTheTask()) << log_.Text();
    phone_.Release();
    EXPECT_TRUE(WaitUntil([&] { return helper_->AllThreadsStopped(); }, 120s));
    EXPECT_TRUE(log_.Contains("flash stopped: nothing more is sent to the phone"));
    const std::vector<std::string> sent = BootloaderSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "flash:tz");  // the held write was the last
}

// The same in a process that ends as the program does, with _exit while the
// task thread is still blocked: End keeps within its bound and frees nothing
// the blocked thread uses.
TEST_F(TaskHeldInAWriteTest, EndLeavesItThenTheProgramsExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        StartHeldFlash();
        if (HasFatalFailure()) _exit(2);
        const bool left = EndLeavesTheTask();
        // The held fastboot run is ended too: left alone, it would outlive
        // the bootloader that holds it.
        const auto fastbootRuns = [&] {
            return testsupport::ProcessesUsing(phone_.fastbootPort(), folder_->Tools());
        };
        const std::vector<int> held = fastbootRuns();
        for (const int pid : held) kill(pid, SIGKILL);
        const bool killed = !held.empty() && WaitUntil([&] { return fastbootRuns().empty(); });
        phone_.Stop();
        mirror_.reset();
        testsupport::RemoveTree(testsupport::PrivateRoot());
        _exit(left && killed ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// The mirror goes away after the first range: the run fails with the
// engine's code and keeps what it fetched; with the mirror back the next run
// fetches only the missing ranges and goes through.
TEST_F(TaskScenarioTest, AnInterruptedDownloadResumesInTheNextRun) {
    timing_.Set(&TimingTable::curlWaitMs, 20);
    auto images = flashtest::TableImages("pemba/");
    images["pemba/extra.bin"] = testsupport::RandomBytes(30 << 20, 5);  // a long slow part
    OfferRom(images, "/slow");
    StartScenario(NormalScenario(R"(, "flash": {})"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|2.3.7\r\n|2.3.5k\r\n)"));
    const int port = mirror_->Port();
    StartAsFlashScreen(Params("2.3.7\r\n", "2.3.5k\r\n"));
    // nginx logs a request when it ends: the first range is whole then.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto requests = mirror_->Requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const testsupport::MirrorRequest& r) { return r.status == 206; });
        },
        20s));
    mirror_->Stop();
    ASSERT_TRUE(WaitUntil(
        [&] { return probe_.Count("TaskEnd(false)") + probe_.Count("TaskEnd(true)") > 0; }, 120s))
        << testing::PrintToString(probe_.Calls());
    const std::vector<std::string> failed = {
        "TaskBegin",  "PrepareBegin",   "PrepareEnd(false)", "BackupBegin",      "BackupEnd(true)",
        "FlashBegin", "FlashEnd(true)", "RestoreBegin",      "RestoreEnd(true)", "TaskEnd(false)"};
    EXPECT_EQ(StepCalls(probe_.Calls()), failed);
    EXPECT_NE(RunErrorInfo().code.Get(), 0);
    EXPECT_NE(RunShell("find temp -name '*.dl.cfg'"), "");
    EXPECT_TRUE(AdbEntries("root").empty());
    EXPECT_TRUE(AdbEntries("reboot").empty());
    EXPECT_TRUE(AdbEntries("push").empty());

    mirror_ = std::make_unique<testsupport::NginxMirror>(files_.path(), port);
    ASSERT_EQ(mirror_->Port(), port);
    StartAsFlashScreen(Params("2.3.7\r\n", "2.3.5k\r\n"));
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 170s)) << testing::PrintToString(probe_.Calls());
    uint64_t served = 0;
    for (const testsupport::MirrorRequest& r : mirror_->Requests()) {
        if (r.method == "GET") served += r.bytes;
    }
    EXPECT_GT(served, 0u);
    EXPECT_LT(served,
              static_cast<uint64_t>(GetFileLength(files_.file(rom_.version + "/" + rom_.filename))));
    EXPECT_TRUE(log_.Contains("from last point"));
    EXPECT_EQ(RunErrorInfo().code.Get(), 0);
    ExpectCleanEnd();
}

// ---- injected faults, one run of the normal upgrade per row ----

class TaskFaultTest;

struct TaskFaultRow {
    const char* name;
    std::string scenario;                        // keys over the normal scenario
    std::function<void(TaskFaultTest&)> before;  // after the announcement, before the run
    std::vector<std::string> steps;              // the steps' calls, in order
    std::vector<std::string> lines;              // log texts, each expected
    std::function<void(TaskFaultTest&, const std::string& backup)> check;
};

void PrintTo(const TaskFaultRow& row, std::ostream* out) {
    *out << row.name;
}

// The normal upgrade without the failed system image, with `extra` keys.
std::string RowScenario(const std::string& extra) {
    return NormalScenario(R"(, "flash": {})" + extra);
}

class TaskFaultTest : public TaskScenarioTest, public ::testing::WithParamInterface<TaskFaultRow> {
public:
    using TaskScenarioTest::AdbEntries;
    using TaskScenarioTest::AmCalls;
    using TaskScenarioTest::log_;
    using TaskScenarioTest::phone_;
    using TaskScenarioTest::probe_;
    using TaskScenarioTest::services_;
    using TaskScenarioTest::StagedPushes;
    using TaskScenarioTest::StartAsFlashScreen;
    using TaskScenarioTest::StartedBackup;
    using TaskScenarioTest::timing_;

    TaskParams RetryParams(const std::string& restoreDir) {
        TaskParams params = Params("2.3.7\r\n", "2.3.5k\r\n");
        params.bPrepare = params.bBackup = false;
        params.restoreDir = restoreDir;
        return params;
    }
    std::string digest;  // a row's snapshot of the backup folder
};

const std::vector<std::string> kUpToBackup = {"TaskBegin", "PrepareBegin", "PrepareEnd(true)",
                                              "BackupBegin", "BackupEnd(true)"};

std::vector<std::string> Steps(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_P(TaskFaultTest, EndsAsTheFaultDemands) {
    const TaskFaultRow& row = GetParam();
    OfferRom(flashtest::TableImages("pemba/"));
    StartScenario(RowScenario(row.scenario));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|2.3.7\r\n|2.3.5k\r\n)"));
    if (row.before) row.before(*this);
    const std::string backup = StartAsFlashScreen(Params("2.3.7\r\n", "2.3.5k\r\n"));
    const bool ok = row.steps.back() == "TaskEnd(true)";
    ASSERT_TRUE(WaitUntil(
        [&] { return probe_.Count("TaskEnd(true)") + probe_.Count("TaskEnd(false)") > 0; }, 120s))
        << testing::PrintToString(probe_.Calls());
    EXPECT_EQ(StepCalls(probe_.Calls()), row.steps);
    for (const std::string& line : row.lines) EXPECT_TRUE(log_.Contains(line)) << line;
    EXPECT_EQ(ok, probe_.Count("TaskEnd(false)") == 0);
    if (row.check) row.check(*this, backup);
    ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TaskFaultTest,
    ::testing::Values(
        TaskFaultRow{
            "ServiceFails",
            "",
            [](TaskFaultTest& t) {
                t.services_.SetScenario(
                    R"([{"path": "/updates/ny-update-full-rom.php", "replies": [{"status": 500}]}])");
            },
            {"TaskBegin", "PrepareBegin", "PrepareEnd(false)", "BackupBegin", "BackupEnd(true)",
             "FlashBegin", "FlashEnd(true)", "RestoreBegin", "RestoreEnd(true)", "TaskEnd(false)"},
            {},
            [](TaskFaultTest& t, const std::string&) {
                EXPECT_TRUE(t.AdbEntries("root").empty());
                EXPECT_TRUE(t.AdbEntries("reboot").empty());
                EXPECT_TRUE(t.AdbEntries("push").empty());
            }},
        TaskFaultRow{
            "PhoneAwayAtTheRootRequest",
            R"(, "root_restart_ms": 600000)",
            [](TaskFaultTest& t) {
                t.timing_.Set(&TimingTable::taskRootReconnectWaitMs, 2000);
                t.probe_.onPrompt = [&t](int) { t.phone_.Goto("android"); };
            },
            {"TaskBegin", "PrepareBegin", "PrepareEnd(true)", "Prompt(2)", "BackupBegin",
             "BackupEnd(true)", "FlashBegin", "FlashEnd(true)", "RestoreBegin", "RestoreEnd(true)",
             "TaskEnd(true)"},
            {"Wait Connect Event failed!"},
            [](TaskFaultTest& t, const std::string&) { EXPECT_EQ(t.AdbEntries("root").size(), 2u); }},
        TaskFaultRow{
            "CutDataStream",
            R"(, "tar_cut_after": 50000)",
            nullptr,
            {"TaskBegin", "PrepareBegin", "PrepareEnd(true)", "BackupBegin", "BackupEnd(false)",
             "FlashBegin", "FlashEnd(true)", "RestoreBegin", "RestoreEnd(true)", "TaskEnd(false)"},
            {},
            [](TaskFaultTest& t, const std::string& backup) {
                EXPECT_FALSE(DirectoryExists(backup));
                EXPECT_TRUE(t.AdbEntries("reboot").empty());
            }},
        TaskFaultRow{
            "UnreadablePackagesList",
            "",
            [](TaskFaultTest& t) {
                const std::string list = t.phone_.phone().store() + "/data/system/packages.xml";
                const std::string text = ReadFile(list);
                ASSERT_GT(text.size(), 100u);
                testsupport::WriteFile(list, text.substr(0, text.size() / 2));
            },
            {"TaskBegin", "PrepareBegin", "PrepareEnd(true)", "BackupBegin", "BackupEnd(false)",
             "FlashBegin", "FlashEnd(true)", "RestoreBegin", "RestoreEnd(true)", "TaskEnd(false)"},
            {"failed to parse data/system/packages.xml"},
            [](TaskFaultTest& t, const std::string& backup) {
                EXPECT_FALSE(DirectoryExists(backup));
                EXPECT_TRUE(t.AdbEntries("reboot").empty());
            }},
        TaskFaultRow{"RefusedRebootToTheBootloader",
                     R"(, "reboot_bootloader": ["refuse"])",
                     [](TaskFaultTest& t) {
                         t.probe_.onCall = [&t](const std::string& call) {
                             if (call == "FlashBegin" && t.digest.empty())
                                 t.digest = TreeDigest(t.StartedBackup());
                         };
                     },
                     Steps(kUpToBackup, {"FlashBegin", "FlashEnd(false)", "RestoreBegin",
                                         "RestoreEnd(true)", "TaskEnd(false)"}),
                     {"No Fastboot Device checked"},
                     [](TaskFaultTest& t, const std::string& backup) {
                         EXPECT_EQ(TreeDigest(backup), t.digest);
                         EXPECT_TRUE(t.StagedPushes().empty());
                         // A retry of the flash and the restore from that backup.
                         t.phone_.phone().peer().SetScenario(
                             RowScenario(R"(, "reboot_bootloader": ["go"])"));
                         t.StartAsFlashScreen(t.RetryParams(backup));
                         ASSERT_TRUE(t.probe_.WaitFor("TaskEnd(true)", 1, 120s))
                             << testing::PrintToString(t.probe_.Calls());
                         EXPECT_EQ(TreeDigest(backup), t.digest);
                         EXPECT_EQ(t.AmCalls(), 1);
                     }},
        TaskFaultRow{"DroppedSystemImage",
                     R"(, "flash": {"system": ["drop", "ok"]})",
                     nullptr,
                     Steps(kUpToBackup, {"FlashBegin", "Prompt(1)", "FlashEnd(true)", "RestoreBegin",
                                         "RestoreEnd(true)", "TaskEnd(true)"}),
                     {},
                     nullptr},
        TaskFaultRow{"PhoneAwayAfterTheFinalReboot",
                     R"(, "reboot_ms": 600000)",
                     [](TaskFaultTest& t) {
                         t.timing_.Set(&TimingTable::taskFlashReconnectWaitMs, 2000);
                         t.probe_.onPrompt = [&t](int) { t.phone_.Goto("android"); };
                     },
                     Steps(kUpToBackup, {"FlashBegin", "FlashEnd(true)", "Prompt(2)", "RestoreBegin",
                                         "RestoreEnd(true)", "TaskEnd(true)"}),
                     {"Wait Connect Event failed!"},
                     nullptr},
        TaskFaultRow{"RefusedAppPush",
                     R"(, "push_fail": ["/data/local/tmp/app/com.beta"])",
                     [](TaskFaultTest& t) {
                         t.probe_.onCall = [&t](const std::string& call) {
                             if (call == "RestoreBegin") t.digest = TreeDigest(t.StartedBackup());
                         };
                     },
                     Steps(kUpToBackup, {"FlashBegin", "FlashEnd(true)", "RestoreBegin",
                                         "RestoreEnd(false)", "TaskEnd(false)"}),
                     {"pushFile failed!"},
                     [](TaskFaultTest& t, const std::string& backup) {
                         EXPECT_EQ(TreeDigest(backup), t.digest);
                         EXPECT_EQ(t.AmCalls(), 0);
                     }},
        TaskFaultRow{"PhoneGoneAtTheRestoreIntent",
                     R"(, "shell": {"am startservice -a vexa.intent.action.FLASH_RESTORE":
                                    {"out": "Error\n", "drop_after": 1}})",
                     [](TaskFaultTest& t) {
                         t.timing_.Set(&TimingTable::restoreServiceRetryMs, 200);
                         t.probe_.onCall = [&t](const std::string& call) {
                             if (call == "RestoreBegin") t.digest = TreeDigest(t.StartedBackup());
                         };
                     },
                     Steps(kUpToBackup, {"FlashBegin", "FlashEnd(true)", "RestoreBegin",
                                         "RestoreEnd(false)", "TaskEnd(false)"}),
                     {"StartIntentService am startservice -a vexa.intent.action.FLASH_RESTORE failed!"},
                     [](TaskFaultTest& t, const std::string& backup) {
                         EXPECT_EQ(TreeDigest(backup), t.digest);
                     }}),
    [](const ::testing::TestParamInfo<TaskFaultRow>& info) { return std::string(info.param.name); });

// ---- a close against the task's writes ----

// Holds the task where a test closes, and reads what the phone was asked to do.
class CloseTest : public TaskScenarioTest {
protected:
    void TearDown() override {
        Release();
        TaskScenarioTest::TearDown();
    }
    // Holds the task thread in the probe call `call` until Release.
    void HoldAt(const std::string& call) {
        probe_.onCall = [this, call](const std::string& made) {
            if (made != call) return;
            std::unique_lock<std::mutex> lock(holdMutex_);
            held_ = true;
            holdChanged_.notify_all();
            holdChanged_.wait(lock, [&] { return released_; });
        };
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(holdMutex_);
        return holdChanged_.wait_for(lock, 60s, [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(holdMutex_);
        released_ = true;
        holdChanged_.notify_all();
    }
    // What the phone was asked to do from log entry `from` on: adb requests
    // that change it and the bootloader's writes and reboots.
    std::vector<std::string> PhoneActsSince(size_t from) {
        static const std::set<std::string> changing = {"shell",  "push",    "root",  "remount", "reboot",
                                                       "backup", "restore", "chmod", "vexabox", "tcp"};
        const std::vector<Json::Value> entries = phone_.phone().peer().LogEntries();
        std::vector<std::string> acts;
        for (size_t i = from; i < entries.size(); ++i) {
            const Json::Value& e = entries[i];
            const std::string command = e["command"].asString();
            if (e["side"].asString() == "adb" && changing.count(e["event"].asString())) {
                acts.push_back(e["event"].asString() + " " + e["cmd"].asString() + e["path"].asString() +
                               e["target"].asString());
            } else if (e["side"].asString() == "bootloader" &&
                       (command.rfind("flash:", 0) == 0 || command == "boot" || command == "reboot" ||
                        command == "reboot-bootloader")) {
                acts.push_back("bootloader " + command);
            }
        }
        return acts;
    }
    size_t LogSize() { return phone_.phone().peer().LogEntries().size(); }

    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool held_ = false;
    bool released_ = false;
};

// A close and the task's entry into a step that writes the phone, in the
// order a row decides. The task is held in the listener call made right
// before the step begins, or in the prompt of the flash's wait for the
// phone; a fact the phone reports (a held answer) shows it is inside.
struct CloseRaceRow {
    const char* name;
    std::string scenario;  // keys over the phone's scenario
    bool backup = false, flash = false, restore = false;
    const char* heldAt;   // the probe call the task is held in; "" for the wait prompt
    bool closeFirst;      // the close before the task goes on, else after it is inside
    const char* stopped;  // the log text of a task that a close stopped
};

void PrintTo(const CloseRaceRow& row, std::ostream* out) {
    *out << row.name;
}

class CloseRaceTest : public CloseTest, public ::testing::WithParamInterface<CloseRaceRow> {};

TEST_P(CloseRaceTest, EndsRefusedOrFinal) {
    const CloseRaceRow& row = GetParam();
    const bool atPrompt = std::string(row.heldAt).empty();
    if (!atPrompt) HoldAt(row.heldAt);
    // The refused reboot's pause outlasts the server's report of the dropped
    // link, so the flash finds the phone offline and asks for it.
    if (atPrompt) timing_.Set(&TimingTable::flashAdbRebootWaitMs, 5000);
    StartScenario(R"({"props": {"ro.product.device": "pemba", "ro.product.model.real": "PH-T00",
                                "ro.build.version.release": "4.0.4", "ro.build.version.incremental": "2.3.9"},
                      "vars": {"machtype": ")" +
                      GetSettings().pembaMachtype + R"("}, "root": "already",
                      "to_bootloader_ms": 300, "away_ms": 300, "reboot_ms": 300)" +
                      row.scenario + "}",
                  true, !atPrompt);
    ASSERT_FALSE(HasFatalFailure());
    StoreRom("pemba_plus", flashtest::TableImages(""));
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.9\r\n)"));
    const std::string restoreDir = "backup/earlier";
    MakeBackupFolder(restoreDir);

    TaskParams params = Params("4.0.4\r\n", "2.3.9\r\n");
    params.bPrepare = false;
    params.bBackup = row.backup;
    params.bFlash = row.flash;
    params.bRestore = row.restore;
    params.restoreDir = restoreDir;
    StartAsFlashScreen(params);

    if (atPrompt) {
        ASSERT_TRUE(probe_.WaitFor("Prompt(2)", 1, 60s)) << testing::PrintToString(probe_.Calls());
        EXPECT_TRUE(TaskWriteGate().CloseAllowed());
    } else {
        ASSERT_TRUE(WaitHeld()) << testing::PrintToString(probe_.Calls());
    }

    if (row.closeFirst) {
        // Accepted: the program ends (End, as its exit does) and nothing
        // more reaches the phone.
        const size_t mark = LogSize();
        ASSERT_TRUE(QuilletHelper::AcceptClose());
        if (!atPrompt) {
            // The task meets the shut gate before End stops it.
            Release();
            EXPECT_TRUE(WaitUntil(
                [&] { return log_.Contains(row.stopped) || !PhoneActsSince(mark).empty(); }, 60s));
        }
        helper_->End();
        EXPECT_TRUE(helper_->AllThreadsStopped());
        EXPECT_FALSE(QuilletHelper::SetContinueEvent());
        EXPECT_EQ(PhoneActsSince(mark), std::vector<std::string>{});
        EXPECT_TRUE(log_.Contains(row.stopped)) << row.stopped;
        return;
    }

    // The task goes on first: inside its step, the close is refused and the
    // run goes on to its end.
    if (atPrompt) {
        phone_.Goto("android");
        ASSERT_TRUE(WaitUntil([] { return IsOnline(g_taskDevice.Get()); }, 60s));
        ASSERT_TRUE(QuilletHelper::SetContinueEvent());
    } else {
        Release();
        ASSERT_TRUE(phone_.WaitForHeld(1));
    }
    const size_t mark = LogSize();
    EXPECT_FALSE(QuilletHelper::AcceptClose());
    EXPECT_TRUE(log_.Contains("close refused: the phone is being written"));
    if (!atPrompt) phone_.Release();
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 120s)) << testing::PrintToString(probe_.Calls());
    if (row.flash) {
        EXPECT_FALSE(PhoneActsSince(mark).empty());
    }
    EXPECT_TRUE(WaitUntil([] { return TaskWriteGate().CloseAllowed(); }, 60s));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseRaceTest,
    ::testing::Values(
        CloseRaceRow{"BackupCloseFirst", R"(, "hold_shell": ["busybox df -k /data"])", true, false,
                     false, "PrepareEnd(true)", true, "task stopped before root"},
        CloseRaceRow{"BackupEnterFirst", R"(, "hold_shell": ["busybox df -k /data"])", true, false,
                     false, "PrepareEnd(true)", false, ""},
        CloseRaceRow{"FlashCloseFirst", R"(, "flash": {"tz": ["hold"]})", false, true, false,
                     "BackupEnd(true)", true, "task stopped before flash"},
        CloseRaceRow{"FlashEnterFirst", R"(, "flash": {"tz": ["hold"]})", false, true, false,
                     "BackupEnd(true)", false, ""},
        CloseRaceRow{"RestoreCloseFirst",
                     R"(, "hold_shell": ["am startservice -a vexa.intent.action.FLASH_RESTORE"])", false,
                     false, true, "FlashEnd(true)", true, "task stopped before restore"},
        CloseRaceRow{"RestoreEnterFirst",
                     R"(, "hold_shell": ["am startservice -a vexa.intent.action.FLASH_RESTORE"])", false,
                     false, true, "FlashEnd(true)", false, ""},
        CloseRaceRow{"WaitForThePhoneCloseFirst", R"(, "reboot_bootloader": ["drop", "go"])", false,
                     true, false, "", true, "flash stopped: nothing more is sent to the phone"},
        CloseRaceRow{"WaitForThePhoneContinueFirst", R"(, "reboot_bootloader": ["drop", "go"])", false,
                     true, false, "", false, ""}),
    [](const ::testing::TestParamInfo<CloseRaceRow>& info) { return std::string(info.param.name); });

// ---- where a close is accepted over one normal run ----

class CloseExtentTest;

// One moment of a normal run (download, backup, flash and restore of a phone
// on Android 2) and whether a close is accepted there: before the backup's
// begin and at every prompt that lets the user give up, yes; from a step's
// begin until such a prompt or the run's end, and at the flash's emergency
// prompt, no.
struct CloseExtentRow {
    const char* name;
    std::string scenario = "";                      // keys over NormalScenario()
    std::atomic<int> TimingTable::*wait = nullptr;  // a task wait the row sets, to waitMs
    int waitMs = 0;
    bool download = false;      // the run fetches the ROM (else the store holds it)
    bool answerPrompts = true;  // else a prompt waits for the test
    const char* holdAt = "";    // the probe call the task is held in, if any
    bool phoneHolds = false;    // the phone holds an answer until released
    std::function<bool(CloseExtentTest&)> reached = nullptr;  // the task is at the moment
    bool accepted = false;
};

void PrintTo(const CloseExtentRow& row, std::ostream* out) {
    *out << row.name;
}

class CloseExtentTest : public CloseTest, public ::testing::WithParamInterface<CloseExtentRow> {
public:
    // Whether the probe got `call` (with any arguments when it names none) n times.
    bool Called(const std::string& call, int n = 1) {
        int seen = 0;
        for (const std::string& made : probe_.Calls())
            seen += made == call || made.rfind(call + "(", 0) == 0;
        return seen >= n;
    }
    bool Logged(const std::string& text) { return log_.Contains(text); }
    bool PhoneHeld() { return phone_.WaitForHeld(1, 0ms); }
    bool PhoneOpened(const std::string& event) {
        return FirstAdbEntry([&](const Json::Value& e) { return e["event"].asString() == event; }) >= 0;
    }
};

TEST_P(CloseExtentTest, IsAcceptedOnlyWhereNothingIsWritten) {
    const CloseExtentRow& row = GetParam();
    // A refused close leaves the run going; End then waits for its write.
    timing_.Set(&TimingTable::taskStopBoundMs, 60000);
    if (*row.holdAt) HoldAt(row.holdAt);
    if (row.download) OfferRom(flashtest::TableImages("pemba/"), "/steady");
    StartScenario(NormalScenario(row.scenario), true, row.answerPrompts);
    ASSERT_FALSE(HasFatalFailure());
    // Over the short task waits that the phone's start set.
    if (row.wait) timing_.Set(row.wait, row.waitMs);
    if (!row.download) StoreRom("pemba_plus", flashtest::TableImages(""));
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|2.3.7\r\n|2.3.5k\r\n)"));

    TaskParams params = Params("2.3.7\r\n", "2.3.5k\r\n");
    params.bPrepare = row.download;
    StartAsFlashScreen(params);
    if (*row.holdAt) {
        ASSERT_TRUE(WaitHeld()) << testing::PrintToString(probe_.Calls());
    } else {
        // A run that ended never reaches its moment.
        EXPECT_TRUE(WaitUntil([&] { return row.reached(*this) || Called("TaskEnd"); }, 120s));
        ASSERT_TRUE(row.reached(*this)) << testing::PrintToString(probe_.Calls());
    }

    const size_t mark = LogSize();
    const bool accepted = QuilletHelper::AcceptClose();
    EXPECT_EQ(accepted, row.accepted);
    EXPECT_EQ(log_.Contains("close refused: the phone is being written"), !accepted);
    Release();
    if (row.phoneHolds) phone_.Release();
    helper_->End();
    EXPECT_TRUE(helper_->AllThreadsStopped());
    // After an accepted close the phone is asked for nothing more.
    if (accepted) {
        EXPECT_EQ(PhoneActsSince(mark), std::vector<std::string>{});
    }
}

// The flash writes every image at once and reboots into android.
constexpr char kFlashOk[] = R"(, "flash": {"system": ["ok"]})";
constexpr int kHeld = 600000;  // a wait or pause that outlasts every test

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseExtentTest,
    ::testing::Values(
        CloseExtentRow{.name = "Download",
                       .download = true,
                       .reached = [](CloseExtentTest& t) { return t.Logged("waiting download rom"); },
                       .accepted = true},
        CloseExtentRow{.name = "RootRequest",
                       .scenario = R"(, "hold_root": true)",
                       .phoneHolds = true,
                       .reached = [](CloseExtentTest& t) { return t.PhoneHeld(); },
                       .accepted = false},
        CloseExtentRow{
            .name = "RootReconnectWait",
            .scenario = R"(, "root_restart_ms": 600000)",
            .wait = &TimingTable::taskRootReconnectWaitMs,
            .waitMs = kHeld,
            .reached = [](CloseExtentTest& t) { return t.Logged("enter root mode result : 1"); },
            .accepted = true},
        CloseExtentRow{.name = "RootSettlePause",
                       .wait = &TimingTable::taskRootSettleMs,
                       .waitMs = kHeld,
                       // The phone's second announcement: back after the restart.
                       .reached = [](CloseExtentTest& t) { return t.Called("DeviceConnected", 2); },
                       .accepted = true},
        CloseExtentRow{.name = "RootWaitForThePhone",
                       .scenario = R"(, "root_restart_ms": 600000)",
                       .wait = &TimingTable::taskRootReconnectWaitMs,
                       .waitMs = 200,
                       .answerPrompts = false,
                       .reached = [](CloseExtentTest& t) { return t.Called("Prompt(2)"); },
                       .accepted = true},
        CloseExtentRow{.name = "BackupBegin", .holdAt = "BackupBegin", .accepted = false},
        CloseExtentRow{.name = "BackupPause",
                       .wait = &TimingTable::taskBackupDelayMs,
                       .waitMs = kHeld,
                       .reached = [](CloseExtentTest& t) { return t.Called("BackupBegin"); },
                       .accepted = false},
        CloseExtentRow{.name = "BackupDataStream",
                       .scenario = R"(, "tar_silent": true)",
                       .reached = [](CloseExtentTest& t) { return t.PhoneOpened("tar_request"); },
                       .accepted = false},
        CloseExtentRow{.name = "FlashWaitForThePhone",
                       .scenario = R"(, "reboot_bootloader": ["drop", "go"])",
                       .wait = &TimingTable::flashAdbRebootWaitMs,
                       .waitMs = 5000,
                       .answerPrompts = false,
                       .reached = [](CloseExtentTest& t) { return t.Called("Prompt(2)"); },
                       .accepted = true},
        CloseExtentRow{.name = "Flash",
                       .scenario = R"(, "flash": {"tz": ["hold"]})",
                       .phoneHolds = true,
                       .reached = [](CloseExtentTest& t) { return t.PhoneHeld(); },
                       .accepted = false},
        CloseExtentRow{.name = "EmergencyPrompt",
                       .answerPrompts = false,
                       .reached = [](CloseExtentTest& t) { return t.Called("Prompt(1)"); },
                       .accepted = false},
        CloseExtentRow{.name = "AfterTheFlashReconnectWait",
                       .scenario = std::string(kFlashOk) + R"(, "reboot_ms": 600000)",
                       .wait = &TimingTable::taskFlashReconnectWaitMs,
                       .waitMs = kHeld,
                       .reached = [](CloseExtentTest& t) { return t.Called("FlashEnd(true)"); },
                       .accepted = false},
        CloseExtentRow{.name = "AfterTheFlashSettlePause",
                       .scenario = kFlashOk,
                       .wait = &TimingTable::taskFlashSettleMs,
                       .waitMs = kHeld,
                       .reached = [](CloseExtentTest& t) { return t.Logged("sleep(600000ms)"); },
                       .accepted = false},
        CloseExtentRow{.name = "AfterTheFlashWaitForThePhone",
                       .scenario = std::string(kFlashOk) + R"(, "reboot_ms": 600000)",
                       .wait = &TimingTable::taskFlashReconnectWaitMs,
                       .waitMs = 200,
                       .answerPrompts = false,
                       .reached = [](CloseExtentTest& t) { return t.Called("Prompt(2)"); },
                       .accepted = true},
        CloseExtentRow{
            .name = "Restore",
            .scenario = R"(, "hold_shell": ["am startservice -a vexa.intent.action.FLASH_RESTORE"])",
            .phoneHolds = true,
            .reached = [](CloseExtentTest& t) { return t.PhoneHeld(); },
            .accepted = false},
        CloseExtentRow{.name = "Result",
                       .reached = [](CloseExtentTest& t) { return t.Called("TaskEnd(true)"); },
                       .accepted = true}),
    [](const ::testing::TestParamInfo<CloseExtentRow>& info) { return std::string(info.param.name); });

}  // namespace
