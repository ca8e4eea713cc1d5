/*
 * Runs one upgrade job on a worker thread as a chain of prepare, backup, flash and restore, where
 * the first failure stops the real work of the later stages. The builder picks the task variant
 * that accepts the options, and it owns the objects the stages use. Task, builder and screens meet
 * in shared globals: the options, the current phone, the listeners and two connect events. Device
 * callbacks fill the phone and set the events that the waits sleep on. Before writing to the phone
 * a stage passes the write gate. For shutdown, RequestStop detaches the screens and wakes the
 * tasks, then Stop ends the threads.
 */
#include "workflow/QuilletTask.h"

#include <algorithm>
#include <cinttypes>
#include <optional>

#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "backup/BackupRestoreUtils.h"
#include "platform/Spawn.h"
#include "platform/TickCount.h"
#include "services/RomStore.h"
#include "workflow/FastbootFlash.h"
#include "workflow/HelperLock.h"
#include "workflow/PrepareForFlash.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"
#include "workflow/TaskWaits.h"
#include "workflow/WriteGate.h"
#include "runstate/RunState.h"

namespace {

// What the two wait helpers below return when the stop request ended the wait. 0 means that the
// awaited events came, and a timeout has its own value, so callers can abort on a stop yet carry
// on after a timeout.
constexpr int kWaitStopped = -1;
constexpr int kConnectSliceMs = 250;

const char* Outcome(bool ok) {
    return ok ? "Success" : "Failed";
}

}  // namespace

// ---- QuilletTask ----

QuilletTask::~QuilletTask() {
    // Uses the same time bound as QuilletTaskBuilder::Stop.
    Terminate(Timing().taskStopBoundMs);
}

// DoPrepare makes this task the progress receiver of the prepare object, and the three forwarders
// here pass its reports to the screen. The stop flag is tested before the lock is taken, and the
// listener is read under the lock. RequestStop sets the flag first and clears the listener under
// the same lock, so a report that got past the test either finishes before the clearing or finds
// null.
void QuilletTask::OnPrepareProgress(double fraction, double bytesPerSecond) {
    if (g_taskStopped != 0) return;
    HelperLockGuard guard(g_taskLock);
    if (IPrepareListener* l = g_prepareListener) l->OnPrepareProgress(fraction, bytesPerSecond);
}

void QuilletTask::OnPrepareEnd(bool ok) {
    if (g_taskStopped != 0) return;
    HelperLockGuard guard(g_taskLock);
    if (IPrepareListener* l = g_prepareListener) l->OnPrepareEnd(ok);
}

void QuilletTask::OnPrepareBegin() {
    if (g_taskStopped != 0) return;
    HelperLockGuard guard(g_taskLock);
    if (IPrepareListener* l = g_prepareListener) l->OnPrepareBegin();
}

// Runs Accept a second time, now on the options that SelectTask's Accept stored, so a task whose
// stored options don't suit it is not started.
bool QuilletTask::DoTask(ITaskListener* taskListener) {
    if (!Accept(g_taskOptions)) {
        LogPrint(LOG_ERROR, "CQuilletTask::DoTask state failed!!");
        return false;
    }
    LogPrint(LOG_DEBUG, "CQuilletTask::DoTask Accept!!");
    listener = taskListener;
    // Set before Start because Run clears it as its last step: set afterwards, a very short run
    // could end first and leave the mark standing. When Start fails, Run never gets to clear it,
    // so that is done here.
    running = this;
    const bool started = Start();
    if (!started) running = nullptr;
    return started;
}

void QuilletTask::Run() {
    if (listener != nullptr) listener->OnTaskBegin();
    const bool result = Execute();
    if (listener != nullptr) listener->OnTaskEnd(result);
    running = nullptr;
}

