/*
 * Ties phone detection, the upgrade tasks, the listeners and the usage reports together in one
 * controller object. Start launches a server thread, which sets up USB access and the device
 * monitor, and a thread that polls for a phone in fastboot mode. Monitor callbacks identify a
 * phone, store its type in the run state and tell the listeners. The listener pointers are guarded
 * by lock, the device list by deviceMutex, and the monitor's start and stop by monitorMutex_. End
 * shuts everything down in a fixed order and works once per object.
 */
#include "workflow/QuilletHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "driverinstall/InfReader.h"
#include "driverinstall/UsbAccess.h"
#include "phonelink/AdbClient.h"
#include "phonelink/ShellOutputReceiver.h"
#include "services/ErrorReport.h"
#include "services/ServiceUrl.h"
#include "workflow/AdbUsbIni.h"
#include "workflow/FastbootRuns.h"
#include "workflow/WriteGate.h"
#include "runstate/RunState.h"

namespace {

// The helper constructed last. Its destructor clears the pointer only while it still names that
// same helper.
std::atomic<QuilletHelper*> g_instance{nullptr};

// Upper bound of the polls after a USB arrival; the driver installer is considered only when all
// of them found nothing.
constexpr int kUsbPolls = 30;

// The VID/PID pairs of INF hardware IDs "USB\VID_xxxx&PID_yyyy...", as four
// hex digits each, without duplicates, in file order.
std::vector<std::pair<std::string, std::string>> VendorProductPairs(
    const std::vector<std::wstring>& ids) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Takes the four characters after a four-character key. In "USB\VID_1234&PID_ABCD" the key
    // VID_ is at 4, so characters 8 to 11 give "1234". An absent key or a short tail gives "", and
    // the caller skips that ID.
    auto digits = [](const std::wstring& id, const wchar_t* key) -> std::string {
        const size_t at = id.find(key);
        if (at == std::wstring::npos || id.size() < at + 8) return "";
        std::string out;
        for (size_t i = at + 4; i < at + 8; ++i) {
            // A wider character would be cut by the cast to char and could turn into a wrong
            // digit.
            if (id[i] > 0x7f) return "";
            out += static_cast<char>(id[i]);
        }
        return out;
    };
    for (const std::wstring& id : ids) {
        std::pair<std::string, std::string> pair{digits(id, L"VID_"), digits(id, L"PID_")};
        if (pair.first.empty() || pair.second.empty()) continue;
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    return pairs;
}

// The run record's values that the usage reports carry.
RunReport ReportedRun() {
    // Copies the values at the time of the call, so a report describes the run as it stands when
    // it is built.
    const ErrorInfo& record = RunErrorInfo();
    RunReport run;
    run.type = record.type;
    run.code = record.code;
    run.step = record.step;
    for (int i = 0; i < kErrorTypeCount; ++i) run.retries[i] = record.retries[i];
    run.phoneType = GetPhoneType();
    run.androidVersion = RunTaskParams().androidVersion;
    return run;
}

}  // namespace

// ---- worker threads ----

class QuilletHelper::ServerThread : public IRunable {
public:
    explicit ServerThread(QuilletHelper* helper) : helper_(helper) {}
    void Run() override;

private:
    // True when either the whole helper is stopping or just this thread was asked to stop. Run
    // asks again between its steps, since each of them can take a while.
    bool StopAsked() const {
        UThread* self = UThread::Current();
        return helper_->stopping || (self != nullptr && self->StopRequested());
    }
    QuilletHelper* helper_;
};

// Polls for a phone in fastboot mode while enabled. The thread stays alive when the check is
// switched off and merely waits, so a listener can be set and removed repeatedly without starting
// a new thread.
class QuilletHelper::FastbootCheckThread : public IRunable {
public:
    explicit FastbootCheckThread(QuilletHelper* helper) : helper_(helper) {}
    void Run() override;
    void EnableCheck(bool on) {
        if (on) {
            enable_.Set();
        } else {
            enable_.Reset();
        }
    }
    void Stop() { stop_.Set(); }
    // 0 when the body reached its end within ms, -1 otherwise.
    int WaitExited(int ms) { return exited_.Wait(ms) == 0 ? 0 : -1; }

private:
    QuilletHelper* helper_;
    // All three events are manual-reset and start unset: enable_ stays set over many passes, and
    // stop_ is seen by whichever wait comes next.
    platform::Event enable_{true, false};
    platform::Event stop_{true, false};
    platform::Event exited_{true, false};
};

