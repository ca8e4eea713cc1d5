/*
 * Defines the globals through which the controller, the task thread and the screens share a run,
 * and a reset that also covers the write gate and the run state.
 */
#include "workflow/TaskState.h"

#include "runstate/RunState.h"
#include "workflow/WriteGate.h"

TaskOptions g_taskOptions;
PublishedPointer<IDevice> g_taskDevice;
PublishedPointer<IFlashListener> g_flashListener;
PublishedPointer<IPrepareListener> g_prepareListener;
PublishedPointer<IBackupProgress> g_backupProgress;
PublishedPointer<IRestoreProgress> g_restoreProgress;
std::string g_helperDir;
std::string g_backupDir;
std::string g_restoreDir;
PublishedPointer<IFlash> g_flash;
PublishedPointer<PrepareForFlash> g_prepareForFlash;
PublishedPointer<BackupRestoreUtils> g_backupRestoreUtils;
platform::Event g_deviceConnectedEvent(false, false);
platform::Event g_deviceConnectingEvent(false, false);
PublishedPointer<HelperLock> g_taskLock;
RelaxedValue<int> g_taskStopped{0};

void ResetTaskState() {
    g_taskOptions = TaskOptions();
    g_taskDevice = nullptr;
    g_flashListener = nullptr;
    g_prepareListener = nullptr;
    g_backupProgress = nullptr;
    g_restoreProgress = nullptr;
    g_helperDir.clear();
    g_backupDir.clear();
    g_restoreDir.clear();
    g_flash = nullptr;
    g_prepareForFlash = nullptr;
    g_backupRestoreUtils = nullptr;
    g_deviceConnectedEvent.Reset();
    g_deviceConnectingEvent.Reset();
    g_taskLock = nullptr;
    // Any nonzero value makes TaskStopRequested true, so left set it would end each later prompt
    // and pause with false.
    g_taskStopped = 0;
    // Reopens a gate that an accepted close had shut and drops its watcher without calling it.
    TaskWriteGate().Reset();
    ResetRunState();
}
