// The controller against the real adb server, the scripted phone, the fake
// services and the real installer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/IDevice.h"
#include "runstate/RunState.h"
#include "services/ErrorReport.h"
#include "services/NyGAReport.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"
#include "tests/workflow/ControllerFixture.h"
#include "workflow/AdbUsbIni.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeServices;
using testsupport::Occurrences;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::ScriptedPhone;
using testsupport::WaitUntil;

using controllertest::PortRefuses;
using controllertest::Props;

class ControllerTest : public controllertest::ControllerFixture {};

// rfind with position 0 tests the start of the text only. The prefix "DeviceConnected(" with its
// parenthesis counts a "DeviceConnected(korvo...)" entry, and neither "DeviceConnecting" nor
// "DeviceDisconnected".
size_t StepCount(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST_F(ControllerTest, IdentifiesThePhoneFamilyAndPassesTheRawTexts) {
    StartPhone(Props("pemba", "PH AL10"));
    StartAndAnnounce();
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_PEMBA_AL);
    // The CR LF that ends each shell answer is passed on untouched, so it is part of the expected
    // text; Count compares whole strings.
    EXPECT_EQ(probe_.Count("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.9\r\n)"), 1)
        << ::testing::PrintToString(probe_.Calls());
    // The phone becomes current right after its announcement.
    EXPECT_TRUE(WaitUntil([&] { return helper_->GetCurrentDevice() == probe_.LastDevice(); }));

    // A second Start re-announces the phone without a new thread.
    const int threads = Occurrences(log_.Text(), "UThread start");
    EXPECT_TRUE(helper_->Start());
    EXPECT_TRUE(probe_.WaitFor("DeviceConnected(pemba\r\n|4.0.4\r\n|2.3.9\r\n)", 2));
    EXPECT_EQ(Occurrences(log_.Text(), "UThread start"), threads);
    // Two announcements are expected to bring two update queries. They can follow the announcement
    // that caused them, so the count is polled rather than read once.
    EXPECT_TRUE(WaitUntil([&] {
        int queries = 0;
        for (const auto& request : services_.Requests()) {
            queries += request.target.find("/updates/ny-update.php") != std::string::npos;
        }
        return queries == 2;
    }));

    // A phone away for good and disconnected leaves the list.
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    EXPECT_TRUE(probe_.WaitFor("DeviceDisconnected"));
    EXPECT_TRUE(WaitUntil([&] { return helper_->GetCurrentDevice() == nullptr; }));
}

// A screen's listener call in progress holds the setter that takes the
// screen away; afterwards the screen gets no call.
TEST_F(ControllerTest, ASetterWaitsForAListenerCallInProgress) {
    StartPhone(Props("korvo", ""));
    std::mutex mutex;
    std::condition_variable released;
    bool inCall = false;
    bool release = false;
    // Parks the announcing thread inside the listener call. One condition variable serves both
    // directions: inCall tells the test that the call has begun, release lets the listener return.
    probe_.onConnected = [&] {
        std::unique_lock<std::mutex> guard(mutex);
        inCall = true;
        released.notify_all();
        released.wait(guard, [&] { return release; });
    };
    helper_->Start();
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(released.wait_for(guard, 20s, [&] { return inCall; }));
    }
    std::atomic<int> tid{0};
    std::atomic<bool> cleared{false};
    std::thread screen([&] {
        // The thread id is published before the setter is called, so the test can watch that
        // thread until it sleeps in a futex call, which is where a contended lock waits on Linux.
        // Only then does the check that cleared is still false mean that the setter is held.
        tid = testsupport::ThisThreadId();
        helper_->SetDeviceListener(nullptr);
        cleared = true;
    });
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex));
    EXPECT_FALSE(cleared);
    {
        std::lock_guard<std::mutex> guard(mutex);
        release = true;
    }
    released.notify_all();
    screen.join();
    // With the setter returned, no listener call is in progress, so the hook can be dropped
    // without racing a caller; it refers to locals of this test.
    probe_.onConnected = nullptr;

    // The next announcement reaches the task layer only.
    const int builder = Occurrences(log_.Text(), "uilletTaskBuilder::OnDeviceConnected");
    // The builder's log line proves that the second announcement took place. Without that wait,
    // the count of 1 below would also hold simply because nothing had happened yet.
    helper_->Start();
    EXPECT_TRUE(WaitUntil(
        [&] { return Occurrences(log_.Text(), "uilletTaskBuilder::OnDeviceConnected") > builder; },
        20s));
    EXPECT_EQ(StepCount(probe_.Calls(), "DeviceConnected("), 1u);
}

