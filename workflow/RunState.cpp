/*
 * Keeps the state of the program's runs for the whole process. The run record, task parameters,
 * phone type and continue event are file-local and reached through accessors, while the task-layer
 * values are plain globals. The phone type must be set before GetLocalRomStore can succeed.
 */
#include "workflow/RunState.h"

#include "services/RomStore.h"

namespace {

ErrorInfo g_errorInfo;
TaskParams g_taskParams;
RelaxedValue<int> g_phoneType{PHONE_TYPE_UNKNOWN};
ContinueEvent g_continueEvent;

}  // namespace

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

ErrorInfo& RunErrorInfo() {
    return g_errorInfo;
}

TaskParams& RunTaskParams() {
    return g_taskParams;
}

int GetPhoneType() {
    return g_phoneType;
}

void SetPhoneType(int phoneType) {
    g_phoneType = phoneType;
}

ContinueEvent& RunContinueEvent() {
    g_continueEvent.Create();
    return g_continueEvent;
}

bool GetLocalRomStore(RomStore& out) {
    // Read once, so the check and the device code use the same type even if SetPhoneType runs in
    // between. GetDeviceCode has a text for type 0 too, hence the check; types 1 and 11 both give
    // "pemba_plus".
    const int type = GetPhoneType();
    if (type == PHONE_TYPE_UNKNOWN) return false;
    return InitLocalRomStore(out, GetDeviceCode(type));
}

// Strings and option structs are rewritten without a lock, so no task thread may be using them.
void ResetRunState() {
    g_errorInfo.Clear();
    // A fresh TaskParams has its step flags true, a fresh TaskOptions has them false.
    g_taskParams = TaskParams();
    g_phoneType = PHONE_TYPE_UNKNOWN;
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
    g_taskStopped = 0;
    g_continueEvent.Destroy();
    g_continueEvent.Create();
}
