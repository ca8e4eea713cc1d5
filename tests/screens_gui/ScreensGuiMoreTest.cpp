// More of the screens in the program's real window: the update screen
// against the services fake and a package on nginx, and the flash screen's
// prompts with the scripted phone. Each test starts the quillet of this
// build in a program folder of its own and checks the window by regions
// composed with the toolkit.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"
#include "tests/services/UpdateFixture.h"
#include "resources/StringTable.h"
#include "tests/screens_gui/ScreensFixture.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"
#include "tests/ui/GuiDriver.h"
#include "tests/ui/ScreenBoxes.h"
#include "tests/workflow/FlashProbe.h"
#include "workflow/FastbootFlash.h"

namespace {

using namespace std::chrono_literals;
using guidriver::Expected;
using namespace screenboxes;
using screensgui::Hint;
using screensgui::kBackupTimings;
using screensgui::kRomVersion;
using screensgui::Phone;
using screensgui::UpgradablePhone;

// The version the test build reports and a newer one on the service.
constexpr char kNewerVersion[] = "9.0.0.0";

// The update screen's progress line and bar at `percent`.
struct ProgressLook {
    Expected text;
    Expected bar;
};

ProgressLook ProgressAt(int percent) {
    // 161 is a printf format with one %d and a %%.
    std::string line = LoadString(161);
    line.replace(line.find("%d"), 2, std::to_string(percent));
    line.replace(line.find("%%"), 2, "%");
    Expected bar = Expected::Picture(332, true, kProgressBar.width, kProgressBar.height);
    const int fill = percent * kProgressBar.width / 100;
    if (fill > 0) bar.AddPicture(333, true, 0, 0, fill, kProgressBar.height);
    return {Expected::Text(kProgressText.width, kProgressText.height, RGB(0, 0, 0), 150, LoadString(145),
                           ALIGN_CENTER, line),
            std::move(bar)};
}

class ScreensGuiUpdate : public screensgui::ScreensFixture {
protected:
    void SetUp() override {
        savedKey_ = GetSettings().updatePublicKey;
        UpdateSettings([](Settings& s) { s.updatePublicKey = updatetest::PublicKey("good"); });
        testsupport::MakeDirs(files_.file("mirror"));
        ASSERT_TRUE(StartMirror(files_.file("mirror")));
    }
    void TearDown() override {
        StopProgram();
        UpdateSettings([&](Settings& s) { s.updatePublicKey = savedKey_; });
    }

    // A package of the signed update stand-in with `payloadBytes` beside it.
    updatetest::Package MakePackage(size_t payloadBytes = 4096) {
        return updatetest::MakePackage(files_.file("mirror"), kNewerVersion, Record(), payloadBytes);
    }
    // The service offers `package` from the mirror (below `mirrorPath`) to
    // the first `answers` queries and fails the later ones; all of them when
    // `answers` is 0.
    void Offer(const updatetest::Package& package, const std::string& mirrorPath, int answers = 0) {
        Json::Value route;
        route["path"] = "/updates/ny-update.php";
        Json::Value offer;
        offer["body"] = updatetest::UpdateInfoJson(kNewerVersion, "pkg.zip", package.md5,
                                                   package.signature, mirror_->Url(mirrorPath));
        for (int i = 0; i < (answers > 0 ? answers : 1); ++i) route["replies"].append(offer);
        if (answers > 0) route["replies"].append(Json::Value(Json::objectValue))["status"] = 404;
        Json::Value routes(Json::arrayValue);
        routes.append(route);
        services_.SetScenario(Json::writeString(Json::StreamWriterBuilder(), routes));
    }

    // Starts the program, which opens on the update screen.
    [[nodiscard]] bool LaunchOnUpdate() {
        if (!Launch()) return false;
        if (Logged("The First turn to UPDATE_SCREEN")) return true;
        ADD_FAILURE() << "the program did not open on the update screen";
        return false;
    }

    std::string Record() const { return files_.file("standin"); }

    void ExpectOffer() {
        Shows(kUpdatePicture, Expected::Picture(322, true));
        Shows(kUpdateLabel, Expected::Picture(331, true));
        ShowsButton(kUpdateYes, 324);
        ShowsButton(kUpdateNo, 327);
    }
    void ExpectDownloading() {
        Shows(kUpdatePicture, Expected::Picture(321, true));
        Shows(kDownloadingLabel, Expected::Picture(330, true));
        ShowsButton(kButton, 329);
        Shows(kUpdateLabel, Expected::Body(kUpdateLabel.width, kUpdateLabel.height),
              {0, 0, kUpdateLabel.width, kProgressText.y - kUpdateLabel.y});
    }

