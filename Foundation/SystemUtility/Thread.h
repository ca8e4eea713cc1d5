#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Foundation/Mutex.h"
#include "Foundation/SystemUtility/NonCopyable.h"
#include "Foundation/SystemUtility/Shared.h"
#include "Foundation/SystemUtility/Time.h"

namespace SystemUtility {

// What joiners of one started thread share: whether it has finished and
// whether some control already joined or detached it.
struct ThreadState;

// The value a started thread hands back, for joining it or letting it go.
// Copies share one state, so a thread is joined or detached once. Two
// controls compare equal when their ids are equal.
class ThreadControl {
public:
    // The control of the calling thread: no state, the calling thread's id.
    ThreadControl();
    ThreadControl(std::shared_ptr<ThreadState> state, unsigned id);

    // Waits without a limit until the thread has finished; it then counts as
    // detached. Throws BadThreadControlException without a state,
    // ThreadSyscallException(EDEADLK) on the thread itself, and
    // ThreadSyscallException(EINVAL) once joined or detached through any copy.
    void Join();
    // Lets the thread go. Throws BadThreadControlException without a state and
    // ThreadSyscallException(EINVAL) once joined or detached.
    void Detach();
    unsigned Id() const { return id_; }

    // Not available on this platform: log an ERROR line and do nothing.
    void Suspend();
    void Resume();

    // Suspends the calling thread for the time in whole milliseconds.
    static void Sleep(const Time& time);
    // Gives up the rest of the calling thread's time slice.
    static void Yield();

    bool operator==(const ThreadControl& other) const { return id_ == other.id_; }
    bool operator!=(const ThreadControl& other) const { return id_ != other.id_; }

private:
    std::shared_ptr<ThreadState> state_;
    unsigned id_;
};

// A reference-counted object whose Run executes once on a detached thread of
// its own. While Run executes the thread holds a reference, so the creator
// may drop its own right after Start; the object may then be deleted on its
// own thread, so a derived destructor must not join it.
class Thread : public virtual Shared, public NonCopyable {
public:
    Thread();
    ~Thread() override;

    virtual void Run() = 0;

    // Starts the thread and returns its control. Throws ThreadStartedException
    // when the object was started before and ThreadSyscallException (with
    // pthread_create's result) when no thread could be created.
    ThreadControl Start();
    // Throws ThreadNotStartedException when the object was never started.
    ThreadControl GetThreadControl();
    // Whether Run has not yet returned or thrown.
    bool IsAlive();
    // Asks Run to stop (see StopRequested) and returns at once: threads are
    // never ended by force.
    void Terminate();
    bool StopRequested() const { return stopRequested_.load(); }

private:
    struct Launch;
    static void* StartHook(void* arg);

    Mutex stateMutex;
    bool started_ = false;
    bool running_ = false;
    std::shared_ptr<ThreadState> threadHandle;
    unsigned threadId = 0;
    std::atomic<bool> stopRequested_{false};
};

// The next number (0..32767) of the calling thread's own generator, which a
// library thread seeds from Time::Now when it starts.
int ThreadRandom();

}  // namespace SystemUtility
