// The program's screens in its real window: each test starts the quillet
// of this build in a program folder of its own against the real adb server,
// the scripted phone and the fake services, drives the window with xdotool
// and checks every state by regions composed with the toolkit.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "resources/StringTable.h"
#include "tests/screens_gui/ScreensFixture.h"
#include "tests/support/PhoneScenario.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"
#include "tests/ui/GuiDriver.h"
#include "tests/ui/ScreenBoxes.h"

namespace {

using namespace std::chrono_literals;
using guidriver::Box;
using guidriver::Expected;
using namespace screenboxes;
using screensgui::Face;
using screensgui::Format;
using screensgui::Hint;
using screensgui::kBackupTimings;
using screensgui::kRomVersion;
using screensgui::Phone;
using screensgui::UpgradablePhone;
using testsupport::PhoneScenario;

class ScreensGui : public screensgui::ScreensFixture {
protected:
    // Offers `version` for the family of `device` through the services fake.
    void OfferRom(const std::string& version, const std::string& device = "pemba_plus") {
        OfferRoms({RomOf(device, version, "rom-" + version + ".zip")});
    }
};

// Without a phone: the connect picture, the USB-debugging hint, the guide
// button and a disabled start; the close button works.
TEST_F(ScreensGui, MainWithoutAPhone) {
    ASSERT_TRUE(Launch());
    // The status line above the guide button's top rows.
    Shows(kStatus, Expected::Picture(237, true), kStatusTop);
    // The hint left and right of the guide button.
    Shows(kHint, Hint(LoadString(134)), {0, 0, kGuide.x - kHint.x, kHint.height});
    Shows(kHint, Hint(LoadString(134)),
          {kGuide.x + kGuide.width - kHint.x, 0, kHint.x + kHint.width - kGuide.x - kGuide.width,
           kHint.height});
    // The guide button's rows below the hint.
    Shows(kGuide, Expected::Picture(285, true), {0, 20, kGuide.width, 7});
    ShowsButton(kButton, 231);
    Shows(kLink, Expected::Picture(215, true));
    Shows(kPhone, Expected::Picture(227, true));
    Shows(kBanner, Expected::Picture(204, false));
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(20000), 0);
}

// A phone's node on the USB bus that adb never lists: connecting (the link
// animating) through the USB polls, then the driver installer runs; its
// success reports the driver ready, its failure asks for the phone again.
TEST_F(ScreensGui, MainConnectingThenDriverInstall) {
    struct Row {
        int exitCode;
        int status;
        int hint;
    } rows[] = {{0, 282, 135}, {41, 237, 134}};
    testsupport::UsbTree tree(getenv("NY_TEST_USB_SYSFS"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exitCode);
        tree.Phone();
        // The installer stand-in ends once the test has seen the installing state.
        const std::string release = files_.file("installer.release");
        unlink(release.c_str());
        installerScript_ = "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\nexit " +
                           std::to_string(row.exitCode) + "\n";
        ASSERT_TRUE(Launch(std::nullopt, {{"usbPollIntervalMs", 300}}));
        Shows(kStatus, Expected::Picture(301, true), kStatusTop);
        ShowsButton(kGuide, 285);
        // The link moves: a later screenshot shows other link dots.
        WinImage first;
        ASSERT_TRUE(screen().Shot(&first));
        EXPECT_TRUE(screen().WaitFor([&](const WinImage& shot) {
            for (int x = 0; x < kLink.width; ++x)
                for (int y = 0; y < kLink.height; ++y)
                    if (shot.GetPixel(kLink.x + x, kLink.y + y) !=
                        first.GetPixel(kLink.x + x, kLink.y + y))
                        return true;
            return false;
        })) << "the link does not move";
        Shows(kStatus, Expected::Picture(281, true), {}, 30s);
        Shows(kHint, Hint(LoadString(136)));
        Shows(kGuide, Expected::Body(kGuide.width, kGuide.height), {0, 20, kGuide.width, 7});
        testsupport::WriteFile(release, "");
        Shows(kStatus, Expected::Picture(row.status, true), kStatusTop, 30s);
        Shows(kHint, Hint(LoadString(row.hint)), {0, 0, kGuide.x - kHint.x, kHint.height});
        StopProgram();
        tree.RemovePhone();
    }
}