// A stage that is not run, because it wasn't selected or because an earlier one failed, still
// reports a begin and an end with true, so the screen gets a full pair for it. With bPrepare and
// bFlash set and DoPrepare returning false, DoFlash is skipped and the screen still gets
// OnFlashEnd(true); the failure arrives in OnTaskEnd(false).
bool QuilletTask::Execute() {
    if (g_taskOptions.device != nullptr) {
        LogPrint(LOG_DEBUG, "Device's serial number is %s", g_taskOptions.device->getSerialNumber());
    }
    if (IFlashListener* l = g_flashListener) l->OnTaskBegin();

    bool result = true;
    if (g_taskOptions.bPrepare) {
        result = DoPrepare();
    } else if (IPrepareListener* l = g_prepareListener) {
        l->OnPrepareBegin();
        l->OnPrepareEnd(true);
    }

    if (result && g_taskOptions.bBackup) {
        result = DoBackup();
    } else if (IBackupProgress* l = g_backupProgress) {
        l->OnBackupBegin();
        l->OnBackupEnd(true);
    }

    // The task listener gets this pair around the flash stage even when nothing is flashed, and
    // its end carries the result of the run so far. QuilletHelper's flashing flag is true between
    // the two calls.
    if (listener != nullptr) listener->OnFlashBegin();
    if (result && g_taskOptions.bFlash) {
        result = DoFlash();
    } else if (IFlashListener* l = g_flashListener) {
        l->OnFlashBegin();
        l->OnFlashEnd(true);
    }
    if (listener != nullptr) listener->OnFlashEnd(result);

    if (result && g_taskOptions.bRestore) {
        result = DoRestore();
    } else if (IRestoreProgress* l = g_restoreProgress) {
        l->OnRestoreBegin();
        l->OnRestoreEnd(true);
    }

    // The run writes nothing more: a close may be accepted again.
    TaskWriteGate().Leave();
    if (IFlashListener* l = g_flashListener) l->OnTaskEnd(result);
    return result;
}

// The stop is tested first, so a stopped task doesn't enter the gate. After true the section stays
// open until Leave: RequestRoot leaves right after its call, while backup, flash and restore rely
// on the single Leave at the end of Execute. A run with several stages therefore calls Enter again
// without a Leave in between.
bool QuilletTask::EnterWriting(const char* step) {
    if (!TaskStopRequested() && TaskWriteGate().Enter()) return true;
    LogPrint(LOG_WARN, "task stopped before %s", step);
    return false;
}

// WaitAny returns the position in the list, so its 0 is the stop and its 1 the event. They are
// mapped here so that 0 means success, as it does for WaitBothConnectEvents.
int QuilletTask::WaitEvent(platform::Event& event, int ms) {
    switch (platform::WaitAny({&StopEvent(), &event}, ms)) {
    case 0:
        return kWaitStopped;
    case 1:
        return 0;
    default:
        return platform::kWaitTimedOut;
    }
}

// Waits until both events are set at the same time. The stop event can't join a WaitAll, which
// would then need the stop as well, so the wait is cut into slices of at most 250 ms with a look
// at the stop before each.
int QuilletTask::WaitBothConnectEvents(int ms) {
    const uint32_t start = platform::TickCountMs();
    for (;;) {
        if (StopEvent().Wait(0) == 0) return kWaitStopped;
        // The unsigned subtraction stays right when the tick counter wraps: from 4294967200 to 104
        // it gives 200 ms, so 800 of 1000 ms are left and the next slice is 250 ms.
        const int left = ms - static_cast<int>(platform::TickCountMs() - start);
        if (left <= 0) return platform::kWaitTimedOut;
        if (platform::WaitAll({&g_deviceConnectedEvent, &g_deviceConnectingEvent},
                              std::min(left, kConnectSliceMs)) == 0) {
            return 0;
        }
    }
}

bool QuilletTask::DoPrepare() {
    PrepareForFlash* prepare = g_prepareForFlash;
    if (prepare == nullptr) return false;
    // The prepare object belongs to the builder and outlives the run, so it points at this task
    // only for the duration of the call.
    prepare->progress = this;
    LogPrint(LOG_DEBUG, "Begin Prepare");
    const bool result = prepare->Prepare();
    LogPrint(LOG_DEBUG, "Finish Prepare : %s", Outcome(result));
    prepare->progress = nullptr;
    return result;
}

