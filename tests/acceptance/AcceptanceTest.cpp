// End-to-end runs of the program of this build: clicked with xdotool in its
// own X server, against the services fake, nginx serving the ROM package and
// one scripted phone, and judged from screenshots, the peers' logs and the
// files it leaves.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/ProcessUtils.h"
#include "Foundation/Settings.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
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
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "workflow/FastbootFlash.h"

namespace {

using namespace std::chrono_literals;
using guidriver::Expected;
using namespace screenboxes;
using testsupport::ReadFile;
using testsupport::RunShell;

// Whether signal `number` waits to be delivered to process `pid`.
bool SignalPending(int pid, int number) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"SigPnd:\t", "ShdPnd:\t"}) {
        const size_t at = status.find(field);
        if (at == std::string::npos) continue;
        const unsigned long long mask = std::stoull(status.substr(at + strlen(field), 16), nullptr, 16);
        if (mask & (1ULL << (number - 1))) return true;
    }
    return false;
}

constexpr char kOffered[] = "2.3.6";
constexpr char kPackage[] = "pemba_plus_2.3.6.zip";
constexpr char kTopFolder[] = "VEXA_2.3.6/";

Expected Hint(const std::string& text) {
    return Expected::Text(kHint.width, kHint.height, RGB(100, 100, 100), 80, LoadString(145), ALIGN_LEFT,
                          text);
}