// A phone with an older VEXA than the service's ROM: the offer, with the
// backup text for Android 2.x and the no-backup text for 4.x.
TEST_F(ScreensGui, MainOffersTheNewerRom) {
    struct Row {
        const char* release;
        int hint;
    } rows[] = {{"2.3.7", 133}, {"4.4.2", 167}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.release);
        OfferRom("2.3.9");
        ASSERT_TRUE(Launch(Phone("pemba", row.release, "2.3.5")));
        Shows(kStatus, Expected::Picture(238, true));
        Shows(kHint, Hint(Format(row.hint, "2.3.9")));
        ShowsButton(kButton, 233);
        Shows(kBanner, Expected::Picture(205, false));
        Shows(kPhone, Expected::Picture(228, true));
        Shows(kLink, Expected::Picture(300, true));
        // The guide button is gone: its rows below the hint show the body.
        Shows(kGuide, Expected::Body(kGuide.width, kGuide.height), {0, 20, kGuide.width, 7});
        StopProgram();
    }
}

// The phone runs the service's version: up to date, its version shown as
// sent but without the phone's line end, and an exit button that ends the
// program.
TEST_F(ScreensGui, MainUpToDateShowsTheVersionWithoutALineEnd) {
    OfferRom("2.3.9");
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.9")));
    Shows(kStatus, Expected::Picture(283, true));
    Shows(kHint, Hint(Format(155, "2.3.9")));
    ShowsButton(kButton, 294);
    Shows(kGuide, Expected::Body(kGuide.width, kGuide.height), {0, 20, kGuide.width, 7});
    window_.Click(kButtonClick);
    EXPECT_EQ(WaitExit(20000), 0);
}

// A battery below 20 %: the charge message in place of the status line, the
// 20 % hint and a disabled start; at 20 % the offer comes at the next check.
TEST_F(ScreensGui, MainLowBatteryWaitsForTheCharge) {
    OfferRom("2.3.9");
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5", 19)));
    Shows(kStatus, Expected::Text(kStatus.width, kStatus.height, RGB(0, 0, 0), 220, Face(), ALIGN_LEFT,
                                  Format(143, "19")));
    Shows(kHint, Hint(Format(142, "20")));
    ShowsButton(kButton, 231);
    phone_.phone().peer().SetScenario(Phone("pemba", "4.4.2", "2.3.5", 20).Text());
    Shows(kStatus, Expected::Picture(238, true), {}, 6s + 20s);
    Shows(kHint, Hint(Format(167, "2.3.9")));
    ShowsButton(kButton, 233);
}

// A second phone stops the offer; with it gone the offer returns, and with
// no phone left the main screen asks for one again.
TEST_F(ScreensGui, MainSeveralPhonesThenUnplugged) {
    OfferRom("2.3.9");
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5")));
    ShowsButton(kButton, 233);
    testsupport::ScriptedPhone second;
    ASSERT_TRUE(second.StartForProgram(Phone("pemba", "4.4.2", "2.3.5").Text()));
    ASSERT_TRUE(second.Join());
    Shows(kStatus, Expected::Picture(302, true));
    Shows(kHint, Hint(LoadString(130)));
    ShowsButton(kButton, 231);
    second.Unplug();
    Shows(kStatus, Expected::Picture(238, true));
    ShowsButton(kButton, 233);
    phone_.Unplug();
    Shows(kStatus, Expected::Picture(237, true), kStatusTop);
    ShowsButton(kGuide, 285);
    ShowsButton(kButton, 231);
    second.Stop();
}