// Forgets the phone known so far and prompts until OnDeviceConnected has stored one that is
// online. A continue without a phone, or with one in another state, brings the prompt up again.
// False means that the prompt itself was ended. A true result can be outdated at once, since a
// disconnect clears g_taskDevice from outside, so callers read it again and test for null.
bool QuilletTask::WaitForDevice() {
    g_taskDevice = nullptr;
    for (;;) {
        if (!PromptUser(g_flashListener, PROMPT_WAIT_DEVICE, PromptSection::kLeft)) return false;
        if (IDevice* device = g_taskDevice) {
            if (device->getState() == DEVICE_STATE_ONLINE) return true;
            g_taskDevice = nullptr;
        }
    }
}

// An empty result means the request was never made, because of a stop or a closed gate, and must
// not be taken for a status from the phone. The gate is held for the call alone, so the long
// reconnect waits in RootDevice don't count as writing.
std::optional<int> QuilletTask::RequestRoot(IDevice* device) {
    if (!EnterWriting("root")) return std::nullopt;
    const int status = device->root();
    TaskWriteGate().Leave();
    return status;
}

bool QuilletTask::RootDevice() {
    // Reset before the request, so that a connect from earlier can't pass for the reconnect that
    // root() causes. In the usual course the first request returns ROOT_RESULT_RESTARTED, the
    // phone reconnects, and the next one returns ROOT_RESULT_ALREADY_ROOT, which gives true.
    g_deviceConnectedEvent.Reset();
    IDevice* device = g_taskDevice;
    if (device == nullptr) return false;
    std::optional<int> request = RequestRoot(device);
    if (!request) return false;
    int status = *request;
    LogPrint(LOG_DEBUG, "enter root mode result : %d", status);

    if (status == ROOT_RESULT_PRODUCTION_BUILD) {
        LogPrint(LOG_WARN, "status -2, Can't root!");
        RunErrorInfo().type = BackupError;
        RunErrorInfo().code = 3;
        return false;
    }
    if (status == ROOT_RESULT_FAILED) {
        LogPrint(LOG_WARN, "status -1, root failed!");
        // A failure with the phone still online is the phone's own answer and final. If the phone
        // has gone, the connection may have been the cause, so the user is asked to reconnect and
        // the request is made once more. Its status then runs through the checks below like a
        // first answer.
        if (IsOnline(g_taskDevice)) {
            LogPrint(LOG_ERROR, "root failed");
            LogPrint(LOG_ERROR, "root failed, the status is : %d", status);
            return false;
        }
        LogPrint(LOG_WARN, "Disconnect Device On Root, Retry ...");
        if (!WaitForDevice()) return false;
        // The phone can be gone again by now: a missing device is a failed root.
        device = g_taskDevice;
        if (device == nullptr) {
            status = ROOT_RESULT_FAILED;
        } else {
            request = RequestRoot(device);
            if (!request) return false;
            status = *request;
        }
    }

    if (status == ROOT_RESULT_RESTARTED) {
        const int woke = WaitEvent(g_deviceConnectedEvent, Timing().taskRootReconnectWaitMs);
        if (woke == kWaitStopped) return false;
        // The settling pause follows only a real reconnect. A timeout is not yet a failure: the
        // online check below turns it into a prompt for the user.
        if (woke == 0) {
            if (!TaskPause(Timing().taskRootSettleMs)) return false;
        } else {
            LogPrint(LOG_WARN, "Wait Connect Event failed!");
        }
        if (!IsOnline(g_taskDevice) && !WaitForDevice()) return false;
        device = g_taskDevice;
        if (device == nullptr) {
            LogPrint(LOG_ERROR, "wait root failed : No Device!");
            LogPrint(LOG_ERROR, "root failed, the status is : %d", ROOT_RESULT_RESTARTED);
            return false;
        }
        if (!(request = RequestRoot(device))) return false;
        if (*request == ROOT_RESULT_ALREADY_ROOT) return true;
        if (!(request = RequestRoot(device))) return false;
        LogPrint(LOG_ERROR, "wait root failed : Not Root (%d)!", *request);
        LogPrint(LOG_ERROR, "root failed, the status is : %d", ROOT_RESULT_RESTARTED);
        return false;
    }
    if (status == ROOT_RESULT_ALREADY_ROOT) return true;
    LogPrint(LOG_ERROR, "root failed");
    LogPrint(LOG_ERROR, "root failed, the status is : %d", status);
    return false;
}

