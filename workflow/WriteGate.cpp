/*
 * Arbitrates between closing the program and writing to the phone. Changes made through Update
 * happen under one mutex and reach the watcher only when the answer to CloseAllowed flips.
 * PromptUser ties the gate to the continue event: it opens the gate, shows the prompt and waits.
 */
#include "workflow/WriteGate.h"

#include <utility>

#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "runstate/Listeners.h"
#include "runstate/RunState.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"

bool WriteGate::Enter() {
    return Update([this] {
        if (shut_) return false;
        writing_ = true;
        resume_ = false;
        return true;
    });
}

void WriteGate::OpenPrompt(bool allowsClose) {
    if (!allowsClose) return;
    Update([this] {
        // Remembers whether there was a section to return to: a prompt inside one sets resume_ and
        // clears writing_, so a close is accepted until Continue swaps them back.
        resume_ = writing_;
        writing_ = false;
        return true;
    });
}

bool WriteGate::Continue() {
    return Update([this] {
        if (shut_) return false;
        // A prompt that kept the section leaves writing_ true, and one shown outside a section
        // leaves both false, so neither case changes here.
        writing_ = writing_ || resume_;
        resume_ = false;
        return true;
    });
}

void WriteGate::EndRun() {
    Update([this] {
        // Clearing resume_ as well keeps a late Continue from re-entering a section after the run.
        writing_ = resume_ = false;
        return true;
    });
}

bool WriteGate::AcceptClose() {
    return Update([this] {
        // Once shut, even a close during a section gets true, since the decision is already final.
        if (writing_ && !shut_) return false;
        shut_ = true;
        return true;
    });
}

void WriteGate::Shut() {
    Update([this] { return shut_ = true; });
}

bool WriteGate::CloseAllowed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return AllowedLocked();
}

bool WriteGate::IsShut() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return shut_;
}

void WriteGate::SetWatcher(Watcher watcher) {
    std::lock_guard<std::mutex> guard(mutex_);
    watcher_ = std::move(watcher);
}

void WriteGate::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    shut_ = writing_ = resume_ = false;
    watcher_ = nullptr;
}

WriteGate& TaskWriteGate() {
    static WriteGate gate;
    return gate;
}

bool PromptAllowsClose(int step, int promptCode) {
    return step != TASK_STEP_FLASH || promptCode != PROMPT_EMERGENCY_FIX;
}

bool TaskStopRequested() {
    if (g_taskStopped != 0) return true;
    UThread* self = UThread::Current();
    return self != nullptr && self->StopRequested();
}

bool TaskPause(int ms) {
    return PauseUnlessStopped(ms) && !TaskStopRequested();
}

bool PromptUser(IFlashListener* listener, int promptCode) {
    TaskWriteGate().OpenPrompt(PromptAllowsClose(RunErrorInfo().step, promptCode));
    // Reset before the listener is told, or an immediate answer would be lost and the wait would
    // go on.
    QuilletHelper::ResetContinueEvent();
    if (listener != nullptr) listener->OnPrompt(promptCode);
    QuilletHelper::WaitContinueEvent();
    return !TaskStopRequested();
}
