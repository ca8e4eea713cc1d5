/*
 * Tests the two things a task thread can block on: an event that answers a prompt, and a lock that
 * refuses re-entry. Where a test needs a blocked thread, that thread first publishes its id
 * through an atomic, and the test waits until it sits in the futex call before it sets, destroys,
 * releases or closes anything. The wake-up is then known to reach a real waiter. The event works
 * between Create and Destroy and is inert outside them; the lock stops excluding after Close.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runstate/ContinueEvent.h"
#include "runstate/Listeners.h"
#include "tests/support/Wait.h"
#include "workflow/HelperLock.h"

namespace {

using Clock = std::chrono::steady_clock;

// A flash screen whose button is pressed while the prompt is shown.
class AnsweringListener : public IFlashListener {
public:
    explicit AnsweringListener(ContinueEvent& event) : event_(event) {}
    void OnTaskBegin() override {}
    void OnFlashBegin() override {}
    void OnFlashProgress(int, int) override {}
    void OnFlashEnd(bool) override {}
    void OnPrompt(int code) override {
        lastCode = code;
        // Runs on the same thread that calls Wait next, so the event has to remember a Set that
        // comes before the wait.
        event_.Set();
    }
    void OnTaskEnd(bool) override {}
    int lastCode = 0;

private:
    ContinueEvent& event_;
};

// The task thread's side of a prompt: reset, tell the listener, wait.
void Prompt(ContinueEvent& event, IFlashListener& listener, int code) {
    // Reset has to come before OnPrompt: a listener may answer inside the call, and a later Reset
    // would erase that answer and leave Wait blocked.
    event.Reset();
    listener.OnPrompt(code);
    event.Wait();
}

TEST(ContinueEventTest, ASetInsideOnPromptReleasesTheWait) {
    ContinueEvent event;
    event.Create();
    AnsweringListener listener(event);
    auto start = Clock::now();
    Prompt(event, listener, PROMPT_EMERGENCY_FIX);
    EXPECT_EQ(listener.lastCode, PROMPT_EMERGENCY_FIX);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    event.Destroy();
}

TEST(ContinueEventTest, AClickBeforeTheResetDoesNotAnswerTheNextPrompt) {
    ContinueEvent event;
    event.Create();
    event.Set();  // an earlier click
    event.Reset();
    std::atomic<bool> released{false};
    std::atomic<int> tid{0};
    std::thread task([&] {
        tid = testsupport::ThisThreadId();
        event.Wait();
        released = true;
    });
    // Without this, released could be false simply because the thread had not started yet.
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex)) << "the task never waited";
    EXPECT_FALSE(released);
    event.Set();
    task.join();
    EXPECT_TRUE(released);
    event.Destroy();
}

TEST(ContinueEventTest, DoesNothingBeforeCreateAndAfterDestroy) {
    ContinueEvent event;
    event.Set();
    event.Reset();
    event.Wait();  // returns at once: no event
    event.Create();
    event.Destroy();
    event.Set();
    event.Reset();
    event.Wait();
}

TEST(ContinueEventTest, DestroyWakesAWaitingThread) {
    ContinueEvent event;
    event.Create();
    std::atomic<int> tid{0};
    std::thread task([&] {
        tid = testsupport::ThisThreadId();
        event.Wait();
    });
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex)) << "the task never waited";
    // If Destroy left the waiter asleep, the join below would hang.
    event.Destroy();
    task.join();
}

TEST(HelperLockTest, ExcludesOtherThreadsUntilReleased) {
    HelperLock lock;
    lock.Acquire();
    std::atomic<bool> entered{false};
    std::atomic<int> tid{0};
    std::thread other([&] {
        tid = testsupport::ThisThreadId();
        HelperLockGuard guard(&lock);
        entered = true;
    });
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex)) << "the other thread never waited";
    EXPECT_FALSE(entered);
    lock.Release();
    other.join();
    EXPECT_TRUE(entered);
    // Free again: this thread takes it at once.
    HelperLockGuard guard(&lock);
}

TEST(HelperLockDeathTest, TakingItAgainOnTheSameThreadAborts) {
    // The threadsafe style runs the test binary afresh for the dying child instead of carrying on
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HelperLock lock;
            HelperLockGuard outer(&lock);
            HelperLockGuard inner(&lock);
        },
        "QuilletHelper::lock is not re-entrant");
}

TEST(HelperLockTest, AfterCloseAcquireReturnsAtOnceAndWaitersAreLetGo) {
    HelperLock lock;
    lock.Acquire();
    std::atomic<int> tid{0};
    std::thread waiter([&] {
        tid = testsupport::ThisThreadId();
        HelperLockGuard guard(&lock);
    });
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex)) << "the waiter never waited";
    // The lock is still held here, so Close alone can let the waiter through.
    lock.Close();
    waiter.join();
    auto start = Clock::now();
    lock.Acquire();
    lock.Acquire();  // no longer a lock: no re-entrance check either
    lock.Release();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
