/*
 * Drives the main, flash, result, update and guide screens without a window and checks their
 * views, the shared task parameters and error info, and the messages they post. Tests call a
 * screen's callbacks directly, as the device and task threads would, then deliver the posted
 * messages by hand and look at the result. TaskParams and ErrorInfo belong to the helper and carry
 * state from one screen to the next, so the order of switches matters. The ROM query and the
 * tracking calls go to fake local services, and one test uses a scripted phone over adb. Much
 * state is process-wide, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "platform/window/AppWindow.h"
#include "services/ErrorReport.h"
#include "services/RomStore.h"
#include "services/ServiceUrl.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/DeviceProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/Wait.h"
#include "tests/ui/ToolkitFixture.h"
#include "resources/StringTable.h"
#include "ui/screens/FlashScreenView.h"
#include "ui/screens/GuideScreenView.h"
#include "ui/screens/MainScreenView.h"
#include "ui/screens/ResultScreenView.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/UpdateScreenView.h"
#include "workflow/QuilletHelper.h"
#include "workflow/WriteGate.h"
#include "workflow/TaskState.h"

#if defined(__SANITIZE_THREAD__)
// Text drawing runs fontconfig's and pango's own worker threads, which
// synchronise in code this build does not instrument.
extern "C" const char* __tsan_default_suppressions() {
    // ThreadSanitizer's runtime calls this hook by name. Each line is one suppression, a report
    // type and a library pattern, and needs its newline to be told apart from the next.
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n";
}
#endif
#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its font cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // Read by LeakSanitizer through this fixed name; leaks with the library in their allocation
    // stack are left out of the report.
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

using testsupport::FakeServices;
using testsupport::WaitUntil;
using toolkit_test::ScreensManager;

// The version the fake service offers. A phone that reports the same one counts as up to date; one
// that reports 2.3.7k is offered an upgrade.
constexpr char kRomVersion[] = "2.3.9k";

// A phone object for paths that only pass the pointer on; any call fails the test.
class PointerOnlyDevice : public IDevice {
public:
    const char* getSerialNumber() override { return Fail<const char*>(""); }
    int getState() override { return Fail(0); }
    void setState(int) override { Fail(0); }
    int reserved3(int) override { return Fail(0); }
    int reserved4(int) override { return Fail(0); }
    bool isEmulator() override { return Fail(false); }
    bool executeShellCommand(const char*, IShellOutputReceiver*, int) override { return Fail(false); }
    bool pushFile(const char*, const char*, const char*) override { return Fail(false); }
    bool pullFile(const char*, const char*) override { return Fail(false); }
    bool installPackage(const char*, bool) override { return Fail(false); }
    bool uninstallPackage(const char*) override { return Fail(false); }
    bool backup(const char*) override { return Fail(false); }
    bool restore(const char*) override { return Fail(false); }
    bool reboot(const char*) override { return Fail(false); }
    int root() override { return Fail(0); }
    bool remount() override { return Fail(false); }
    bool createForward(int, int) override { return Fail(false); }
    bool PushOpenFile(int, const char*, const char*, const char*) override { return Fail(false); }

private:
    template <typename T>
    T Fail(T value) {
        // ADD_FAILURE marks the test as failed but does not end it, so the caller still gets a
        // neutral value and the remaining checks run.
        ADD_FAILURE() << "the screen called the phone";
        return value;
    }
};

// The quotes stay escaped because this text is placed inside a JSON string, the "body" of a route.
// Parsing the scenario takes off that one level, and the client receives plain JSON.
std::string RomReply(const std::string& version) {
    return R"({\"LatestFullRom\":{\"version\":\")" + version +
           R"(\",\"baseVersion\":\"2.3.9\",\"filename\":\"pemba.7z\",)"
           R"(\"md5\":\"0123456789abcdef0123456789abcdef\",\"device\":\"pemba_plus\"},)"
           R"(\"MirrorList\":[\"http://127.0.0.1:9\"]})";
}

// Puts the given route first and adds the two tracking routes the screens also call. romRoute must
// be one complete JSON object without a trailing comma, since the comma is added here.
std::string Scenario(const std::string& romRoute) {
    return R"([)" + romRoute + R"(,
      {"path": "/tracks", "check": "track", "replies": [{"body": "{\"status\":\"ok\"}"}]},
      {"path": "/__utm.gif", "method": "HEAD", "replies": [{"status": 200}]}])";
}

// The route answers the query for pemba_plus, the name the screens ask for when the phone type is
// PHONE_TYPE_PEMBA, although the tests announce the phone itself as "pemba".
std::string RomRoute() {
    return R"({"path": "/updates/ny-update-full-rom.php", "query": ["d=pemba_plus"], "replies": [{"body": ")" +
           RomReply(kRomVersion) + R"("}]})";
}

// The five screens on a window-less manager, the controller (never started)
// and the fake services, in a folder of the test's own.
class ScreensTest : public ::testing::Test {
protected:
    // Clears what an earlier test in the same process may have left: the timer pool and the first
    // fastboot answer. The move into the temporary folder has to come before any screen or
    // RomStore runs, because paths such as "rom/" and "backup/" are relative and would otherwise
    // land in the folder the tests were started from.
    void SetUp() override {
        View::ResetTimerPoolForTest();
        MainScreenView::SetStartsControllerForTest(false);
        MainScreenView::ResetFirstFastbootAnswerForTest();
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // One tools folder for the whole process: the controller's device
        // monitor, made once, keeps the adb path it was first given.
        SetToolsFolder(GetParentPath(testsupport::AdbServerCopy()));
        services_.SetScenario(Scenario(RomRoute()));
        helper_ = std::make_unique<QuilletHelper>();
    }
    // Takes down the screen first, then the manager, then the helper whose parameters and error
    // info the screens use. manager_ may already be null, as a test can drop it itself. The old
    // working folder is restored here because dir_ is destroyed after TearDown, and the process
    // should not still be standing in it.
    void TearDown() override {
        if (manager_ && manager_->CurrentScreen()) manager_->RemoveChild(manager_->CurrentScreen());
        manager_.reset();
        SetUploadErrorLog(false);
        helper_.reset();
        ResetTaskState();
        SetToolsFolder("");
        EXPECT_EQ(chdir(previous_), 0);
        MainScreenView::SetStartsControllerForTest(true);
    }

    // Replaces any earlier manager, so screen pointers taken from the old one end here. The window
    // is 800 by 549 with a 60 row title bar. deliveredSeen_ is an index into the manager's own
    // list and must start again at 0 with a new list.
    ScreensManager* Open(int first) {
        manager_ = std::make_unique<ScreensManager>(first);
        manager_->Create(800, 549, 60);
        deliveredSeen_ = 0;
        return manager_.get();
    }
    template <typename T>
    T* Current() {
        // Gives null when another kind of screen is shown, so the tests also use it to check which
        // screen a switch led to.
        return dynamic_cast<T*>(manager_->CurrentScreen());
    }
    void SwitchTo(int screen, void* arg = nullptr) {
        // The message is sent, not posted: when this returns the switch is done and Current()
        // finds the new screen. Pointers travel as the integer argument.
        manager_->SendViewMessage(MSG_SWITCH_SCREEN, static_cast<short>(screen),
                                  reinterpret_cast<std::intptr_t>(arg));
    }
    // Waits until a message `id` from a worker thread has been delivered
    // since the last one this waited for (it may have come while earlier
    // messages were delivered), then delivers everything.
    void DeliverOnce(short id) {
        // Looks from deliveredSeen_ onwards and steps past the match, so one delivery satisfies
        // one wait. With ids {A, B, A} and deliveredSeen_ at 1, a search for A finds index 2 and
        // moves the mark to 3; the next search for A fails until another arrives.
        auto delivered = [&] {
            const std::vector<short>& ids = manager_->delivered;
            const auto found = std::find(ids.begin() + deliveredSeen_, ids.end(), id);
            if (found == ids.end()) return false;
            deliveredSeen_ = found - ids.begin() + 1;
            return true;
        };
        // The list of past deliveries is asked first: if the worker was quick, an earlier
        // DeliverPosted has already taken the message, and waiting for it to be posted would run
        // into the timeout.
        if (!delivered()) {
            ASSERT_TRUE(WaitUntil([&] { return manager_->HasPosted(id); })) << "no message " << id;
            manager_->DeliverPosted();
            ASSERT_TRUE(delivered());
        }
        manager_->DeliverPosted();
    }
    std::vector<std::string> Tracks() { return services_.TrackReports(); }
    // Puts a ROM description where the main screen will look for it, relative to the test's
    // folder. It goes through ParseRomInfo and SerializeRomInfo, so the file has the program's own
    // form. A failed ASSERT leaves this function but not the calling test.
    static void StoreRom(const std::string& version) {
        RomStore store;
        ASSERT_TRUE(store.Init("rom/", "pemba_plus"));
        RomInfo info;
        ASSERT_TRUE(ParseRomInfo(std::string(R"({"LatestFullRom":{"version":")") + version +
                                     R"(","baseVersion":"2.3.9","filename":"pemba.7z","md5":)"
                                     R"("0123456789abcdef0123456789abcdef","device":"pemba_plus"},)"
                                     R"("MirrorList":["http://127.0.0.1:9"]})",
                                 info));
        std::string json;
        SerializeRomInfo(info, json);
        ASSERT_EQ(WriteStringToFile(store.GetRomInfoPath(), json, false), static_cast<int>(json.size()));
    }

    // Members are destroyed from last to first: the manager and helper go before the services,
    // then the folder, and the log capture ends last and still sees what the others write.
    testsupport::LogCapture log_;
    testsupport::TempDir dir_;
    FakeServices services_;
    std::unique_ptr<QuilletHelper> helper_;
    std::unique_ptr<ScreensManager> manager_;
    std::size_t deliveredSeen_ = 0;  // of manager_->delivered
    // getcwd fails if the path with its final zero does not fit, and SetUp then stops before it
    // changes folder.
    char previous_[4096] = {};
};

// ---- main screen ----

struct MainState {
    int statusFrame;
    int hintId;  // the hint's string, unformatted
    bool guide;
    // The start button is visible in all states described here; this tells whether it can be
    // pressed.
    bool startEnabled;
    bool linkAnimating;
};

// Covers the states without an offer. Besides the wanted values it checks what must stay the same
// in them: exit, quick and restore buttons hidden, banner and phone at their first frame. The
// message text may be visible as long as it is empty.
void ExpectMain(MainScreenView* s, const MainState& want) {
    EXPECT_EQ(s->statusView->CurrentFrame(), want.statusFrame);
    EXPECT_TRUE(s->statusView->visible);
    EXPECT_TRUE(!s->messageText->visible || s->messageText->GetText().empty());
    EXPECT_EQ(s->hintText->GetText(), LoadString(want.hintId));
    EXPECT_EQ(s->guideButton->visible, want.guide);
    EXPECT_TRUE(s->startButton->visible);
    EXPECT_EQ(s->startButton->enabled, want.startEnabled);
    EXPECT_FALSE(s->exitButton->visible || s->quickButton->visible || s->restoreButton->visible);
    EXPECT_EQ(s->linkView->IsAnimating(), want.linkAnimating);
    EXPECT_EQ(s->bannerView->CurrentFrame(), 0);
    EXPECT_EQ(s->phoneView->CurrentFrame(), 0);
}

TEST_F(ScreensTest, MainFollowsDriverConnectingAndSeveralPhones) {
    Open(MAIN_SCREEN);
    auto* s = Current<MainScreenView>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ChildCount(), 14);
    EXPECT_FALSE(s->modelText->visible);
    EXPECT_FALSE(s->noteText->visible);
    ExpectMain(s, {0, 134, true, false, false});

    // Callbacks hand their news to the UI thread as posted messages, so each one is followed by a
    // delivery before the views are read.
    s->OnDeviceConnecting();
    manager_->DeliverPosted();
    ExpectMain(s, {5, 134, true, false, true});
    s->OnInstallDriverBegin();
    manager_->DeliverPosted();
    ExpectMain(s, {2, 136, false, false, true});
    // A successful installation gets its own picture and hint; a failed one falls back to the
    // plain no-phone state with the guide button.
    s->OnInstallDriverEnd(true);
    manager_->DeliverPosted();
    ExpectMain(s, {3, 135, false, false, false});
    s->OnInstallDriverEnd(false);
    manager_->DeliverPosted();
    ExpectMain(s, {0, 134, true, false, false});

    // A phone of no known family: no query, the display stays.
    PointerOnlyDevice one, two;
    s->OnDeviceConnected(&one, "x", "4.0.4", "1.0");
    manager_->DeliverPosted();
    EXPECT_TRUE(log_.Contains("The Remote Device Rom Info is Unknown"));
    EXPECT_TRUE(s->deviceReady);
    ExpectMain(s, {0, 134, true, false, false});
    EXPECT_EQ(s->SelectedDevice(), &one);

    // A second phone does not take over the selection. The screen shows the several-phones state
    // and keeps the start disabled until one of them leaves.
    s->OnDeviceConnected(&two, "y", "4.0.4", "1.0");
    EXPECT_TRUE(manager_->HasPosted(MSG_MULTIPLE_DEVICES));
    manager_->DeliverPosted();
    ExpectMain(s, {6, 130, false, false, false});
    EXPECT_EQ(s->SelectedDevice(), &one);
    // Connecting while phones are known changes nothing.
    s->OnDeviceConnecting();
    manager_->DeliverPosted();
    ExpectMain(s, {6, 130, false, false, false});

    // Removing the selected phone leaves one, so the screen treats that one as newly ready and
    // selects it. Removing the last clears the selection.
    s->OnDeviceDisconnected(&one);
    EXPECT_TRUE(manager_->HasPosted(MSG_DEVICE_READY));
    manager_->DeliverPosted();
    EXPECT_EQ(s->SelectedDevice(), &two);
    s->OnDeviceDisconnected(&two);
    manager_->DeliverPosted();
    EXPECT_EQ(s->SelectedDevice(), nullptr);
    ExpectMain(s, {0, 134, true, false, false});

    // Guide and back.
    EXPECT_TRUE(s->guideButton->BubbleCommand(2, 0, 0));
    manager_->DeliverPosted();
    auto* guide = Current<GuideScreenView>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->okButton->BubbleCommand(1, 0, 0));
    manager_->DeliverPosted();
    EXPECT_NE(Current<MainScreenView>(), nullptr);
    // The manager has room for five timers in all, so a screen that went away without stopping its
    // own would take entries from the next ones.
    EXPECT_EQ(manager_->RunningTimers(), 0);
}

TEST_F(ScreensTest, MainUpToDateAndTheShiftAndCtrlModes) {
    // Each row opens just one of the two modes: the first Ctrl's restore, the second Shift's quick
    // run. The other key must leave the up-to-date offer as it was.
    struct Row {
        bool stored;
        const char* android;
        bool quick;
        bool restore;
    } rows[] = {{false, "4.0.4", false, true}, {true, "2.3.7", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.android) + (row.stored ? " stored" : " not stored"));
        QuilletHelper::SetPhoneType(PHONE_TYPE_PEMBA);
        // The ROM must be in place before the phone is announced. With it stored, Prepare() below
        // turns false: the package need not be fetched.
        if (row.stored) StoreRom(kRomVersion);
        Open(MAIN_SCREEN);
        auto* s = Current<MainScreenView>();
        PointerOnlyDevice phone;
        // The phone's texts arrive untrimmed; the version still counts as the same.
        const std::string vexa = std::string(kRomVersion) + "\r\n";
        s->OnDeviceConnected(&phone, "pemba", row.android, vexa.c_str());
        manager_->DeliverPosted();
        DeliverOnce(MSG_REMOTE_ROM_INFO);
        EXPECT_TRUE(log_.Contains("Get New RmoteRomInfo, " + RomInfoQueryUrl("pemba_plus")));
        EXPECT_EQ(s->Prepare(), !row.stored);

        // Checked again after each key, because a mode has to give back the whole offer on
        // release. The hint shows the version exactly as the phone sent it, line end included,
        // although the comparison ignored that. canStart is true even though the exit button
        // stands where the start button was.
        auto expectUpToDate = [&] {
            EXPECT_EQ(s->statusView->CurrentFrame(), 4);
            EXPECT_EQ(s->hintText->GetText(), screens::FormatText(155, vexa.c_str()));
            EXPECT_TRUE(s->exitButton->visible);
            EXPECT_FALSE(s->startButton->visible || s->quickButton->visible ||
                         s->restoreButton->visible);
            EXPECT_FALSE(s->guideButton->visible);
            EXPECT_EQ(s->bannerView->CurrentFrame(), 1);
            EXPECT_EQ(s->phoneView->CurrentFrame(), s->phoneView->FrameCount() - 1);
            EXPECT_EQ(s->linkView->CurrentFrame(), s->linkView->FrameCount() - 1);
            EXPECT_TRUE(s->canStart);
        };
        expectUpToDate();

        EXPECT_TRUE(s->OnKeyDown(platform::VKEY_SHIFT));
        if (row.quick) {
            EXPECT_EQ(s->statusView->CurrentFrame(), 8);
            EXPECT_EQ(s->hintText->GetText(), LoadString(132));
            EXPECT_TRUE(s->quickButton->visible);
            EXPECT_FALSE(s->exitButton->visible || s->startButton->visible);
            // The quick run leaves out backup and restore. Releasing the key must set all flags
            // again, or the next normal start would skip those steps.
            EXPECT_FALSE(s->bBackup || s->bRestore);
        } else {
            expectUpToDate();
        }
        EXPECT_TRUE(s->OnKeyUp(platform::VKEY_SHIFT));
        expectUpToDate();
        EXPECT_TRUE(s->bBackup && s->bFlash && s->bRestore);

        EXPECT_TRUE(s->OnKeyDown(platform::VKEY_CONTROL));
        if (row.restore) {
            EXPECT_EQ(s->statusView->CurrentFrame(), 7);
            EXPECT_EQ(s->hintText->GetText(), LoadString(131));
            EXPECT_TRUE(s->restoreButton->visible);
            EXPECT_FALSE(s->exitButton->visible || s->startButton->visible);
            // The restore run leaves out backup and flash, the two steps that the quick run and
            // the full run would do before it.
            EXPECT_FALSE(s->bBackup || s->bFlash);
        } else {
            expectUpToDate();
        }
        EXPECT_TRUE(s->OnKeyUp(platform::VKEY_CONTROL));
        expectUpToDate();
        EXPECT_TRUE(s->bBackup && s->bFlash && s->bRestore);

        // The next row needs a fresh start: the screen goes while its phone object still lives,
        // then the manager. The rom folder is removed so that nothing stored in one row can change
        // the answer of Prepare() in another.
        manager_->RemoveChild(manager_->CurrentScreen());
        manager_.reset();
        RemoveDirectoryRecursive(dir_.file("rom"));
    }
}

TEST_F(ScreensTest, MainRestoreStartAsksForTheFolder) {
    QuilletHelper::SetPhoneType(PHONE_TYPE_PEMBA);
    Open(MAIN_SCREEN);
    auto* s = Current<MainScreenView>();
    PointerOnlyDevice phone;
    s->OnDeviceConnected(&phone, "pemba", "4.0.4", kRomVersion);
    manager_->DeliverPosted();
    DeliverOnce(MSG_REMOTE_ROM_INFO);
    // A reference to the helper's own object, the same one the switch message carries to the flash
    // screen. It therefore shows each press without being fetched again.
    TaskParams& params = helper_->GetTaskParams();
    std::string moduleDir;
    GetModuleDirectory(moduleDir);

    // The picked path counts only by its last component, which is placed under the program's
    // relative backup folder: "/somewhere/backup/2026-01-02_03-04-05" becomes
    // "backup/2026-01-02_03-04-05". "..b" is an ordinary name and is kept, while "." and ".."
    // would lead to the backup folder itself or above it and act like a cancel.
    struct Row {
        const char* answer;
        const char* restoreDir;  // "" for the cancel branch
    } rows[] = {{"", ""},
                {"/", ""},
                // A last component that names the backup folder or the program folder.
                {"/.", ""},
                {"//..", ""},
                {"x/..", ""},
                {"/somewhere/backup/..", ""},
                {"/somewhere/backup/./", ""},
                {"/somewhere/backup/2026-01-02_03-04-05", "backup/2026-01-02_03-04-05"},
                {"/somewhere/..b", "backup/..b"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        // A marker that shows whether the press wrote the folder; a cancel must leave the earlier
        // value in place.
        params.restoreDir = "unchanged";
        // The restore button is there only while Ctrl is held, and a cancel returns to the normal
        // offer, so every row presses the key again.
        ASSERT_TRUE(s->OnKeyDown(platform::VKEY_CONTROL));
        ASSERT_TRUE(s->restoreButton->visible);
        manager_->pickerAnswer = row.answer;
        const int calls = manager_->pickerCalls;
        EXPECT_TRUE(s->restoreButton->BubbleCommand(1, 0, 0));
        EXPECT_EQ(manager_->pickerCalls, calls + 1);
        EXPECT_EQ(manager_->pickerTitle, LoadString(129));
        EXPECT_EQ(manager_->pickerFolder, moduleDir + "/backup");
        // These hold for the cancelled rows too: the parameters already carry the restore run's
        // flags and the phone, whatever the picker answered. Just the folder and the switch depend
        // on the answer.
        EXPECT_FALSE(params.bBackup);
        EXPECT_FALSE(params.bFlash);
        EXPECT_TRUE(params.bRestore);
        EXPECT_FALSE(params.bPrepare);
        EXPECT_EQ(params.device, &phone);
        if (*row.restoreDir == '\0') {
            // The normal offer returns with every flag set; the next start fetches the package.
            EXPECT_TRUE(s->bBackup && s->bFlash && s->bRestore && s->Prepare());
            EXPECT_TRUE(s->exitButton->visible);
            EXPECT_EQ(params.restoreDir, "unchanged");
            EXPECT_TRUE(manager_->TakePosted().empty());
        } else {
            EXPECT_EQ(params.restoreDir, row.restoreDir);
            EXPECT_TRUE(log_.Contains("FlashScreen"));
            const auto posted = manager_->Pending();
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].id, MSG_SWITCH_SCREEN);
            EXPECT_EQ(posted[0].param, FLASH_SCREEN);
            EXPECT_EQ(posted[0].arg, reinterpret_cast<std::intptr_t>(&params));
            // Dropping the switch instead of delivering it keeps the main screen open for the next
            // row.
            manager_->TakePosted();
        }
        s->OnKeyUp(platform::VKEY_CONTROL);
    }
}

// Fastboot answers arrive repeatedly, and the screen posts a message just when the answer changes.
// The exception is the first answer of the process, remembered in a static flag that the fixture
// and this test reset.
TEST_F(ScreensTest, MainFastbootAnswersAndStart) {
    QuilletHelper::SetPhoneType(PHONE_TYPE_PEMBA);
    Open(MAIN_SCREEN);
    auto* s = Current<MainScreenView>();

    // Nothing known: the start is refused.
    EXPECT_FALSE(s->OnCommand(1, 0, 0));
    EXPECT_TRUE(log_.Contains("MainScreenView::OnCommand invalid state"));

    // The first answer of the process counts even without a change.
    s->OnFastbootDeviceChecked(false);
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_NO_DEVICE});
    s->OnFastbootDeviceChecked(false);
    EXPECT_TRUE(manager_->TakePosted().empty());

    // Pending looks at the queue and leaves it as it is, so the message is still there to be
    // delivered.
    s->OnFastbootDeviceChecked(true);
    EXPECT_EQ(manager_->Pending().size(), 1u);
    manager_->DeliverPosted();
    // The fastboot offer: the warning text, the status picture kept, start enabled.
    EXPECT_EQ(s->hintText->GetText(), "Fastboot模式数据将不会被备份和还原，您有可能丢失您的数据");
    EXPECT_EQ(s->statusView->CurrentFrame(), 0);
    EXPECT_TRUE(s->startButton->visible && s->startButton->enabled);
    EXPECT_FALSE(s->guideButton->visible);
    // The fastboot offer starts a ROM query as well. Its reply must not take the start away.
    DeliverOnce(MSG_REMOTE_ROM_INFO);
    EXPECT_TRUE(s->startButton->enabled);
    s->OnFastbootDeviceChecked(true);
    EXPECT_TRUE(manager_->TakePosted().empty());

    TaskParams& params = helper_->GetTaskParams();
    EXPECT_TRUE(s->startButton->BubbleCommand(1, 0, 0));
    EXPECT_TRUE(log_.Contains("Fastboot Mode Flash"));
    // A phone in fastboot mode has no adb device to hand on, so the pointer is null and the run
    // goes without backup and restore, as the hint warned. The package is still to be fetched.
    EXPECT_EQ(params.device, nullptr);
    EXPECT_FALSE(params.bBackup);
    EXPECT_TRUE(params.bFlash);
    EXPECT_FALSE(params.bRestore);
    EXPECT_TRUE(params.bPrepare);
    EXPECT_TRUE(params.bReportPageView);
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_SWITCH_SCREEN});

    s->OnFastbootDeviceChecked(false);
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_NO_DEVICE});

    // With an adb phone known, answers are not shown and leave the first-answer flag unset.
    MainScreenView::ResetFirstFastbootAnswerForTest();
    PointerOnlyDevice phone;
    s->OnDeviceConnected(&phone, "pemba", "4.0.4", kRomVersion);
    manager_->DeliverPosted();
    // Swallowed because a phone is selected. As the flag stays unset, the same answer after the
    // phone has left counts as the first one and is posted; the repeat after it is not.
    s->OnFastbootDeviceChecked(false);
    EXPECT_TRUE(manager_->TakePosted().empty());
    s->OnDeviceDisconnected(&phone);
    manager_->DeliverPosted();
    s->OnFastbootDeviceChecked(false);
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_NO_DEVICE});
    s->OnFastbootDeviceChecked(false);
    EXPECT_TRUE(manager_->TakePosted().empty());
}

// Without an offer from the service and without a stored ROM the main screen has nothing to
// install, so it records a NetError and moves to the result screen. The switch is posted from the
// query's worker thread, hence the wait for it.
TEST_F(ScreensTest, FailedRomQueryWithoutStoredRomShowsNetErrorAndRetryReturnsToMain) {
    services_.SetScenario(Scenario(
        R"({"path": "/updates/ny-update-full-rom.php", "query": ["d=pemba_plus"], "replies": [{"status": 404}]})"));
    QuilletHelper::SetPhoneType(PHONE_TYPE_PEMBA);
    Open(MAIN_SCREEN);
    auto* s = Current<MainScreenView>();
    PointerOnlyDevice phone;
    s->OnDeviceConnected(&phone, "pemba", "4.0.4", "2.3.7k");
    manager_->DeliverPosted();
    DeliverOnce(MSG_SWITCH_SCREEN);

    // A reference, so the checks after the retry see the updated counters. retries is indexed by
    // error type.
    const ErrorInfo& info = helper_->GetErrorInfo();
    EXPECT_EQ(info.type, NetError);
    auto* result = Current<ResultScreenView>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->titleText->GetText(), LoadString(154));
    EXPECT_EQ(result->detailText->GetText(), info.GetDetailText());
    EXPECT_FALSE(result->detailText->GetText().empty());
    EXPECT_TRUE(result->retryButton->visible);
    EXPECT_TRUE(GetUploadErrorLog());

    EXPECT_TRUE(result->retryButton->BubbleCommand(2, 0, 0));
    EXPECT_EQ(info.retries[NetError], 1);
    manager_->DeliverPosted();
    EXPECT_NE(Current<MainScreenView>(), nullptr);
}

// The main screen on a real phone, announced by the (unstarted) controller
// once the device monitor runs.
class MainScreenPhoneTest : public ScreensTest {
protected:
    // Declared before the probe and therefore destroyed after it: the phone is still there while
    // the probe shuts down.
    testsupport::ScriptedPhone phone_;
    std::unique_ptr<testsupport::DeviceProbe> probe_;
};

TEST_F(MainScreenPhoneTest, LowBatteryWaitsForTheChargeThenOffersTheUpgrade) {
    // out_seq gives one output for each call of the battery command: 19 on the first read, 20 on
    // the second. The test thus decides when the charge is reached, with no real waiting.
    ASSERT_TRUE(
        phone_.Start(R"({"props": {"ro.product.device": "pemba", "ro.product.model.real": "PH 10",
        "ro.build.version.release": "4.0.4", "ro.build.version.incremental": "2.3.7k"},
        "shell": {"cat /sys/class/power_supply/battery/capacity": {"out_seq": ["19\n", "20\n"]}}})"));
    testsupport::LogCapture log;  // the phone's start opened the shared test log
    Open(MAIN_SCREEN);
    auto* s = Current<MainScreenView>();
    // Made after the screen is open, so that the phone's announcement finds a listener.
    probe_ = std::make_unique<testsupport::DeviceProbe>();
    ASSERT_TRUE(probe_->Started());
    DeliverOnce(MSG_DEVICE_READY);
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_PEMBA);
    ASSERT_NE(s->SelectedDevice(), nullptr);
    DeliverOnce(MSG_REMOTE_ROM_INFO);

    // 19 %: the start waits and the level is read again on the busy timer.
    EXPECT_TRUE(log.Contains("Current Battery Level is 19"));
    EXPECT_FALSE(s->canStart);
    EXPECT_TRUE(s->startButton->visible);
    EXPECT_FALSE(s->startButton->enabled);
    EXPECT_FALSE(s->statusView->visible);
    EXPECT_TRUE(s->messageText->visible);
    EXPECT_EQ(s->messageText->GetText(), screens::FormatText(143, 19));
    EXPECT_EQ(s->hintText->GetText(), screens::FormatText(142, 20));
    EXPECT_TRUE(s->phoneView->IsAnimating());
    EXPECT_EQ(s->bannerView->CurrentFrame(), 1);
    // A timer id of 0 or more means the timer runs, and -1 that there is none. The hint above
    // names 20 as the level to reach.
    ASSERT_GE(s->busyTimer, 0);
    // Shift and Ctrl do nothing while the start waits.
    s->OnKeyDown(platform::VKEY_SHIFT);
    s->OnKeyDown(platform::VKEY_CONTROL);
    EXPECT_FALSE(s->quickButton->visible || s->restoreButton->visible);

    // 20 %: the offer for the newer ROM.
    EXPECT_TRUE(s->OnTimer(s->busyTimer));
    EXPECT_TRUE(log.Contains("Current Battery Level is 20"));
    EXPECT_TRUE(s->canStart);
    EXPECT_EQ(s->busyTimer, -1);
    EXPECT_FALSE(s->phoneView->IsAnimating());
    EXPECT_EQ(s->phoneView->CurrentFrame(), s->phoneView->FrameCount() - 1);
    EXPECT_TRUE(s->statusView->visible);
    EXPECT_EQ(s->statusView->CurrentFrame(), 1);
    EXPECT_FALSE(s->messageText->visible);
    EXPECT_EQ(s->hintText->GetText(), screens::FormatText(167, kRomVersion));
    EXPECT_TRUE(s->startButton->visible && s->startButton->enabled);

    TaskParams& params = helper_->GetTaskParams();
    EXPECT_TRUE(s->startButton->BubbleCommand(1, 0, 0));
    EXPECT_TRUE(log.Contains("Normal Mode Flash"));
    EXPECT_EQ(params.device, s->SelectedDevice());
    EXPECT_TRUE(params.bBackup && params.bFlash && params.bRestore && params.bPrepare);
    // The phone's property text goes into the parameters as it came, with its line end; whoever
    // compares it has to allow for that.
    EXPECT_EQ(params.androidVersion, "4.0.4\r\n");
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_SWITCH_SCREEN});

    // Unplugged: the no-phone state with the guide.
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    DeliverOnce(MSG_NO_DEVICE);
    EXPECT_EQ(s->SelectedDevice(), nullptr);
    EXPECT_EQ(s->statusView->CurrentFrame(), 0);
    EXPECT_TRUE(s->guideButton->visible);
    EXPECT_FALSE(s->startButton->enabled);
}

// ---- flash screen ----

// The flash screen on params that no task accepts: the run begins and
// fails at once on the creating thread.
class FlashScreenTest : public ScreensTest {
protected:
    // Rewrites the parameters on every call, because a run changes them. With no device the task
    // refuses to start, and the screen is returned with the messages of that failed start still
    // waiting. They must be taken or delivered before further callbacks are checked. The guide
    // screen serves as a neutral place to switch from.
    FlashScreenView* OpenFlash() {
        TaskParams& params = helper_->GetTaskParams();
        params.device = nullptr;
        params.bBackup = false;
        params.bFlash = true;
        params.bRestore = true;
        params.bPrepare = false;
        params.bReportPageView = false;
        params.restoreDir = "backup/earlier";
        if (!manager_) Open(GUIDE_SCREEN);
        SwitchTo(FLASH_SCREEN, &params);
        return Current<FlashScreenView>();
    }
};

TEST_F(FlashScreenTest, FailedRunReportsStartOnceAndEndsOnTheResult) {
    FlashScreenView* s = OpenFlash();
    ASSERT_NE(s, nullptr);
    const TaskParams& params = helper_->GetTaskParams();
    const ErrorInfo& info = helper_->GetErrorInfo();
    EXPECT_EQ(s->ChildCount(), 10);
    EXPECT_TRUE(log_.Contains("Check prepare condition if flashing."));
    EXPECT_TRUE(log_.Contains("Do prepare for no local rom."));
    // The parameters came in with bPrepare false, but a flash needs a package and none is stored,
    // so the screen turned the step on by itself.
    EXPECT_TRUE(params.bPrepare);
    EXPECT_EQ(params.restoreDir, "backup/earlier");
    // rfind with position 0 tests for a prefix. The run gets a backup folder of its own, and the
    // folder to restore from, named in the parameters, stays as it was.
    EXPECT_EQ(s->BackupFolder().rfind("backup/20", 0), 0u) << s->BackupFolder();
    EXPECT_EQ(info.type, ReadyError);
    EXPECT_EQ(info.step, TASK_STEP_PREPARE);

    std::vector<short> ids;
    // Read from the queue without emptying it; the delivery below still needs these messages, the
    // last of which leads to the result screen.
    for (const auto& p : manager_->Pending()) ids.push_back(p.id);
    // The run wrote nothing: the close button stays as it was.
    EXPECT_EQ(ids,
              (std::vector<short>{MSG_TASK_BEGIN, MSG_PREPARE_BEGIN, MSG_PREPARE_END, MSG_TASK_END}));
    manager_->DeliverPosted();
    EXPECT_TRUE(manager_->CanClose());
    auto* result = Current<ResultScreenView>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->titleText->GetText(), LoadString(140));
    EXPECT_EQ(manager_->RunningTimers(), 0);
    EXPECT_EQ(Tracks(),
              (std::vector<std::string>{"final/start", "intermediate/start", "intermediate/fail"}));

    // A retry of the download failure runs the same steps; the final start is not sent again.
    EXPECT_TRUE(result->retryButton->BubbleCommand(2, 0, 0));
    EXPECT_EQ(info.retries[ReadyError], 1);
    manager_->DeliverPosted();
    ASSERT_NE(Current<ResultScreenView>(), nullptr);
    EXPECT_EQ(Tracks(),
              (std::vector<std::string>{"final/start", "intermediate/start", "intermediate/fail",
                                        "intermediate/start", "intermediate/fail"}));
}

// Walks one run through all its steps by calling the task's callbacks by hand. The bar gives each
// step a hundred units: prepare to 100, backup to 200, flash to 300, then restore. The close
// button follows the write gate, which the test moves itself in place of the task.
TEST_F(FlashScreenTest, StepsLabelsPromptsAndTheCloseRule) {
    FlashScreenView* s = OpenFlash();
    ASSERT_NE(s, nullptr);
    manager_->TakePosted();  // the failed start; the screen stays for the callbacks below
    const ErrorInfo& info = helper_->GetErrorInfo();
    EXPECT_EQ(s->prepareLabel->CurrentFrame(), 1);
    EXPECT_EQ(s->backupLabel->CurrentFrame(), 0);
    EXPECT_EQ(s->flashLabel->CurrentFrame(), 0);
    EXPECT_EQ(s->restoreLabel->CurrentFrame(), 0);
    EXPECT_EQ(s->statusText->GetText(), LoadString(141));
    EXPECT_TRUE(s->bannerView->IsAnimating());

    // The type starts as Abort and stays so until a step or the end of the task sets another, so a
    // run that is cut short is reported as aborted.
    s->OnTaskBegin();
    EXPECT_EQ(info.type, Abort);
    s->OnPrepareBegin();
    // The second argument is bytes per second: 2.5 * 1048576 appears as 2.50MB/s.
    s->OnPrepareProgress(0.5, 2.5 * 1048576);
    manager_->DeliverPosted();
    ASSERT_GE(s->prepareTimer, 0);
    EXPECT_EQ(s->statusText->GetText(), "正在下载升级包(50%)  2.50MB/s");
    EXPECT_EQ(s->progressBar->Value(), 50);
    EXPECT_EQ(s->Speed(), 2.5 * 1048576);

    // Four idle ticks keep the speed; the fifth and later ones show 0.
    for (int tick = 1; tick <= 4; ++tick) EXPECT_TRUE(s->OnTimer(s->prepareTimer));
    EXPECT_TRUE(manager_->Pending().empty());
    s->OnTimer(s->prepareTimer);
    manager_->DeliverPosted();
    EXPECT_EQ(s->statusText->GetText(), screens::FormatText(153, 50, "0.00B/s"));
    EXPECT_EQ(s->progressBar->Value(), 50);
    s->OnTimer(s->prepareTimer);
    EXPECT_EQ(manager_->Pending().size(), 1u);
    s->OnPrepareEnd(true);
    manager_->DeliverPosted();
    EXPECT_EQ(s->prepareTimer, -1);
    EXPECT_EQ(s->statusText->GetText(), LoadString(156));
    EXPECT_EQ(s->progressBar->Value(), 100);
    EXPECT_TRUE(manager_->CanClose());

    // A skipped backup is still begun and ended: the label turns green and
    // the bar jumps. The close button shows the write gate, which the flash
    // enters before its first write.
    WriteGate& gate = TaskWriteGate();
    s->OnBackupBegin();
    s->OnBackupEnd(true);
    s->OnFlashBegin();
    EXPECT_TRUE(manager_->CanClose());
    ASSERT_TRUE(gate.Enter());
    s->OnFlashProgress(1, 2);
    manager_->DeliverPosted();
    EXPECT_FALSE(manager_->CanClose());
    EXPECT_EQ(s->backupLabel->CurrentFrame(), 1);
    EXPECT_EQ(s->flashLabel->CurrentFrame(), 1);
    EXPECT_EQ(s->statusText->GetText(), screens::FormatText(151, 50));
    // Flash starts at 200 on the bar, and 1 of 2 parts adds 50.
    EXPECT_EQ(s->progressBar->Value(), 250);

    // The emergency prompt of the flash step keeps the window from closing:
    // the phone is half written.
    gate.OpenPrompt(false);
    s->OnPrompt(PROMPT_EMERGENCY_FIX);
    manager_->DeliverPosted();
    EXPECT_FALSE(manager_->CanClose());
    EXPECT_FALSE(gate.CloseAllowed());
    EXPECT_TRUE(s->promptView->visible);
    EXPECT_EQ(s->promptView->CurrentFrame(), 0);
    // The continue command has no effect on this prompt: nothing is posted, and the user cannot
    // skip past a half-written phone.
    s->OnCommand(1, 0, 0);
    EXPECT_TRUE(manager_->TakePosted().empty());

    // The flash's wait for the phone comes before anything is written: the
    // user may give up there.
    gate.OpenPrompt(true);
    s->OnPrompt(PROMPT_WAIT_DEVICE);
    manager_->DeliverPosted();
    EXPECT_TRUE(manager_->CanClose());
    EXPECT_TRUE(s->promptView->visible);
    EXPECT_EQ(s->promptView->CurrentFrame(), 1);
    EXPECT_TRUE(s->continueButton->visible);
    EXPECT_FALSE(s->continueButton->enabled);
    for (View* hidden :
         std::vector<View*>{s->bannerView, s->progressBar, s->prepareLabel, s->backupLabel,
                            s->flashLabel, s->restoreLabel, s->statusText, s->warningView})
        EXPECT_FALSE(hidden->visible);
    ASSERT_GE(s->promptTimer, 0);
    // The prompt's timer looks for a phone on each tick. Without one the button stays disabled;
    // after OnDeviceConnected the next tick enables it.
    s->OnTimer(s->promptTimer);
    EXPECT_FALSE(s->continueButton->enabled);
    PointerOnlyDevice phone;
    s->OnDeviceConnected(&phone, "pemba", "4.0.4", kRomVersion);
    s->OnTimer(s->promptTimer);
    EXPECT_TRUE(s->continueButton->enabled);
    EXPECT_TRUE(s->continueButton->BubbleCommand(1, 0, 0));
    EXPECT_EQ(s->promptTimer, -1);
    EXPECT_FALSE(s->promptView->visible);
    EXPECT_TRUE(s->statusText->visible && s->bannerView->visible && s->warningView->visible);
    ASSERT_EQ(manager_->Pending().size(), 1u);
    // Continuing takes back the leave to close that the prompt gave, since the gate is still
    // entered.
    EXPECT_EQ(manager_->Pending()[0].id, MSG_DISABLE_CLOSE);
    manager_->DeliverPosted();
    EXPECT_FALSE(manager_->CanClose());

    // The phone leaving clears the screen's device.
    s->OnDeviceDisconnected(&phone);
    EXPECT_EQ(manager_->TakePosted(), std::vector<short>{MSG_NO_DEVICE});

    // A prompt in the restore step lets the user give up; continuing refuses the close again.
    s->OnFlashEnd(true);
    s->OnRestoreBegin();
    gate.OpenPrompt(true);
    s->OnPrompt(PROMPT_WAIT_DEVICE);
    manager_->DeliverPosted();
    EXPECT_EQ(s->restoreLabel->CurrentFrame(), 1);
    // The end of the flash completes its hundred units, so the restore begins at 300.
    EXPECT_EQ(s->progressBar->Value(), 300);
    EXPECT_TRUE(manager_->CanClose());
    // Sent to the screen directly, past the button, because the phone has just left and the button
    // would be waiting for one.
    s->OnCommand(1, 0, 0);
    manager_->DeliverPosted();
    EXPECT_FALSE(manager_->CanClose());
    EXPECT_FALSE(QuilletHelper::AcceptClose());

    // The run's end opens the gate again.
    gate.Leave();
    manager_->DeliverPosted();
    EXPECT_TRUE(manager_->CanClose());

    // The first failing step fixes the type.
    s->OnRestoreEnd(false);
    EXPECT_EQ(info.type, RestoreError);
    s->OnTaskEnd(false);
    EXPECT_EQ(info.type, RestoreError);
    manager_->TakePosted();
}

// The end of the task turns the type into Success or UnknownError only if no step has failed
// before. A failed backup therefore stays BackupError even when the task reports success.
// OnTaskBegin at the top of the loop clears the type of the row before.
TEST_F(FlashScreenTest, TaskEndTypes) {
    FlashScreenView* s = OpenFlash();
    ASSERT_NE(s, nullptr);
    manager_->TakePosted();
    ErrorInfo& info = helper_->GetErrorInfo();
    struct Row {
        bool backupOk;
        bool taskOk;
        int type;
    } rows[] = {{true, true, Success},
                {true, false, UnknownError},
                {false, false, BackupError},
                {false, true, BackupError}};
    for (const Row& row : rows) {
        s->OnTaskBegin();
        // Set after OnTaskBegin, which clears the code; the callbacks that end the step and the
        // task must keep it.
        s->SetErrorCode(2);
        s->OnBackupEnd(row.backupOk);
        s->OnTaskEnd(row.taskOk);
        EXPECT_EQ(info.type, row.type) << row.backupOk << row.taskOk;
        EXPECT_EQ(info.code, 2);
        manager_->TakePosted();
    }
}

// The code of an earlier run gives a later failure neither its text nor its
// retry.
TEST_F(FlashScreenTest, ARunBeginsWithoutTheCodeOfAnEarlierRun) {
    TaskParams& params = helper_->GetTaskParams();
    const ErrorInfo& info = helper_->GetErrorInfo();
    params.device = nullptr;
    params.bReportPageView = false;
    Open(GUIDE_SCREEN);
    // A run on a new flash screen: after the failed start of params that no
    // task accepts, the task's calls of `steps` and a failed end. The result
    // screen it leads to.
    auto failedRun = [&](const std::function<void(FlashScreenView*)>& steps) -> ResultScreenView* {
        SwitchTo(FLASH_SCREEN, &params);
        FlashScreenView* s = Current<FlashScreenView>();
        // A null return instead of an ASSERT, which cannot be used in a function that returns a
        // value. The callers assert on the result.
        if (s == nullptr) return nullptr;
        // Drops the messages of the start that failed by itself; otherwise its end would lead to
        // the result screen before the steps of this run are played.
        manager_->TakePosted();
        s->OnTaskBegin();
        steps(s);
        s->OnTaskEnd(false);
        manager_->DeliverPosted();
        return Current<ResultScreenView>();
    };
    // The screen the retry button switches to; -1 for anything else.
    auto retry = [&](ResultScreenView* result) {
        EXPECT_TRUE(result->retryButton->BubbleCommand(2, 0, 0));
        // Copied before the queue is emptied. The switch is not carried out here, so the caller
        // decides which screen comes next.
        const auto posted = manager_->Pending();
        manager_->TakePosted();
        return posted.size() == 1 && posted[0].id == MSG_SWITCH_SCREEN ? posted[0].param : -1;
    };

    // Not enough space on the phone, then a retried backup that fails otherwise.
    params.bBackup = params.bFlash = params.bRestore = true;
    params.bPrepare = false;
    // Code 2 on a failed backup selects text 149. The second run fails in the same step but sets
    // no code, so it must end with code 0 and an empty detail.
    ResultScreenView* result = failedRun([](FlashScreenView* s) {
        s->OnBackupBegin();
        s->SetErrorCode(2);
        s->OnBackupEnd(false);
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->detailText->GetText(), LoadString(149));
    EXPECT_EQ(retry(result), FLASH_SCREEN);
    result = failedRun([](FlashScreenView* s) {
        s->OnBackupBegin();
        s->OnBackupEnd(false);
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(info.type, BackupError);
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(result->titleText->GetText(), LoadString(137));
    EXPECT_EQ(result->detailText->GetText(), "");

    // A folder that is no backup, back to the main screen, then a later
    // restore that fails otherwise: its retry repeats the restore.
    params.bBackup = params.bFlash = params.bPrepare = false;
    params.bRestore = true;
    params.restoreDir = "backup/mine";
    result = failedRun([](FlashScreenView* s) {
        s->OnRestoreBegin();
        s->SetErrorCode(1);
        s->OnRestoreEnd(false);
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->detailText->GetText(), LoadString(147));
    // Code 1 on a failed restore means the chosen folder is no backup. Repeating would fail again,
    // so the retry goes to the main screen, where another folder can be picked.
    EXPECT_EQ(retry(result), MAIN_SCREEN);
    SwitchTo(MAIN_SCREEN);
    ASSERT_NE(Current<MainScreenView>(), nullptr);
    params.bBackup = params.bFlash = params.bPrepare = false;
    params.bRestore = true;
    result = failedRun([](FlashScreenView* s) {
        s->OnRestoreBegin();
        s->OnRestoreEnd(false);
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(info.type, RestoreError);
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(result->titleText->GetText(), LoadString(139));
    EXPECT_EQ(result->detailText->GetText(), "");
    EXPECT_EQ(retry(result), FLASH_SCREEN);
    // One and not two: the retry after the bad folder was counted under NoError, not under
    // RestoreError.
    EXPECT_EQ(info.retries[RestoreError], 1);
    EXPECT_TRUE(params.bRestore);
    EXPECT_FALSE(params.bBackup || params.bFlash || params.bPrepare);
    EXPECT_EQ(params.restoreDir, "backup/mine");
}

// Task-thread callbacks racing the UI thread's handling of their posts.
TEST_F(FlashScreenTest, CallbacksFromAWorkerWhileTheUiThreadHandlesThePosts) {
    FlashScreenView* s = OpenFlash();
    ASSERT_NE(s, nullptr);
    manager_->TakePosted();
    s->OnTaskBegin();
    s->OnPrepareBegin();
    // Opened before the worker starts, so that both the prepare and the prompt timer run and the
    // loop below can tick them.
    s->OnPrompt(PROMPT_WAIT_DEVICE);
    manager_->DeliverPosted();
    ASSERT_GE(s->prepareTimer, 0);
    ASSERT_GE(s->promptTimer, 0);

    std::atomic<bool> done{false};
    PointerOnlyDevice phone;
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            const double fraction = (i % 100) / 100.0;
            s->OnPrepareProgress(fraction, 1000.0 * i);
            s->OnBackupProgress(fraction);
            s->OnFlashProgress(i % 100, 100);
            s->OnPrompt(PROMPT_WAIT_DEVICE);
            // Turns between connecting and leaving, so the prompt's tick sees the selected phone
            // change while it looks. The last round, 1999, is odd and leaves no phone.
            if (i % 2 == 0)
                s->OnDeviceConnected(&phone, "pemba", "4.0.4", kRomVersion);
            else
                s->OnDeviceDisconnected(&phone);
            s->OnRestoreProgress(fraction);
        }
        // A fixed last value: whatever order the threads ran in, the final delivery must show this
        // one.
        s->OnRestoreProgress(0.5);
        done = true;
    });
    // Plays the UI thread, delivering and ticking for as long as the worker calls. Posts made
    // after the last pass are picked up by the delivery after join.
    while (!done) {
        manager_->DeliverPosted();
        s->OnTimer(s->prepareTimer);
        s->OnTimer(s->promptTimer);
    }
    worker.join();
    manager_->DeliverPosted();
    EXPECT_EQ(s->statusText->GetText(), screens::FormatText(152, 50));
    // Restore starts at 300, and half of its hundred units adds 50.
    EXPECT_EQ(s->progressBar->Value(), 350);
}

// ---- result and update screens ----

TEST_F(ScreensTest, ResultShowsTheOutcome) {
    // In these rows close and retry exclude each other, and the restore note needs both a success
    // and a run that restored. A failure with detail 168 offers no retry, as the phone cannot be
    // backed up at all.
    struct Row {
        int type;
        int code;
        bool bRestore;
        bool restoreNote;
        bool close;
        int detailId;  // 0: no detail shown
    } rows[] = {
        {Success, 0, true, true, true, 0},          {Success, 0, false, false, true, 0},
        {BackupError, 3, true, false, true, 168},   {BackupError, 2, true, false, false, 149},
        {RestoreError, 1, true, false, false, 147},
    };
    Open(GUIDE_SCREEN);
    ErrorInfo& info = helper_->GetErrorInfo();
    TaskParams& params = helper_->GetTaskParams();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.code));
        // Cleared for each row, so that the check below sees what this result screen set and not
        // what the one before it left.
        SetUploadErrorLog(false);
        // Type, code and parameters have to be in place before the switch, because the new screen
        // chooses its views from them.
        info.type = row.type;
        info.code = row.code;
        params.bRestore = row.bRestore;
        SwitchTo(RESULT_SCREEN);
        auto* s = Current<ResultScreenView>();
        ASSERT_NE(s, nullptr);
        const bool success = row.type == Success;
        EXPECT_EQ(s->ChildCount(), 9);
        EXPECT_EQ(s->successPicture->visible, success);
        EXPECT_EQ(s->restoreNote->visible, row.restoreNote);
        EXPECT_EQ(s->closeButton->visible, row.close);
        EXPECT_EQ(s->retryButton->visible, !row.close);
        EXPECT_FALSE(s->flashOnlyButton->visible);
        EXPECT_FALSE(s->countText->visible);
        EXPECT_EQ(s->detailText->visible, !success);
        EXPECT_EQ(s->detailText->GetText(), row.detailId ? LoadString(row.detailId) : "");
        EXPECT_EQ(s->titleText->GetText(), info.GetTitleText());
        EXPECT_EQ(GetUploadErrorLog(), !success);

        // Shift offers the flash-only run only for a phone that cannot be backed up.
        EXPECT_TRUE(s->OnKeyDown(platform::VKEY_SHIFT));
        EXPECT_EQ(s->flashOnlyButton->visible, row.detailId == 168);
        if (row.detailId == 168) {
            EXPECT_FALSE(s->closeButton->visible || s->retryButton->visible);
        }
        EXPECT_TRUE(s->OnKeyUp(platform::VKEY_SHIFT));
        EXPECT_FALSE(s->flashOnlyButton->visible);
        EXPECT_EQ(s->closeButton->visible, row.close);
    }

    // The flash-only run of the last failure kind that offers it.
    info.type = BackupError;
    info.code = 3;
    SwitchTo(RESULT_SCREEN);
    auto* s = Current<ResultScreenView>();
    s->OnKeyDown(platform::VKEY_SHIFT);
    EXPECT_TRUE(s->flashOnlyButton->BubbleCommand(3, 0, 0));
    EXPECT_FALSE(params.bBackup || params.bRestore || params.bPrepare);
    EXPECT_TRUE(params.bFlash);
    const auto posted = manager_->Pending();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].param, FLASH_SCREEN);
    EXPECT_EQ(posted[0].arg, reinterpret_cast<std::intptr_t>(&params));
    manager_->TakePosted();
}

// Follows what the retry command, id 2, does to the shared parameters. Each kind of failure skips
// the steps that had already succeeded, and its counter in retries grows by one.
TEST_F(ScreensTest, ResultRetries) {
    Open(GUIDE_SCREEN);
    ErrorInfo& info = helper_->GetErrorInfo();
    TaskParams& params = helper_->GetTaskParams();
    PointerOnlyDevice earlier;
    params.device = &earlier;

    // A flash failure twice: the same counter grows; backup and download are skipped.
    for (int round = 1; round <= 2; ++round) {
        // Set again in each round, because the retry of the round before switched backup and
        // prepare off.
        params.bBackup = params.bPrepare = params.bFlash = params.bRestore = true;
        info.type = FlashError;
        SwitchTo(RESULT_SCREEN);
        EXPECT_TRUE(Current<ResultScreenView>()->OnCommand(2, 0, 0));
        EXPECT_EQ(info.retries[FlashError], round);
        EXPECT_FALSE(params.bBackup || params.bPrepare);
        EXPECT_TRUE(params.bFlash && params.bRestore);
        const auto posted = manager_->Pending();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].param, FLASH_SCREEN);
        manager_->TakePosted();
    }

    // A restore failure without a current phone keeps the failed run's phone.
    info.type = RestoreError;
    info.code = 0;
    SwitchTo(RESULT_SCREEN);
    Current<ResultScreenView>()->OnCommand(2, 0, 0);
    // No phone is connected in this test, so a null here would mean that the retry had overwritten
    // the one phone it could still use.
    EXPECT_EQ(params.device, &earlier);
    EXPECT_FALSE(params.bFlash);
    EXPECT_EQ(info.retries[RestoreError], 1);
    manager_->TakePosted();

    // A folder that is no backup counts a retry of type 0 and goes back to the main screen.
    info.type = RestoreError;
    info.code = 1;
    SwitchTo(RESULT_SCREEN);
    Current<ResultScreenView>()->OnCommand(2, 0, 0);
    // The type itself is reset as well, so the main screen starts without a failure, and the
    // RestoreError counter stays at 1.
    EXPECT_EQ(info.type, NoError);
    EXPECT_EQ(info.retries[NoError], 1);
    EXPECT_EQ(info.retries[RestoreError], 1);
    manager_->DeliverPosted();
    EXPECT_NE(Current<MainScreenView>(), nullptr);
}

TEST_F(ScreensTest, UpdateShowsProgressAndLeavesForTheMainScreen) {
    Open(UPDATE_SCREEN);
    auto* s = Current<UpdateScreenView>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ChildCount(), 9);
    EXPECT_TRUE(s->offerPicture->visible && s->offerLabel->visible && s->okButton->visible);
    EXPECT_TRUE(s->okButton->enabled && s->cancelButton->visible);
    EXPECT_FALSE(s->stopButton->visible || s->progressBar->visible || s->progressText->visible);
    EXPECT_EQ(s->progressText->GetText(), screens::FormatText(161, 0));

    // The share is 12.49 %, and both the text and the bar show 12.
    s->OnUpdateDownloadProgress(12345678, 98765432);
    manager_->DeliverPosted();
    EXPECT_EQ(s->progressText->GetText(), screens::FormatText(161, 12));
    EXPECT_EQ(s->progressBar->Value(), 12);

    // Progress from the download thread while the UI thread shows it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Ends at 1000 of 1000 and then reports 500 once more. The screen must show the last
        // report, 50 %, and not the highest one.
        for (uint64_t i = 0; i <= 1000; ++i) s->OnUpdateDownloadProgress(i, 1000);
        s->OnUpdateDownloadProgress(500, 1000);
        done = true;
    });
    while (!done) manager_->DeliverPosted();
    worker.join();
    // The worker may post between the loop's last delivery and its end; this takes what is left.
    manager_->DeliverPosted();
    EXPECT_EQ(s->progressText->GetText(), screens::FormatText(161, 50));
    EXPECT_EQ(s->progressBar->Value(), 50);

    // The download's end with nothing applicable falls back to the main screen.
    s->OnUpdateDownloadFinished(true);
    manager_->DeliverPosted();
    EXPECT_TRUE(log_.Contains("Update Fail! Turn to main_screen!"));
    EXPECT_NE(Current<MainScreenView>(), nullptr);

    SwitchTo(UPDATE_SCREEN);
    // Command 2 is the cancel; the switch it causes is posted and happens on the delivery below.
    EXPECT_TRUE(Current<UpdateScreenView>()->cancelButton->BubbleCommand(2, 0, 0));
    EXPECT_TRUE(log_.Contains("Click Cancel Update Button"));
    manager_->DeliverPosted();
    EXPECT_NE(Current<MainScreenView>(), nullptr);
}

}  // namespace