std::string Sha256Of(const std::string& path) {
    const std::string out = RunShell("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The services' requests as short texts, the update and ROM queries left
// out: "page view", "event Intermediate", "track final start", ...
std::vector<std::string> ReportSequence(const testsupport::FakeServices& services) {
    std::vector<std::string> out;
    for (const testsupport::LoggedRequest& r : services.Requests()) {
        if (r.target.rfind("/__utm.gif", 0) == 0) {
            const size_t at = r.target.find("utme=5(Quillet_");
            if (r.target.find("utmt=event") == std::string::npos || at == std::string::npos) {
                out.push_back("page view");
            } else {
                const size_t star = r.target.find('*', at);
                const size_t dash = r.target.find('-', star);
                out.push_back("event " + r.target.substr(star + 1, dash - star - 1));
            }
        } else if (r.target.rfind("/tracks", 0) == 0) {
            out.push_back("track " + r.record["methodkey"]["reportcat"].asString() + " " +
                          r.record["methodkey"]["actionid"].asString());
        }
    }
    return out;
}

class Acceptance : public testsupport::ProgramWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WaitPortFree(8123))
            << "127.0.0.1:8123 is taken: the data stream needs it";
        images_ = flashtest::TableImages(kTopFolder);
        Json::Value routes(Json::arrayValue);
        Json::Value update;
        update["path"] = "/updates/ny-update.php";
        Json::Value updateInfo;
        Json::Value element;
        element["version"] = "1.0.0.0";
        element["filename"] = "pkg.zip";
        element["md5"] = std::string(32, '0');
        updateInfo["IncrementalUpdateList"].append(element);
        updateInfo["MirrorList"].append("http://127.0.0.1:9");
        update["replies"].append(Json::Value(Json::objectValue))["body"] = Compact(updateInfo);
        routes.append(update);
        Json::Value beacon;
        beacon["path"] = "/__utm.gif";
        beacon["replies"].append(Json::Value(Json::objectValue))["status"] = 200;
        routes.append(beacon);
        Json::Value track;
        track["path"] = "/tracks";
        track["check"] = "track";
        track["replies"].append(Json::Value(Json::objectValue))["body"] = R"({"status":"ok"})";
        routes.append(track);
        Json::Value feedback;
        feedback["path"] = "/v2/vexa/feedback";
        feedback["method"] = "POST";
        feedback["check"] = "feedback";
        feedback["replies"].append(Json::Value(Json::objectValue))["body"] = R"({"S":"Ok","R":"200"})";
        routes.append(feedback);
        testsupport::OfferedRom rom;
        rom.version = kOffered;
        rom.filename = kPackage;
        ASSERT_TRUE(OfferPackage(rom, images_, routes));
    }

    // The common phone: a first-family PH-T00 on 2.3.7 with VEXA 2.3.5k, root
    // restarting once, the backup fixture's data tree, in the USB tree.
    static testsupport::PhoneScenario CommonPhone() {
        return testsupport::PembaPhone()
            .Root("restart_once")
            .AfterBoot("bootloader")
            .VexaAfterFlash(kOffered);
    }

    // The phone of `scenario` and the program folder with the runs' timings.
    [[nodiscard]] bool PreparePhone(const testsupport::PhoneScenario& scenario) {
        return StartPhone(scenario) && PrepareFolder({{"usbPollIntervalMs", 200},
                                                      {"pushCheckRetryMs", 100},
                                                      {"restoreServiceRetryMs", 100},
                                                      {"tarStreamIdleMs", 20000},
                                                      {"taskRestoreDelayMs", 3000}});
    }

    bool ExpectLogged(const std::string& piece, std::chrono::milliseconds limit = 60s) const {
        const bool seen = Logged(piece, limit);
        if (!seen) ADD_FAILURE() << "not logged: " << piece;
        return seen;
    }

    // The start screen, the phone joined and the offer for 2.3.6 shown.
    void ReachTheOffer() {
        // No phone yet, or the USB watcher has seen one.
        const Expected noPhone = Expected::Picture(237, true);
        const Expected seen = Expected::Picture(301, true);
        EXPECT_TRUE(screen().WaitFor([&](const WinImage& shot) {
            return guidriver::Matches(shot, kStatus.x, kStatus.y, noPhone, kStatusTop) ||
                   guidriver::Matches(shot, kStatus.x, kStatus.y, seen, kStatusTop);
        })) << "neither 237 nor 301";
        ShowsButton(kButton, 231);
        // The phone joins once the program's adb server accepts.
        ASSERT_TRUE(phone_.Join(60s));
        Shows(kStatus, Expected::Picture(238, true), kStatusTop, 60s);
        ShowsButton(kButton, 233);
        Shows(kHint, Hint(screens::FormatText(133, kOffered)));
        Shows(kBanner, Expected::Picture(205, false));
    }

    // A close click once `marker` is logged and the step's `held`-th answer
    // is held, with the close button disabled as it must be from the backup
    // to the task's end; then the answer goes out. Whether the click was
    // refused shows by the run going on (the next marker) with the program up.
    void ClickCloseAt(const std::string& marker, int held) {
        if (!ExpectLogged(marker, 120s)) return;
        EXPECT_TRUE(phone_.WaitForHeld(held)) << "nothing held at " << marker;
        EXPECT_TRUE(screen().WaitFor(guidriver::CloseDisabled)) << "close enabled at " << marker;
        window_.Click(kClose);
        phone_.Release();
    }
    bool StillUp(const std::string& nextMarker) {
        if (!ExpectLogged(nextMarker, 120s)) return false;
        EXPECT_TRUE(program_.IsRunning()) << "the program ended before " << nextMarker;
        EXPECT_EQ(Log().find("Exit Quillet"), std::string::npos);
        return true;
    }

    // The result screen of a successful run; `restored` shows the restore note.
    void ExpectSuccessScreen(bool restored) {
        Shows(kResultPicture, Expected::Picture(297, true), {}, 240s);
        Shows(kSuccessText, Expected::Picture(296, true));
        Shows(kRestoreNote, restored ? Expected::Picture(334, true)
                                     : Expected::Body(kRestoreNote.width, kRestoreNote.height));
        ShowsButton(kButton, 294);
        EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    }

    // The fastboot side's flashes in order: partition -> image SHA-256.
    std::vector<std::pair<std::string, std::string>> Flashed() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json::Value& e : phone_.Flashes())
            out.emplace_back(e["command"].asString().substr(6), e["sha256"].asString());
        return out;
    }
    // The table's flashes of the package's images.
    std::vector<std::pair<std::string, std::string>> TableFlashes() {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < kPartitionTable.size(); ++i) {
            const std::string image = files_.file("expected/" + kImageTable[i]);
            if (ReadFile(image).empty())
                testsupport::WriteFile(image, images_.at(kTopFolder + kImageTable[i]));
            out.emplace_back(kPartitionTable[i], Sha256Of(image));
        }
        return out;
    }

    // Clicks close on a finished run and waits for a clean end.
    void CloseAndExpectCleanExit() {
        window_.Click(kClose);
        EXPECT_EQ(program_.Wait(30000), 0);
        EXPECT_TRUE(RunShell("ls '" + folder_->Path() + "' | grep '^Crash\\.'").empty())
            << "a crash dump";
        std::vector<std::string> left;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            left = folder_->LeftRunning({phone_.adbPort(), phone_.fastbootPort()});
            return left.empty();
        })) << testing::PrintToString(left);
    }

    // The commands of the flash: flashes, reboots into the bootloader and the
    // final reboot.
    std::vector<std::string> FlashCommands() {
        std::vector<std::string> out;
        for (const std::string& c : phone_.BootloaderCommands())
            if (c.rfind("flash:", 0) == 0 || c == "boot" || c == "reboot" || c == "reboot-bootloader")
                out.push_back(c);
        return out;
    }

    // Names, sizes and digests of every file below `dir`.
    static std::string TreeDigest(const std::string& dir) {
        return RunShell("cd '" + dir +
                        "' && find . -type f -printf '%p %s\\n' | sort && find . -type f | sort | xargs "
                        "-r sha256sum");
    }

    std::vector<std::string> BackupFolders() {
        const std::string out = RunShell("ls '" + folder_->File("backup") + "' 2>/dev/null");
        std::vector<std::string> names;
        size_t start = 0;
        while (start < out.size()) {
            const size_t end = out.find('\n', start);
            names.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }

    // The phone log's entries of one event.
    std::vector<Json::Value> PhoneEvents(const std::string& name) {
        std::vector<Json::Value> out;
        for (const Json::Value& e : phone_.phone().peer().LogEntries())
            if (e["event"].asString() == name) out.push_back(e);
        return out;
    }
    int OpensOf(const std::string& service) {
        int n = 0;
        for (const Json::Value& e : PhoneEvents("open"))
            n += e["service"].asString().rfind(service, 0) == 0;
        return n;
    }
    // Pushes into the restore's staging folders.
    int RestorePushes() {
        int n = 0;
        for (const Json::Value& e : PhoneEvents("push"))
            n += e["path"].asString().rfind("/data/local/tmp/", 0) == 0 &&
                 e["path"].asString() != "/data/local/tmp/vexabox";
        return n;
    }

    // Checks the files the phone had staged at the restore intent against
    // the backup folder they came from.
    void ExpectStagedFrom(const std::string& backup) {
        const std::vector<Json::Value> snapshots = PhoneEvents("am_snapshot");
        ASSERT_EQ(snapshots.size(), 1u);
        ASSERT_GT(snapshots[0]["files"].size(), 0u);
        for (const Json::Value& f : snapshots[0]["files"]) {
            const std::string name = f["name"].asString();
            const std::string file = name.substr(name.find('/') + 1);
            std::string local;
            if (name.rfind("flash/", 0) == 0) {
                local = backup +
                        (file.find(".store") != std::string::npos ? "/csp/" : "/csp/display_photo/") +
                        file;
            } else if (name.rfind("app/", 0) == 0) {
                local = backup + "/app/" + file;
            } else {
                local = backup + "/system/" + file;
            }
            EXPECT_EQ(f["sha256"].asString(), Sha256Of(local)) << name;
        }
    }

    // Types `folder` into the real folder picker once it is up, and accepts it.
    static void PickFolder(const std::string& folder) {
        const std::string picker = guidriver::WaitFolderPicker();
        if (!picker.empty()) guidriver::PickFolder(picker, folder);
    }

    std::map<std::string, std::string> images_;
};

