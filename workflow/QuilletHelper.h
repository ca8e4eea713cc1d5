#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "phonelink/DeviceMonitor.h"
#include "phonelink/UsbDeviceManager.h"
#include "services/NyGAReport.h"
#include "services/QuilletUpdate.h"
#include "workflow/HelperLock.h"
#include "runstate/Listeners.h"
#include "workflow/QuilletTask.h"
#include "runstate/RunRecord.h"
#include "runstate/SharedValue.h"

class UThread;
struct RomStore;

// The one object that ties the phone link, the online services and the
// upgrade task together: it follows the phones, passes them and driver
// installations to the current screen, starts tasks and sends the reports.
// main and each test construct it explicitly, one at a time.
//
// Lock order: the device monitor's lock, deviceMutex, lock.
class QuilletHelper : public IUsbDeviceListener,
                      public IDeviceChangeListener,
                      public IUpdateListener,
                      public ITaskListener {
public:
    QuilletHelper();
    // End unless it ran, then the USB watcher (after a listener call in
    // progress), then the monitor registration. Call only when
    // AllThreadsStopped() holds after End.
    virtual ~QuilletHelper();
    QuilletHelper(const QuilletHelper&) = delete;
    QuilletHelper& operator=(const QuilletHelper&) = delete;

    // The object alive now; null when there is none.
    static QuilletHelper* GetInstance();

    // Starts the worker threads until the monitor runs, re-identifies the
    // known phones once it does, and starts the background update. Returns
    // whether the monitor runs.
    bool Start();
    // Once, at exit: stops the threads within their bounds, the monitor and
    // the task layer, and closes the lock. A thread whose body still runs is
    // left to the process exit.
    void End();
    // Server, check and task threads and the monitor stopped, the USB watcher
    // in no listener call: the object may be deleted.
    bool AllThreadsStopped() const;

    // Starts the task the options select.
    void DoTask(const TaskOptions& options);

    void SetDeviceListener(IDeviceListener* listener);
    void SetFastbootDeviceListener(IFastbootDeviceListener* listener);
    void SetServerListener(IServerListener* listener);
    void SetFlashListener(IFlashListener* listener);
    void SetPrepareListener(IPrepareListener* listener);
    void SetBackupParams(const char* helperDir, const char* backupDir, IBackupProgress* progress);
    void SetRestoreParams(const char* restoreDir, IRestoreProgress* progress);

    // The prompt's continue event. The wait has no limit but, on a task
    // thread, ends at its stop (false then).
    static void ResetContinueEvent();
    static bool WaitContinueEvent();
    // The user's continue at a prompt: passes the write gate (back into the
    // section the prompt left), then releases the task. False, with the task
    // not released, once a close was accepted.
    static bool SetContinueEvent();
    // A close of the program: accepted (true, and for good) only while the
    // task writes nothing to the phone; refused (logged) while it does.
    static bool AcceptClose();
    // Told, at each change, whether a close would be accepted now (for the
    // close button); called under the gate's lock: store or post only.
    static void SetCloseWatcher(std::function<void(bool)> watcher);

    ErrorInfo& GetErrorInfo();
    TaskParams& GetTaskParams();
    IDevice* GetCurrentDevice() const { return currentDevice; }
    static int GetPhoneType();
    static void SetPhoneType(int phoneType);
    bool IsStartReported() const { return startReported; }
    bool IsFlashing() const { return flashing; }  // for tests

    static bool CheckFastbootDeviceOnce();
    static bool GetFastbootPhoneType(int* type);
    // Opens the local ROM store of the current phone type (InitLocalRomStore
    // with its device code). False for PHONE_TYPE_UNKNOWN (nothing is opened).
    static bool GetLocalRomStore(RomStore& out);

    // The phone's charge in percent; 0 without a device or a number 0-100.
    int GetBatteryLevel(IDevice* device);

    bool ReportPageView();
    // `category` a ReportCategory, `action` a TrackAction (0: from the run).
    bool ReportTrack(int category, int action);
    bool ReportEvent(int category);

    // Detection.
    void OnUsbAddPhone(int count) override;
    void OnUsbRemovePhone(int count) override;
    void deviceConnected(IDevice* device) override;
    void deviceChanged(IDevice* device) override;
    void deviceDisconnected(IDevice* device) override;
    bool InstallDriver();
    void RescanDevices();
    void IdentifyDevice(IDevice* device);

    // The background update is not shown.
    void OnUpdateCheckBegin() override {}
    void OnUpdateCheckFinished(bool, std::string, std::string) override {}
    void OnUpdateDownloadBegin() override {}
    void OnUpdateDownloadFinished(bool) override {}
    void OnUpdateDownloadProgress(uint64_t, uint64_t) override {}

    void OnTaskBegin() override {}
    void OnFlashBegin() override { flashing = true; }
    void OnFlashEnd(bool) override { flashing = false; }
    void OnTaskEnd(bool) override {}

    // The USB watcher, for tests that post device changes to it.
    UsbDeviceManager* UsbWatcher() const { return usbWatcher.get(); }

    class ServerThread;
    class FastbootCheckThread;

private:
    friend class ServerThread;
    friend class FastbootCheckThread;

    void AddOnline(IDevice* device);
    // Under lock: the screen's device listener and the task builder.
    template <typename Call>
    void TellDeviceListeners(Call call);
    // Runs a shell command with a collecting receiver; its output or "".
    // Null in *hadOutput when the command printed nothing at all.
    static std::string Query(IDevice* device, const char* command, bool* hadOutput = nullptr);

    IDeviceListener* deviceListener = nullptr;
    IFastbootDeviceListener* fastbootDeviceListener = nullptr;
    std::unique_ptr<UsbDeviceManager> usbWatcher;
    DeviceMonitor* deviceMonitor = nullptr;
    RelaxedValue<bool> monitorStarted{false};
    HelperLock lock;
    IServerListener* serverListener = nullptr;
    std::unique_ptr<UThread> serverThread;
    std::unique_ptr<UThread> fastbootCheckThread;
    FastbootCheckThread* fastbootCheck = nullptr;  // the runnable fastbootCheckThread owns
    std::vector<IDevice*> devices;
    PublishedPointer<IDevice> currentDevice;
    QuilletTaskBuilder taskBuilder;
    QuilletUpdate update;
    RelaxedValue<bool> stopping{false};
    NyGAReport analytics;
    RelaxedValue<bool> flashing{false};
    std::recursive_mutex deviceMutex;
    RelaxedValue<bool> startReported{false};

    bool ended_ = false;
    std::mutex monitorMutex_;  // monitorStarted against End's stop
    bool monitorStopFailed_ = false;
    UThread* leftServerThread_ = nullptr;  // still running at End: left to the process exit
    UThread* leftCheckThread_ = nullptr;
    std::atomic<int> usbCalls_{0};           // listener calls of the USB watcher in progress
    platform::Event stopWake_{true, false};  // set by End: ends the USB poll pauses
};