// No ROM service and no stored ROM: the network failure with the cause of
// the refused connection; a retry goes back to the main screen, which asks
// the service again.
TEST_F(ScreensGui, RomServiceDownShowsTheNetworkFailure) {
    services_.Stop();
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5")));
    Shows(kResultPicture, Expected::Picture(295, true));
    Shows(kResultTitle, Expected::Text(kResultTitle.width, kResultTitle.height, RGB(0, 0, 0), 200,
                                       Face(), ALIGN_LEFT, LoadString(154)));
    Shows(kResultDetail, Expected::Text(kResultDetail.width, kResultDetail.height, RGB(100, 100, 100),
                                        150, Face(), ALIGN_CENTER, LoadString(165)));
    ShowsButton(kButton, 290);
    const int before = LoggedCount("Get New RmoteRomInfo");
    window_.Click(kButtonClick);
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return LoggedCount("Get New RmoteRomInfo") > before; }, 30s))
        << "no new query after the retry";
    Shows(kResultPicture, Expected::Picture(295, true));
}

// Over the offer, Shift held shows the quick upgrade and Ctrl the restore
// (first family, Android past 2.x only); each release brings the offer back.
TEST_F(ScreensGui, MainModesWhileAKeyIsHeld) {
    struct Row {
        const char* product;
        const char* release;
        int offerHint;
        bool restore;
    } rows[] = {
        {"pemba", "4.4.2", 167, true}, {"pemba", "2.3.7", 133, false}, {"korvo", "4.4.2", 167, false}};
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + row.release);
        OfferRom("2.3.9", row.product == std::string("korvo") ? "korvo" : "pemba_plus");
        ASSERT_TRUE(Launch(Phone(row.product, row.release, "2.3.5")));
        ShowsButton(kButton, 233);
        Expected offerHint = Hint(Format(row.offerHint, "2.3.9"));
        Shows(kHint, offerHint);
        window_.Focus();
        if (first) {
            window_.KeyDown(guidriver::Modifier::Shift);
            ShowsButton(kButton, 305);
            Shows(kStatus, Expected::Picture(309, true));
            Shows(kHint, Hint(LoadString(132)));
            window_.KeyUp(guidriver::Modifier::Shift);
            ShowsButton(kButton, 233);
            Shows(kHint, offerHint);
        }
        window_.KeyDown(guidriver::Modifier::Ctrl);
        if (row.restore) {
            ShowsButton(kButton, 307);
            Shows(kStatus, Expected::Picture(308, true));
            Shows(kHint, Hint(LoadString(131)));
        } else {
            // Nothing changes.
            Shows(kStatus, Expected::Picture(238, true));
            EXPECT_TRUE(guidriver::ShowsButton(screen().last, kButton.x, kButton.y, 233));
        }
        window_.KeyUp(guidriver::Modifier::Ctrl);
        ShowsButton(kButton, 233);
        Shows(kHint, offerHint);
        first = false;
        StopProgram();
    }
}

// A flash entry that fails once stops the flash with the fix prompt: its
// continue button is enabled only while the bootloader answers, close stays
// refused, and continue finishes the run.
TEST_F(ScreensGui, FlashPromptWaitsForTheBootloader) {
    ASSERT_TRUE(testsupport::WaitPortFree(8123)) << "127.0.0.1:8123 is taken: the data stream needs it";
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(UpgradablePhone().Flash("system", {"fail", "ok"}), kBackupTimings));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    Shows(kPrompt, Expected::Picture(310, true), {}, 120s);
    EXPECT_TRUE(guidriver::CloseDisabled(screen().last));
    ASSERT_TRUE(phone_.WaitForState("bootloader"));
    ShowsButton(kButton, 290);
    phone_.Goto("away");
    ShowsButton(kButton, 288);
    window_.Click(kButtonClick);  // a disabled continue does nothing
    window_.Click(kClose);        // nor does close
    phone_.Goto("bootloader");
    ShowsButton(kButton, 290);
    EXPECT_TRUE(guidriver::CloseDisabled(screen().last));
    EXPECT_EQ(WaitExit(0), -1);
    window_.Click(kButtonClick);
    Shows(kResultPicture, Expected::Picture(297, true), {}, 180s);
    Shows(kRestoreNote, Expected::Picture(334, true));
    EXPECT_EQ(Log().find("Wait Connect Event failed!"), std::string::npos);
}

