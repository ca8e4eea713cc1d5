/*
 * Exercises reference counting, exceptions, a mutex created on first lock, fatal assertions,
 * formatting and the clock. Counted objects add to an int owned by the test when destroyed, so the
 * ownership tests compare GetRef with that int after each step. The exception tests work through
 * base pointers and check the text built from file, line and class name. The assertion tests run
 * code that must abort in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Foundation/SystemUtility/Assert.h"
#include "Foundation/SystemUtility/Exception.h"
#include "Foundation/SystemUtility/Handle.h"
#include "Foundation/SystemUtility/Shared.h"
#include "Foundation/SystemUtility/StaticMutex.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "Foundation/SystemUtility/Time.h"

namespace {

using SystemUtility::Handle;

// Counts its deletions in *deleted.
class Counted : public SystemUtility::Shared {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }

private:
    // Not owned, so the int must outlive the object. Copying a Counted copies this pointer too, so
    // a copy and its source add to the same int.
    int* deleted_;
};

TEST(Handle, ObjectWithTwoHandlesIsDeletedOnceWhenTheSecondGoes) {
    int deleted = 0;
    {
        Handle<Counted> first(new Counted(&deleted));
        {
            Handle<Counted> second = first;
            EXPECT_EQ(first->GetRef(), 2);
        }
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(first->GetRef(), 1);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(Handle, AssignmentTakesTheNewReferenceFirst) {
    int deleted = 0;
    Handle<Counted> a(new Counted(&deleted));
    Handle<Counted>& alias = a;
    // With a count of 1, releasing the old reference before taking the new one would reach 0 and
    // delete the object being assigned. The alias and the raw pointer from get() both lead to that
    // case.
    a = alias;
    a = a.get();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(a->GetRef(), 1);

    // This object shares the counter with the first one. Assigning a over b deletes it, so deleted
    // is 1; the two resets then bring the first object's count from 2 to 1 to 0, and deleted to 2.
    Handle<Counted> b(new Counted(&deleted));
    b = a;  // drops b's only reference
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(a->GetRef(), 2);
    b = nullptr;
    a = nullptr;
    EXPECT_EQ(deleted, 2);
}

TEST(Shared, CopyStartsWithoutReferences) {
    int deleted = 0;
    Handle<Counted> held(new Counted(&deleted));
    {
        // Lives on the stack and is given to no Handle, because the last release would delete it.
        // Its count stays 0 through copy construction and assignment, although the source holds 1
        // both times.
        Counted copy(*held);
        EXPECT_EQ(copy.GetRef(), 0);
        copy = *held;
        EXPECT_EQ(copy.GetRef(), 0);
    }
    EXPECT_EQ(held->GetRef(), 1);
    EXPECT_EQ(deleted, 1);  // only the copy so far
}

TEST(Handle, NullHandleThrowsWithFileAndLine) {
    Handle<Counted> none;
    EXPECT_FALSE(none);
    try {
        none->GetRef();
        FAIL() << "no exception";
    } catch (const SystemUtility::NullHandleException& e) {
        EXPECT_GT(e.Line(), 0);
        // MatchesRegex must match the whole text, so nothing may follow the class name. The file
        // part is the header, where the throw happens, and not this test.
        EXPECT_THAT(e.ToString(),
                    testing::MatchesRegex(".*Handle\\.h:[0-9]+: SystemUtility::NullHandleException"));
    }
}

TEST(Exception, NamesAndTextPrefix) {
    using namespace SystemUtility;
    struct Row {
        std::unique_ptr<Exception> e;
        const char* name;
    };
    Row rows[8];
    rows[0] = {std::make_unique<Exception>("a.cpp", 7), "SystemUtility::Exception"};
    rows[1] = {std::make_unique<NullHandleException>("a.cpp", 7), "SystemUtility::NullHandleException"};
    rows[2] = {std::make_unique<IllegalArgumentException>("a.cpp", 7, "why"),
               "SystemUtility::IllegalArgumentException"};
    rows[3] = {std::make_unique<ThreadSyscallException>("a.cpp", 7, 0), "ThreadSyscallException"};
    rows[4] = {std::make_unique<ThreadStartedException>("a.cpp", 7), "ThreadStartedException"};
    rows[5] = {std::make_unique<ThreadNotStartedException>("a.cpp", 7), "ThreadNotStartedException"};
    rows[6] = {std::make_unique<BadThreadControlException>("a.cpp", 7), "BadThreadControlException"};
    rows[7] = {std::make_unique<ThreadLockedException>("a.cpp", 7), "ThreadLockedException"};
    for (const Row& row : rows) {
        EXPECT_EQ(row.e->Name(), row.name);
        EXPECT_EQ(row.e->ToString(), std::string("a.cpp:7: ") + row.name);
        EXPECT_STREQ(row.e->what(), ("a.cpp:7: " + std::string(row.name)).c_str());
        std::unique_ptr<Exception> clone(row.e->Clone());
        EXPECT_EQ(clone->Name(), row.name);
        // Catching by base reference keeps the dynamic type, so typeid would tell a clone that was
        // sliced to Exception from the real class.
        try {
            clone->Throw();
        } catch (const Exception& thrown) {
            EXPECT_EQ(typeid(thrown), typeid(*row.e));
        }
    }
    // The prefix needs both a file and a line above 0.
    EXPECT_EQ(Exception().ToString(), "SystemUtility::Exception");
    EXPECT_EQ(Exception("a.cpp", 0).ToString(), "SystemUtility::Exception");
    EXPECT_EQ(Exception(nullptr, 5).ToString(), "SystemUtility::Exception");
}

TEST(Exception, ThreadSyscallTextDescribesTheRawError) {
    using SystemUtility::ThreadSyscallException;
    EXPECT_EQ(ThreadSyscallException("t.cpp", 3, 0).ToString(), "t.cpp:3: ThreadSyscallException");
    ThreadSyscallException again("t.cpp", 3, EAGAIN);
    EXPECT_EQ(again.Error(), EAGAIN);
    EXPECT_EQ(again.ToString(),
              "t.cpp:3: ThreadSyscallException:\nthread syscall exception: "
              "Resource temporarily unavailable");
    EXPECT_EQ(ThreadSyscallException(nullptr, 0, 123456).ToString(),
              "ThreadSyscallException:\nthread syscall exception: unknown thread error: error=123456");
}

TEST(Exception, WhatFormatsOnce) {
    class Counting : public SystemUtility::Exception {
    public:
        using Exception::Exception;
        std::string ToString() const override {
            ++calls;
            return Exception::ToString();
        }
        mutable std::atomic<int> calls{0};
    };
    Counting e("w.cpp", 9);
    std::vector<std::thread> readers;
    std::atomic<const char*> texts[4] = {};
    for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { texts[i] = e.what(); });
    for (std::thread& t : readers) t.join();
    // Compares addresses, not characters: the readers must all get the one stored text.
    for (const auto& text : texts) EXPECT_EQ(text.load(), e.what());
    EXPECT_STREQ(e.what(), "w.cpp:9: SystemUtility::Exception");
    // what() has been called nine times by now, four times in the threads and five here, yet
    // ToString ran once.
    EXPECT_EQ(e.calls.load(), 1);
}

TEST(StaticMutex, EightThreadsRacingForAFreshMutexEndOnOne) {
    // constinit makes the compiler refuse dynamic initialisation, so the object needs no
    // constructor call at run time before its first use. The native mutex is still null and comes
    // with the first lock.
    constinit static SystemUtility::StaticMutex mutex;
    ASSERT_EQ(mutex.Native(), nullptr);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> ready{0};
    std::atomic<long> counter{0};
    pthread_mutex_t* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spins until the last thread has arrived, so that the first Lock calls fall together
            // and compete to create the native mutex.
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < kRounds; ++round) {
                SystemUtility::StaticMutexLock lock(mutex);
                if (round == 0) seen[i] = mutex.Native();
                // A load and a separate store: lost updates show two mutexes.
                counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // 8 * 20000 = 160000; two threads inside the lock at once could overwrite each other's store
    // and end below that.
    EXPECT_EQ(counter.load(), long{kThreads} * kRounds);
    ASSERT_NE(mutex.Native(), nullptr);
    for (pthread_mutex_t* m : seen) EXPECT_EQ(m, mutex.Native());
}

TEST(AssertDeathTest, FailedAssertionsPrintTheirTextAndAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int deleted = 0;
            Counted unreferenced(&deleted);
            unreferenced.DecRef();
        },
        "^Assertion failed: InterlockedExchangeAdd\\(&nRef_, 0\\) > 0, file Shared, line [0-9]+\n");
    // The second Lock comes from the thread that already holds the mutex and must end in the
    // assertion, not in a wait.
    EXPECT_DEATH(
        {
            SystemUtility::StaticMutex mutex;
            mutex.Lock();
            mutex.Lock();
        },
        "Assertion failed: mutex_->RecursionCount == 1, file StaticMutex, line [0-9]+");
}

TEST(FormatString, CutsAt1023Characters) {
    const std::string longText(2000, 'x');
    EXPECT_EQ(SystemUtility::FormatString("%s", longText.c_str()), longText.substr(0, 1023));
    EXPECT_EQ(SystemUtility::FormatString("%d-%s", 42, "a"), "42-a");
}

TEST(Time, NowIsWallClockInWholeMilliseconds) {
    // Whole seconds, rounded down, so the reading below is not expected to fall under it; the 2
    // seconds above allow for a second that turns over in between.
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const SystemUtility::Time now = SystemUtility::Time::Now();
    EXPECT_EQ(now.ToMicroSeconds() % 1000, 0);
    EXPECT_GE(now.ToSeconds(), before);
    EXPECT_LE(now.ToSeconds(), before + 2);
    EXPECT_EQ(SystemUtility::Time::Seconds(3).ToMilliSeconds(), 3000);
}

}  // namespace