// In these rows pemba in the product wins over korvo wherever it stands: "pemba korvo" gives
// PEMBA. The model matters for pemba products only: "korvo_pemba" with "PH AL" gives PEMBA_AL,
// while "korvo" with "PH AL10" stays KORVO.
TEST_F(ControllerTest, FamilyTable) {
    struct Row {
        const char* product;
        const char* model;
        int type;
    } rows[] = {
        {"pemba", "PH-T00", PHONE_TYPE_PEMBA},
        {"korvo", "PH AL10", PHONE_TYPE_KORVO},
        {"korvo_pemba", "PH AL", PHONE_TYPE_PEMBA_AL},
        {"pemba korvo", "X", PHONE_TYPE_PEMBA},
    };
    StartPhone(Props("korvo", ""));
    StartAndAnnounce();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product);
        // Only the scripted answers change; the phone stays connected, so the announced device can
        // be identified again for each row without a new start.
        phone_.phone().peer().SetScenario(Props(row.product, row.model));
        helper_->IdentifyDevice(probe_.LastDevice());
        EXPECT_EQ(QuilletHelper::GetPhoneType(), row.type);
    }
}

TEST_F(ControllerTest, UnknownProductIsAnnouncedToNobody) {
    StartPhone(R"({"props": {"ro.product.device": "other"},
                   "shell": {"getprop ro.build.version.release": {"out": ""}}})");
    // Preset to a known family, so that UNKNOWN below shows that identification overwrote it and
    // is not just the initial value.
    QuilletHelper::SetPhoneType(PHONE_TYPE_PEMBA);
    helper_->Start();
    ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    // The version line marks that identification has read the phone; before that, the absence of
    // an announcement would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("The Phone NY version is : UNKNOWN"); }, 20s));
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_UNKNOWN);
    EXPECT_EQ(probe_.Count("DeviceConnected(other\r\n||\r\n)"), 0);
    for (const std::string& call : probe_.Calls())
        EXPECT_NE(call.rfind("DeviceConnected", 0), 0u) << call;
}

TEST_F(ControllerTest, AGetpropWithoutOutputPassesAnEmptyText) {
    // The two empty cases differ. The overridden release query prints nothing and gives an empty
    // field, while the unset incremental property still prints a line end, so the expected text is
    // korvo, CR LF, nothing, then a lone CR LF.
    StartPhone(R"({"props": {"ro.product.device": "korvo"},
                   "shell": {"getprop ro.build.version.release": {"out": ""}}})");
    StartAndAnnounce();
    EXPECT_EQ(probe_.Count("DeviceConnected(korvo\r\n||\r\n)"), 1)
        << ::testing::PrintToString(probe_.Calls());
}