// Only the bootloader answers: the fastboot warning under the unchanged
// status line, an enabled start, and a run that only flashes.
TEST_F(ScreensGui, MainFastbootOnlyFlashes) {
    ASSERT_TRUE(OfferPackage());
    joinPhone_ = false;
    ASSERT_TRUE(Launch(UpgradablePhone("4.4.2").Start("bootloader")));
    Shows(kHint, Hint("Fastboot模式数据将不会被备份和还原，您有可能丢失您的数据"), {}, 30s);
    Shows(kStatus, Expected::Picture(237, true));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    EXPECT_TRUE(Logged("Fastboot Mode Flash"));
    Shows(kResultPicture, Expected::Picture(297, true), {}, 180s);
    Shows(kRestoreNote, Expected::Body(kRestoreNote.width, kRestoreNote.height));
    const std::string log = Log();
    EXPECT_EQ(log.find("Begin Backup"), std::string::npos);
    EXPECT_EQ(log.find("Begin Restore"), std::string::npos);
    EXPECT_FALSE(phone_.Flashes().empty());
}

// A quick upgrade (Shift held over the offer): backup and restore are
// skipped but still reported, so their labels turn green around the flash,
// and the success screen has no restore note.
TEST_F(ScreensGui, FlashQuickRunSkipsBackupAndRestore) {
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(UpgradablePhone("4.4.2").HoldRunSteps()));
    ShowsButton(kButton, 233);
    window_.Focus();
    window_.KeyDown(guidriver::Modifier::Shift);
    ShowsButton(kButton, 305);
    window_.Click(kButtonClick);
    window_.KeyUp(guidriver::Modifier::Shift);
    // The quick run asks the phone nothing before the flash: its first
    // image is the only answer held.
    ASSERT_TRUE(phone_.WaitForHeld(1, 120s)) << "the flash did not begin";
    Expected green = Expected::Picture(221, true);
    EXPECT_TRUE(screen().WaitFor([&](const WinImage& shot) {
        return guidriver::Matches(shot, kFlashLabel.x, kFlashLabel.y, green) &&
               guidriver::Matches(shot, kBackupLabel.x, kBackupLabel.y, Expected::Picture(210, true)) &&
               guidriver::Matches(shot, kRestoreLabel.x, kRestoreLabel.y, Expected::Picture(230, true));
    })) << "no flash with the backup label green and the restore label grey";
    EXPECT_TRUE(guidriver::CloseDisabled(screen().last));
    phone_.Release();
    Shows(kResultPicture, Expected::Picture(297, true), {}, 120s);
    Shows(kSuccessText, Expected::Picture(296, true));
    Shows(kRestoreNote, Expected::Body(kRestoreNote.width, kRestoreNote.height));
    EXPECT_EQ(Log().find("Begin Backup"), std::string::npos) << "the quick run backed up";
}

// A close click while the package still downloads (slowly, from nginx's
// /slow/) ends the program with 0 and leaves no download or server behind.
TEST_F(ScreensGui, FlashCloseWhileThePackageDownloads) {
    ASSERT_TRUE(StartMirror());
    testsupport::MakeDirs(files_.file(kRomVersion));
    const std::string package = files_.file(std::string(kRomVersion) + "/big.zip");
    testsupport::RunShell("truncate -s 256M '" + package + "'");
    testsupport::OfferedRom rom;
    rom.version = kRomVersion;
    rom.filename = "big.zip";
    rom.md5 = std::string(32, '0');
    rom.mirror = mirror_->Url("/slow");
    OfferRoms({rom});

    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5")));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    ASSERT_TRUE(Logged("begin download"));
    Shows(kPrepareLabel, Expected::Picture(234, true));
    EXPECT_TRUE(guidriver::CloseEnabled(screen().last));
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
    EXPECT_EQ(Log().find("rom downloaded"), std::string::npos) << "the download ended before the close";
    std::vector<std::string> left;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        left = folder_->LeftRunning();
        return left.empty();
    })) << testing::PrintToString(left);
}