void QuilletHelper::ServerThread::Run() {
    const UsbAccessPaths paths = UsbAccessPaths::FromEnvironment();
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!StopAsked()) {
        std::vector<std::wstring> ids;
        ReadInfHardwareIds(L"[Google.NTamd64]", ids);
        pairs = VendorProductPairs(ids);
        for (const auto& [vendor, product] : pairs) AddUaccessRule(paths.rulesDir, vendor, product);
    }
    if (!StopAsked()) {
        bool ok = true;
        // The call stands before "&& ok" so that each pair is triggered even after an earlier one
        // failed.
        for (const auto& [vendor, product] : pairs)
            ok = TriggerUdev(paths.udevadm, vendor, product) && ok;
        if (!ok) LogPrint(LOG_ERROR, "Reenumerate device failed!!");
    }
    if (!StopAsked() && !AddVendorIdToAdbUsbIni()) LogPrint(LOG_ERROR, "register PB vendor id failed!!");
    if (StopAsked()) return;

    LogPrint(LOG_DEBUG, "start devices monitor");
    DeviceMonitor* monitor = helper_->deviceMonitor;
    if (monitor == nullptr || !monitor->start()) return;
    {
        // End stops the monitor under the same mutex. Either it sees monitorStarted set and stops
        // the monitor, or the check here sees the stop; the monitor is not left running between
        // the two.
        std::lock_guard<std::mutex> guard(helper_->monitorMutex_);
        if (StopAsked()) {
            // End has passed its monitor step: this body stops what it started.
            if (monitor->stop()) {
                helper_->deviceMonitor = nullptr;
            } else {
                helper_->monitorStopFailed_ = true;
            }
            return;
        }
        helper_->usbWatcher->Start();
        helper_->monitorStarted = true;
    }
    // Taken after monitorMutex_ is released, so a listener that runs long cannot hold up End at
    // its monitor step.
    HelperLockGuard guard(&helper_->lock);
    if (helper_->serverListener != nullptr) helper_->serverListener->OnServerStarted();
}

void QuilletHelper::FastbootCheckThread::Run() {
    exited_.Reset();
    for (;;) {
        // Index 0 is stop_. While the check is disabled the thread blocks here without using the
        // processor.
        if (platform::WaitAny({&stop_, &enable_}, -1) == 0) break;
        bool found = ::CheckFastbootDeviceOnce();
        if (found) {
            int type = 0;
            const int current = ::GetPhoneType();
            // The type is stored only on a change, which also keeps the log to real changes.
            if (::GetFastbootPhoneType(&type) && type != current) {
                LogPrint(LOG_DEBUG, "Phone type changed from %d to %d.", current, type);
                ::SetPhoneType(type);
            }
            // A device that answers but whose type is still unknown is reported as not found.
            if (::GetPhoneType() == PHONE_TYPE_UNKNOWN) found = false;
        }
        {
            // The listener is called under the lock, so once SetFastbootDeviceListener has
            // returned, the previous listener gets no further call.
            HelperLockGuard guard(&helper_->lock);
            if (helper_->fastbootDeviceListener != nullptr) {
                helper_->fastbootDeviceListener->OnFastbootDeviceChecked(found);
            }
        }
        // Serves as the pause between two passes and ends at once on Stop.
        if (stop_.Wait(Timing().fastbootCheckIntervalMs) == 0) break;
    }
    exited_.Set();
}

// ---- life cycle ----