// Needs root before the backup can begin. The progress listener gets its begin and end even when
// root or the gate failed, with false in the end call.
bool QuilletTask::DoBackup() {
    LogPrint(LOG_DEBUG, "backup start(%ul)", static_cast<unsigned>(platform::TickCountMs()));
    LogPrint(LOG_DEBUG, "backup root start");
    LogPrint(LOG_DEBUG, "Android Version :%s", g_taskOptions.androidVersion.c_str());
    LogPrint(LOG_DEBUG, "VEXA Version :%s", g_taskOptions.vexaVersion.c_str());

    bool result = IsOnline(g_taskDevice) || WaitForDevice();
    if (result) result = RootDevice();
    LogPrint(LOG_DEBUG, "backup root end, bRet is %d", result ? 1 : 0);

    // RequestRoot has left the gate again, so the backup enters it for itself. It does so before
    // the delay, which means that a close is already refused while the delay runs.
    if (result) result = EnterWriting("backup");
    if (IBackupProgress* l = g_backupProgress) l->OnBackupBegin();
    if (result) result = TaskPause(Timing().taskBackupDelayMs);
    if (result) {
        LogPrint(LOG_DEBUG, "Begin Backup");
        BackupRestoreUtils* utils = g_backupRestoreUtils;
        result = utils != nullptr &&
                 utils->Backup(g_taskDevice, g_helperDir.c_str(), g_backupDir.c_str(), g_backupProgress);
        LogPrint(LOG_DEBUG, "Finish Backup : %s", Outcome(result));
    }
    if (IBackupProgress* l = g_backupProgress) l->OnBackupEnd(result);
    return result;
}

bool QuilletTask::DoFlash() {
    // The builder puts only FastbootFlash objects there.
    auto* flash = static_cast<FastbootFlash*>(g_flash.Get());
    bool result = false;
    if (flash != nullptr) {
        flash->listener = g_flashListener.Get();
    } else {
        LogPrint(LOG_ERROR, "No Flush Object");
    }
    // Without a flash object the gate isn't entered at all. The screen still gets OnFlashBegin and
    // then OnFlashEnd(false).
    const bool writing = flash != nullptr && EnterWriting("flash");
    if (IFlashListener* l = g_flashListener) l->OnFlashBegin();
    if (writing) {
        RomStore store;
        QuilletHelper::GetLocalRomStore(store);
        LogPrint(LOG_DEBUG, "Begin Flash");
        IDevice* device = g_taskOptions.device;
        IDevice* current = g_taskDevice;
        // A phone that reconnected during the run, for instance after the root request, can be a
        // different IDevice object, and the flash must use the present one. If the run began with
        // A and g_taskDevice is now B, Flash gets B and the options are updated too. A fastboot
        // run has no device in its options, so the condition fails and Flash gets null.
        if (device != nullptr && current != nullptr && device != current) {
            device = current;
            g_taskOptions.device = current;
        }
        result = flash->Flash(device, g_taskOptions.androidVersion.c_str(),
                              g_taskOptions.vexaVersion.c_str(), &store);
        LogPrint(LOG_DEBUG, "Finish Flash : %s", Outcome(result));
    }
    if (IFlashListener* l = g_flashListener) l->OnFlashEnd(result);
    return result;
}