    // Waits for a percentage above `above` and below 100, the progress line
    // and the bar showing it together; -1 when none shows within `limit`.
    int WaitProgressAbove(int above, std::chrono::milliseconds limit = 60s) {
        while (static_cast<int>(looks_.size()) < 100)
            looks_.push_back(ProgressAt(static_cast<int>(looks_.size())));
        int seen = -1;
        screen().WaitFor(
            [&](const WinImage& shot) {
                for (int percent = above + 1; percent < 100; ++percent) {
                    const ProgressLook& look = looks_[percent];
                    if (guidriver::Matches(shot, kProgressText.x, kProgressText.y, look.text) &&
                        guidriver::Matches(shot, kProgressBar.x, kProgressBar.y, look.bar)) {
                        seen = percent;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return seen;
    }

    std::vector<ProgressLook> looks_;
    std::string savedKey_;
};

// A package in 16 ranges of 10 MiB from /steady/ (2 MiB/s a range, eight
// at once): the download takes about ten seconds, time enough for a loaded
// machine's screenshots to see it rise and for a click to stop it.
constexpr size_t kSlowPayload = 160u << 20;

// Yes: the download view with its stop button, the percentage rising with
// the bar, then the signed update program runs and the program ends with 0.
TEST_F(ScreensGuiUpdate, YesDownloadsAndStartsTheSignedUpdateProgram) {
    Offer(MakePackage(kSlowPayload), "/steady");
    ASSERT_TRUE(LaunchOnUpdate());
    ExpectOffer();
    window_.Click(kUpdateYesClick);
    ASSERT_TRUE(Logged("Click OK Update Button"));
    ExpectDownloading();
    const int first = WaitProgressAbove(0);
    ASSERT_GT(first, 0) << "no progress shown";
    EXPECT_GT(WaitProgressAbove(first), first) << "the progress stayed at " << first;

    ASSERT_TRUE(testsupport::WaitUntil([&] { return updatetest::ReadStandIn(Record()).ran; }, 120s))
        << "the update program did not run";
    EXPECT_EQ(WaitExit(30000), 0);
    EXPECT_NE(Log().find("Update Sueccess and Restart."), std::string::npos);
}

// No, and stop during the download: back to the main screen; a stopped
// download is kept and the background update continues it.
TEST_F(ScreensGuiUpdate, NoAndStopGoBackToTheMainScreen) {
    Offer(MakePackage(kSlowPayload), "/steady");

    ASSERT_TRUE(LaunchOnUpdate());
    ExpectOffer();
    window_.Click(kUpdateNoClick);
    ASSERT_TRUE(Logged("Click Cancel Update Button"));
    ShowsMain();
    ASSERT_TRUE(Logged("new download update"));
    EXPECT_EQ(Log().find("Click OK Update Button"), std::string::npos);
    StopProgram();

    ASSERT_TRUE(LaunchOnUpdate());
    ExpectOffer();
    window_.Click(kUpdateYesClick);
    ExpectDownloading();
    ASSERT_GT(WaitProgressAbove(0), 0) << "no progress shown";
    window_.Click(kButtonClick);
    ASSERT_TRUE(Logged("Click Cancel Update Button"));
    ShowsMain();
    EXPECT_TRUE(Logged("continue download update"));
    EXPECT_FALSE(updatetest::ReadStandIn(Record()).ran);
    EXPECT_EQ(WaitExit(0), -1) << "the program ended";
}

// A package changed after signing (its MD5 updated to match): the signature
// check refuses it, the update folder goes and the main screen follows.
TEST_F(ScreensGuiUpdate, TamperedPackageFailsBackToTheMainScreen) {
    updatetest::Package package = MakePackage();
    testsupport::WriteFile(package.path, testsupport::ReadFile(package.path) + "tampered");
    package.md5 = updatetest::Md5Of(package.path);
    // The start-up check and the screen's own query see the offer; the
    // background update of the main screen finds no service.
    Offer(package, "", 2);
    ASSERT_TRUE(LaunchOnUpdate());
    ExpectOffer();
    window_.Click(kUpdateYesClick);
    ASSERT_TRUE(Logged("Update Fail! Turn to main_screen!"));
    EXPECT_NE(Log().find("Signature check failed"), std::string::npos);
    ShowsMain();
    ASSERT_TRUE(Logged("down load new version info of update failed!"));
    EXPECT_FALSE(DirectoryExists(folder_->File("update")));
    EXPECT_FALSE(updatetest::ReadStandIn(Record()).ran);
    EXPECT_EQ(WaitExit(0), -1) << "the program ended";
}

// ---- the flash screen's prompts ----

class ScreensGuiPrompt : public screensgui::ScreensFixture {
protected:
    bool ShowsPrompt(int pngId, std::chrono::milliseconds limit) {
        return Shows(kPrompt, Expected::Picture(pngId, true), {}, limit);
    }
    // The run's views behind the prompt are hidden.
    void ExpectRunViewsHidden() {
        Shows(kBannerLeftOfPrompt,
              Expected::Body(kBannerLeftOfPrompt.width, kBannerLeftOfPrompt.height));
        Shows(kStepLabels, Expected::Body(kStepLabels.width, kStepLabels.height));
        // The bar's part left of the prompt.
        Shows(kRunBar, Expected::Body(kRunBar.width, kRunBar.height),
              {0, 0, kPrompt.x - kRunBar.x, kRunBar.height});
    }
    // The wait-for-the-phone prompt over the run's views with continue
    // disabled and close allowed; false when no prompt showed.
    [[nodiscard]] bool AwaitsThePhoneWithCloseAllowed(std::chrono::milliseconds limit) {
        if (!ShowsPrompt(318, limit)) return false;
        ExpectRunViewsHidden();
        ShowsButton(kButton, 288);
        EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled)) << "close disabled while the run waits";
        return true;
    }
    // The phone back in android: continue, once enabled, is clicked.
    void ContinueOnceThePhoneIsBack() {
        phone_.Goto("android");
        ShowsButton(kButton, 290);
        window_.Click(kButtonClick);
    }
    // The close button stays disabled and a click on it leaves the program running.
    void ExpectCloseRefused() {
        EXPECT_TRUE(screen().WaitFor(guidriver::CloseDisabled)) << "close enabled";
        window_.Click(kClose);
        ASSERT_TRUE(screen().WaitFor(guidriver::CloseDisabled));
        EXPECT_EQ(WaitExit(0), -1) << "closed during the run";
    }
    // The success result; `reconnectAwaited`: the run waited for the phone's
    // return after the flash until its bound.
    void ExpectSuccess(bool restored, bool reconnectAwaited = false) {
        Shows(kResultPicture, Expected::Picture(297, true), {}, 180s);
        ShowsButton(kButton, 294);
        if (restored) Shows(kRestoreNote, Expected::Picture(334, true));
        EXPECT_EQ(Log().find("Wait Connect Event failed!") != std::string::npos, reconnectAwaited);
    }
};

// A quick run (Shift held on the start button) whose system image fails
// once: the emergency prompt hides the run; its continue button is disabled
// while the bootloader is away and enabled once it answers again; close
// stays refused; continue retries the image and the run succeeds.
TEST_F(ScreensGuiPrompt, FailedFlashWaitsForTheBootloaderThenContinues) {
    ASSERT_TRUE(OfferPackage());
    // The retried image is held until the test has seen the run's views again.
    ASSERT_TRUE(Launch(UpgradablePhone().Flash("system", {"fail", "hold"})));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    ASSERT_TRUE(ShowsPrompt(310, 240s)) << "no prompt";
    ExpectRunViewsHidden();

    phone_.Goto("away");
    ShowsButton(kButton, 288);
    ExpectCloseRefused();
    phone_.Goto("bootloader");
    ShowsButton(kButton, 290);
    window_.Click(kButtonClick);
    ASSERT_TRUE(phone_.WaitForHeld(1)) << "no retry of the image";
    Shows(kStepLabels, Expected::Picture(234, true, 50, 15), {0, 0, 50, 15});
    phone_.Release();
    ExpectSuccess(false);
    int systemFlashes = 0;
    for (const Json::Value& flash : phone_.Flashes())
        if (flash["command"].asString() == "flash:system") ++systemFlashes;
    EXPECT_EQ(systemFlashes, 2);
}

// A quick run whose phone is unplugged for good right after an early image:
// the next image's fastboot run waits for a bootloader until its bound, and
// then the emergency prompt comes; continue waits for the phone, and once it
// is back in its bootloader the run retries that image and succeeds.
TEST_F(ScreensGuiPrompt, PhoneUnpluggedBetweenEarlyImagesPromptsWithinTheBound) {
    ASSERT_TRUE(OfferPackage());
    const std::string leaves = kPartitionTable[1];
    ASSERT_TRUE(Launch(UpgradablePhone().Flash(leaves, {"leave", "ok"}).DropMs(100000000),
                       {{"fastbootRunLimitMs", 10000}}));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    ASSERT_TRUE(ShowsPrompt(310, 240s)) << "no prompt";
    EXPECT_TRUE(Logged("did not end within 10000 ms, terminated"));
    EXPECT_TRUE(phone_.WaitForState("away"));
    ShowsButton(kButton, 288);
    ExpectCloseRefused();
    phone_.Goto("bootloader");
    ShowsButton(kButton, 290);
    window_.Click(kButtonClick);
    ExpectSuccess(false);
    std::vector<std::string> flashed;
    for (const Json::Value& flash : phone_.Flashes()) flashed.push_back(flash["command"].asString());
    std::vector<std::string> table;
    for (const std::string& partition : kPartitionTable) table.push_back("flash:" + partition);
    const auto first = std::find(flashed.begin(), flashed.end(), table.front());
    EXPECT_EQ(std::vector<std::string>(first, flashed.end()), table) << testing::PrintToString(flashed);
}

// A normal run whose phone goes away right after it came back from the
// flash: the wait-for-phone prompt while the flash step still runs, close
// allowed (nothing is written while the run waits), continue once the phone
// is back, then the restore and success.
TEST_F(ScreensGuiPrompt, PhoneAwayAfterTheFlashIsAwaitedBeforeTheRestore) {
    ASSERT_TRUE(OfferPackage());
    // The settle after the phone's return leaves time to unplug it.
    std::map<std::string, int> timings = kBackupTimings;
    timings["taskFlashSettleMs"] = 3000;
    ASSERT_TRUE(Launch(UpgradablePhone(), timings));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    // Unplugged once the run has seen it back on USB and adb and settles: an
    // unplug before the run has taken both connect events would take them back.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::string log = Log();
            const std::size_t flashed = log.find("Finish Flash : Success");
            return flashed != std::string::npos &&
                   log.find("sleep(3000ms)", flashed) != std::string::npos;
        },
        300s))
        << "the run did not see the phone back from the flash";
    phone_.Unplug();
    ASSERT_TRUE(AwaitsThePhoneWithCloseAllowed(60s)) << "no prompt";
    ContinueOnceThePhoneIsBack();
    ExpectSuccess(true);
    EXPECT_NE(Log().find("Begin Restore"), std::string::npos);
}