QuilletHelper::QuilletHelper()
    : usbWatcher(std::make_unique<UsbDeviceManager>()), analytics(&ReportedRun) {
    RunErrorInfo().Clear();
    usbWatcher->SetListener(this);
    deviceMonitor = DeviceMonitor::getInstance(ToolPath("orvane_daemon").c_str());
    deviceMonitor->addDeviceChangeListener(this);
    serverThread = std::make_unique<UThread>(new ServerThread(this));
    // The raw pointer stays beside the thread so that the check can be enabled and stopped; End
    // clears both together.
    fastbootCheck = new FastbootCheckThread(this);
    fastbootCheckThread = std::make_unique<UThread>(fastbootCheck);
    taskBuilder.Init(&lock);
    RunContinueEvent().Create();
    ::SetPhoneType(PHONE_TYPE_UNKNOWN);
    // Published last, so GetInstance does not hand out a helper that is still being set up.
    g_instance = this;
}

QuilletHelper::~QuilletHelper() {
    End();
    // The watcher first: no OnUsbAddPhone may meet half-destroyed members.
    usbWatcher.reset();
    // Null here when End stopped the monitor successfully; otherwise the monitor must forget this
    // listener before the object goes away.
    if (deviceMonitor != nullptr) deviceMonitor->removeDeviceChangeListener(this);
    currentDevice = nullptr;
    RunContinueEvent().Destroy();
    flashing = false;
    stopping = true;
    QuilletHelper* self = this;
    // Leaves the pointer alone when another helper has been constructed since.
    g_instance.compare_exchange_strong(self, nullptr);
}

QuilletHelper* QuilletHelper::GetInstance() {
    return g_instance;
}

bool QuilletHelper::Start() {
    LogPrint(LOG_INFO, "QuilletHelper::Start clear stoping flag");
    stopping = false;
    stopWake_.Reset();
    if (!monitorStarted) {
        // The IsRunning checks make a repeated Start harmless while the first one is still
        // bringing the monitor up.
        if (serverThread != nullptr && !serverThread->IsRunning()) serverThread->Start();
        if (fastbootCheckThread != nullptr && !fastbootCheckThread->IsRunning())
            fastbootCheckThread->Start();
    } else {
        RescanDevices();
    }
    update.Start(UpdateCheckUrl(), this, false);
    // The monitor comes up on the server thread, so a first Start can return false although
    // nothing failed; OnServerStarted tells when it is ready.
    return monitorStarted;
}

void QuilletHelper::End() {
    // The destructor calls End as well, so a second call has to do nothing.
    if (ended_) return;
    ended_ = true;
    // First of all: nothing may reach the phone once End began, and a task
    // waiting in a prompt or a pause ends now.
    TaskWriteGate().Shut();
    taskBuilder.RequestStop();
    LogPrint(LOG_INFO, "QuilletHelper::End set stoping flag");
    stopping = true;
    // Ends the pause between two polls in OnUsbAddPhone, which then sees the stopping flag set
    // just above.
    stopWake_.Set();
    if (GetUploadErrorLog()) UploadErrorLog();
    update.End();

    if (serverThread != nullptr) {
        serverThread->Terminate(Timing().serverThreadStopMs);
        // A body that outlasted its limit still uses the thread object, so the object is handed
        // over instead of destroyed. The pointer kept here lets AllThreadsStopped go on asking
        // about it.
        if (serverThread->IsRunning()) leftServerThread_ = LeaveToProcessExit(std::move(serverThread));
        serverThread.reset();
    }
    if (fastbootCheckThread != nullptr) {
        if (fastbootCheckThread->IsRunning()) {
            // Stop lets the loop end by itself; the wait and Terminate after it are both bounded,
            // so a hanging pass cannot block End for ever.
            fastbootCheck->Stop();
            fastbootCheck->WaitExited(Timing().fastbootCheckExitMs);
            // The body returns right after it set the exited event.
            fastbootCheckThread->Terminate(Timing().fastbootCheckExitMs);
        }
        if (fastbootCheckThread->IsRunning())
            leftCheckThread_ = LeaveToProcessExit(std::move(fastbootCheckThread));
        fastbootCheckThread.reset();
        fastbootCheck = nullptr;
    }

    {
        std::lock_guard<std::mutex> guard(monitorMutex_);
        if (monitorStarted) {
            LogPrint(LOG_DEBUG, "stop devices monitor");
            // The USB watcher stops before the monitor, the reverse of the order in which the
            // server thread started them.
            usbWatcher->Stop();
            if (deviceMonitor->stop()) {
                deviceMonitor = nullptr;
            } else {
                monitorStopFailed_ = true;
            }
            monitorStarted = false;
        }
    }
    taskBuilder.Stop();
    // Closed last: the steps above may still need the lock, and from here on a thread waiting for
    // it passes through instead of blocking.
    lock.Close();
}