// After a flash in the same run the phone has to come back first, so the method waits for the
// reconnect, lets the phone settle and checks it again. Without a flash it goes straight to the
// gate.
bool QuilletTask::DoRestore() {
    bool result = true;
    if (g_taskOptions.bFlash) {
        g_deviceConnectedEvent.Reset();
        g_deviceConnectingEvent.Reset();
        // Both events are needed, and OnDeviceDisconnected resets both, so a phone that shows up
        // briefly and drops off again doesn't satisfy the wait. A timeout leaves result true and
        // leads to the online check and the prompt below.
        const int woke = WaitBothConnectEvents(Timing().taskFlashReconnectWaitMs);
        if (woke == kWaitStopped) {
            result = false;
        } else if (woke == 0) {
            const int settle = Timing().taskFlashSettleMs;
            LogPrint(LOG_DEBUG, "sleep(%dms)", settle);
            result = TaskPause(settle);
        } else {
            LogPrint(LOG_WARN, "Wait Connect Event failed!");
        }
        if (result && !IsOnline(g_taskDevice)) result = WaitForDevice();
        // The phone can vanish again between the online check and this read, and without one the
        // restore fails here, before the delay.
        if (result && g_taskDevice.Get() != nullptr) {
            const int delay = Timing().taskRestoreDelayMs;
            LogPrint(LOG_DEBUG, "sleep(%dms)", delay);
            result = TaskPause(delay);
        } else if (result) {
            LogPrint(LOG_ERROR, "After Wake from Sleep, No Available Device");
            result = false;
        }
    }

    if (result) result = EnterWriting("restore");
    if (IRestoreProgress* l = g_restoreProgress) l->OnRestoreBegin();
    // For a run without a flash this is the first look at the phone. If it leads to a prompt, the
    // user's continue passes the write gate back into the section, so no second EnterWriting
    // follows.
    if (result && !IsOnline(g_taskDevice)) result = WaitForDevice();
    if (result) {
        LogPrint(LOG_DEBUG, "Begin Restore");
        BackupRestoreUtils* utils = g_backupRestoreUtils;
        result =
            utils != nullptr && utils->Restore(g_taskDevice, g_restoreDir.c_str(), g_restoreProgress);
        LogPrint(LOG_DEBUG, "Finish Restore : %s", Outcome(result));
    }
    if (IRestoreProgress* l = g_restoreProgress) l->OnRestoreEnd(result);
    return result;
}

// ---- variants ----

bool QuilletTask4NomalDevice::Accept(const TaskOptions& options) {
    // The options are stored before the decision, so a refusal overwrites the globals too. That is
    // why SelectTask doesn't call Accept while a task runs.
    g_taskOptions = options;
    g_taskDevice = options.device;
    return options.device != nullptr;
}

bool QuilletTask4FastbootDevice::Accept(const TaskOptions& options) {
    g_taskOptions = options;
    g_taskDevice = options.device;
    // Takes only a flash without a restore and without a known phone. With no device and both
    // bFlash and bRestore set, neither variant accepts and SelectTask reports a failed task.
    return options.bFlash && !options.bRestore && options.device == nullptr;
}

bool QuilletTask4FastbootDevice::DoTask(ITaskListener* taskListener) {
    // Cleared before the base method, which hands g_taskOptions back to Accept: the empty versions
    // stay in place and are what the flash receives.
    g_taskDevice = nullptr;
    g_taskOptions.androidVersion.clear();
    g_taskOptions.vexaVersion.clear();
    return QuilletTask::DoTask(taskListener);
}

// ---- QuilletTaskBuilder ----

QuilletTaskBuilder::QuilletTaskBuilder() {
    // The events are global and outlast a builder, so a state left by an earlier one must not wake
    // a new run.
    g_deviceConnectedEvent.Reset();
    g_deviceConnectingEvent.Reset();
}

