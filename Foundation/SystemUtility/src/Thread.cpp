/*
 * Runs a reference-counted Thread's Run on a detached pthread and lets ThreadControl join it
 * through a shared ThreadState rather than pthread_join. Start takes a reference for the new
 * thread, passes it a Launch and blocks until StartHook has published the thread id. StartHook
 * then swaps that reference for its own handle, calls Run, clears running_ and drops the handle.
 * It sets finished only afterwards, so the state has to outlive the Thread object.
 */
#include "Foundation/SystemUtility/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "Foundation/Log.h"
#include "Foundation/SystemUtility/Exception.h"
#include "Foundation/SystemUtility/Handle.h"
#include "platform/CrashHandler.h"
#include "platform/ThreadId.h"

namespace SystemUtility {

struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool joinedOrDetached = false;
};

namespace {

thread_local std::minstd_rand t_random;

unsigned CurrentThreadId() {
    return static_cast<unsigned>(platform::ThreadId());
}

// Hands the new thread's id back to Start.
struct IdLatch {
    std::mutex mutex;
    std::condition_variable published;
    // 0 means not yet published, which is what Start's wait tests.
    unsigned id = 0;
};

}  // namespace

struct Thread::Launch {
    Thread* self;
    std::shared_ptr<ThreadState> state;
    IdLatch* latch;  // Start's; untouched once the id is published
};

int ThreadRandom() {
    // Reduces the output to 0..32767, e.g. 40000 gives 7232. A thread that did not come through
    // StartHook still has the default seed and draws the same sequence as others like it.
    return static_cast<int>(t_random() % 32768);
}

ThreadControl::ThreadControl() : id_(CurrentThreadId()) {}

ThreadControl::ThreadControl(std::shared_ptr<ThreadState> state, unsigned id)
    : state_(std::move(state)), id_(id) {}

void ThreadControl::Join() {
    if (!state_) throw BadThreadControlException(__FILE__, __LINE__);
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Tested before the claim below, so a thread that tries to join itself leaves joinedOrDetached
    // unset for a real joiner.
    if (id_ == CurrentThreadId()) throw ThreadSyscallException(__FILE__, __LINE__, EDEADLK);
    if (state_->joinedOrDetached) throw ThreadSyscallException(__FILE__, __LINE__, EINVAL);
    state_->joinedOrDetached = true;
    state_->changed.wait(lock, [this] { return state_->finished; });
}

void ThreadControl::Detach() {
    if (!state_) throw BadThreadControlException(__FILE__, __LINE__);
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->joinedOrDetached) throw ThreadSyscallException(__FILE__, __LINE__, EINVAL);
    // The pthread is created detached, so this only marks the state, which makes a later Join or
    // Detach fail with EINVAL.
    state_->joinedOrDetached = true;
}

void ThreadControl::Suspend() {
    LogPrint(LOG_ERROR, "ThreadControl(%u): suspend is not supported", id_);
}

void ThreadControl::Resume() {
    LogPrint(LOG_ERROR, "ThreadControl(%u): resume is not supported", id_);
}

void ThreadControl::Sleep(const Time& time) {
    int64_t ms = time.ToMilliSeconds();
    if (ms < 0) ms = 0;
    // 2500 ms becomes 2 s and 500000000 ns. An interrupted nanosleep writes the remaining time
    // back into left, so the retry does not start the sleep over.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void ThreadControl::Yield() {
    sched_yield();
}

Thread::Thread() = default;

Thread::~Thread() = default;

ThreadControl Thread::Start() {
    // Declared before the lock and so destroyed after it: giving up the last reference must not
    // delete the object while stateMutex is held.
    Handle<Thread> keepAlive(this);
    MutexLock lock(&stateMutex);
    // Nothing here clears started_, so an object runs only once, even after Run has returned; a
    // failed pthread_create leaves it false.
    if (started_) throw ThreadStartedException(__FILE__, __LINE__);

    // The new thread's reference until it holds its own.
    IncRef();
    auto state = std::make_shared<ThreadState>();
    IdLatch latch;
    auto launch = std::make_unique<Launch>(Launch{this, state, &latch});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &Thread::StartHook, launch.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        DecRef();
        throw ThreadSyscallException(__FILE__, __LINE__, rc);
    }
    launch.release();  // StartHook owns it now
    {
        std::unique_lock<std::mutex> wait(latch.mutex);
        latch.published.wait(wait, [&latch] { return latch.id != 0; });
        threadId = latch.id;
    }
    threadHandle = state;
    started_ = true;
    // Set while stateMutex is still held. StartHook needs that mutex to clear running_, so a Run
    // that returns at once cannot have its false overwritten.
    running_ = true;
    return ThreadControl(threadHandle, threadId);
}

void* Thread::StartHook(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    Thread* self = launch->self;
    std::shared_ptr<ThreadState> state = std::move(launch->state);
    IdLatch* latch = launch->latch;
    launch.reset();
    platform::InstallThreadAltStack();
    // Published before stateMutex is touched: Start holds it while it waits.
    {
        // Notified under the lock: once it is released Start may destroy the latch.
        std::lock_guard<std::mutex> lock(latch->mutex);
        latch->id = CurrentThreadId();
        latch->published.notify_all();
    }

    t_random.seed(static_cast<uint32_t>(Time::Now().ToMicroSeconds()));
    {
        Handle<Thread> handle(self);
        self->DecRef();  // Start's reference for this thread
        // An exception leaving the thread function would end the whole process; caught here, the
        // code below still runs and releases the joiners.
        try {
            handle->Run();
        } catch (const Exception& e) {
            fprintf(stderr, "Thread::Run(): uncaught exception: %s\n", e.ToString().c_str());
        } catch (...) {
            fprintf(stderr, "Thread::Run(): uncaught exception\n");
        }
        {
            MutexLock lock(&self->stateMutex);
            self->running_ = false;
        }
    }  // may delete the object, here on its own thread

    // The very last act: joiners are released only now.
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
    }
    state->changed.notify_all();
    return nullptr;
}

ThreadControl Thread::GetThreadControl() {
    MutexLock lock(&stateMutex);
    if (!started_) throw ThreadNotStartedException(__FILE__, __LINE__);
    return ThreadControl(threadHandle, threadId);
}

bool Thread::IsAlive() {
    MutexLock lock(&stateMutex);
    return running_;
}

void Thread::Terminate() {
    stopRequested_ = true;
}

}  // namespace SystemUtility