// Tells whether anything may still be running inside this object: the threads left behind, the
// regular ones, the tasks, the monitor and any OnUsbAddPhone call in progress. A monitor that
// failed to stop keeps the answer false for good.
bool QuilletHelper::AllThreadsStopped() const {
    if (leftServerThread_ != nullptr && leftServerThread_->IsRunning()) return false;
    if (leftCheckThread_ != nullptr && leftCheckThread_->IsRunning()) return false;
    if (serverThread != nullptr && serverThread->IsRunning()) return false;
    if (fastbootCheckThread != nullptr && fastbootCheckThread->IsRunning()) return false;
    if (taskBuilder.AnyTaskRunning()) return false;
    if (monitorStarted || monitorStopFailed_) return false;
    return usbCalls_.load() == 0;
}

// ---- tasks and setters ----

void QuilletHelper::DoTask(const TaskOptions& options) {
    // Selection and start happen under one hold of the lock, so no setter can change the task's
    // listeners or parameters in between.
    HelperLockGuard guard(&lock);
    QuilletTask* task = taskBuilder.SelectTask(options);
    LogPrint(LOG_DEBUG, "bPrepare=%d, bBackup=%d, bFlash=%d, bRestore=%d", options.bPrepare,
             options.bBackup, options.bFlash, options.bRestore);
    if (task != nullptr) {
        task->DoTask(this);
    } else {
        LogPrint(LOG_ERROR, "find task failed");
    }
}

void QuilletHelper::SetDeviceListener(IDeviceListener* listener) {
    HelperLockGuard guard(&lock);
    deviceListener = listener;
}

void QuilletHelper::SetFastbootDeviceListener(IFastbootDeviceListener* listener) {
    HelperLockGuard guard(&lock);
    fastbootDeviceListener = listener;
    // Without a listener the polling pauses; a pass already under way still finishes, but finds no
    // listener to call.
    if (fastbootCheck != nullptr) fastbootCheck->EnableCheck(listener != nullptr);
}

void QuilletHelper::SetServerListener(IServerListener* listener) {
    HelperLockGuard guard(&lock);
    serverListener = listener;
}

void QuilletHelper::SetFlashListener(IFlashListener* listener) {
    HelperLockGuard guard(&lock);
    taskBuilder.SetTaskFlashListener(listener);
}

void QuilletHelper::SetPrepareListener(IPrepareListener* listener) {
    HelperLockGuard guard(&lock);
    taskBuilder.SetTaskPrepareListener(listener);
}

void QuilletHelper::SetBackupParams(const char* helperDir, const char* backupDir,
                                    IBackupProgress* progress) {
    HelperLockGuard guard(&lock);
    taskBuilder.SetTaskBackupParams(helperDir, backupDir, progress);
}

void QuilletHelper::SetRestoreParams(const char* restoreDir, IRestoreProgress* progress) {
    HelperLockGuard guard(&lock);
    taskBuilder.SetTaskRestoreParams(restoreDir, progress);
    // The folder is kept in the run's task parameters too; a null becomes "" because a std::string
    // cannot be assigned from null.
    RunTaskParams().restoreDir = restoreDir != nullptr ? restoreDir : "";
}

void QuilletHelper::ResetContinueEvent() {
    RunContinueEvent().Reset();
}

bool QuilletHelper::WaitContinueEvent() {
    UThread* self = UThread::Current();
    // On a task thread the wait also ends at the thread's stop; elsewhere only the continue event
    // itself is passed.
    return RunContinueEvent().Wait(self != nullptr ? &self->StopEvent() : nullptr);
}

bool QuilletHelper::SetContinueEvent() {
    // The gate is asked first: when it refuses, the event stays unset and the waiting task is not
    // woken.
    if (!TaskWriteGate().Continue()) return false;
    RunContinueEvent().Set();
    return true;
}