// When a task still runs, the objects it uses are moved out of the members first, which makes the
// checks below skip their globals. Running tasks are then moved out of both lists, so clear()
// destroys only those that have ended. A global is set to null only if it still names this
// builder's own object.
QuilletTaskBuilder::~QuilletTaskBuilder() {
    // A task whose thread still runs keeps itself and what it uses; tasks
    // left running at Stop whose threads have ended since then go now.
    if (AnyTaskRunning()) LeaveRunningToProcessExit();
    for (auto* list : {&tasks_, &left_}) {
        for (std::unique_ptr<QuilletTask>& task : *list)
            if (task->IsRunning()) LeaveToProcessExit(std::move(task));
        list->clear();
    }
    // Ours are freed with the members: no global may keep naming them.
    if (flash_ && g_flash.Get() == flash_.get()) g_flash = nullptr;
    if (prepareForFlash_ && g_prepareForFlash.Get() == prepareForFlash_.get())
        g_prepareForFlash = nullptr;
    if (backupRestoreUtils_ && g_backupRestoreUtils.Get() == backupRestoreUtils_.get())
        g_backupRestoreUtils = nullptr;
    g_deviceConnectedEvent.Reset();
    g_deviceConnectingEvent.Reset();
}

// The builder owns the objects, and the globals only lend them to the tasks. Clearing
// g_taskStopped lets the prepare reports through again after an earlier Stop. The order of the
// tasks is the order in which SelectTask tries them. The flash object is missing here because each
// selected run gets a new one.
bool QuilletTaskBuilder::Init(HelperLock* lock) {
    prepareForFlash_ = std::make_unique<PrepareForFlash>();
    g_prepareForFlash = prepareForFlash_.get();
    backupRestoreUtils_ = std::make_unique<BackupRestoreUtils>();
    g_backupRestoreUtils = backupRestoreUtils_.get();
    g_taskLock = lock;
    initialised_ = true;
    g_taskStopped = 0;
    tasks_.clear();
    tasks_.push_back(std::make_unique<QuilletTask4NomalDevice>());
    tasks_.push_back(std::make_unique<QuilletTask4FastbootDevice>());
    return true;
}

// Counts the tasks left over by Stop as well: they still use the shared globals, so they block a
// new run even after another Init.
bool QuilletTaskBuilder::AnyTaskRunning() const {
    auto runs = [](const std::unique_ptr<QuilletTask>& t) { return t->IsRunning(); };
    return std::any_of(tasks_.begin(), tasks_.end(), runs) ||
           std::any_of(left_.begin(), left_.end(), runs);
}

// Null has two forms. While a task runs, it comes without any report, so the screen of that run
// isn't disturbed. When no variant accepts the options, a set flash listener gets a complete begin
// and end with false, so it doesn't wait for a task that never starts.
QuilletTask* QuilletTaskBuilder::SelectTask(const TaskOptions& options) {
    // A run in progress keeps its options and its flash object.
    if (AnyTaskRunning()) return nullptr;
    for (const std::unique_ptr<QuilletTask>& task : tasks_) {
        if (task->Accept(options)) {
            // The old flash object is destroyed before the new one is built. This must stay behind
            // the check for running tasks, since a run reaches the object through g_flash.
            flash_.reset();
            flash_ = std::make_unique<FastbootFlash>();
            g_flash = flash_.get();
            return task.get();
        }
    }
    if (IFlashListener* l = g_flashListener) {
        l->OnTaskBegin();
        if (IPrepareListener* p = g_prepareListener) {
            p->OnPrepareBegin();
            p->OnPrepareEnd(false);
        }
        l->OnTaskEnd(false);
    }
    return nullptr;
}

void QuilletTaskBuilder::RequestStop() {
    g_taskStopped = 1;
    {
        // The screens the run reports to go right after the stop: a woken
        // task ends without reaching them. Under the lock, so that no
        // forwarded download report is in progress either.
        HelperLockGuard guard(g_taskLock);
        g_flashListener = nullptr;
        g_prepareListener = nullptr;
        g_backupProgress = nullptr;
        g_restoreProgress = nullptr;
        // DoFlash gave the flash object its own copy of the listener, which clearing
        // g_flashListener doesn't reach.
        if (flash_) flash_->listener = nullptr;
    }
    for (const std::unique_ptr<QuilletTask>& task : tasks_) task->RequestStop();
}

