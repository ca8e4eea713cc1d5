#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Event.h"

// The body of a UThread that does not override UThread::Run.
class IRunable {
public:
    virtual ~IRunable() = default;
    virtual void Run() = 0;
};

// A plain thread object: the controller's threads, the upgrade tasks and the
// USB watcher run on it. A subclass either overrides Run or passes an
// IRunable, which the UThread owns and deletes.
//
// Stopping is cooperative: Terminate asks the body to stop and waits a
// bounded time for it. Bodies test StopRequested() and put StopEvent() into
// their WaitAny; a body blocked elsewhere (a socket read, a poll) is woken by
// a stop hook. An IRunable reaches its UThread through UThread::Current().
//
// ~UThread runs after a subclass's members are gone: a subclass that
// overrides Run must stop its thread in its own destructor.
class UThread {
public:
    static constexpr int kDefaultStopBoundMs = 5000;

    explicit UThread(IRunable* runnable = nullptr);
    // Terminates the body; when it still runs after the bound, logs ERROR and
    // waits for it without a limit. Then deletes the runnable.
    virtual ~UThread();
    UThread(const UThread&) = delete;
    UThread& operator=(const UThread&) = delete;

    // The body when no runnable was given; does nothing.
    virtual void Run() {}

    // Starts the body on a new detached thread. False while a body runs (also
    // one that did not stop within Terminate's bound) or when no thread could
    // be created. The thread id is known when it returns.
    bool Start();

    // Not available on this platform: log an ERROR line and do nothing.
    void Suspend();
    void Resume();

    // Asks the body to stop: sets the stop flag and the stop event, runs the
    // stop hook, then waits up to boundMs for the body to return. When it
    // does not, logs WARN and the object keeps counting as running until the
    // body returns. Nothing happens when no body runs.
    void Terminate(int boundMs = kDefaultStopBoundMs);
    // Terminate's request alone: the stop flag, the stop event and the stop
    // hook, without waiting. Nothing happens when no body runs.
    void RequestStop();

    // False at once when no body runs; otherwise waits up to ms (negative: no
    // limit) and returns true whether or not the body ended.
    bool Wait(int ms);

    // Whether a body runs now.
    bool IsRunning() const;
    // The running body's thread id (platform::ThreadId); 0 when none runs.
    unsigned Id() const;

    bool StopRequested() const { return stopRequested_.load(); }
    // Manual-reset; set by Terminate, reset by Start.
    platform::Event& StopEvent() { return stopEvent_; }

    // Called by Terminate after the stop event is set, on the terminating
    // thread; wakes a body blocked where the event cannot reach it (e.g. by
    // shutting a socket down). Set it before Start.
    void SetStopHook(std::function<void()> hook);

    // The UThread whose body runs on the calling thread; null elsewhere.
    static UThread* Current();
    // Whether the calling thread is a UThread asked to stop.
    static bool CurrentStopRequested();

private:
    // Shared with the thread, which clears it when the body has returned.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        unsigned id = 0;
        bool idPublished = false;  // the thread of the latest Start has set id
    };
    struct Launch;

    static void* ThreadProc(void* arg);
    // Waits until no body runs or ms has passed; true when none runs.
    bool WaitIdle(int ms);

    IRunable* runnable_;
    std::shared_ptr<State> state_;
    std::atomic<bool> stopRequested_{false};
    platform::Event stopEvent_{true, false};
    std::function<void()> stopHook_;
};

// Sleeps `ms`; on a UThread its stop ends the sleep early. False when the
// calling UThread was asked to stop (then also without sleeping at all).
bool PauseUnlessStopped(int ms);

// Gives up `owner` on purpose and returns the object, which lives until the
// process exits: for a thread that did not stop within its bound (and for
// what it still uses), since ~UThread would wait for it without a limit and
// freeing what it uses would pull it from under the running thread.
template <class T>
T* LeaveToProcessExit(std::unique_ptr<T> owner) {
    return owner.release();
}