TEST_F(ControllerTest, BatteryLevel) {
    StartPhone(Props("korvo", ""));
    StartAndAnnounce();
    IDevice* device = probe_.LastDevice();
    // Readings from 0 to 100 count, with or without a newline: "100" gives 100, while "101" is out
    // of range and gives 0. Text and empty output give 0 too, so a caller cannot tell an empty
    // battery from an unreadable one.
    struct Row {
        const char* entry;
        int level;
    } rows[] = {{R"({"out": "85\n"})", 85}, {R"({"out": "101\n"})", 0}, {R"({"out": "abc\n"})", 0},
                {R"({"out": ""})", 0},      {R"({"out": "0\n"})", 0},   {R"({"out": "100"})", 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        phone_.phone().peer().SetScenario(
            std::string(R"({"shell": {"cat /sys/class/power_supply/battery/capacity": )") + row.entry +
            "}}");
        EXPECT_EQ(helper_->GetBatteryLevel(device), row.level);
    }
    EXPECT_EQ(helper_->GetBatteryLevel(nullptr), 0);
}

TEST_F(ControllerTest, ServerThreadPreparesThePc) {
    const std::string udevLog = std::string(getenv("FAKE_UDEVADM_LOG"));
    unlink(udevLog.c_str());
    // The .fail file is kept until the server has started, so the re-enumeration fails once, as
    // the log shows below, and startup still has to reach ServerStarted.
    testsupport::WriteFile(udevLog + ".fail", "");
    const std::string rulesDir = getenv("NY_TEST_UDEV_RULES");
    testsupport::RemoveTree(rulesDir);
    testsupport::MakeDirs(rulesDir);
    StartPhone(Props("korvo", ""));
    helper_->Start();
    ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    unlink((udevLog + ".fail").c_str());

    const std::string vid = GetSettings().adbVendorId.substr(2);
    const std::string rules = ReadFile(rulesDir + "/51-nydriver.rules");
    EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 3) << rules;
    const std::string calls = ReadFile(udevLog);
    // Three rule lines go with three reloads, triggers and settles. grep -c ends its count with a
    // newline, hence the expected "3\n".
    EXPECT_EQ(testsupport::RunShell("grep -c '^trigger ' '" + udevLog + "'"), "3\n") << calls;
    EXPECT_EQ(testsupport::RunShell("grep -c '^control --reload-rules' '" + udevLog + "'"), "3\n")
        << calls;
    EXPECT_EQ(testsupport::RunShell("grep -c '^settle ' '" + udevLog + "'"), "3\n") << calls;
    EXPECT_EQ(Occurrences(log_.Text(), "Reenumerate device failed!!"), 1);
    EXPECT_NE(ReadFile(AdbUsbIniPath()).find(GetSettings().adbVendorId), std::string::npos);
}

// Without a server program nothing is announced, and a later Start runs the
// server thread again.
TEST_F(ControllerTest, AServerThatCannotStartIsTriedAgainAtTheNextStart) {
    EnterFolder(testsupport::StableLoopbackPort());
    const std::string program = folder_->Tools() + "/orvane_daemon";
    // The program's bytes are read before it is deleted, so that the second half of the test can
    // put it back.
    const std::string bytes = ReadFile(program);
    ASSERT_EQ(unlink(program.c_str()), 0);
    timing_.Set(&TimingTable::adbServerRetryMs, 20);
    helper_ = std::make_unique<QuilletHelper>();
    helper_->SetServerListener(&probe_);
    EXPECT_FALSE(helper_->Start());
    // The first server thread must have ended before the next Start, which otherwise could find it
    // still running and make no new one.
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("UThread exit"); }, 20s));
    EXPECT_EQ(probe_.Count("ServerStarted"), 0);

    testsupport::WriteFile(program, bytes);
    chmod(program.c_str(), 0755);
    helper_->Start();
    EXPECT_TRUE(probe_.WaitFor("ServerStarted"));
}

TEST_F(ControllerTest, EndStopsEverythingWithinItsBounds) {
    StartPhone(Props("korvo", ""));
    StartAndAnnounce();
    helper_->SetFastbootDeviceListener(&probe_);
    ASSERT_TRUE(probe_.WaitFor("FastbootChecked(false)", 2));
    const auto start = std::chrono::steady_clock::now();
    helper_->SetDeviceListener(nullptr);
    helper_->End();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took,
              std::chrono::milliseconds(Timing().serverThreadStopMs + Timing().fastbootCheckExitMs));
    // The check thread's exit was seen at once (WaitExited gave 0): End did
    // not wait out that bound.
    EXPECT_LT(took, std::chrono::milliseconds(Timing().fastbootCheckExitMs));
    EXPECT_TRUE(helper_->AllThreadsStopped());
    EXPECT_TRUE(PortRefuses(AdbServerPort()));
    EXPECT_TRUE(testsupport::ProcessesUsing(phone_.fastbootPort(), folder_->Tools()).empty());
    helper_->End();  // a second End does nothing
    EXPECT_EQ(Occurrences(log_.Text(), "QuilletHelper::End set stoping flag"), 1);
}