TEST_F(Acceptance, Normal) {
    ASSERT_TRUE(PreparePhone(CommonPhone().HoldRunSteps()));
    ASSERT_TRUE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ReachTheOffer());

    window_.Click(kButtonClick);
    ClickCloseAt("Backup init", 1);
    ASSERT_TRUE(StillUp("Start flash rom"));
    ClickCloseAt("Start flash rom", 2);
    ASSERT_TRUE(StillUp("Finish Flash : Success"));
    ClickCloseAt("Finish Flash : Success", 3);
    ASSERT_TRUE(StillUp("Finish Restore : Success"));
    ExpectSuccessScreen(true);
    EXPECT_EQ(Log().find("Exit Quillet"), std::string::npos);

    // The phone: into the bootloader over adb, the new recovery flashed and
    // booted, the table of the package's images, then back in android on 2.3.6.
    EXPECT_EQ(phone_.AdbReboots(), std::vector<std::string>{"bootloader"});
    std::vector<std::string> commands;
    for (const std::string& c : phone_.BootloaderCommands())
        if (c.rfind("flash:", 0) == 0 || c == "boot" || c == "reboot" || c == "reboot-bootloader")
            commands.push_back(c);
    std::vector<std::string> expected = {"flash:recovery", "boot"};
    for (const std::string& partition : kPartitionTable) expected.push_back("flash:" + partition);
    expected.push_back("reboot");
    EXPECT_EQ(commands, expected);
    std::vector<std::pair<std::string, std::string>> flashed = Flashed();
    ASSERT_EQ(flashed.size(), kPartitionTable.size() + 1);
    EXPECT_EQ(flashed[0],
              std::make_pair(std::string("recovery"), Sha256Of(folder_->File("rom/recovery120.img"))));
    flashed.erase(flashed.begin());
    EXPECT_EQ(flashed, TableFlashes());
    EXPECT_TRUE(phone_.WaitForState("android"));
    EXPECT_EQ(
        testsupport::RunAdb("-s " + phone_.serial() + " shell getprop ro.build.version.incremental"),
        "2.3.6\r\n");

    // The ROM store holds the package's folder; the downloads are gone.
    for (const auto& [name, bytes] : images_) {
        EXPECT_EQ(ReadFile(folder_->File("rom/pemba_plus/images/" + name.substr(strlen(kTopFolder)))),
                  bytes)
            << name;
    }
    EXPECT_NE(
        ReadFile(folder_->File(std::string("rom/pemba_plus/") + kRomInfoFileName)).find("\"2.3.6\""),
        std::string::npos);
    EXPECT_NE(access(folder_->File("temp").c_str(), F_OK), 0);
    EXPECT_EQ(testsupport::CountMirrorRequests(*mirror_, "HEAD"), 1);
    EXPECT_EQ(testsupport::CountMirrorRequests(*mirror_, "GET", true), 2);

    // The data: one dated backup folder, and what the phone was given back
    // before the restore intent is that folder's content.
    const std::vector<std::string> backups = BackupFolders();
    ASSERT_EQ(backups.size(), 1u) << testing::PrintToString(backups);
    const std::string backup = folder_->File("backup/" + backups[0]);
    for (const char* sub : {"csp", "app", "system"}) {
        struct stat st {};
        EXPECT_EQ(stat((backup + "/" + sub).c_str(), &st), 0) << sub;
    }
    // The three stores decode as the phone's contacts, messages and calls.
    auto decode = [&](const std::string& store) {
        int status = 0;
        const std::string out = RunShell("protoc --decode=syncroot.SyncRoot -I '" QUILLET_SOURCE_DIR
                                         "/backup/proto' syncroot.proto < '" +
                                             backup + "/csp/" + store + "' 2>&1",
                                         &status);
        EXPECT_EQ(status, 0) << store << ": " << out;
        return out;
    };
    EXPECT_NE(decode("addressbook.store").find("Alice Wang"), std::string::npos);
    EXPECT_NE(decode("calllog.store").find("10086"), std::string::npos);
    EXPECT_FALSE(decode("sms.store").empty());
    ExpectStagedFrom(backup);
    EXPECT_EQ(Log().find("Wait Connect Event failed!"), std::string::npos);

    const std::vector<std::string> reports = ReportSequence(services_);
    const std::vector<std::string> run = {"page view", "track final start", "track intermediate start",
                                          "event Intermediate", "track intermediate success"};
    EXPECT_TRUE(std::search(reports.begin(), reports.end(), run.begin(), run.end()) != reports.end())
        << testing::PrintToString(reports);

    const size_t before = ReportSequence(services_).size();
    CloseAndExpectCleanExit();
    EXPECT_TRUE(ExpectLogged("Exit Quillet", 1s));
    const std::vector<std::string> all = ReportSequence(services_);
    const std::vector<std::string> closing(all.begin() + static_cast<long>(std::min(before, all.size())),
                                           all.end());
    EXPECT_EQ(closing, (std::vector<std::string>{"event Final", "track final success"}));
}