// Backups that cannot run: a production build's root refused gives the
// no-backup text with close, where Shift shows the flash-only button; a
// phone short of space gives its text with retry.
TEST_F(ScreensGui, ResultForABackupThatCannotRun) {
    struct Row {
        const char* name;
        PhoneScenario scenario;
        int detail;
        int button;
    } rows[] = {
        {"production", UpgradablePhone("2.3.7", "production"), 168, 294},
        {"low space", UpgradablePhone().FreeKb(1), 149, 290},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(OfferPackage());
        ASSERT_TRUE(Launch(row.scenario, kBackupTimings));
        ShowsButton(kButton, 233);
        window_.Click(kButtonClick);
        Shows(kResultPicture, Expected::Picture(295, true), {}, 60s);
        Shows(kResultDetail,
              Expected::Text(kResultDetail.width, kResultDetail.height, RGB(100, 100, 100), 150, Face(),
                             ALIGN_CENTER, LoadString(row.detail)));
        ShowsButton(kButton, row.button);
        if (row.detail == 168) {
            EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
            window_.Focus();
            window_.KeyDown(guidriver::Modifier::Shift);
            ShowsButton(kButton, 305);
            window_.KeyUp(guidriver::Modifier::Shift);
            ShowsButton(kButton, 294);
        }
        StopProgram();
    }
}