// End while a USB arrival polls ends the polls: no installer.
TEST_F(ControllerTest, EndDuringTheUsbPollsEndsThem) {
    EnterFolder(testsupport::StableLoopbackPort());
    // Ten minutes between polls: the join below can return soon only if End wakes the waiting
    // poll.
    timing_.Set(&TimingTable::usbPollIntervalMs, 600000);
    helper_ = std::make_unique<QuilletHelper>();
    helper_->SetDeviceListener(&probe_);
    // OnUsbAddPhone polls on its caller's thread, so it gets a thread of its own. DeviceConnecting
    // is reported before the polls, which tells the test that End now comes after the arrival
    // began.
    std::thread watcher([&] { helper_->OnUsbAddPhone(1); });
    ASSERT_TRUE(probe_.WaitFor("DeviceConnecting"));
    helper_->End();
    watcher.join();
    EXPECT_TRUE(log_.Contains("QuilletHelper::OnUsbAddPhone Checked stoping flag, exit"));
    EXPECT_EQ(probe_.Count("InstallDriverBegin"), 0);
}

// The marker keeps a later run from sending the same final event again, but
// the run's own intermediate event does not suppress its final one.
TEST_F(ControllerTest, FinalEventIsSentOnceAcrossRuns) {
    services_.SetScenario(R"([{"path": "/__utm.gif", "method": "HEAD", "replies": [{"status": 200}]}])");
    StartPhone(Props("korvo", ""));
    StartAndAnnounce();
    auto events = [&] {
        int n = 0;
        for (const auto& request : services_.Requests())
            n += request.target.find("utmt=event") != std::string::npos;
        return n;
    };
    RunErrorInfo().type = FlashError;
    EXPECT_TRUE(helper_->ReportEvent(REPORT_CATEGORY_INTERMEDIATE));
    EXPECT_TRUE(helper_->ReportEvent(REPORT_CATEGORY_FINAL));
    EXPECT_EQ(events(), 2);
    EXPECT_FALSE(log_.Contains("Don't report this error again"));

    // The next helper works in the same program folder and stands for a later run, so the first
    // must be stopped and destroyed before it is made.
    helper_->SetDeviceListener(nullptr);
    helper_->End();
    ASSERT_TRUE(helper_->AllThreadsStopped());
    helper_.reset();
    // End stops the adb server, which loses its list of TCP phones. adb connect starts a server
    // again and puts the phone back on it.
    testsupport::RunAdb("connect " + phone_.serial());
    helper_ = std::make_unique<QuilletHelper>();
    helper_->SetDeviceListener(&probe_);
    helper_->SetServerListener(&probe_);
    RunErrorInfo().type = FlashError;
    helper_->Start();
    ASSERT_TRUE(probe_.WaitFor("ServerStarted", 2));
    ASSERT_TRUE(WaitUntil([&] { return helper_->GetCurrentDevice() != nullptr; }, 20s));
    // A suppressed event still reports true; the count that stays at 2 shows that nothing was
    // sent.
    EXPECT_TRUE(helper_->ReportEvent(REPORT_CATEGORY_FINAL));
    EXPECT_EQ(events(), 2);
    EXPECT_TRUE(log_.Contains("Don't report this error again: "));
}

TEST_F(ControllerTest, FastbootChecksFindTheSecondFamily) {
    StartPhone(R"({"start": "bootloader", "vars": {"machtype": ")" + GetSettings().korvoMachtype +
               R"("}})");
    helper_->Start();
    ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    EXPECT_EQ(probe_.Count("FastbootChecked(true)"), 0);  // disabled: no calls
    helper_->SetFastbootDeviceListener(&probe_);
    ASSERT_TRUE(probe_.WaitFor("FastbootChecked(true)"));
    EXPECT_EQ(QuilletHelper::GetPhoneType(), PHONE_TYPE_KORVO);
    // The type changes at the first pass that matches. Later passes find KORVO already set, so the
    // line is logged once.
    EXPECT_EQ(Occurrences(log_.Text(), "Phone type changed from 0 to 2."), 1);
    helper_->SetFastbootDeviceListener(nullptr);

    // Another machine type: false at every pass.
    phone_.phone().peer().SetScenario(R"({"start": "bootloader", "vars": {"machtype": "0000"}})");
    QuilletHelper::SetPhoneType(PHONE_TYPE_UNKNOWN);
    // Passes made before the phone was found may have recorded false already, so three more are
    // asked for on top of that count.
    const int before = probe_.Count("FastbootChecked(false)");
    helper_->SetFastbootDeviceListener(&probe_);
    EXPECT_TRUE(probe_.WaitFor("FastbootChecked(false)", before + 3));
    helper_->SetFastbootDeviceListener(nullptr);
}