// Shift held over the offer: a flash without backup and restore.
TEST_F(Acceptance, Quick) {
    ASSERT_TRUE(PreparePhone(CommonPhone()));
    ASSERT_TRUE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ReachTheOffer());
    window_.KeyDown(guidriver::Modifier::Shift);
    Shows(kStatus, Expected::Picture(309, true), kStatusTop);
    ShowsButton(kButton, 305);
    Shows(kHint, Hint(LoadString(132)));
    window_.Click(kButtonClick);
    window_.KeyUp(guidriver::Modifier::Shift);
    ExpectSuccessScreen(false);

    EXPECT_TRUE(PhoneEvents("root").empty());
    EXPECT_EQ(OpensOf("tcp:8123"), 0);
    EXPECT_TRUE(BackupFolders().empty()) << testing::PrintToString(BackupFolders());
    std::vector<std::pair<std::string, std::string>> flashed = Flashed();
    ASSERT_EQ(flashed.size(), kPartitionTable.size() + 1);
    EXPECT_EQ(flashed[0].first, "recovery");
    flashed.erase(flashed.begin());
    EXPECT_EQ(flashed, TableFlashes());
    EXPECT_EQ(RestorePushes(), 0);
    EXPECT_TRUE(PhoneEvents("am_snapshot").empty());
    // The run ends with the phone's reboot: closed once it is back.
    EXPECT_TRUE(phone_.WaitForState("android"));
    CloseAndExpectCleanExit();
}