// A newer program version on the service opens the update offer at start;
// "later" goes to the main screen, and "update now" with a package that
// cannot be fetched ends in the main screen too.
TEST_F(ScreensGui, UpdateOfferThenMain) {
    struct Row {
        const char* name;
        guidriver::Point click;
        const char* logged;
    } rows[] = {{"later", kUpdateNoClick, "Click Cancel Update Button"},
                {"update now", kUpdateYesClick, "Update Fail! Turn to main_screen!"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value update;
        update["version"] = "9.9.9.9";
        update["filename"] = "NyUpdate.zip";
        update["md5"] = std::string(32, '0');
        Json::Value info;
        info["IncrementalUpdateList"].append(update);
        info["MirrorList"].append("http://127.0.0.1:9");
        Json::Value route;
        route["path"] = "/updates/ny-update.php";
        route["replies"][0]["body"] = Json::writeString(Json::StreamWriterBuilder(), info);
        Json::Value routes(Json::arrayValue);
        routes.append(route);
        services_.SetScenario(Json::writeString(Json::StreamWriterBuilder(), routes));
        ASSERT_TRUE(Launch());
        Shows(kUpdatePicture, Expected::Picture(322, true));
        Shows(kUpdateLabel, Expected::Picture(331, true));
        ShowsButton(kUpdateYes, 324);
        ShowsButton(kUpdateNo, 327);
        window_.Click(row.click);
        EXPECT_TRUE(Logged(row.logged));
        Shows(kStatus, Expected::Picture(237, true), kStatusTop, 60s);
        ShowsButton(kButton, 231);
        StopProgram();
    }
}

// Ctrl held over the offer, then the restore button: the real folder
// picker opens in the program's backup folder; a folder that holds no
// backup ends in its failure, whose retry goes back to the main screen.
TEST_F(ScreensGui, RestoreFromAFolderThatIsNoBackup) {
    OfferRom("2.3.9");
    ASSERT_TRUE(Launch(Phone("pemba", "4.4.2", "2.3.5")));
    const std::string chosen = folder_->File("backup/notabackup");
    testsupport::MakeDirs(chosen);
    ShowsButton(kButton, 233);
    window_.Focus();
    window_.KeyDown(guidriver::Modifier::Ctrl);
    ShowsButton(kButton, 307);
    window_.Click(kButtonClick);
    window_.KeyUp(guidriver::Modifier::Ctrl);
    const std::string picker = guidriver::WaitFolderPicker();
    ASSERT_FALSE(picker.empty());
    guidriver::PickFolder(picker, chosen + "/");
    Shows(kResultPicture, Expected::Picture(295, true), {}, 60s);
    Shows(kResultDetail, Expected::Text(kResultDetail.width, kResultDetail.height, RGB(100, 100, 100),
                                        150, Face(), ALIGN_CENTER, LoadString(147)));
    ShowsButton(kButton, 290);
    window_.Click(kButtonClick);
    Shows(kStatus, Expected::Picture(238, true), {}, 30s);
    ShowsButton(kButton, 233);
}

// The guide button opens the guide; its OK button goes back to the main
// screen as it was.
TEST_F(ScreensGui, GuideRoundTrip) {
    ASSERT_TRUE(Launch());
    ShowsButton(kGuide, 285);
    window_.Click(kGuideClick);
    Shows(kGuidePicture, Expected::Picture(286, true, kGuidePicture.width, kGuidePicture.height));
    ShowsButton(kButton, 292);
    window_.Click(kButtonClick);
    Shows(kStatus, Expected::Picture(237, true), kStatusTop);
    ShowsButton(kGuide, 285);
    ShowsButton(kButton, 231);
}

// A whole upgrade from the offer: the package downloads, the backup, the
// flash and the restore turn their labels green in turn, a close click is
// refused from the backup on, and the success screen closes the program.
TEST_F(ScreensGui, FlashNormalRunEndsOnTheSuccessScreen) {
    ASSERT_TRUE(testsupport::WaitPortFree(8123)) << "127.0.0.1:8123 is taken: the data stream needs it";
    ASSERT_TRUE(OfferPackage());
    ASSERT_TRUE(Launch(UpgradablePhone().HoldRunSteps(), kBackupTimings));
    ShowsButton(kButton, 233);
    window_.Click(kButtonClick);
    Shows(kPrepareLabel, Expected::Picture(234, true));

    // Each step: its label green with the later ones grey, close shown
    // disabled, and a close click refused.
    struct Step {
        const char* name;
        Box label;
        int green;
        Box next;
        int grey;
    } steps[] = {{"backup", kBackupLabel, 210, kFlashLabel, 222},
                 {"flash", kFlashLabel, 221, kRestoreLabel, 230},
                 {"restore", kRestoreLabel, 229, {}, 0}};
    int held = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(phone_.WaitForHeld(++held, 120s)) << "the step did not begin";
        Expected green = Expected::Picture(step.green, true);
        ASSERT_TRUE(screen().WaitFor([&](const WinImage& shot) {
            return guidriver::Matches(shot, step.label.x, step.label.y, green) &&
                   (step.grey == 0 || guidriver::Matches(shot, step.next.x, step.next.y,
                                                         Expected::Picture(step.grey, true)));
        })) << screen().LastDiffering(step.label.x, step.label.y, green)
            << " pixels differ";
        EXPECT_TRUE(guidriver::CloseDisabled(screen().last)) << "close enabled";
        window_.Click(kClose);
        phone_.Release();
    }

    Shows(kResultPicture, Expected::Picture(297, true), {}, 180s);
    EXPECT_EQ(WaitExit(0), -1) << "closed during the run";
    Shows(kSuccessText, Expected::Picture(296, true));
    Shows(kRestoreNote, Expected::Picture(334, true));
    ShowsButton(kButton, 294);
    EXPECT_TRUE(screen().WaitFor(guidriver::CloseEnabled));
    EXPECT_EQ(Log().find("Wait Connect Event failed!"), std::string::npos);
    window_.Click(kClose);
    EXPECT_EQ(WaitExit(30000), 0);
}

}  // namespace