TEST_F(ControllerTest, UsbArrivalInstallsTheDriverOnlyWhenNothingAnswers) {
    StartPhone(Props("korvo", ""));
    StartAndAnnounce();
    // Listed at the first poll: no installer.
    helper_->OnUsbAddPhone(1);
    EXPECT_EQ(probe_.Count("DeviceConnecting"), 1);
    EXPECT_EQ(probe_.Count("InstallDriverBegin"), 0);

    // Nothing answers: 30 polls, then the real installer, which finds a
    // phone with the shipped INF's IDs and a usable device node.
    const Settings settings = GetSettings();
    // The tree and the device node have to exist before the arrival, because the installer looks
    // for the phone there once the polls have run out.
    testsupport::UsbTree(getenv("NY_TEST_USB_SYSFS"))
        .Phone({{"idVendor", settings.adbVendorId.substr(2)},
                {"idProduct", settings.adbProductId.substr(2)}});
    testsupport::WriteFile(std::string(getenv("NY_TEST_DEV_ROOT")) + "/bus/usb/001/005", "");
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    ASSERT_TRUE(probe_.WaitFor("DeviceDisconnected"));
    // The call returns after the installer has ended, so the record can be read at once. At the 20
    // ms interval from StartPhone the 30 polls wait about 0.6 s in all.
    helper_->OnUsbAddPhone(1);
    const std::vector<std::string> calls = probe_.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "InstallDriverBegin");
    EXPECT_EQ(calls.back(), "InstallDriverEnd(true)");

    // While a flash runs: no installer.
    helper_->OnFlashBegin();
    helper_->OnUsbAddPhone(1);
    helper_->OnFlashEnd(true);
    EXPECT_EQ(probe_.Count("InstallDriverBegin"), 1);
    // usbStandIn_ is off in this test, so TearDown leaves the tree in place; it is removed here to
    // keep the phone out of later tests.
    testsupport::RemoveTree(getenv("NY_TEST_USB_SYSFS"));
    testsupport::RemoveTree(getenv("NY_TEST_DEV_ROOT"));
}

// ---- the upgrade task, started as the flash screen starts it ----

class TaskTest : public controllertest::TaskFixture {};

TEST_F(TaskTest, StepsNotAskedForAreReportedBegunAndEndedTrue) {
    StartTaskPhone(Props("korvo", ""));
    helper_->DoTask(Options(false, false, false, false));
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(true)"));
    const std::vector<std::string> expected = {
        "TaskBegin",  "PrepareBegin",   "PrepareEnd(true)", "BackupBegin",      "BackupEnd(true)",
        "FlashBegin", "FlashEnd(true)", "RestoreBegin",     "RestoreEnd(true)", "TaskEnd(true)"};
    EXPECT_EQ(TaskCalls(), expected);
    EXPECT_TRUE(WaitUntil([&] { return !helper_->IsFlashing(); }));
}

TEST_F(TaskTest, OptionsNoTaskAcceptsEndAtOnce) {
    StartTaskPhone(Props("korvo", ""));
    // Without a device no task is accepted, even though flash and restore are asked for. DoTask
    // reports the refusal before it returns, so no wait is needed.
    helper_->DoTask(Options(false, false, true, true, false));
    const std::vector<std::string> expected = {"TaskBegin", "PrepareBegin", "PrepareEnd(false)",
                                               "TaskEnd(false)"};
    EXPECT_EQ(TaskCalls(), expected);
    EXPECT_TRUE(log_.Contains("find task failed"));
}