// Ctrl held over the offer of an Android 4 phone: a restore only, from the
// folder chosen in the picker.
TEST_F(Acceptance, Restore) {
    ASSERT_TRUE(PreparePhone(CommonPhone().Android("4.0.4")));
    const std::string name = "2026-12-01_09-30-00";
    const std::string backup = folder_->File("backup/" + name);
    testsupport::WriteBackupFolder(backup);
    ASSERT_TRUE(StartProgram());
    ShowsButton(kButton, 231);
    ASSERT_TRUE(phone_.Join(60s));
    ShowsButton(kButton, 233, 60s);

    window_.KeyDown(guidriver::Modifier::Ctrl);
    Shows(kStatus, Expected::Picture(308, true), kStatusTop);
    ShowsButton(kButton, 307);
    Shows(kHint, Hint(LoadString(131)));
    window_.Click(kButtonClick);
    window_.KeyUp(guidriver::Modifier::Ctrl);
    PickFolder(backup + "/");
    ExpectSuccessScreen(true);

    EXPECT_TRUE(mirror_->Requests().empty());
    EXPECT_TRUE(phone_.BootloaderCommands().empty())
        << testing::PrintToString(phone_.BootloaderCommands());
    EXPECT_TRUE(phone_.AdbReboots().empty());
    EXPECT_EQ(RestorePushes(), 8);
    ExpectStagedFrom(backup);
    EXPECT_EQ(BackupFolders(), std::vector<std::string>{name});
    CloseAndExpectCleanExit();
}

// A phone already in its bootloader: the flash alone, from the offer with
// the fastboot text.
TEST_F(Acceptance, FlashOnly) {
    ASSERT_TRUE(PreparePhone(CommonPhone().Start("bootloader").Machtype(GetSettings().pembaMachtype)));
    ASSERT_TRUE(StartProgram());
    ShowsButton(kButton, 233, 60s);
    Shows(kHint, Hint("Fastboot模式数据将不会被备份和还原，您有可能丢失您的数据"));
    window_.Click(kButtonClick);
    ExpectSuccessScreen(false);

    EXPECT_TRUE(phone_.AdbReboots().empty());
    std::vector<std::string> commands = FlashCommands();
    const auto first = std::find(commands.begin(), commands.end(), "flash:" + kPartitionTable[0]);
    std::vector<std::string> table(first, commands.end());
    std::vector<std::string> expected;
    for (const std::string& partition : kPartitionTable) {
        expected.push_back("flash:" + partition);
        if (partition == "boot1") expected.push_back("reboot-bootloader");
    }
    expected.push_back("reboot");
    EXPECT_EQ(table, expected) << testing::PrintToString(commands);
    EXPECT_TRUE(phone_.WaitForState("android"));
    EXPECT_EQ(RestorePushes(), 0);
    CloseAndExpectCleanExit();
}

