#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Foundation/UThread.h"
#include "runstate/Listeners.h"
#include "runstate/RunRecord.h"
#include "runstate/SharedValue.h"

class BackupRestoreUtils;
class FastbootFlash;
class HelperLock;
class PrepareForFlash;

// One upgrade run on a thread of its own: prepare, backup, flash and restore,
// always in that order, each reported to its listener. The run's state lives
// in the task-state globals (workflow/TaskState.h).
//
// Every wait of a run (its pauses, prompts, bounded waits, the download's
// wait and the preparation's web requests) ends at the thread's stop; a stop
// ends that step with false and nothing more is sent to the phone.
class QuilletTask : public IPrepareProgress, public UThread {
public:
    QuilletTask() = default;
    // Stops the thread first: the body uses this object.
    ~QuilletTask() override;

    // The preparation's reports, forwarded to g_prepareListener under
    // g_taskLock; nothing once g_taskStopped is set.
    void OnPrepareProgress(double fraction, double bytesPerSecond) override;
    void OnPrepareEnd(bool ok) override;
    void OnPrepareBegin() override;

    // Copies the options into g_taskOptions and g_taskDevice, whatever it
    // answers; true when this kind of task runs them.
    virtual bool Accept(const TaskOptions& options) = 0;
    // Accepts g_taskOptions once more and starts the thread. False when they
    // are not accepted or the thread cannot start.
    virtual bool DoTask(ITaskListener* listener);
    // The four steps; a step not asked for or after a failed one is reported
    // begun and ended with true. The run's result.
    virtual bool Execute();

    void Run() override;

    ITaskListener* listener = nullptr;
    PublishedPointer<QuilletTask> running;  // this task while its thread runs

protected:
    bool DoPrepare();
    bool DoBackup();
    bool DoFlash();
    bool DoRestore();
    // Prompts until the builder reports an online phone; false only once
    // the task is stopped (a close accepted at the prompt).
    bool WaitForDevice();
    bool RootDevice();
    // One root request, inside a short writing section of its own: the
    // waits around it stay outside, so a close there is accepted at once.
    // Empty once a stop was asked for or a close accepted.
    std::optional<int> RequestRoot(IDevice* device);

    // Enters the write gate's section at the begin of a step that writes
    // the phone (the backup, the flash, the restore), right before its
    // listener is told: from there a close is refused until a prompt that
    // lets the user give up or the run's end. False (logged at WARN) once a
    // stop was asked for or a close accepted.
    bool EnterWriting(const char* step);
    // Waits for `event` up to ms: 0 signalled, 258 timed out, -1 stopped.
    int WaitEvent(platform::Event& event, int ms);
    // Waits until both connect events are set together, up to ms: 0, 258, -1.
    int WaitBothConnectEvents(int ms);
};

// Runs options that name a phone over adb.
class QuilletTask4NomalDevice : public QuilletTask {
public:
    bool Accept(const TaskOptions& options) override;
};

// Flashes a phone found only in its bootloader: flash without restore and
// without a device.
class QuilletTask4FastbootDevice : public QuilletTask {
public:
    bool Accept(const TaskOptions& options) override;
    // Clears g_taskDevice and both version texts, then the base DoTask.
    bool DoTask(ITaskListener* listener) override;
};

// Chooses the task for a run and gives it a new flash object; as the
// controller's device listener it tells the tasks when a phone comes back.
class QuilletTaskBuilder : public IDeviceListener {
public:
    // Both reset the two connect events.
    QuilletTaskBuilder();
    ~QuilletTaskBuilder();
    QuilletTaskBuilder(const QuilletTaskBuilder&) = delete;
    QuilletTaskBuilder& operator=(const QuilletTaskBuilder&) = delete;

    // Makes g_prepareForFlash, g_backupRestoreUtils and the two tasks; the
    // tasks forward under `lock`. True.
    bool Init(HelperLock* lock);
    // The first task that accepts the options, with a new FastbootFlash in
    // g_flash. Null when none does (the flash screen then gets a begun and
    // failed run) and, without asking any task or listener, while a task
    // thread runs.
    QuilletTask* SelectTask(const TaskOptions& options);
    // Asks each task's thread to stop, without waiting: every wait of a run
    // wakes and its step ends without touching the phone. The run's
    // listeners are detached first, so a woken task reports to no screen.
    void RequestStop();
    // Ends the task layer at exit: stops each task's thread within
    // taskStopBoundMs and deletes those that ended. A thread still blocked
    // keeps its task and the objects it uses alive: the destructor frees them
    // once it has ended, else leaves them to the process exit.
    bool Stop();
    // Whether either task's thread runs now.
    bool AnyTaskRunning() const;

    void OnInstallDriverBegin() override {}
    void OnInstallDriverEnd(bool) override {}
    void OnDeviceConnecting() override;
    void OnDeviceConnected(IDevice* device, const char* productDevice, const char* androidVersion,
                           const char* vexaVersion) override;
    void OnDeviceDisconnected(IDevice* device) override;

    void SetTaskFlashListener(IFlashListener* listener);
    void SetTaskPrepareListener(IPrepareListener* listener);
    // Null texts count as "".
    void SetTaskBackupParams(const char* helperDir, const char* backupDir, IBackupProgress* progress);
    void SetTaskRestoreParams(const char* restoreDir, IRestoreProgress* progress);

private:
    // With a task thread still running: the flash, the preparation and the
    // backup objects are left to the process exit, the globals still on them.
    void LeaveRunningToProcessExit();

    bool initialised_ = false;
    std::vector<std::unique_ptr<QuilletTask>> tasks_;
    std::vector<std::unique_ptr<QuilletTask>> left_;  // still running at Stop
    // What g_flash, g_prepareForFlash and g_backupRestoreUtils point to.
    std::unique_ptr<FastbootFlash> flash_;
    std::unique_ptr<PrepareForFlash> prepareForFlash_;
    std::unique_ptr<BackupRestoreUtils> backupRestoreUtils_;
};