TEST_F(TaskTest, AProductionBuildEndsTheBackupWithItsRecord) {
    StartTaskPhone(R"({"root": "production", "props": {"ro.product.device": "korvo"}})");
    // A failed backup stops the work but not the reports: flash and restore are still told as
    // begun and ended true, and only BackupEnd and TaskEnd carry the failure. The empty reboot
    // list shows that the phone was not rebooted for the flash.
    helper_->DoTask(Options(false, true, true, true));
    ASSERT_TRUE(probe_.WaitFor("TaskEnd(false)"));
    const std::vector<std::string> expected = {
        "TaskBegin",  "PrepareBegin",   "PrepareEnd(true)", "BackupBegin",      "BackupEnd(false)",
        "FlashBegin", "FlashEnd(true)", "RestoreBegin",     "RestoreEnd(true)", "TaskEnd(false)"};
    EXPECT_EQ(TaskCalls(), expected);
    EXPECT_EQ(RunErrorInfo().type.Get(), BackupError);
    EXPECT_EQ(RunErrorInfo().code.Get(), 3);
    EXPECT_TRUE(log_.Contains("status -2, Can't root!"));
    EXPECT_TRUE(phone_.AdbReboots().empty());
}

// A second start while a run waits in a prompt is refused without touching
// the running one; the phone's return answers the prompt.
TEST_F(TaskTest, ASecondStartDuringARunIsRefused) {
    StartTaskPhone(Props("korvo", ""));
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    ASSERT_TRUE(probe_.WaitFor("DeviceDisconnected"));
    // LastDevice keeps its pointer after the disconnection, so the options still name a device and
    // the task is accepted; the restore step then has to prompt for the missing phone.
    helper_->DoTask(Options(false, false, false, true));
    ASSERT_TRUE(probe_.WaitFor("Prompt(2)"));
    const size_t before = probe_.Calls().size();
    helper_->DoTask(Options(false, false, true, false));
    EXPECT_TRUE(log_.Contains("find task failed"));
    EXPECT_EQ(probe_.Calls().size(), before);

    // The user answers once the returning phone was announced.
    phone_.Goto("android");
    // g_taskDevice is set when the task layer has taken up the phone. Continuing earlier would let
    // the restore step go on without it.
    ASSERT_TRUE(WaitUntil([] { return g_taskDevice.Get() != nullptr; }, 20s));
    QuilletHelper::SetContinueEvent();
    ASSERT_TRUE(probe_.WaitFor("RestoreEnd(false)"));  // the empty folder is no backup
    EXPECT_TRUE(probe_.WaitFor("TaskEnd(false)"));
    EXPECT_EQ(probe_.Count("SetErrorCode(1)"), 1);
    EXPECT_EQ(probe_.Count("Prompt(2)"), 1);
    // The refused options had bRestore false, so true here shows that they did not overwrite those
    // of the running task.
    EXPECT_EQ(g_taskOptions.bRestore, true);
}

// End while a run waits in a prompt ends the task at once, well inside its
// stop bound: the wait wakes on the stop, the step ends without touching the
// phone, and the detached screens hear nothing more.
TEST_F(TaskTest, EndDuringAPromptEndsTheTaskAtOnce) {
    // The bound is 60 s and the limit checked below 10 s, so an End that waited out its bound
    // would fail the test.
    timing_.Set(&TimingTable::taskStopBoundMs, 60000);
    StartTaskPhone(Props("korvo", ""));
    phone_.Goto("away");
    testsupport::RunAdb("disconnect " + phone_.serial());
    ASSERT_TRUE(probe_.WaitFor("DeviceDisconnected"));
    helper_->DoTask(Options(false, false, false, true));
    ASSERT_TRUE(probe_.WaitFor("Prompt(2)"));

    helper_->SetDeviceListener(nullptr);
    const size_t calls = probe_.Calls().size();
    const auto start = std::chrono::steady_clock::now();
    helper_->End();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(helper_->AllThreadsStopped());
    EXPECT_FALSE(log_.Contains("task thread still running at stop"));
    EXPECT_EQ(g_backupRestoreUtils.Get(), nullptr);
    EXPECT_EQ(probe_.Calls().size(), calls);
    EXPECT_FALSE(QuilletHelper::SetContinueEvent());
}

