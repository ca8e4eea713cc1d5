/*
 * Turns the controller's listener calls into a text record and brings up one phone, program folder
 * and QuilletHelper per test. Calls arrive on whichever thread the controller makes them and pass
 * through Add into calls_ under mutex_, while tests read copies or sleep on changed_. StartPhone
 * has to precede StartAndAnnounce, since it makes the helper and hands it the probe. With
 * usbStandIn_ set, phone state changes edit a fake sysfs tree and post a device change. TearDown
 * silences those posts first, then stops the controller, and only then removes the folder and the
 * phone.
 */
#include "tests/workflow/ControllerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/UsbNotifyWindow.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"
#include "workflow/TaskState.h"

namespace controllertest {

using testsupport::ReadFile;
using testsupport::WaitUntil;

// ---- Probe ----

Probe::~Probe() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex so that Answer cannot test the flag and then sleep through the
        // notification. An answerer that is polling a condition sees it through holds, so the join
        // below does not wait out the 20 s.
        ending_ = true;
    }
    changed_.notify_all();
    if (answerer_.joinable()) answerer_.join();
}

// The pointers and the count change before Add wakes the waiters, so a test woken by this call
// already finds the phone in LastDevice. onConnected runs without the lock, so it may block or
// read the probe.
void Probe::OnDeviceConnected(IDevice* device, const char* p, const char* a, const char* v) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lastDevice_ = device;
        screenDevice_ = device;
        ++announcements_;
    }
    Add(std::string("DeviceConnected(") + p + "|" + a + "|" + v + ")");
    if (onConnected) onConnected();
}

void Probe::OnFlashProgress(int done, int total) {
    std::lock_guard<std::mutex> guard(mutex_);
    flashProgress_.emplace_back(done, total);
}

void Probe::OnPrepareProgress(double, double) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++prepareProgress_;
}

// lastDevice_ keeps its pointer, so LastDevice stays non-null after a disconnection; only
// screenDevice_, which Answer consults, is cleared.
void Probe::OnDeviceDisconnected(IDevice*) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        screenDevice_ = nullptr;
    }
    Add("DeviceDisconnected");
}

// The code is queued for the answerer last: queued before onPrompt returned, the prompt could be
// answered while the hook was still arranging the phone.
void Probe::OnPrompt(int code) {
    Add("Prompt(" + std::to_string(code) + ")");
    if (onPrompt) onPrompt(code);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        prompts_.push_back(code);
    }
    changed_.notify_all();
}

std::vector<std::string> Probe::Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

int Probe::Count(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

// n counts from the start of the record, so earlier calls satisfy it at once: to wait for a repeat
// of a call seen once, pass 2.
bool Probe::WaitFor(const std::string& call, int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, limit,
                             [&] { return std::count(calls_.begin(), calls_.end(), call) >= n; });
}

IDevice* Probe::LastDevice() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastDevice_;
}

int Probe::Announcements() {
    std::lock_guard<std::mutex> guard(mutex_);
    return announcements_;
}

std::vector<std::pair<int, int>> Probe::FlashProgress() {
    std::lock_guard<std::mutex> guard(mutex_);
    return flashProgress_;
}

int Probe::PrepareProgressCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return prepareProgress_;
}

void Probe::AnswerPrompts() {
    if (!answerer_.joinable()) answerer_ = std::thread([this] { Answer(); });
}

void Probe::Answer() {
    for (;;) {
        int code = 0;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            changed_.wait(guard, [&] { return ending_ || answered_ < prompts_.size(); });
            if (ending_) return;
            code = prompts_[answered_];
        }
        // Polled with mutex_ free, because it locks mutex_ itself and the listener calls that can
        // make it true need the lock as well.
        auto holds = [&] {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (ending_) return true;
                if (code == PROMPT_WAIT_DEVICE)
                    return screenDevice_ != nullptr && g_taskDevice.Get() != nullptr;
            }
            return QuilletHelper::CheckFastbootDeviceOnce();
        };
        // The result is dropped: after 20 s the event is set even if the condition does not hold,
        // so the prompt is answered either way.
        WaitUntil(holds, 20s);
        QuilletHelper::SetContinueEvent();
        std::lock_guard<std::mutex> guard(mutex_);
        ++answered_;
    }
}

void Probe::Add(std::string call) {
    // The hook runs before the call is recorded and outside the lock, so it can use the probe's
    // readers, which do not show this call yet.
    if (onCall) onCall(call);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

// ---- helpers ----

bool PortRefuses(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return refused;
}

// The arguments enter the JSON unescaped, so they must hold no quote or backslash. Props("pemba",
// "PH AL10") yields those two values plus release 4.0.4 and incremental 2.3.9.
std::string Props(const std::string& product, const std::string& model, const std::string& release,
                  const std::string& vexa) {
    return R"({"props": {"ro.product.device": ")" + product + R"(", "ro.product.model.real": ")" +
           model + R"(", "ro.build.version.release": ")" + release +
           R"(", "ro.build.version.incremental": ")" + vexa + R"("}})";
}

// ---- ControllerFixture ----

void ControllerFixture::SetUp() {
    // The fake phone opens the shared log once per process: first, so that
    // this test's own log keeps the program's lines.
    testsupport::OpenTestLog();
    capture_ = std::make_unique<testsupport::LogCapture>();
}

void ControllerFixture::EnterFolder(int fastbootPort) {
    folder_ = std::make_unique<testsupport::ProgramFolder>(fastbootPort, 0.5);
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(folder_->Path().c_str()), 0);
}