bool QuilletHelper::AcceptClose() {
    if (TaskWriteGate().AcceptClose()) return true;
    LogPrint(LOG_INFO, "close refused: the phone is being written");
    return false;
}

void QuilletHelper::SetCloseWatcher(std::function<void(bool)> watcher) {
    TaskWriteGate().SetWatcher(std::move(watcher));
}

ErrorInfo& QuilletHelper::GetErrorInfo() {
    return RunErrorInfo();
}

TaskParams& QuilletHelper::GetTaskParams() {
    return RunTaskParams();
}

int QuilletHelper::GetPhoneType() {
    return ::GetPhoneType();
}

void QuilletHelper::SetPhoneType(int phoneType) {
    ::SetPhoneType(phoneType);
}

bool QuilletHelper::CheckFastbootDeviceOnce() {
    return ::CheckFastbootDeviceOnce();
}

bool QuilletHelper::GetFastbootPhoneType(int* type) {
    return ::GetFastbootPhoneType(type);
}

bool QuilletHelper::GetLocalRomStore(RomStore& out) {
    const int phoneType = ::GetPhoneType();
    if (phoneType == PHONE_TYPE_UNKNOWN) return false;
    return InitLocalRomStore(out, GetDeviceCode(phoneType));
}

// Runs one shell command and returns its output as a copy, since the receiver ends with this call.
// Both no output and empty output give ""; hadOutput tells them apart. The device must not be
// null.
std::string QuilletHelper::Query(IDevice* device, const char* command, bool* hadOutput) {
    CollectOutputReceiver receiver;
    device->executeShellCommand(command, &receiver, Timing().phoneQueryIdleMs);
    const char* out = receiver.getOutput();
    if (hadOutput != nullptr) *hadOutput = out != nullptr;
    return out != nullptr ? out : "";
}

int QuilletHelper::GetBatteryLevel(IDevice* device) {
    if (device == nullptr) return 0;
    bool hadOutput = false;
    const std::string text = Query(device, "cat /sys/class/power_supply/battery/capacity", &hadOutput);
    if (!hadOutput) return 0;
    char* end = nullptr;
    errno = 0;
    const long level = strtol(text.c_str(), &end, 10);
    // "85\n" gives 85, as what follows the digits is ignored. Text without a number, an overflow
    // or a value such as 150 gives 0, so 0 means either empty or unknown.
    if (end == text.c_str() || errno != 0 || level < 0 || level > 100) return 0;
    return static_cast<int>(level);
}

// ---- reports ----

bool QuilletHelper::ReportPageView() {
    return NyGAReport::SendBeacon(analytics.GetPageViewUrl().c_str());
}

bool QuilletHelper::ReportTrack(int category, int action) {
    // The start of a run is counted once; a repeated call reports success without sending.
    if (category == REPORT_CATEGORY_FINAL && action == TRACK_ACTION_START && startReported) return true;
    if (action == TRACK_ACTION_FROM_RECORD) {
        const ErrorInfo& record = RunErrorInfo();
        // Derives the action from how the run ended. An Abort during the prepare step stays an
        // abort, while one in a later step counts as a failure.
        switch (record.type) {
        case NoError:
            action = TRACK_ACTION_ABORT;
            break;
        case Abort:
            action = record.step == TASK_STEP_PREPARE ? TRACK_ACTION_ABORT : TRACK_ACTION_FAIL;
            break;
        case Success:
            action = TRACK_ACTION_SUCCESS;
            break;
        default:
            action = TRACK_ACTION_FAIL;
            break;
        }
    }
    IDevice* device = currentDevice;
    const char* id = device != nullptr ? device->getSerialNumber() : "";
    // The task parameters keep the Android version as it was reported.
    std::string& androidVersion = RunTaskParams().androidVersion;
    while (!androidVersion.empty() && (androidVersion.back() == '\r' || androidVersion.back() == '\n'))
        androidVersion.pop_back();
    if (!analytics.ReportTrack(category, action, id)) {
        LogPrint(LOG_ERROR, "Report to vexa trace failed!!");
        return false;
    }
    // Set only after a successful send, so a failed start report can be tried again.
    if (category == REPORT_CATEGORY_FINAL && action == TRACK_ACTION_START) startReported = true;
    return true;
}