// The cable pulled while system is written: the prompt waits with continue
// disabled and close refused, and the run goes on once the phone is back.
TEST_F(Acceptance, UnpluggedMidFlash) {
    ASSERT_TRUE(PreparePhone(CommonPhone().Flash("system", {"drop", "ok"}).DropMs(10000)));
    ASSERT_TRUE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ReachTheOffer());
    window_.Click(kButtonClick);

    ASSERT_TRUE(Shows(kPrompt, Expected::Picture(310, true), {}, 240s));
    const std::vector<std::string> backups = BackupFolders();
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = folder_->File("backup/" + backups[0]);
    const std::string before = TreeDigest(backup);
    EXPECT_TRUE(phone_.WaitForState("away"));
    ShowsButton(kButton, 288);
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseDisabled));
    window_.Click(kClose);

    ASSERT_TRUE(phone_.WaitForState("bootloader", 60s));
    ShowsButton(kButton, 290, 10s);
    EXPECT_TRUE(program_.IsRunning());
    window_.Click(kButtonClick);
    ExpectSuccessScreen(true);

    int systems = 0;
    for (const Json::Value& e : phone_.Flashes()) {
        if (e["command"].asString() != "flash:system") continue;
        ++systems;
        if (e["outcome"].asString() == "ok") {
            EXPECT_EQ(e["sha256"].asString(), TableFlashes()[12].second);
        }
    }
    EXPECT_EQ(systems, 2);
    EXPECT_EQ(kPartitionTable[12], "system");
    EXPECT_EQ(TreeDigest(backup), before);
    EXPECT_EQ(Log().find("Wait Connect Event failed!"), std::string::npos);
    CloseAndExpectCleanExit();
}

// The cable pulled for good during the flash: the prompt stays, close and
// SIGTERM are refused; after a SIGKILL only the adb server is left, the
// backup is intact and the program starts again on its main screen.
TEST_F(Acceptance, UnpluggedForGood) {
    ASSERT_TRUE(PreparePhone(CommonPhone().Flash("system", {"drop"}).DropMs(100000000)));
    ASSERT_TRUE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ReachTheOffer());
    window_.Click(kButtonClick);

    ASSERT_TRUE(Shows(kPrompt, Expected::Picture(310, true), {}, 240s));
    const std::vector<std::string> backups = BackupFolders();
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = folder_->File("backup/" + backups[0]);
    const std::string before = TreeDigest(backup);
    ShowsButton(kButton, 288);
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseDisabled));
    window_.Click(kClose);
    Signal(SIGTERM);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !SignalPending(program_.Pid(), SIGTERM); }));
    // The window still serves: the prompt, its disabled continue and the close.
    Shows(kPrompt, Expected::Picture(310, true));
    ShowsButton(kButton, 288);
    EXPECT_TRUE(program_.IsRunning());
    EXPECT_EQ(Log().find("Exit Quillet"), std::string::npos);

    program_.Terminate();
    EXPECT_EQ(program_.Wait(10000), platform::kKilledBySignal);
    const std::string server = folder_->Tools() + "/orvane_daemon";
    // Only the adb server outlives the program; a fastboot poll the kill
    // caught ends by itself.
    std::vector<std::string> left;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        left = folder_->LeftRunning({phone_.adbPort(), phone_.fastbootPort()});
        return std::all_of(left.begin(), left.end(), [&](const std::string& line) {
            return line.find(" " + server + ":") != std::string::npos ||
                   line.rfind("an adb server answers", 0) == 0;
        });
    })) << testing::PrintToString(left);
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(KillProcessByPath(server));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return folder_->LeftRunning({phone_.adbPort(), phone_.fastbootPort()}).empty();
    })) << testing::PrintToString(folder_->LeftRunning({phone_.adbPort(), phone_.fastbootPort()}));
    EXPECT_EQ(TreeDigest(backup), before);

    ASSERT_TRUE(StartProgram());
    Shows(kStatus, Expected::Picture(237, true), kStatusTop, 60s);
    ShowsButton(kButton, 231);
    CloseAndExpectCleanExit();
}

}  // namespace
