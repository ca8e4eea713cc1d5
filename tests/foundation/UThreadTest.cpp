/*
 * Checks the life cycle of UThread: start, timed wait, stop request, restart and destruction. A
 * UThread here runs either a body object passed to it or the Run of a subclass, and the tests
 * steer that code through atomics declared before the thread. Terminate raises the stop event; a
 * body that watches it returns soon, while one that ignores it keeps the UThread busy, so a new
 * Start is refused until it ends.
 */
#include "Foundation/UThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <thread>

#include "tests/support/CallBody.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs until released by the test or asked to stop, whichever it honours.
class Body : public IRunable {
public:
    Body(std::atomic<bool>& release, bool honoursStop) : release_(release), honoursStop_(honoursStop) {}
    void Run() override {
        UThread* self = UThread::Current();
        ranOn = self;
        while (!release_) {
            if (honoursStop_) {
                // No time limit: in this mode setting release_ does not wake the wait, the stop
                // event has to.
                platform::WaitAny({&self->StopEvent()}, -1);
                if (self->StopRequested()) return;
            } else {
                testsupport::WaitUntil([&] { return release_.load(); }, std::chrono::seconds(60));
            }
        }
    }
    static inline std::atomic<UThread*> ranOn{nullptr};

private:
    std::atomic<bool>& release_;
    bool honoursStop_;
};

TEST(UThread, StartRefusesWhileRunningAndRestartsWhenIdle) {
    std::atomic<bool> release{false};
    UThread t(new Body(release, false));
    EXPECT_FALSE(t.Wait(0));  // nothing runs yet
    ASSERT_TRUE(t.Start());
    EXPECT_NE(t.Id(), 0u);
    EXPECT_FALSE(t.Start());
    EXPECT_TRUE(t.Wait(50));  // true although the body still runs
    EXPECT_TRUE(t.IsRunning());
    release = true;
    t.Wait(-1);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.Id(), 0u);
    EXPECT_FALSE(t.Wait(1000));  // false at once after the end
    EXPECT_EQ(Body::ranOn.load(), &t);
    EXPECT_TRUE(t.Start());  // a finished UThread starts again
    t.Wait(-1);
}

TEST(UThread, TerminateStopsABodyWaitingOnTheStopEvent) {
    testsupport::LogCapture log;
    std::atomic<bool> release{false};
    std::atomic<int> hookCalls{0};
    UThread t(new Body(release, true));
    t.SetStopHook([&] { ++hookCalls; });
    ASSERT_TRUE(t.Start());
    // Taken before Terminate, since Id() is 0 once the thread has ended.
    unsigned id = t.Id();
    auto start = Clock::now();
    t.Terminate();
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_TRUE(log.Contains("[DEBUG]:  UThread start(" + std::to_string(id) + ")")) << log.Text();
    EXPECT_TRUE(log.Contains("[DEBUG]:  UThread exit(" + std::to_string(id) + ")")) << log.Text();
    // Start clears the stop request and resets the event.
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.StopRequested());
    EXPECT_TRUE(t.Wait(50));
    EXPECT_TRUE(t.IsRunning());
    // release is still false, so the stop request is what ends the second run.
    t.Terminate();
}

TEST(UThread, BodyIgnoringTheStopKeepsTheObjectBusyPastTheBound) {
    testsupport::LogCapture log;
    std::atomic<bool> release{false};
    UThread t(new Body(release, false));
    ASSERT_TRUE(t.Start());
    unsigned id = t.Id();
    auto start = Clock::now();
    t.Terminate(200);
    EXPECT_GE(ElapsedMs(start), 200);
    EXPECT_TRUE(log.Contains("[WARN ]:  UThread(" + std::to_string(id) + ") did not stop within 200 ms"))
        << log.Text();
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start());
    // The body still uses release and runs on after Terminate gave up, so it must be let go and
    // waited for before the locals disappear.
    release = true;
    t.Wait(-1);
    EXPECT_TRUE(t.Start());
    t.Wait(-1);
}

