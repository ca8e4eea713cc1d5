// Whole upgrade runs through the controller as the flash screen starts them,
// against the real adb server, the scripted phone with its USB bus, the fake
// services, nginx, the real fastboot, 7za and curl.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/Version.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/RomFixture.h"
#include "tests/support/Wait.h"
#include "tests/workflow/ControllerFixture.h"
#include "workflow/FastbootFlash.h"
#include "workflow/RunState.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::WaitUntil;
using controllertest::Props;

constexpr char kRomVersion[] = "2.3.5m";

// A folder listing with each file's digest, to compare a tree before and after.
std::string TreeDigest(const std::string& dir) {
    return RunShell("cd '" + dir + "' && find . -printf '%y %p\\n' | sort && find . -type f | sort | xargs -r sha256sum");
}

// The steps' calls, without the phone's announcements and the USB arrivals.
std::vector<std::string> StepCalls(const std::vector<std::string>& calls) {
    static const std::set<std::string> skipped = {"DeviceConnecting", "DeviceDisconnected", "ServerStarted"};
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (skipped.count(call) || call.rfind("DeviceConnected(", 0) == 0 || call.rfind("Fastboot", 0) == 0) continue;
        out.push_back(call);
    }
    return out;
}

class TaskScenarioTest : public controllertest::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ASSERT_FALSE(testsupport::PortAnswers(8123)) << "127.0.0.1:8123 is taken: the data stream needs it";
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
    void StartScenario(const std::string& scenario, bool android = true) {
        StartPhone(scenario);
        if (HasFatalFailure()) return;
        if (android) {
            int status = 0;
            const std::string out = RunShell("/usr/bin/python3 " QUILLET_SOURCE_DIR
                                             "/tests/fixtures/make_phone_tree.py '" +
                                                 phone_.phone().store() + "' 2>&1",
                                             &status);
            ASSERT_EQ(status, 0) << out;
        }
        testsupport::WriteFile(folder_->File("tools/vexabox"),
                               ReadFile(QUILLET_SOURCE_DIR "/tests/fixtures/vexabox"));
        testsupport::WriteFile(folder_->File("rom/" + std::string(kRecoveryImageName)),
                               testsupport::RandomBytes(30000, 99));
        helper_->SetFastbootDeviceListener(nullptr);
        probe_.AnswerPrompts();
        helper_->Start();
        ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    }

    // The service offers kRomVersion for the first family with nginx as its
    // last mirror, and the program's own version as the newest update.
    void OfferRom(const std::map<std::string, std::string>& images) {
        rom_.version = kRomVersion;
        rom_.filename = "pemba.zip";
        const std::string package = files_.file(rom_.version + "/" + rom_.filename);
        testsupport::MakeDirs(files_.file(rom_.version));
        testsupport::MakeZip(package, images);
        rom_.md5 = testsupport::FileMd5(package);
        rom_.mirror = mirror_->Url("");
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
        struct tm local{};
        localtime_r(&now, &local);
        snprintf(name, sizeof name, "backup/%4d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        helper_->SetDeviceListener(&probe_);
        helper_->SetFlashListener(&probe_);
        helper_->SetBackupParams("tools", name, &probe_);
        const std::string restore = params.bBackup ? name : params.restoreDir;
        helper_->SetRestoreParams(restore.c_str(), &probe_);
        if (!params.androidVersion.empty() && params.androidVersion[0] >= '4' && params.bBackup && params.bFlash) {
            params.bBackup = false;
            params.bRestore = false;
        }
        helper_->SetPrepareListener(&probe_);
        TaskOptions options;
        options.device = params.device;
        options.androidVersion = params.androidVersion;
        options.vexaVersion = params.vexaVersion;
        options.bBackup = params.bBackup;
        options.bFlash = params.bFlash;
        options.bRestore = params.bRestore;
        options.bPrepare = params.bPrepare;
        if (options.bFlash && !options.bPrepare) {
            RomStore store;
            QuilletHelper::GetLocalRomStore(store);
            if (store.IsEmpty()) options.bPrepare = true;
        }
        helper_->DoTask(options);
        return name;
    }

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
            if (c.rfind("flash:", 0) == 0 || c == "boot" || c == "reboot" || c == "reboot-bootloader") out.push_back(c);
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
            if (path.rfind("/data/local/tmp/", 0) == 0 && path != "/data/local/tmp/vexabox") out.push_back(path);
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
        for (const auto& [name, bytes] : images) testsupport::WriteFile(store.GetImagesDir() + "/" + name, bytes);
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
               "vars": {"machtype": ")" + machtype + R"("},
               "flash": {"system": ["fail", "ok"]},
               "to_bootloader_ms": 500, "away_ms": 300, "reboot_ms": 500)" + extra + "}";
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

    const std::vector<std::string> steps = {"TaskBegin",   "PrepareBegin",   "PrepareEnd(true)", "BackupBegin",
                                            "BackupEnd(true)", "FlashBegin", "Prompt(1)",        "FlashEnd(true)",
                                            "RestoreBegin", "RestoreEnd(true)", "TaskEnd(true)"};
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
        return e["event"].asString() == "open" && e["service"].asString().rfind("reboot:bootloader", 0) == 0;
    });
    const int staged = FirstAdbEntry([](const Json::Value& e) {
        return e["event"].asString() == "push" && e["path"].asString().rfind("/data/local/tmp/flash/", 0) == 0;
    });
    EXPECT_GE(stream, 0);
    EXPECT_LT(stream, reboot);
    EXPECT_LT(reboot, staged);
    EXPECT_FALSE(StagedPushes().empty());
    EXPECT_EQ(AmCalls(), 1);

    for (const char* part : {"csp", "app", "system"}) EXPECT_TRUE(DirectoryExists(backup + "/" + part)) << part;
    EXPECT_EQ(probe_.Count(std::string("DeviceConnected(pemba\r\n|2.3.7\r\n|") + kRomVersion + "\r\n)"), 1)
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
                      "vars": {"machtype": ")" + GetSettings().pembaMachtype + R"("},
                      "to_bootloader_ms": 500, "away_ms": 300, "reboot_ms": 500})");
    ASSERT_FALSE(HasFatalFailure());
    StoreRom("pemba_plus", images);
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.5k\r\n)"));
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_PEMBA_AL);

    TaskParams params = Params("4.0.4\r\n", "2.3.5k\r\n");
    params.bPrepare = params.bBackup = params.bRestore = false;
    StartAsFlashScreen(params);
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)", 1, 120s)) << testing::PrintToString(probe_.Calls());
    const std::vector<std::string> steps = {"TaskBegin",  "PrepareBegin",     "PrepareEnd(true)", "BackupBegin",
                                            "BackupEnd(true)", "FlashBegin", "FlashEnd(true)",   "RestoreBegin",
                                            "RestoreEnd(true)", "TaskEnd(true)"};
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
    std::vector<std::string> steps = {"TaskBegin",  "PrepareBegin",    "PrepareEnd(true)", "BackupBegin",
                                      "BackupEnd(true)", "FlashBegin", "FlashEnd(true)",   "RestoreBegin",
                                      "Prompt(2)",  "RestoreEnd(true)", "TaskEnd(true)"};
    EXPECT_EQ(StepCalls(probe_.Calls()), steps);
    const std::vector<std::string> calls = probe_.Calls();
    const auto prompt = std::find(calls.begin(), calls.end(), "Prompt(2)");
    EXPECT_NE(std::find(prompt, calls.end(), "DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.5k\r\n)"), calls.end());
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
    StartScenario(R"({"start": "bootloader", "vars": {"machtype": ")" + GetSettings().korvoMachtype + R"("},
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
    EXPECT_EQ(BootloaderSent(), (std::vector<std::string>{"flash:recovery", "flash:boot", "reboot-bootloader",
                                                          "flash:system", "flash:userdata", "reboot"}));
    EXPECT_TRUE(phone_.AdbReboots().empty());
    ExpectCleanEnd();
}

}  // namespace
