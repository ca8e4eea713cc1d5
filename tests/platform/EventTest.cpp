/*
 * Checks events that reset by hand or by themselves, alone and in waits for any or all of a list.
 * Single-threaded cases poll with a limit of 0, so an event that a wait has consumed shows up as a
 * time-out on the next poll. Threaded cases hold back the Set until WaitUntilBlockedIn has seen
 * the waiter in the futex call, which tests the wake-up itself and not an event that was already
 * set. The 5000 ms limits turn a lost wake-up into a failed check instead of a hang.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::kWaitTimedOut;
using std::chrono::milliseconds;

long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Waits until `value` reaches `expected`, then leaves other threads a
// moment to overshoot it (a check that no more are released); returns the
// value seen last.
int Settle(const std::atomic<int>& value, int expected) {
    testsupport::WaitUntil([&] { return value.load() >= expected; });
    std::this_thread::sleep_for(milliseconds(50));
    return value.load();
}

TEST(Event, ResetKinds) {
    struct Row {
        bool manualReset;
        bool initiallySet;
        int firstWait;
        int secondWait;
    };
    const Row rows[] = {
        {true, false, kWaitTimedOut, kWaitTimedOut},
        {true, true, 0, 0},  // manual reset stays set
        {false, false, kWaitTimedOut, kWaitTimedOut},
        {false, true, 0, kWaitTimedOut},  // auto reset is consumed by one wait
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "manual " << row.manualReset << " set " << row.initiallySet);
        platform::Event event(row.manualReset, row.initiallySet);
        EXPECT_EQ(event.Wait(0), row.firstWait);
        EXPECT_EQ(event.Wait(0), row.secondWait);
        event.Set();
        EXPECT_EQ(event.Wait(0), 0);
        event.Set();
        // Reset withdraws the Set before any wait sees it, so the last poll times out for both
        // kinds.
        event.Reset();
        EXPECT_EQ(event.Wait(0), kWaitTimedOut);
    }
}

TEST(Event, WaitTimesOutAfterItsLimit) {
    platform::Event event(false, false);
    const auto start = Clock::now();
    EXPECT_EQ(event.Wait(60), kWaitTimedOut);
    // The clock starts before the wait and the cast drops fractions, so 59.9 ms would count as 59
    // and fail.
    EXPECT_GE(ElapsedMs(start), 60);
    EXPECT_EQ(platform::WaitAny({&event}, 30), kWaitTimedOut);
    EXPECT_EQ(platform::WaitAll({&event}, 30), kWaitTimedOut);
}

TEST(Event, WaitAnyTakesOnlyTheLowestSetEvent) {
    platform::Event a(false, false), b(false, true), c(false, true), manual(true, true);
    // The result is an index into the list: a is unset, so b gives 1 and is consumed. c must stay
    // set for the same call to give 2 next, after which nothing is left to take.
    EXPECT_EQ(platform::WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(b.Wait(0), kWaitTimedOut);
    EXPECT_EQ(platform::WaitAny({&a, &b, &c}, 0), 2);
    EXPECT_EQ(platform::WaitAny({&a, &b, &c}, 20), kWaitTimedOut);
    EXPECT_EQ(platform::WaitAny({&a, &manual}, 0), 1);
    EXPECT_EQ(manual.Wait(0), 0);

    // Taken outside the lambda, because inside it the id would be that of the setter thread.
    const int waiter = testsupport::ThisThreadId();
    std::thread setter([&] {
        testsupport::WaitUntilBlockedIn(waiter, SYS_futex);
        c.Set();
    });
    EXPECT_EQ(platform::WaitAny({&a, &b, &c}, 5000), 2);
    setter.join();
}

TEST(Event, WaitAllWaitsForAnEventSetLate) {
    platform::Event a(false, true), b(false, false), manual(true, true);
    EXPECT_EQ(platform::WaitAll({&a, &b, &manual}, 30), kWaitTimedOut);
    EXPECT_EQ(a.Wait(0), 0) << "a time-out consumes nothing";
    a.Set();

    const int waiter = testsupport::ThisThreadId();
    std::atomic<bool> bSet{false};
    std::thread setter([&] {
        testsupport::WaitUntilBlockedIn(waiter, SYS_futex);
        // Stored before b.Set(), so a WaitAll that really waited for b finds it true.
        bSet = true;
        b.Set();
    });
    EXPECT_EQ(platform::WaitAll({&a, &b, &manual}, 5000), 0);
    EXPECT_TRUE(bSet) << "returned before b was set";
    setter.join();
    EXPECT_EQ(a.Wait(0), kWaitTimedOut);
    EXPECT_EQ(b.Wait(0), kWaitTimedOut);
    EXPECT_EQ(manual.Wait(0), 0);
}

TEST(Event, WaitAllNeverHoldsOneEventAlone) {
    platform::Event a(false, false), b(false, false);
    std::atomic<int> result{-1};
    std::atomic<int> tid{0};
    std::thread all([&] {
        tid = testsupport::ThisThreadId();
        result = platform::WaitAll({&a, &b}, 5000);
    });
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex));
    a.Set();
    EXPECT_EQ(a.Wait(1000), 0) << "the waiter for both must leave a to others";
    b.Set();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    // The wait above consumed a, so b alone is set and WaitAll still blocks; this second Set
    // completes the pair.
    a.Set();
    all.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Event, OneSetReleasesExactlyOneWaiter) {
    platform::Event event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    std::atomic<int> tids[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            tids[i] = testsupport::ThisThreadId();
            if (event.Wait(5000) == 0) ++released;
        });
    }
    // All three must be blocked before the first Set, or there would be no competing waiters for
    // it to release by mistake.
    for (const std::atomic<int>& tid : tids)
        EXPECT_TRUE(testsupport::WaitUntilBlockedIn(tid, SYS_futex));
    event.Set();
    EXPECT_EQ(Settle(released, 1), 1);
    event.Set();
    EXPECT_EQ(Settle(released, 2), 2);
    event.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
}

}  // namespace
