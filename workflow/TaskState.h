#pragma once

#include <string>

#include "phonelink/IDevice.h"
#include "platform/Event.h"
#include "runstate/RunRecord.h"
#include "runstate/SharedValue.h"

class IFlash;
class IFlashListener;
class IPrepareListener;
class IBackupProgress;
class IRestoreProgress;
class PrepareForFlash;
class BackupRestoreUtils;
class HelperLock;

// The task layer's state, alive for the whole process and shared between
// the controller, the task thread and the screens. The texts are used by one
// thread at a time.
extern TaskOptions g_taskOptions;
extern PublishedPointer<IDevice> g_taskDevice;
extern PublishedPointer<IFlashListener> g_flashListener;
extern PublishedPointer<IPrepareListener> g_prepareListener;
extern PublishedPointer<IBackupProgress> g_backupProgress;
extern PublishedPointer<IRestoreProgress> g_restoreProgress;
extern std::string g_helperDir;   // tools pushed to the phone for the backup
extern std::string g_backupDir;   // folder of the new backup
extern std::string g_restoreDir;  // folder the restore step reads
extern PublishedPointer<IFlash> g_flash;
extern PublishedPointer<PrepareForFlash> g_prepareForFlash;
extern PublishedPointer<BackupRestoreUtils> g_backupRestoreUtils;
extern platform::Event g_deviceConnectedEvent;   // auto-reset
extern platform::Event g_deviceConnectingEvent;  // auto-reset
extern PublishedPointer<HelperLock> g_taskLock;  // the controller's lock
extern RelaxedValue<int> g_taskStopped;

// For tests: everything above, the write gate and the run state
// (ResetRunState) back to their state at program start (the objects the pointers named are not
// touched).
void ResetTaskState();
