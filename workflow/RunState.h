#pragma once

#include <string>

#include "platform/Event.h"
#include "workflow/ContinueEvent.h"
#include "workflow/RunRecord.h"
#include "workflow/SharedValue.h"

class IFlash;
class IFlashListener;
class IPrepareListener;
class IBackupProgress;
class IRestoreProgress;
class PrepareForFlash;
class BackupRestoreUtils;
class HelperLock;
struct RomStore;

// The state of the program's runs, alive for the whole process. The
// controller wraps the first three in its accessors; the task layer shares
// the rest between the controller, the task thread and the screens.

// The one run record, task parameters and phone type.
ErrorInfo& RunErrorInfo();
TaskParams& RunTaskParams();
int GetPhoneType();
void SetPhoneType(int phoneType);

// The process's one continue event, created on first use: the flash resets
// and waits on it, the flash screen sets it.
ContinueEvent& RunContinueEvent();

// Opens the local ROM store of the current phone type (InitLocalRomStore
// with its device code). False for PHONE_TYPE_UNKNOWN (nothing is opened).
bool GetLocalRomStore(RomStore& out);

// Task-layer state. The texts are used by one thread at a time.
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

// For tests: everything above back to its state at program start (the
// objects the pointers named are not touched).
void ResetRunState();
