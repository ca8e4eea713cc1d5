/*
 * Keeps the run state in static objects and hands out references, so callers change the one shared
 * copy.
 */
#include "runstate/RunState.h"

#include "runstate/SharedValue.h"

namespace {

ErrorInfo g_errorInfo;
TaskParams g_taskParams;
RelaxedValue<int> g_phoneType{PHONE_TYPE_UNKNOWN};
ContinueEvent g_continueEvent;

}  // namespace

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

void ResetRunState() {
    g_errorInfo.Clear();
    g_taskParams = TaskParams();
    g_phoneType = PHONE_TYPE_UNKNOWN;
    // Destroy wakes a waiter and drops a pending signal; Create alone would keep the old event.
    g_continueEvent.Destroy();
    g_continueEvent.Create();
}