bool QuilletHelper::ReportEvent(int category) {
    const ErrorInfo& record = RunErrorInfo();
    if (record.type == NoError) return true;
    IDevice* device = currentDevice;
    const char* id = device != nullptr ? device->getSerialNumber() : "";
    const bool final = category == REPORT_CATEGORY_FINAL;
    // An error already reported for this serial number counts as handled, hence true. Only the
    // final category is checked against the marker.
    if (final && IsErrorReported(kReportMarkerPath, id, ReportedRun())) {
        LogPrint(LOG_ERROR, "Don't report this error again: %s.", record.Format().c_str());
        return true;
    }
    const bool sent = analytics.ReportEvent(category);
    // Only a sent final report keeps a later run from sending it again; the
    // intermediate one of the same run must not suppress it.
    if (sent && final) SaveReportedError(kReportMarkerPath, id, ReportedRun());
    return sent;
}

// ---- detection ----

template <typename Call>
void QuilletHelper::TellDeviceListeners(Call call) {
    // Calls the outside listener first, if there is one, then the task builder, both under the
    // lock. A listener must not call DoTask or a setter from the same thread, because those take
    // this lock again and it is not re-entrant.
    HelperLockGuard guard(&lock);
    if (deviceListener != nullptr) call(deviceListener);
    call(static_cast<IDeviceListener*>(&taskBuilder));
}

void QuilletHelper::OnUsbAddPhone(int) {
    // Counts the calls in progress. The destructor lowers the count on each way out, and
    // AllThreadsStopped stays false until it is 0.
    struct CallCount {
        std::atomic<int>& n;
        explicit CallCount(std::atomic<int>& c) : n(c) { ++n; }
        ~CallCount() { --n; }
    } counting(usbCalls_);

    LogPrint(LOG_DEBUG, "usb add phone");
    TellDeviceListeners([](IDeviceListener* l) { l->OnDeviceConnecting(); });
    int empty = 0;
    for (int poll = 0; poll < kUsbPolls; ++poll) {
        CollectOutputReceiver receiver;
        executeAdbCommand("devices", nullptr, &receiver, Timing().phoneQueryIdleMs);
        if (stopping) {
            LogPrint(LOG_INFO, "QuilletHelper::OnUsbAddPhone Checked stoping flag, exit");
            return;
        }
        const char* out = receiver.getOutput();
        // An adb answer other than "0000" means a phone is listed. Fastboot is asked only when adb
        // has nothing, which saves a process start.
        if ((out != nullptr && strcmp(out, "0000") != 0) || ::CheckFastbootDeviceOnce()) break;
        ++empty;
        // No pause after the last poll, so 30 polls have 29 pauses; End cuts a pause short through
        // stopWake_.
        if (poll + 1 < kUsbPolls) stopWake_.Wait(Timing().usbPollIntervalMs);
    }
    // empty reaches kUsbPolls only when no poll broke out of the loop. During flashing the
    // installer is not started, whatever the polls found.
    if (empty != kUsbPolls || flashing) return;

    LogPrint(LOG_DEBUG, "start install driver");
    TellDeviceListeners([](IDeviceListener* l) { l->OnInstallDriverBegin(); });
    const bool ok = InstallDriver();
    TellDeviceListeners([ok](IDeviceListener* l) { l->OnInstallDriverEnd(ok); });
    LogPrint(LOG_DEBUG, "end install driver(%d)", ok ? 1 : 0);
}

void QuilletHelper::OnUsbRemovePhone(int) {
    LogPrint(LOG_DEBUG, "remove usb phone");
}

bool QuilletHelper::InstallDriver() {
    // Every supported system counts as version 6 or later: the adb server
    // is not stopped afterwards.
    const bool ok = TryInstallDriver();
    if (!ok) LogPrint(LOG_ERROR, "Install Driver failed!");
    return ok;
}

