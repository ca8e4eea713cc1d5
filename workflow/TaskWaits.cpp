#include "workflow/TaskWaits.h"

#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "runstate/Listeners.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"
#include "workflow/WriteGate.h"

bool TaskStopRequested() {
    if (g_taskStopped != 0) return true;
    UThread* self = UThread::Current();
    return self != nullptr && self->StopRequested();
}

bool TaskPause(int ms) {
    UThread* self = UThread::Current();
    if (self == nullptr) {
        SleepMs(ms);
    } else if (ms > 0) {
        self->StopEvent().Wait(ms);
    }
    return !TaskStopRequested();
}

bool PromptUser(IFlashListener* listener, int promptCode, PromptSection section) {
    TaskWriteGate().OpenPrompt(section == PromptSection::kLeft);
    QuilletHelper::ResetContinueEvent();
    if (listener != nullptr) listener->OnPrompt(promptCode);
    QuilletHelper::WaitContinueEvent();
    return !TaskStopRequested();
}