// End during the pause after the root restart ends the task at once.
TEST_F(TaskTest, EndDuringThePostRootPauseDeletesTheTask) {
    std::string scenario = Props("korvo", "");
    // Position 1 is just behind the opening brace, so the text becomes {"root": "restart_once",
    // "props": ...}.
    scenario.insert(1, R"("root": "restart_once", )");
    StartTaskPhone(scenario);
    // Set after StartTaskPhone, which puts this pause at 20 ms. At 60 s it leaves time for End to
    // fall inside it.
    timing_.Set(&TimingTable::taskRootSettleMs, 60000);
    helper_->DoTask(Options(false, true, false, false));
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("enter root mode result : 1"); }, 20s));
    // Root has been entered and the restarted phone announced a second time, so the task is in, or
    // about to enter, its pause.
    ASSERT_TRUE(probe_.WaitFor("DeviceConnected(korvo\r\n|4.0.4\r\n|2.3.9\r\n)", 2));
    helper_->SetDeviceListener(nullptr);
    const auto start = std::chrono::steady_clock::now();
    helper_->End();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(Timing().taskStopBoundMs));
    EXPECT_TRUE(helper_->AllThreadsStopped());
    EXPECT_FALSE(log_.Contains("task thread still running at stop"));
    EXPECT_EQ(g_backupRestoreUtils.Get(), nullptr);
}

// End while the prepare step asks a ROM service that holds its answer: the
// query ends at the stop, the step fails and the run goes no further; End
// leaves no task thread behind.
class TaskRomQueryTest : public TaskTest {
protected:
    // With a ROM in the store the step asks the service itself, without one
    // the download's start does.
    void EndDuringTheQuery(bool romStored) {
        timing_.Set(&TimingTable::pageLowSpeedTimeMs, 60000);
        services_.SetScenario(
            R"([{"path": "/updates/ny-update-full-rom.php", "replies": [{"never_answer": true}]}])");
        StartTaskPhone(Props("korvo", ""));
        // An ASSERT inside StartTaskPhone leaves only that function, so its failure has to be
        // checked here.
        if (HasFatalFailure()) return;
        if (romStored) StoreRom();
        // The backup is asked for so that a step that roots the phone would follow. The absence of
        // a root event then shows that the run ended at the prepare step.
        helper_->DoTask(Options(true, true, false, false));
        ASSERT_TRUE(WaitUntil([&] { return RomQueries() > 0; }, 20s)) << log_.Text();

        helper_->SetDeviceListener(nullptr);
        helper_->End();
        EXPECT_TRUE(helper_->AllThreadsStopped());
        EXPECT_FALSE(log_.Contains("task thread still running at stop"));
        // After a failed expectation above the thread may still hang in the query; it has to end
        // before TearDown destroys the helper.
        if (!helper_->AllThreadsStopped()) {
            services_.Stop();  // its closed connection ends the query
            EXPECT_TRUE(WaitUntil([&] { return helper_->AllThreadsStopped(); }, 20s));
        }
        EXPECT_EQ(RomQueries(), 1);
        EXPECT_TRUE(log_.Contains("Finish Prepare : Failed"));
        // This line comes from the step's own query, not from the download's, so it is expected
        // exactly when a ROM is stored.
        EXPECT_EQ(log_.Contains("stop requested while querying rom information"), romStored);
        EXPECT_FALSE(log_.Contains("task stopped before root"));
        for (const Json::Value& e : phone_.phone().peer().LogEntries())
            EXPECT_NE(e["event"].asString(), "root");
    }
    void StoreRom() {
        RomStore store;
        // The device code follows the phone type, so the phone has to be identified before a ROM
        // is stored for it.
        ASSERT_TRUE(InitLocalRomStore(store, GetDeviceCode(GetPhoneType())));
        testsupport::WriteFile(store.GetImagesDir() + "/boot.img", "stored image");
        RomInfo info;
        info.device = GetDeviceCode(GetPhoneType());
        info.version = info.baseVersion = "2.3.5m";
        info.filename = "stored.zip";
        info.md5 = std::string(32, '0');
        std::string json;
        SerializeRomInfo(info, json);
        testsupport::WriteFile(store.GetRomInfoPath(), json);
    }
    int RomQueries() {
        int n = 0;
        for (const testsupport::LoggedRequest& r : services_.Requests())
            n += r.target.find("/updates/ny-update-full-rom.php") == 0;
        return n;
    }
};

TEST_F(TaskRomQueryTest, EndDuringThePrepareQueryEndsTheTaskAtOnce) {
    EndDuringTheQuery(true);
}

TEST_F(TaskRomQueryTest, EndDuringTheDownloadsQueryEndsTheTaskAtOnce) {
    EndDuringTheQuery(false);
}