void QuilletHelper::AddOnline(IDevice* device) {
    // Held through IdentifyDevice, which takes the helper's lock to tell the listeners. The order
    // is therefore deviceMutex, then lock; taking them the other way round could deadlock.
    std::lock_guard<std::recursive_mutex> guard(deviceMutex);
    if (device->getState() != DEVICE_STATE_ONLINE) return;
    // The listeners hear of the phone before it enters the list and becomes currentDevice.
    IdentifyDevice(device);
    devices.push_back(device);
    currentDevice = device;
}

void QuilletHelper::deviceConnected(IDevice* device) {
    LogPrint(LOG_DEBUG, "device connected(%u)", static_cast<unsigned>(device->getState()));
    AddOnline(device);
}

void QuilletHelper::deviceChanged(IDevice* device) {
    LogPrint(LOG_DEBUG, "device state changed(%u)", static_cast<unsigned>(device->getState()));
    AddOnline(device);
}

void QuilletHelper::deviceDisconnected(IDevice* device) {
    LogPrint(LOG_DEBUG, "device disconnected");
    {
        std::lock_guard<std::recursive_mutex> guard(deviceMutex);
        // Cleared before the listeners are told, so they no longer find the lost phone as the
        // current one. The mutex is released before that call.
        if (currentDevice.Get() == device) currentDevice = nullptr;
    }
    TellDeviceListeners([device](IDeviceListener* l) { l->OnDeviceDisconnected(device); });
    std::lock_guard<std::recursive_mutex> guard(deviceMutex);
    // Removes each entry equal to the device, even if it was added more than once.
    std::erase(devices, device);
    // If the lost phone was the current one, the first phone still online takes its place; with
    // none left the pointer stays null.
    if (currentDevice.Get() == nullptr) {
        auto online = std::find_if(devices.begin(), devices.end(), IsOnline);
        if (online != devices.end()) currentDevice = *online;
    }
}

void QuilletHelper::RescanDevices() {
    std::lock_guard<std::recursive_mutex> guard(deviceMutex);
    // Walks a copy, because the mutex is recursive and a callback on this thread could change the
    // list during the loop.
    for (IDevice* device : std::vector<IDevice*>(devices)) IdentifyDevice(device);
}

void QuilletHelper::IdentifyDevice(IDevice* device) {
    if (!IsOnline(device)) return;
    bool hadOutput = false;
    const std::string product = Query(device, "getprop ro.product.device", &hadOutput);
    // Without an answer the stored phone type stays as it was and no listener is told.
    if (!hadOutput) return;
    LogPrint(LOG_DEBUG, "DeviceComing : %s", product.c_str());

    int type = PHONE_TYPE_UNKNOWN;
    if (product.find("pemba") != std::string::npos) {
        const std::string model = Query(device, "getprop ro.product.model.real");
        // The model is asked for only on this family. "PH AL10" begins with "PH AL" and gives the
        // AL type; a model shorter than five characters compares unequal and gives the plain one.
        type = model.compare(0, 5, "PH AL") == 0 ? PHONE_TYPE_PEMBA_AL : PHONE_TYPE_PEMBA;
    } else if (product.find("korvo") != std::string::npos) {
        type = PHONE_TYPE_KORVO;
    }
    ::SetPhoneType(type);
    // The unknown type has already been stored, so it replaces that of an earlier phone, but
    // listeners are not told of a phone the program cannot handle.
    if (type == PHONE_TYPE_UNKNOWN) {
        LogPrint(LOG_DEBUG, "The Phone NY version is : UNKNOWN");
        return;
    }
    LogPrint(LOG_DEBUG, "The Phone NY version is : %d", type);
    LogPrint(LOG_DEBUG, "device connected_true(%u)", static_cast<unsigned>(device->getState()));
    const std::string android = Query(device, "getprop ro.build.version.release");
    const std::string vexa = Query(device, "getprop ro.build.version.incremental");
    // Capturing by reference is fine here, as TellDeviceListeners makes its calls before it
    // returns. The strings live only until this function ends, so a listener has to copy what it
    // keeps.
    TellDeviceListeners([&](IDeviceListener* l) {
        l->OnDeviceConnected(device, product.c_str(), android.c_str(), vexa.c_str());
    });
}
