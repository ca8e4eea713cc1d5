/*
 * Runs real threads to check ownership, error reporting, misuse and the cooperative stop of
 * Thread. FunctionThread turns a std::function into a thread body and records in static fields
 * where its object was deleted. Several bodies block on a flag held by the test or on
 * StopRequested, so the test can examine a thread in mid-run, then let it end. Those waits have a
 * 60 second limit, so a failed check cannot leave a thread blocked for good.
 */
#include "Foundation/SystemUtility/Thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "Foundation/SystemUtility/Exception.h"
#include "Foundation/SystemUtility/Handle.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

using SystemUtility::Handle;
using SystemUtility::Thread;
using SystemUtility::ThreadControl;

// A thread whose body is a function; it records where it ran and died.
class FunctionThread : public Thread {
public:
    // The body gets the thread object itself, so that it can call StopRequested or
    // GetThreadControl from inside its own run.
    explicit FunctionThread(std::function<void(FunctionThread&)> body) : body_(std::move(body)) {}
    ~FunctionThread() override {
        ++deletions;
        deletedOn = gettid();
        deletedAfterRun = ranOn != 0;
    }
    void Run() override {
        ranOn = gettid();
        body_(*this);
    }

    // Static, because the test reads these after the object is gone. The count carries on across
    // tests, so a test that uses it resets it first.
    static inline std::atomic<int> deletions{0};
    static inline std::atomic<pid_t> deletedOn{0};
    static inline std::atomic<bool> deletedAfterRun{false};
    // 0 means Run was never entered; a thread id is above 0.
    std::atomic<pid_t> ranOn{0};

private:
    std::function<void(FunctionThread&)> body_;
};

TEST(Thread, DroppedRightAfterStartIsDeletedOnceOnItsOwnThread) {
    FunctionThread::deletions = 0;
    std::atomic<pid_t> bodyTid{0};
    std::atomic<bool> release{false};
    {
        Handle<FunctionThread> t(new FunctionThread([&](FunctionThread&) {
            bodyTid = gettid();
            testsupport::WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
        }));
        ThreadControl c = t->Start();
        EXPECT_NE(c.Id(), 0u);
    }  // the creator's reference is gone while Run still executes
    EXPECT_EQ(FunctionThread::deletions.load(), 0);
    release = true;
    EXPECT_TRUE(testsupport::WaitUntil([] { return FunctionThread::deletions.load() > 0; }));
    EXPECT_EQ(FunctionThread::deletions.load(), 1);
    EXPECT_TRUE(FunctionThread::deletedAfterRun.load());
    // The creator's handle went first, so the last reference was the running thread's own and the
    // destructor ran there.
    EXPECT_EQ(FunctionThread::deletedOn.load(), bodyTid.load());
    // Once the thread has ended, nothing can delete the object again.
    const std::string task = "/proc/self/task/" + std::to_string(bodyTid.load());
    // The kernel lists a live thread under this path; when the path disappears, the thread has
    // ended.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return access(task.c_str(), F_OK) != 0; }));
    EXPECT_EQ(FunctionThread::deletions.load(), 1);
}

// What a thread writes to fd 2 while `action` runs.
std::string CaptureStderr(const std::function<void()>& action) {
    testsupport::TempDir dir;
    std::string path = dir.file("stderr");
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int saved = dup(2);
    // Text still buffered must reach the old target before fd 2 changes. The second flush likewise
    // puts the action's text into the file before fd 2 is put back.
    fflush(stderr);
    dup2(file, 2);
    action();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    return testsupport::ReadFile(path);
}

TEST(Thread, UncaughtExceptionsAreWrittenToStandardError) {
    struct Case {
        std::function<void()> raise;
        std::string line;
    } cases[] = {
        {[] { throw SystemUtility::ThreadLockedException("Worker.cpp", 12); },
         "Thread::Run(): uncaught exception: Worker.cpp:12: ThreadLockedException\n"},
        {[] { throw 42; }, "Thread::Run(): uncaught exception\n"},
    };
    for (const Case& c : cases) {
        Handle<FunctionThread> t(new FunctionThread([&](FunctionThread&) { c.raise(); }));
        // Join belongs inside the capture, as the line is written by the thread itself and could
        // otherwise come after fd 2 is restored.
        std::string text = CaptureStderr([&] { t->Start().Join(); });
        EXPECT_EQ(text, c.line);
        EXPECT_FALSE(t->IsAlive());
    }
}

// The error code of the ThreadSyscallException that `action` throws; -1 when
// it throws none.
int SyscallError(const std::function<void()>& action) {
    try {
        action();
    } catch (const SystemUtility::ThreadSyscallException& e) {
        return e.Error();
    }
    return -1;
}

TEST(Thread, MisuseThrowsTheLibrarysExceptions) {
    std::atomic<bool> release{false};
    Handle<FunctionThread> t(new FunctionThread([&](FunctionThread&) {
        testsupport::WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
    }));
    EXPECT_THROW(t->GetThreadControl(), SystemUtility::ThreadNotStartedException);
    ThreadControl first = t->Start();
    EXPECT_THROW(t->Start(), SystemUtility::ThreadStartedException);
    EXPECT_TRUE(t->IsAlive());  // the first run is undisturbed
    ThreadControl second = t->GetThreadControl();
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first != second);
    EXPECT_FALSE(first == ThreadControl());
    EXPECT_THROW(ThreadControl().Join(), SystemUtility::BadThreadControlException);
    EXPECT_THROW(ThreadControl().Detach(), SystemUtility::BadThreadControlException);
    release = true;
    first.Join();
    EXPECT_FALSE(t->IsAlive());
    // Both controls name the same thread, so the join through first uses it up for second as well.
    EXPECT_EQ(SyscallError([&] { second.Join(); }), EINVAL);  // joined through a copy
    EXPECT_EQ(SyscallError([&] { second.Detach(); }), EINVAL);
}

TEST(Thread, JoiningItselfThrowsAndTheThreadEnds) {
    std::atomic<int> error{0};
    // The body catches the error itself, so the run ends normally and the creator can still join.
    Handle<FunctionThread> t(new FunctionThread(
        [&](FunctionThread& self) { error = SyscallError([&] { self.GetThreadControl().Join(); }); }));
    ThreadControl c = t->Start();
    c.Join();
    EXPECT_EQ(error.load(), EDEADLK);
    EXPECT_FALSE(t->IsAlive());
}

TEST(Thread, TerminateOnlyAsksRunToStop) {
    Handle<FunctionThread> t(new FunctionThread([](FunctionThread& self) {
        testsupport::WaitUntil([&] { return self.StopRequested(); }, std::chrono::seconds(60));
    }));
    ThreadControl c = t->Start();
    EXPECT_FALSE(t->StopRequested());
    // Sets the request that the body polls; the join below succeeds because the body then returns
    // by itself.
    t->Terminate();
    c.Join();
    EXPECT_FALSE(t->IsAlive());
}

}  // namespace