void ControllerFixture::StartPhone(const std::string& scenario) {
    // Hooked up before Start so that a state entered during Start is seen and plugs the phone in;
    // usbLive_ is still false then, so nothing is posted.
    if (usbStandIn_) phone_.onStateChange = [this](const std::string& state) { OnPhoneState(state); };
    ASSERT_TRUE(phone_.Start(scenario));
    EnterFolder(phone_.fastbootPort());
    timing_.Set(&TimingTable::usbPollIntervalMs, 20);
    timing_.Set(&TimingTable::fastbootCheckIntervalMs, 20);
    timing_.Set(&TimingTable::taskBackupDelayMs, 20);
    timing_.Set(&TimingTable::taskRestoreDelayMs, 20);
    timing_.Set(&TimingTable::taskRootSettleMs, 20);
    timing_.Set(&TimingTable::taskFlashSettleMs, 20);
    timing_.Set(&TimingTable::taskRootReconnectWaitMs, 20000);
    timing_.Set(&TimingTable::taskFlashReconnectWaitMs, 20000);
    helper_ = std::make_unique<QuilletHelper>();
    helper_->SetDeviceListener(&probe_);
    helper_->SetServerListener(&probe_);
    std::lock_guard<std::mutex> guard(usbMutex_);
    usbLive_ = true;
}

void ControllerFixture::StartAndAnnounce() {
    helper_->Start();
    ASSERT_TRUE(probe_.WaitFor("ServerStarted"));
    ASSERT_TRUE(WaitUntil([&] { return probe_.LastDevice() != nullptr; }, 20s));
}

void ControllerFixture::OnPhoneState(const std::string& state) {
    const Settings settings = GetSettings();
    testsupport::UsbTree tree(getenv("NY_TEST_USB_SYSFS"));
    uintptr_t change = UsbNotifyWindow::DBT_DEVICEARRIVAL;
    if (state == "away") {
        for (const char* node : {"1-1", "1-1:1.0", "1-1:1.1"}) tree.Remove(node);
        // An unplugged phone leaves the server's list at once; a phone
        // joined over TCP would stay there for a minute, its state unchanged.
        testsupport::RunAdb("disconnect " + phone_.serial() + " 2>/dev/null");
        change = UsbNotifyWindow::DBT_DEVICEREMOVECOMPLETE;
        // If one announcement was made before the departure, the wait on the next android entry
        // ends when the count reaches 2.
        announcedAtAway_ = probe_.Announcements();
    } else {
        // sysfs holds these IDs as bare hex digits, so the first two characters of the setting are
        // cut off.
        tree.Phone({{"idVendor", settings.adbVendorId.substr(2)},
                    {"idProduct", settings.adbProductId.substr(2)}});
    }
    if (state == "android" && announcedAtAway_ >= 0) {
        // The phone's rejoin over adb (a disconnection, then a connection)
        // resets the connect events; on a real bus the arrival comes first
        // and no disconnection follows it. The arrival is told once the
        // phone is announced again, so the rejoin cannot undo it.
        WaitUntil([&] { return probe_.Announcements() > announcedAtAway_; }, 20s);
    }
    // Held across Post, so once TearDown has cleared usbLive_ no post is under way and none can
    // follow.
    std::lock_guard<std::mutex> guard(usbMutex_);
    if (usbLive_ && g_usbNotifyWindow != nullptr)
        g_usbNotifyWindow->Post(UsbNotifyWindow::WM_DEVICECHANGE, change);
}

void ControllerFixture::TearDown() {
    {
        std::lock_guard<std::mutex> guard(usbMutex_);
        usbLive_ = false;
    }
    if (helper_) {
        helper_->SetDeviceListener(nullptr);
        helper_->End();
        EXPECT_TRUE(helper_->AllThreadsStopped());
        helper_.reset();
    }
    ResetTaskState();
    // Empty when no folder was entered. Leaving comes before folder_.reset so that the folder is
    // not removed while it is the working directory.
    if (previous_[0] != '\0') {
        EXPECT_EQ(chdir(previous_), 0);
    }
    folder_.reset();
    phone_.Stop();
    if (usbStandIn_) testsupport::RemoveTree(getenv("NY_TEST_USB_SYSFS"));
    if (HasFailure()) std::cerr << "---- this test's program log\n" << log_.Text() << "----\n";
    testsupport::DumpLogsOnFailure(&phone_.phone().peer());
    capture_.reset();
}

// ---- TaskFixture ----

void TaskFixture::StartTaskPhone(const std::string& scenario) {
    StartPhone(scenario);
    helper_->SetFlashListener(&probe_);
    helper_->SetPrepareListener(&probe_);
    // Listeners go in after StartPhone has made the helper and before it is started. "tools"
    // resolves against the program folder that StartPhone entered.
    helper_->SetBackupParams("tools", backup_.file("b").c_str(), &probe_);
    helper_->SetRestoreParams(restore_.path().c_str(), &probe_);
    StartAndAnnounce();
}

TaskOptions TaskFixture::Options(bool prepare, bool backup, bool flash, bool restore, bool device) {
    TaskOptions options;
    options.device = device ? probe_.LastDevice() : nullptr;
    options.androidVersion = "4.0.4\r\n";
    options.vexaVersion = "2.3.9\r\n";
    options.bPrepare = prepare;
    options.bBackup = backup;
    options.bFlash = flash;
    options.bRestore = restore;
    return options;
}

std::vector<std::string> TaskFixture::TaskCalls() {
    std::vector<std::string> calls = probe_.Calls();
    // Without a TaskBegin the search gives end() and the result is empty.
    auto begin = std::find(calls.begin(), calls.end(), "TaskBegin");
    return std::vector<std::string>(begin, calls.end());
}

}  // namespace controllertest
