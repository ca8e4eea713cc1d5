/*
 * Lets a run's pauses and prompts report a stop, whether it came through g_taskStopped or the
 * calling thread.
 */
#include "workflow/TaskWaits.h"

#include "Foundation/UThread.h"
#include "runstate/Listeners.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"
#include "workflow/WriteGate.h"

bool TaskStopRequested() {
    return g_taskStopped != 0 || UThread::CurrentStopRequested();
}

bool TaskPause(int ms) {
    return PauseUnlessStopped(ms) && !TaskStopRequested();
}

bool PromptUser(IFlashListener* listener, int promptCode, PromptSection section) {
    TaskWriteGate().OpenPrompt(section == PromptSection::kLeft);
    // Must precede OnPrompt: a continue given while the listener runs would otherwise be erased.
    QuilletHelper::ResetContinueEvent();
    if (listener != nullptr) listener->OnPrompt(promptCode);
    QuilletHelper::WaitContinueEvent();
    return !TaskStopRequested();
}