// Ends each task within the bound and moves those that don't end to left_. If there is one, the
// prepare, backup and flash objects and their globals stay as they are, because its thread may
// still use them; otherwise all are freed. The result is true in both cases, so AnyTaskRunning is
// the way to tell them apart.
bool QuilletTaskBuilder::Stop() {
    initialised_ = false;
    g_taskLock = nullptr;
    g_taskStopped = 1;
    bool allEnded = true;
    for (std::unique_ptr<QuilletTask>& task : tasks_) {
        task->Terminate(Timing().taskStopBoundMs);
        if (task->IsRunning()) {
            allEnded = false;
            left_.push_back(std::move(task));
        }
    }
    tasks_.clear();
    if (!allEnded) {
        // A thread blocked where no stop reaches it (an unlimited run, a
        // phone that holds its answer); the program's final exit ends it.
        // What it uses stays, for the destructor or the process exit.
        LogPrint(LOG_WARN, "task thread still running at stop, left to the process exit");
        return true;
    }
    backupRestoreUtils_.reset();
    g_backupRestoreUtils = nullptr;
    prepareForFlash_.reset();
    g_prepareForFlash = nullptr;
    flash_.reset();
    g_flash = nullptr;
    return true;
}

// Moves the objects out of the members so that the builder's destruction doesn't free them under
// the running thread.
void QuilletTaskBuilder::LeaveRunningToProcessExit() {
    // The globals keep pointing at them for the running thread.
    LeaveToProcessExit(std::move(backupRestoreUtils_));
    LeaveToProcessExit(std::move(prepareForFlash_));
    LeaveToProcessExit(std::move(flash_));
}

void QuilletTaskBuilder::OnDeviceConnecting() {
    LogPrint(LOG_DEBUG, "uilletTaskBuilder::OnDeviceConnecting");
    g_deviceConnectingEvent.Set();
}

void QuilletTaskBuilder::OnDeviceConnected(IDevice* device, const char*, const char*, const char*) {
    LogPrint(LOG_DEBUG, "uilletTaskBuilder::OnDeviceConnected, Device is 0x%016" PRIXPTR,
             reinterpret_cast<uintptr_t>(device));
    // Stored before the event is set, so that a task woken by it finds the new phone.
    g_taskDevice = device;
    g_deviceConnectedEvent.Set();
}

// Resetting the events along with the phone makes a later wait succeed only on a new connect. A
// running task notices the loss at its next look at g_taskDevice.
void QuilletTaskBuilder::OnDeviceDisconnected(IDevice*) {
    LogPrint(LOG_DEBUG, "uilletTaskBuilder::OnDeviceDisconnected");
    g_taskDevice = nullptr;
    g_deviceConnectedEvent.Reset();
    g_deviceConnectingEvent.Reset();
}

void QuilletTaskBuilder::SetTaskFlashListener(IFlashListener* listener) {
    g_flashListener = listener;
}

void QuilletTaskBuilder::SetTaskPrepareListener(IPrepareListener* listener) {
    g_prepareListener = listener;
}

// Null directories become empty strings. The progress pointer is not owned: it has to stay valid
// until it is replaced or RequestStop clears it.
void QuilletTaskBuilder::SetTaskBackupParams(const char* helperDir, const char* backupDir,
                                             IBackupProgress* progress) {
    g_helperDir = helperDir != nullptr ? helperDir : "";
    g_backupDir = backupDir != nullptr ? backupDir : "";
    g_backupProgress = progress;
}

void QuilletTaskBuilder::SetTaskRestoreParams(const char* restoreDir, IRestoreProgress* progress) {
    g_restoreDir = restoreDir != nullptr ? restoreDir : "";
    g_restoreProgress = progress;
}