// A normal run whose bootloader never confirms the final reboot: the images
// are written, the phone stays in its bootloader, and the run waits for it
// with close allowed and continue disabled; once the phone is back in
// android, continue restores and the run succeeds.
TEST_F(ScreensGuiPrompt, FinalRebootUnconfirmedAwaitsThePhoneWithCloseAllowed) {
    ASSERT_TRUE(OfferPackage());
    std::map<std::string, int> timings = kBackupTimings;
    timings["fastbootRunLimitMs"] = 5000;
    timings["taskFlashReconnectWaitMs"] = 1000;
    // The recovery image is held: the phone is in its bootloader then, and
    // its adb link, which the server would keep for a minute, is ended as
    // a phone on USB loses it.
    ASSERT_TRUE(Launch(UpgradablePhone().Silent({"reboot"}).Flash("recovery", {"hold", "ok"}), timings));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    ASSERT_TRUE(phone_.WaitForHeld(1, 300s)) << "the flash did not begin";
    ForgetPhone();
    phone_.Release();
    ASSERT_TRUE(AwaitsThePhoneWithCloseAllowed(120s)) << "no prompt";
    EXPECT_TRUE(Logged("reboot not confirmed, the images are written"));
    EXPECT_EQ(phone_.State(), "bootloader");
    ContinueOnceThePhoneIsBack();
    ExpectSuccess(true, true);
    EXPECT_NE(Log().find("Finish Restore : Success"), std::string::npos);
}

