// The crash handler in a forked child each (death tests, fork style: the
// child's files land in the parent's folder): dump, order of the
// steps, exit codes, re-entry, a second failing thread and the alarm.

#include "platform/CrashHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// The child's record of the steps, "reports <pid>" and "upload" lines,
// written with write() only: the hooks run inside a signal handler.
char g_record[512];

// The file is opened for each line and appended to, so the order of the lines is the order of the
// steps. A failed open drops the line, and the parent's check of the record then fails.
void Record(const char* text) {
    int fd = open(g_record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
    close(fd);
}

// The line carries the child's pid, which the parent needs to work out the name of the dump.
void RecordReports() {
    std::string line = "reports " + std::to_string(getpid()) + "\n";
    Record(line.c_str());
}

bool RecordUpload() {
    Record("upload\n");
    return true;
}

// The files named Crash.* in `dir`.
std::vector<std::string> Dumps(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "Crash.", 6) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string record = dir_.file("record");
        // The path sits in a fixed array, so the hooks need no allocation to find it, and the
        // child inherits it through the fork. The strict comparison leaves room for the closing
        // NUL.
        ASSERT_LT(record.size(), sizeof g_record);
        strcpy(g_record, record.c_str());
    }

    // Runs in the child: the handler installed in the temporary folder.
    void InstallInDir(void (*reports)(), bool (*upload)(), unsigned alarmSeconds) {
        // Dump names are relative, such as ./Crash.1234, so the child has to change folder first.
        // Exit codes 90 to 93 mark a failed set-up or wait and differ from the crash codes 134,
        // 136 and 139.
        if (chdir(dir_.path().c_str()) != 0) _exit(90);
        platform::CrashHooks hooks;
        hooks.reports = reports;
        hooks.startUpload = upload;
        if (!platform::InstallCrashHandler(hooks, alarmSeconds)) _exit(91);
    }

    // The one dump, read; fails the test when there is not exactly one.
    std::string OnlyDump() {
        std::vector<std::string> dumps = Dumps(dir_.path());
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value; the next
        // line therefore has to handle an empty list.
        EXPECT_EQ(dumps.size(), 1u);
        return dumps.empty() ? "" : ReadFile(dir_.file(dumps[0]));
    }

    TempDir dir_;
};

TEST(CrashDumpName, LowerCaseHexWithoutLeadingZeros) {
    // 4660 is 0x1234, and 0x7fffffff is the largest value of a 32-bit pid.
    struct Case {
        pid_t pid;
        const char* name;
    } cases[] = {{4660, "./Crash.1234"},
                 {1, "./Crash.1"},
                 {0xabcdef, "./Crash.abcdef"},
                 {0x7fffffff, "./Crash.7fffffff"},
                 {0x10, "./Crash.10"}};
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(platform::FormatCrashDumpName(out, sizeof out, c.pid), strlen(c.name));
        EXPECT_STREQ(out, c.name);
    }
    // "./Crash.1234" needs 12 characters and a NUL. When the buffer is too small the result is 0
    // and an empty string, not a shortened name.
    char tiny[8];
    EXPECT_EQ(platform::FormatCrashDumpName(tiny, sizeof tiny, 4660), 0u);
    EXPECT_STREQ(tiny, "");
}