// The stop-aware pause: its full length off a UThread and on a UThread not
// asked to stop; on a UThread its stop ends it at once, and once asked to
// stop the thread pauses no more.
TEST(UThread, PauseUnlessStoppedEndsAtTheThreadsStop) {
    auto start = Clock::now();
    EXPECT_TRUE(PauseUnlessStopped(50));
    EXPECT_GE(ElapsedMs(start), 50);

    // -1 marks a result not yet written; a bool stored here becomes 0 or 1.
    std::atomic<int> unstopped{-1}, stopped{-1}, again{-1};
    std::atomic<long> unstoppedMs{0};
    std::atomic<bool> inLongPause{false};
    UThread t(new testsupport::CallBody([&] {
        auto begin = Clock::now();
        unstopped = PauseUnlessStopped(50);
        unstoppedMs = ElapsedMs(begin);
        // Set just before the pause starts, so Terminate may come first. The result is false
        // either way, because a pause begun after the stop request also ends at once.
        inLongPause = true;
        stopped = PauseUnlessStopped(60000);
        again = PauseUnlessStopped(60000);
    }));
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return inLongPause.load(); }));
    t.Terminate();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(unstopped.load(), 1);
    EXPECT_GE(unstoppedMs.load(), 50);
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_EQ(again.load(), 0);
}

TEST(UThread, SuspendAndResumeOnlyLog) {
    testsupport::LogCapture log;
    UThread t;
    t.Suspend();
    t.Resume();
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);
}

// A subclass with its own body and a member whose destructor records itself.
struct Recorder {
    explicit Recorder(std::atomic<int>& count) : count_(count) {}
    ~Recorder() { ++count_; }
    std::atomic<int>& count_;
};

class CountingThread : public UThread {
public:
    explicit CountingThread(std::atomic<int>& destroyed) : recorder_(destroyed) {}
    // Stops the thread while Run and the members are still there. Left to the base destructor,
    // this would come after recorder_, tids and the mutex are destroyed, with the thread perhaps
    // still using them.
    ~CountingThread() override { Terminate(); }
    void Run() override {
        int now = ++active;
        int seen = maxActive.load();
        // Raises the maximum without a lock. A failed exchange loads the present value into seen,
        // so with now = 2 and seen = 1 the loop ends when 2 is stored or another thread has stored
        // 2 or more.
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(tidsMutex);
            tids.push_back(gettid());
        }
        // Gives an overlapping body, if there were one, a chance to run while active still counts
        // this one.
        std::this_thread::yield();
        --active;
    }

    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    std::mutex tidsMutex;
    std::vector<pid_t> tids;

private:
    Recorder recorder_;
};

TEST(UThread, DeletingThroughTheBaseRunsTheSubclassDestructor) {
    std::atomic<int> destroyed{0};
    UThread* t = new CountingThread(destroyed);
    ASSERT_TRUE(t->Start());
    delete t;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(UThread, RestartLoopNeverRunsTwoBodiesAtOnce) {
    std::atomic<int> destroyed{0};
    CountingThread t(destroyed);
    int started = 0;
    // Start returns false while the previous body runs, so the loop keeps trying until it has 300
    // starts or 20 seconds have passed.
    for (auto start = Clock::now(); started < 300 && ElapsedMs(start) < 20000;) {
        if (t.Start()) ++started;
    }
    t.Wait(-1);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(started, 300);
    EXPECT_EQ(t.maxActive.load(), 1);
    EXPECT_EQ(t.active.load(), 0);
    // Every one of those threads has ended.
    auto anyAlive = [&] {
        // Read without tidsMutex, as the last body has ended by now.
        for (pid_t tid : t.tids)
            if (access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0) return true;
        return false;
    };
    // A thread can stay listed for a moment after Wait returns, hence the polling.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !anyAlive(); }));
}

}  // namespace