// A quick run whose phone drops off adb as the run reboots it into its
// bootloader: the wait-for-phone prompt comes before anything is written,
// with close allowed; continue once the phone is back reboots it again, and
// close is refused again while the images are written.
TEST_F(ScreensGuiPrompt, PhoneAwayAtTheBootloaderRebootPromptsWithCloseAllowed) {
    ASSERT_TRUE(OfferPackage());
    // The product's own wait after a failed reboot, in which the server
    // lists the dropped phone offline.
    ASSERT_TRUE(Launch(
        UpgradablePhone().RebootBootloader({"drop", "go"}).Flash(kPartitionTable[0], {"hold", "ok"}),
        {{"flashAdbRebootWaitMs", 2000}}));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    ASSERT_TRUE(ShowsPrompt(318, 240s)) << "no prompt";
    EXPECT_TRUE(Logged("reboot to bootloader failed1!"));
    ExpectRunViewsHidden();
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled))
        << "close disabled before anything is written";
    EXPECT_TRUE(phone_.BootloaderCommands().empty());
    // Unplugged: the server forgets the offline phone.
    ForgetPhone();
    ShowsButton(kButton, 288);
    ContinueOnceThePhoneIsBack();
    ASSERT_TRUE(phone_.WaitForHeld(1)) << "the flash did not begin";
    ExpectCloseRefused();
    phone_.Release();
    ExpectSuccess(false);
    // The refused reboot is no reboot of the phone's.
    EXPECT_EQ(phone_.AdbReboots(), std::vector<std::string>{"bootloader"});
}