// Reports against the fake services.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper uses relative paths such as Log/QuilletLog.txt, so each test runs in its own
        // temporary directory, entered before the helper is made.
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        services_.SetScenario(
            R"([{"path": "/tracks", "check": "track", "replies": [{"body": "{\"status\":\"ok\"}"}]},
                                  {"path": "/__utm.gif", "method": "HEAD", "replies": [{"status": 200}]}])");
        helper_ = std::make_unique<QuilletHelper>();
    }
    void TearDown() override {
        // The helper goes before the state it uses is reset and while its directory is still
        // current; dir_ is removed later, with the members.
        helper_.reset();
        ResetTaskState();
        EXPECT_EQ(chdir(previous_), 0);
    }
    int Count(const std::string& piece) {
        int n = 0;
        for (const auto& request : services_.Requests()) {
            if (request.target.find(piece) != std::string::npos) ++n;
        }
        return n;
    }
    FakeServices services_;
    testsupport::TempDir dir_;
    std::unique_ptr<QuilletHelper> helper_;
    char previous_[4096] = {};
};

TEST_F(ReportTest, StartIsReportedOncePerController) {
    EXPECT_TRUE(helper_->ReportTrack(REPORT_CATEGORY_FINAL, TRACK_ACTION_START));
    EXPECT_TRUE(helper_->ReportTrack(REPORT_CATEGORY_FINAL, TRACK_ACTION_START));
    EXPECT_TRUE(helper_->IsStartReported());
    EXPECT_EQ(Count("/tracks"), 1);
}

TEST_F(ReportTest, DerivedActions) {
    // The action follows the recorded type and, for an abort, the step: Abort during prepare gives
    // "abort", Abort during flash gives "fail". NoError counts as an abort, Success as success and
    // FlashError as a failure.
    struct Row {
        int type;
        int step;
        const char* action;
    } rows[] = {{Abort, TASK_STEP_PREPARE, "abort"},
                {Abort, TASK_STEP_FLASH, "fail"},
                {NoError, 0, "abort"},
                {Success, 0, "success"},
                {FlashError, 0, "fail"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        RunErrorInfo().type = row.type;
        RunErrorInfo().step = row.step;
        const size_t before = services_.Requests().size();
        EXPECT_TRUE(helper_->ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_FROM_RECORD));
        const auto requests = services_.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().record["methodkey"]["actionid"].asString(), row.action);
    }
}

TEST_F(ReportTest, TrackingTrimsTheTaskAndroidVersionInPlace) {
    RunTaskParams().androidVersion = "4.0.4\r\n";
    EXPECT_TRUE(helper_->ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_START));
    EXPECT_EQ(services_.Requests().back().record["rom_ver"].asString(), "4.0.4");
    // The report trims the shared task parameter itself, so "4.0.4\r\n" has lost its line end for
    // later readers as well.
    EXPECT_EQ(RunTaskParams().androidVersion, "4.0.4");
}

TEST_F(ReportTest, AnUploadAskedForIsSentOnceAtEnd) {
    services_.SetScenario(R"([{"path": "/v2/vexa/feedback", "method": "POST", "check": "feedback",
                               "replies": [{"body": "{\\"S\\":\\"Ok\\",\\"R\\":\\"200\\"}"}]}])");
    testsupport::WriteFile(
        "Log/QuilletLog.txt",
        "===== Quillet started =====\n2026-12-16 10:00:00.000 [ERROR]:  flash failed\n");
    SetUploadErrorLog(true);
    helper_->End();
    helper_->End();
    // The flag is process-wide and would make a later test's End upload as well.
    SetUploadErrorLog(false);
    int posts = 0;
    for (const auto& request : services_.Requests()) {
        posts +=
            request.method == "POST" && request.target.find("/v2/vexa/feedback") != std::string::npos;
    }
    EXPECT_EQ(posts, 1);
}

TEST_F(ReportTest, TypeZeroSendsNothing) {
    RunErrorInfo().type = NoError;
    EXPECT_TRUE(helper_->ReportEvent(REPORT_CATEGORY_FINAL));
    EXPECT_TRUE(helper_->ReportEvent(REPORT_CATEGORY_INTERMEDIATE));
    EXPECT_EQ(services_.Requests().size(), 0u);
}

}  // namespace
