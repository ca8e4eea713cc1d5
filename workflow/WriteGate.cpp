#include "workflow/WriteGate.h"

#include <utility>

#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "runstate/Listeners.h"
#include "runstate/RunState.h"
#include "workflow/TaskState.h"

bool WriteGate::Enter() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (shut_) return false;
    const bool before = AllowedLocked();
    writing_ = true;
    resume_ = false;
    Changed(before);
    return true;
}

void WriteGate::OpenPrompt(bool allowsClose) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!allowsClose) return;
    const bool before = AllowedLocked();
    resume_ = writing_;
    writing_ = false;
    Changed(before);
}

bool WriteGate::Continue() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (shut_) return false;
    const bool before = AllowedLocked();
    if (resume_) writing_ = true;
    resume_ = false;
    Changed(before);
    return true;
}

void WriteGate::EndRun() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool before = AllowedLocked();
    writing_ = false;
    resume_ = false;
    Changed(before);
}

bool WriteGate::AcceptClose() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (shut_) return true;
    if (writing_) return false;
    shut_ = true;
    Changed(true);
    return true;
}

void WriteGate::Shut() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool before = AllowedLocked();
    shut_ = true;
    Changed(before);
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

void WriteGate::Changed(bool before) {
    const bool now = AllowedLocked();
    if (now != before && watcher_) watcher_(now);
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
    UThread* self = UThread::Current();
    if (self == nullptr) {
        SleepMs(ms);
    } else if (ms > 0) {
        self->StopEvent().Wait(ms);
    }
    return !TaskStopRequested();
}

bool PromptUser(IFlashListener* listener, int promptCode) {
    TaskWriteGate().OpenPrompt(PromptAllowsClose(RunErrorInfo().step, promptCode));
    ContinueEvent& event = RunContinueEvent();
    event.Reset();
    if (listener != nullptr) listener->OnPrompt(promptCode);
    UThread* self = UThread::Current();
    event.Wait(self != nullptr ? &self->StopEvent() : nullptr);
    return !TaskStopRequested();
}