// The flash's wait for the phone before its first write, left with a close:
// the program ends at once (the task's stop bound is far above the test's
// wait), the phone is sent nothing more, and a second start right after the
// click waits for the first to end and then shows a window that answers.
TEST_F(ScreensGuiPrompt, CloseAtTheWaitBeforeTheFirstWriteIsFinalAndASecondStartRuns) {
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(UpgradablePhone().RebootBootloader({"drop", "go"}),
                       {{"flashAdbRebootWaitMs", 2000}, {"taskStopBoundMs", 120000}}));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    ASSERT_TRUE(AwaitsThePhoneWithCloseAllowed(240s)) << "no prompt";

    window_.Click(kClose);
    platform::Process second;
    ASSERT_TRUE(StartRun(second));
    EXPECT_EQ(WaitExit(60000), 0);
    EXPECT_EQ(Log().find("task thread still running at stop"), std::string::npos);
    // The dropped reboot was none: the phone was never rebooted.
    EXPECT_TRUE(phone_.AdbReboots().empty());
    EXPECT_TRUE(phone_.BootloaderCommands().empty());

    ASSERT_TRUE(FindWindow(second.Pid()));
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled)) << "the second start's window";
    window_.Click(kClose);
    EXPECT_EQ(second.Wait(60000), 0);
    EXPECT_EQ(testsupport::Occurrences(Log(), "[DEBUG]:  Exit Quillet"), 2);
}

// Continue and a SIGTERM sent together at that wait: the close is refused
// and the run flashes, or it is final and the phone is sent nothing more.
TEST_F(ScreensGuiPrompt, ContinueAndASigtermTogetherEndRefusedOrFinal) {
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(
        UpgradablePhone().RebootBootloader({"drop", "go"}).Flash(kPartitionTable[0], {"hold", "ok"}),
        {{"flashAdbRebootWaitMs", 2000}, {"taskStopBoundMs", 120000}}));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    ASSERT_TRUE(AwaitsThePhoneWithCloseAllowed(240s)) << "no prompt";
    ForgetPhone();
    phone_.Goto("android");
    ShowsButton(kButton, 290);

    window_.Click(kButtonClick);
    ASSERT_TRUE(Signal(SIGTERM));
    bool ended = false;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            ended = WaitExit(0) != -1;
            return ended || phone_.WaitForHeld(1, 10ms);
        },
        240s))
        << Log();
    if (ended) {
        EXPECT_EQ(WaitExit(0), 0);
        EXPECT_TRUE(phone_.AdbReboots().empty());
        EXPECT_TRUE(phone_.BootloaderCommands().empty());
        return;
    }
    EXPECT_TRUE(Logged("close refused: the phone is being written"));
    ExpectCloseRefused();
    phone_.Release();
    ExpectSuccess(false);
    EXPECT_EQ(phone_.AdbReboots(), std::vector<std::string>{"bootloader"});
}

