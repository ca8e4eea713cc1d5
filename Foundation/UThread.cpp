/*
 * Runs a body on a detached pthread and tracks it in a State that object and thread share. Start
 * marks the state running and waits for the thread to publish its id; ThreadProc runs the body,
 * then clears running and wakes the waiters. Stopping sets a flag and an event and calls the hook,
 * and WaitIdle watches for running to become false. The thread keeps its own reference to the
 * State, so it can report its end without touching the UThread.
 */
#include "Foundation/UThread.h"

#include <pthread.h>

#include <chrono>
#include <memory>

#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "platform/CrashHandler.h"
#include "platform/ThreadId.h"

namespace {

thread_local UThread* t_current = nullptr;

}  // namespace

// What a new thread is handed: its object and the state it shares with it.
struct UThread::Launch {
    UThread* self;
    std::shared_ptr<State> state;
};

UThread::UThread(IRunable* runnable) : runnable_(runnable), state_(std::make_shared<State>()) {}

UThread::~UThread() {
    Terminate();
    // Terminate has already waited its bound, so a wait of 0 only tests whether the body ended. On
    // the body's own thread the wait is skipped, since it could never finish.
    if (Current() != this && !WaitIdle(0)) {
        LogPrint(LOG_ERROR, "UThread(%u) still runs, waiting for it without a limit", Id());
        WaitIdle(-1);
    }
    delete runnable_;  // the thread owns the runnable it was given
}

bool UThread::Start() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->running) return false;
    // Cleared before the thread exists, so a stop request left from an earlier run does not end
    // the new body.
    stopRequested_ = false;
    stopEvent_.Reset();
    state_->running = true;
    state_->id = 0;
    state_->idPublished = false;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto launch = std::make_unique<Launch>(Launch{this, state_});
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &UThread::ThreadProc, launch.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Undone so that a later Start can try again; launch still owns its block and frees it.
        state_->running = false;
        return false;
    }
    launch.release();  // ThreadProc owns it now
    // The wait releases the mutex, which the new thread needs to publish. It tests idPublished,
    // not id, because a very short body may already have put id back to 0 when Start wakes.
    state_->changed.wait(lock, [this] { return state_->idPublished; });
    return true;
}

void* UThread::ThreadProc(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    UThread* self = launch->self;
    std::shared_ptr<State> state = std::move(launch->state);
    launch.reset();
    platform::InstallThreadAltStack();

    const unsigned id = static_cast<unsigned>(platform::ThreadId());
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->id = id;
        state->idPublished = true;
    }
    state->changed.notify_all();

    t_current = self;
    LogPrint(LOG_DEBUG, "UThread start(%u)", id);
    if (self->runnable_ != nullptr) {
        self->runnable_->Run();
    } else {
        self->Run();
    }
    LogPrint(LOG_DEBUG, "UThread exit(%u)", id);
    t_current = nullptr;

    // From here on the object may be gone; only the shared state is touched.
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        state->id = 0;
    }
    state->changed.notify_all();
    return nullptr;
}

void UThread::Suspend() {
    LogPrint(LOG_ERROR, "UThread(%u): suspend is not supported", Id());
}

void UThread::Resume() {
    LogPrint(LOG_ERROR, "UThread(%u): resume is not supported", Id());
}

void UThread::RequestStop() {
    if (!IsRunning()) return;
    // Set before the event, so a body woken by the event finds StopRequested() already true.
    stopRequested_ = true;
    stopEvent_.Set();
    if (stopHook_) stopHook_();
}

void UThread::Terminate(int boundMs) {
    if (!IsRunning()) return;
    RequestStop();
    // A body that terminates its own thread only asks itself to stop.
    if (Current() == this) return;
    if (!WaitIdle(boundMs)) LogPrint(LOG_WARN, "UThread(%u) did not stop within %d ms", Id(), boundMs);
}

bool UThread::Wait(int ms) {
    if (!IsRunning()) return false;
    WaitIdle(ms);
    return true;
}

bool UThread::IsRunning() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->running;
}

unsigned UThread::Id() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->id;
}

void UThread::SetStopHook(std::function<void()> hook) {
    stopHook_ = std::move(hook);
}

UThread* UThread::Current() {
    return t_current;
}

bool UThread::CurrentStopRequested() {
    return t_current != nullptr && t_current->StopRequested();
}

bool UThread::WaitIdle(int ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto idle = [this] { return !state_->running; };
    // A negative ms has no limit. With 0, wait_for only reports whether the body is idle now.
    if (ms < 0) {
        state_->changed.wait(lock, idle);
        return true;
    }
    return state_->changed.wait_for(lock, std::chrono::milliseconds(ms), idle);
}

bool PauseUnlessStopped(int ms) {
    UThread* self = UThread::Current();
    if (self == nullptr) {
        SleepMs(ms);
        return true;
    }
    // The event wakes the pause early, and the flag, read again below, decides the result.
    if (ms > 0 && !self->StopRequested()) self->StopEvent().Wait(ms);
    return !self->StopRequested();
}