TEST_F(CrashHandlerTest, EachCauseWritesOneDumpThenReportsThenUploadsAndExitsWithItsCode) {
    struct Case {
        const char* name;
        void (*crash)();
        // The code is 128 plus the signal number: 139 for 11, 136 for 8, 134 for 6. An uncaught
        // exception shares 134 with abort(), so the cause line tells the two apart.
        int code;
        const char* cause;
    } cases[] = {
        {"segv", [] { raise(SIGSEGV); }, 139, "cause: signal 11 SIGSEGV"},
        {"fpe", [] { raise(SIGFPE); }, 136, "cause: signal 8 SIGFPE"},
        {"abort", [] { abort(); }, 134, "cause: signal 6 SIGABRT"},
        {"thrown on a thread", [] { std::thread([] { throw std::runtime_error("x"); }).join(); }, 134,
         "cause: uncaught exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in a forked child that must end inside the handler; if the crash
        // returned, the death test would fail. The empty pattern accepts any text on stderr.
        EXPECT_EXIT(
            {
                InstallInDir(RecordReports, RecordUpload, 15);
                c.crash();
            },
            ::testing::ExitedWithCode(c.code), "");

        std::string record = ReadFile(g_record);
        ASSERT_EQ(record.rfind("reports ", 0), 0u) << record;
        // "reports " is 8 characters long, so the pid starts at offset 8, and atoi() stops at the
        // newline.
        const pid_t pid = atoi(record.c_str() + 8);
        // Full equality shows that each step ran exactly once, and in this order.
        EXPECT_EQ(record, "reports " + std::to_string(pid) + "\nupload\n");

        char name[32];
        platform::FormatCrashDumpName(name, sizeof name, pid);
        std::vector<std::string> dumps = Dumps(dir_.path());
        // Adding 2 skips the "./", which directory entries do not have.
        ASSERT_EQ(dumps, std::vector<std::string>{name + 2});
        struct stat st;
        ASSERT_EQ(stat(dir_.file(dumps[0]).c_str(), &st), 0);
        // The mask drops the file type bits; only the owner may read or write the dump.
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        std::string dump = ReadFile(dir_.file(dumps[0]));
        EXPECT_EQ(dump.rfind("QUILLET-CRASH 1\n", 0), 0u);
        EXPECT_NE(dump.find(c.cause), std::string::npos) << dump.substr(0, 200);
        EXPECT_NE(dump.find("\nthread: "), std::string::npos);
        EXPECT_NE(dump.find("\nbacktrace:\n"), std::string::npos);
        EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
        EXPECT_NE(dump.find("[stack]"), std::string::npos);  // a line of /proc/self/maps
        // Registers are expected only for causes that came with a signal, which includes abort();
        // rip and r8 are x86-64 names.
        if (std::string(c.cause).find("signal") != std::string::npos) {
            EXPECT_NE(dump.find("\nregisters:\nr8 0x"), std::string::npos);
            EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
        }
        // Both files go before the next case, which expects a single dump and a record that starts
        // with its own reports line.
        unlink(dir_.file(dumps[0]).c_str());
        unlink(g_record);
    }
}

TEST_F(CrashHandlerTest, DumpIsNeverWrittenThroughALinkAndTheLaterStepsStillRun) {
    // A symlink in place of the dump: the dump is not written through it.
    std::string target = dir_.file("target");
    testsupport::WriteFile(target, "keep");
    // The link is made in the child, because the dump's name contains the child's pid.
    EXPECT_EXIT(
        {
            InstallInDir(RecordReports, RecordUpload, 15);
            std::string name = platform::CrashDumpName();
            if (symlink(target.c_str(), name.c_str()) != 0) _exit(92);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(139), "");
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_NE(ReadFile(g_record).find("upload\n"), std::string::npos);  // later steps still ran
}

TEST_F(CrashHandlerTest, FaultInsideTheReportsUploadsAndExitsAtOnceWithTheFirstCodeAndNoSecondDump) {
    EXPECT_EXIT(
        {
            InstallInDir(
                [] {
                    RecordReports();
                    // The second fault happens inside the hook, while the handler is still busy
                    // with SIGSEGV. The expected exit code is 139 for the first signal, not 136
                    // for this one.
                    raise(SIGFPE);
                    // Must not be reached: the exact comparison below leaves no room for this
                    // line.
                    Record("after\n");
                },
                RecordUpload, 15);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(139), "");
    std::string record = ReadFile(g_record);
    // The expected text is rebuilt from the pid between offset 8 and the first newline, so the
    // record must be these two lines and nothing more.
    EXPECT_EQ(record, "reports " + record.substr(8, record.find('\n') - 8) + "\nupload\n");
    std::string dump = OnlyDump();
    EXPECT_EQ(CountOf(dump, "QUILLET-CRASH 1"), 1u);
    EXPECT_NE(dump.find("SIGSEGV"), std::string::npos);
    EXPECT_EQ(dump.find("SIGFPE"), std::string::npos);
}

// Global because the hooks are plain function pointers and cannot capture; it stays 0 until the
// second thread stores its id.
std::atomic<int> g_secondThread{0};

TEST_F(CrashHandlerTest, SecondThreadFailingDuringTheReportsWaitsWhileTheFirstFinishes) {
    EXPECT_EXIT(
        {
            InstallInDir(
                [] {
                    RecordReports();
                    std::thread([] {
                        // Stored before the signal, since this thread does not come back from it.
                        // For the same reason it is detached: a join would block the reports.
                        g_secondThread = testsupport::ThisThreadId();
                        raise(SIGBUS);
                    }).detach();
                    // The second crash parks in pause() inside the handler.
                    if (!testsupport::WaitUntilBlockedIn(g_secondThread, SYS_pause)) _exit(93);
                    Record("second parked\n");
                },
                RecordUpload, 15);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(139), "");
    std::string record = ReadFile(g_record);
    // The two lines must be adjacent: the upload ran after the second thread had parked, and only
    // the first thread went on.
    EXPECT_NE(record.find("second parked\nupload\n"), std::string::npos) << record;
    std::string dump = OnlyDump();
    EXPECT_EQ(CountOf(dump, "QUILLET-CRASH 1"), 1u);
    EXPECT_EQ(dump.find("SIGBUS"), std::string::npos);
}

// Global for the same reason: the upload hook cannot capture it.
platform::PreparedSpawn g_upload;

TEST_F(CrashHandlerTest, BlockedReportsEndByTheAlarmWhichStartsTheUpload) {
    std::string started = dir_.file("upload-started");
    platform::SpawnRequest request;
    // The shell receives the path as $0, and writing its parent's pid makes the file non-empty,
    // which the wait below looks for.
    request.argv = {"/bin/sh", "-c", "echo $PPID > \"$0\"", started};
    request.stdinMode = request.stdoutMode = request.stderrMode = platform::StreamMode::Null;
    // Prepared in the parent before the crash, so the hook in the child only has to start it.
    g_upload = platform::PrepareSpawn(request);
    ASSERT_TRUE(g_upload.ok);

    EXPECT_EXIT(
        {
            InstallInDir(
                [] {
                    RecordReports();
                    // The reports never return here, so only the alarm, set to 1 second, can lead
                    // to the upload and the exit.
                    for (;;) pause();
                },
                [] { return platform::StartPrepared(g_upload) > 0; }, 1);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(139), "");
    // The shell runs on its own and may still be starting when the child has exited, so the file
    // is polled.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !ReadFile(started).empty(); }));
    EXPECT_EQ(Dumps(dir_.path()).size(), 1u);
}

// Recursion that the compiler cannot turn into a loop.
int Deep(volatile char* previous) {
    // Each call uses at least 1 KiB of stack, so the recursion soon runs into the end of the
    // thread's stack.
    volatile char frame[1024];
    frame[0] = previous ? previous[0] + 1 : 0;
    if (previous == frame) return 0;  // never: the frames differ
    return Deep(frame) + frame[0];
}

TEST_F(CrashHandlerTest, StackOverflowOnAWorkerThreadIsHandledOnItsAlternateStack) {
    EXPECT_EXIT(
        {
            InstallInDir(RecordReports, RecordUpload, 15);
            std::thread([] {
                // An alternate signal stack belongs to one thread, so the worker has to install
                // its own. Without it the handler would have no stack left to run on after the
                // overflow.
                platform::InstallThreadAltStack();
                Deep(nullptr);
            }).join();
        },
        ::testing::ExitedWithCode(139), "");
    EXPECT_NE(ReadFile(g_record).find("upload\n"), std::string::npos);
    EXPECT_NE(OnlyDump().find("SIGSEGV"), std::string::npos);
}

}  // namespace