// Ctrl held on the start button of an Android 4 phone: a restore only from
// the folder chosen in the picker, the phone unplugged while the picker was
// open. The restore step waits for the phone with close enabled; continue
// disables it again and the restore succeeds once the phone is back.
TEST_F(ScreensGuiPrompt, RestoreOnlyRunUnpluggedInThePickerWaitsForThePhone) {
    ASSERT_TRUE(OfferPackage());
    // The restore service's start is held: the refused close shows meanwhile.
    ASSERT_TRUE(
        Launch(UpgradablePhone("4.0.4").HoldShell("am startservice -a vexa.intent.action.FLASH_RESTORE"),
               kBackupTimings));
    const std::string backup = folder_->File("backup/2026-12-01_09-30-00");
    testsupport::WriteBackupFolder(backup);
    ShowsButton(kButton, 233);
    window_.KeyDown(guidriver::Modifier::Ctrl);
    ShowsButton(kButton, 307);
    window_.Click(kButtonClick);
    window_.KeyUp(guidriver::Modifier::Ctrl);
    const std::string picker = guidriver::WaitFolderPicker();
    ASSERT_FALSE(picker.empty());
    phone_.Unplug();
    ASSERT_TRUE(Logged("device disconnected"));
    guidriver::PickFolder(picker, backup + "/");

    ASSERT_TRUE(AwaitsThePhoneWithCloseAllowed(60s)) << "no prompt";
    ContinueOnceThePhoneIsBack();
    ASSERT_TRUE(phone_.WaitForHeld(1)) << "the restore did not start its service";
    ExpectCloseRefused();
    phone_.Release();
    ExpectSuccess(true);
    EXPECT_TRUE(phone_.BootloaderCommands().empty());
    EXPECT_NE(Log().find("Finish Restore : Success"), std::string::npos);
}

// ---- the main screen's Shift and Ctrl modes ----

constexpr char kOfferedRom[] = "2.3.9";

class ScreensGuiModes : public screensgui::ScreensFixture {
protected:
    // The service offers kOfferedRom for both phone families.
    void OfferBothFamilies() {
        OfferRoms({RomOf("pemba_plus", kOfferedRom, "rom.zip"), RomOf("korvo", kOfferedRom, "rom.zip")});
    }
    // Puts kOfferedRom's information in the program's local store of the pemba family.
    static bool StoreLocalRom(const std::string& programFolder) {
        RomInfo info;
        const bool parsed =
            ParseRomInfo(std::string(R"({"LatestFullRom":{"version":")") + kOfferedRom +
                             R"(","baseVersion":"2.0.0","filename":"rom.zip","md5":)"
                             R"("0123456789abcdef0123456789abcdef","device":"pemba_plus"},)"
                             R"("MirrorList":["http://127.0.0.1:9"]})",
                         info);
        EXPECT_TRUE(parsed);
        return parsed && testsupport::StoreRom(programFolder, info);
    }

    // The offer (older VEXA) or the up-to-date state, before any key.
    void ExpectBase(bool upToDate) {
        Shows(kStatus, Expected::Picture(upToDate ? 283 : 238, true));
        ShowsButton(kButton, upToDate ? 294 : 233);
    }
    // The quick run's (Shift) or the restore's (Ctrl) state.
    void ExpectQuick() {
        Shows(kStatus, Expected::Picture(309, true));
        Shows(kHint, Hint(LoadString(132)));
        ShowsButton(kButton, 305);
    }
    void ExpectRestore() {
        Shows(kStatus, Expected::Picture(308, true));
        Shows(kHint, Hint(LoadString(131)));
        ShowsButton(kButton, 307);
    }
    // The base state still shows after a key that must change nothing. The
    // window handles the key before a later press on the button, so the
    // screenshot that shows the button pressed tells what the key did; the
    // press is released off the button, which runs nothing.
    void ExpectUnchanged(bool upToDate) {
        window_.Move(kButtonClick);
        window_.Press();
        const int pressed = upToDate ? 293 : 232;
        const bool shown = screen().WaitFor([&](const WinImage& shot) {
            return guidriver::ShowsButton(shot, kButton.x, kButton.y, pressed);
        });
        EXPECT_TRUE(shown) << "the button does not show " << pressed << " when pressed";
        if (shown) {
            EXPECT_TRUE(guidriver::Matches(screen().last, kStatus.x, kStatus.y,
                                           Expected::Picture(upToDate ? 283 : 238, true)))
                << "the status changed";
        }
        window_.Move(400, 300);
        window_.Release();
        ShowsButton(kButton, upToDate ? 294 : 233);
    }
};

// Shift offers the quick run for an older VEXA; for an up-to-date one only
// when the ROM is in the local store. Releasing it restores the state.
TEST_F(ScreensGuiModes, ShiftOffersTheQuickRunWhereItMayRun) {
    struct Row {
        const char* vexa;
        bool storedRom;
        bool quick;
    } rows[] = {{"2.3.5", false, true}, {"2.3.9", false, false}, {"2.3.9", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.vexa) + (row.storedRom ? " with the ROM stored" : ""));
        OfferBothFamilies();
        const bool upToDate = std::string(row.vexa) == kOfferedRom;
        ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", row.vexa), {},
                           row.storedRom ? StoreLocalRom : std::function<bool(const std::string&)>()));
        ExpectBase(upToDate);
        window_.Focus();
        window_.KeyDown(guidriver::Modifier::Shift);
        if (row.quick)
            ExpectQuick();
        else
            ExpectUnchanged(upToDate);
        window_.KeyUp(guidriver::Modifier::Shift);
        ExpectBase(upToDate);
        StopProgram();
    }
}

// Ctrl offers the restore only for a pemba phone on Android 4, not on 2.x
// and not for a korvo phone.
TEST_F(ScreensGuiModes, CtrlOffersTheRestoreOnlyOnPembaWithAndroid4) {
    struct Row {
        const char* product;
        const char* release;
        bool restore;
    } rows[] = {{"pemba", "4.4.2", true}, {"pemba", "2.3.7", false}, {"korvo", "4.4.2", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + row.release);
        OfferBothFamilies();
        ASSERT_TRUE(Launch(Phone(row.product, row.release, "2.3.5")));
        ExpectBase(false);
        window_.Focus();
        window_.KeyDown(guidriver::Modifier::Ctrl);
        if (row.restore)
            ExpectRestore();
        else
            ExpectUnchanged(false);
        window_.KeyUp(guidriver::Modifier::Ctrl);
        ExpectBase(false);
        StopProgram();
    }
}

// A modifier pressed or released while another window has the focus changes
// the mode as soon as the focus returns.
TEST_F(ScreensGuiModes, KeyHeldWhileTheFocusReturnsChangesTheModeAtOnce) {
    OfferBothFamilies();
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5")));
    ExpectBase(false);
    guidriver::Child other({"/usr/bin/xmessage", "-geometry", "+0+600", "elsewhere"}, false);
    ASSERT_TRUE(other.Started());
    // xmessage sets no pid property: found by its class.
    std::string id;
    testsupport::WaitUntil([&] {
        id = guidriver::Xdo("search --onlyvisible --class xmessage");
        return !id.empty();
    });
    const guidriver::Window elsewhere(id.substr(0, id.find('\n')));
    ASSERT_TRUE(elsewhere.Found()) << "no other window";

    elsewhere.Focus();
    window_.KeyDown(guidriver::Modifier::Shift);
    window_.Focus();
    ExpectQuick();
    elsewhere.Focus();
    window_.KeyUp(guidriver::Modifier::Shift);
    window_.Focus();
    ExpectBase(false);

    elsewhere.Focus();
    window_.KeyDown(guidriver::Modifier::Ctrl);
    window_.Focus();
    ExpectRestore();
    window_.KeyUp(guidriver::Modifier::Ctrl);
    ExpectBase(false);
}

// ---- starting a run from the main screen ----

using ScreensGuiStart = ScreensGuiPrompt;

// Only a pemba bootloader answers: the fastboot hint, the status line as it
// was, an enabled start; the run flashes only and ends in success without
// the restore note.
TEST_F(ScreensGuiStart, FastbootOnlyPhoneFlashesOnly) {
    ASSERT_TRUE(OfferPackage());
    joinPhone_ = false;
    ASSERT_TRUE(Launch(UpgradablePhone().Start("bootloader")));
    Shows(kHint, Hint("Fastboot模式数据将不会被备份和还原，您有可能丢失您的数据"));
    Shows(kStatus, Expected::Picture(237, true), kStatusTop);
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    ASSERT_TRUE(Logged("Fastboot Mode Flash"));
    ExpectSuccess(false);
    Shows(kRestoreNote, Expected::Body(kRestoreNote.width, kRestoreNote.height));
    EXPECT_FALSE(phone_.Flashes().empty());
    const std::string log = Log();
    EXPECT_EQ(log.find("Begin Backup"), std::string::npos);
    EXPECT_EQ(log.find("Begin Restore"), std::string::npos);
}

// Ctrl held on the start button of an Android 4 phone opens the folder
// picker: Escape brings the offer back; a backup folder chosen the next
// time runs a restore only.
TEST_F(ScreensGuiStart, RestorePickerCancelledThenAFolderChosen) {
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(UpgradablePhone("4.0.4"), kBackupTimings));
    const std::string backup = folder_->File("backup/2026-12-01_09-30-00");
    testsupport::WriteBackupFolder(backup);
    ShowsButton(kButton, 233);
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "chosen" : "cancelled");
        window_.Focus();
        window_.KeyDown(guidriver::Modifier::Ctrl);
        ShowsButton(kButton, 307);
        window_.Click(kButtonClick);
        window_.KeyUp(guidriver::Modifier::Ctrl);
        const std::string picker = guidriver::WaitFolderPicker();
        ASSERT_FALSE(picker.empty());
        if (!choose) {
            guidriver::Xdo("key Escape");
            Shows(kStatus, Expected::Picture(238, true));
            ShowsButton(kButton, 233);
            continue;
        }
        guidriver::PickFolder(picker, backup + "/");
    }
    ExpectSuccess(true);
    EXPECT_TRUE(phone_.BootloaderCommands().empty());
    EXPECT_NE(Log().find("Finish Restore : Success"), std::string::npos);
    EXPECT_EQ(Log().find("Begin Backup"), std::string::npos);
}

// The ROM query answers 404 while the pemba store holds a ROM: the main
// screen offers the stored version, and a quick run from it flashes the
// stored images without a page view, which only a service answer allows.
TEST_F(ScreensGuiStart, RomQueryNotFoundOffersTheStoredRom) {
    services_.SetScenario(R"([
      {"path": "/updates/ny-update-full-rom.php", "replies": [{"status": 404}]},
      {"path": "/tracks", "check": "track", "replies": [{"body": "{\"status\":\"ok\"}"}]},
      {"path": "/__utm.gif", "method": "HEAD", "replies": [{"status": 200}]}])");
    const auto storeRom = [](const std::string& programFolder) {
        RomInfo info;
        info.device = "pemba_plus";
        info.version = info.baseVersion = kRomVersion;
        info.filename = "stored.zip";
        info.md5 = std::string(32, '0');
        return testsupport::StoreRom(programFolder, info, flashtest::TableImages(""));
    };
    ASSERT_TRUE(Launch(UpgradablePhone("4.4.2"), {}, storeRom));

    std::string hint = LoadString(167);
    hint.replace(hint.find("%s"), 2, kRomVersion);
    Shows(kStatus, Expected::Picture(238, true));
    Shows(kHint, Hint(hint));
    ShowsButton(kButton, 233);
    const auto requests = services_.Requests();
    ASSERT_TRUE(std::any_of(requests.begin(), requests.end(), [](const testsupport::LoggedRequest& r) {
        return r.target.rfind("/updates/ny-update-full-rom.php", 0) == 0;
    })) << "the ROM query was not sent";

    window_.Click(kButtonClick, guidriver::Modifier::Shift);
    // The run's start is tracked right after the page view would have gone.
    const auto runTracked = [&] {
        for (const auto& request : services_.Requests())
            if (request.target.rfind("/tracks", 0) == 0 &&
                request.record["methodkey"]["reportcat"].asString() == "intermediate")
                return true;
        return false;
    };
    ASSERT_TRUE(testsupport::WaitUntil(runTracked, 60s)) << "the run did not start";
    for (const auto& request : services_.Requests())
        EXPECT_FALSE(request.target.rfind("/__utm.gif", 0) == 0 &&
                     request.target.find("utmt=event") == std::string::npos)
            << "page view sent: " << request.target;
    ExpectSuccess(false);
    EXPECT_FALSE(phone_.Flashes().empty());
    EXPECT_EQ(Log().find("Begin Backup"), std::string::npos);
}

}  // namespace
