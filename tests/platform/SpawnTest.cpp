/*
 * Starts real programs and checks what a child receives (descriptors, signals, folder,
 * environment), how its program is found, and how it ends and is reaped. Spawn reports a failed
 * start through a stage and an errno value, and otherwise hands over a process record with the
 * pipe ends that were asked for. Cases that need the child's view run it through Output and
 * compare the printed text. The rest use the record's Wait, Terminate and Release, and check
 * process ids for what is left behind.
 */
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

using platform::Spawn;
using platform::SpawnRequest;
using platform::SpawnStage;
using platform::StreamMode;

// Reads until end of file or an error. The end comes only when every copy of the write end is
// closed, so a process that still holds one keeps this loop waiting.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Runs argv with stdout on a pipe and returns what it printed.
std::string Output(SpawnRequest request) {
    request.stdoutMode = StreamMode::Pipe;
    platform::SpawnResult r = Spawn(request);
    EXPECT_TRUE(r.Ok()) << r.error;
    if (!r.Ok()) return "";
    // The pipe is drained before the wait, because a child that fills it blocks and would never
    // exit.
    std::string out = ReadAll(r.stdoutRead.get());
    r.process.Wait(-1);
    return out;
}

TEST(Spawn, ChildInheritsOnlyItsStandardStreams) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    std::atomic<bool> stop{false};
    // The second thread keeps creating pipes while the loop below spawns. A pipe end that slips
    // into the other child, or the leaked descriptor, would add a number to the listing.
    std::thread spawner([&] {
        while (!stop) {
            SpawnRequest r{.argv = {"/bin/true"},
                           .stdinMode = StreamMode::Pipe,
                           .stdoutMode = StreamMode::Pipe,
                           .stderrMode = StreamMode::Pipe};
            Spawn(r).process.Wait(-1);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // ls's own descriptor for /proc/self/fd is 3.
        EXPECT_EQ(Output({.argv = {"/bin/ls", "/proc/self/fd"}}), "0\n1\n2\n3\n");
    }
    stop = true;
    spawner.join();
    close(leaked);
}

TEST(Spawn, ChildDoesNotInheritIgnoredSigpipe) {
    // The test main ignores SIGPIPE, as the program does.
    std::string line = Output({.argv = {"/bin/grep", "SigIgn", "/proc/self/status"}});
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    // The prefix "SigIgn:" is 7 characters long, and a hexadecimal mask follows. Signal n has bit
    // n - 1, so SIGPIPE, number 13, is 0x1000.
    unsigned long long ignored = strtoull(line.c_str() + 7, nullptr, 16);
    EXPECT_EQ(ignored & 0x1000, 0u) << line;
}

TEST(Spawn, ProgramLookup) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("prog"), "#!/bin/sh\necho here:$(pwd)\n");
    chmod(dir.file("prog").c_str(), 0755);
    struct Case {
        const char* what;
        SpawnRequest request;
        int error;  // 0: starts
    } cases[] = {
        {"missing absolute program", {.argv = {dir.file("missing")}}, ENOENT},
        {"bare name is never taken from the working folder",
         {.argv = {"prog"}, .searchPath = true, .workingFolder = dir.path()},
         ENOENT},
        {"without a search a name is a path in the working folder",
         {.argv = {"prog"}, .workingFolder = dir.path(), .stdoutMode = StreamMode::Null},
         0},
        {"relative path resolves against the working folder",
         {.argv = {"./prog"}, .workingFolder = dir.path(), .stdoutMode = StreamMode::Null},
         0},
        {"bare name found through PATH", {.argv = {"true"}, .searchPath = true}, 0},
        {"program in place of argv[0]", {.argv = {"anything"}, .program = "/bin/true"}, 0},
        {"empty argv", {}, EINVAL},
    };
    // The file prog exists and is executable in the working folder, so ENOENT for the bare name
    // shows that the search did not look there. A failed start must leave the record without a
    // process.
    for (Case& c : cases) {
        platform::SpawnResult r = Spawn(c.request);
        if (c.error == 0) {
            EXPECT_TRUE(r.Ok()) << c.what << ": " << r.error;
            EXPECT_EQ(r.process.Wait(-1), 0) << c.what;
        } else {
            EXPECT_EQ(r.failedStage, SpawnStage::Spawn) << c.what;
            EXPECT_EQ(r.error, c.error) << c.what;
            EXPECT_FALSE(r.process.Valid()) << c.what;
        }
    }
    // The script prints its own folder, which shows that the working folder reaches the child as
    // well as the lookup.
    EXPECT_EQ(Output({.argv = {"./prog"}, .workingFolder = dir.path()}), "here:" + dir.path() + "\n");
}

TEST(Spawn, PathSearchSkipsEntriesThatMeanTheCurrentFolder) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("bin/prog"), "#!/bin/sh\n");
    testsupport::WriteFile(dir.file("bin/plain"), "not executable");
    chmod(dir.file("bin/prog").c_str(), 0755);
    testsupport::MakeDirs(dir.file("bin/folder"));
    chmod(dir.file("bin/folder").c_str(), 0755);
    // Relative from any current folder: the surplus ".." stop at the root.
    const std::string relative = "../../../../../../../../../../../.." + dir.file("bin");
    // The first row skips a missing folder and must not double the slash after bin. The second
    // would find prog if relative entries were followed. The folder row has its execute bits set,
    // so those bits alone are not enough for a match.
    struct Case {
        const char* name;
        std::string path;
        std::string found;
    } cases[] = {
        {"prog", "/nowhere:" + dir.file("bin") + "/", dir.file("bin/prog")},
        {"prog", ":" + relative + ":.", ""},
        {"plain", dir.file("bin"), ""},
        {"folder", dir.file("bin"), ""},
        {"prog", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::FindInPath(c.name, c.path), c.found) << c.path;
}

TEST(Spawn, EnvironmentEntriesAddToAndOverrideTheParents) {
    // HOME and TMPDIR must be set in the test's environment, as getenv gives null for a missing
    // name and a string cannot be built from that.
    std::string home = getenv("HOME");
    EXPECT_EQ(Output({.argv = {"/bin/sh", "-c", "echo \"$QUILLET_A|$HOME|$TMPDIR\""}}),
              "|" + home + "|" + getenv("TMPDIR") + "\n");
    EXPECT_EQ(Output({.argv = {"/bin/sh", "-c", "echo \"$QUILLET_A|$HOME|$TMPDIR\""},
                      .environment = {"QUILLET_A=1 2", "HOME=/nowhere"}}),
              std::string("1 2|/nowhere|") + getenv("TMPDIR") + "\n");
}

TEST(Spawn, WaitGivesExitCodeSignalOrTimeOut) {
    struct Case {
        const char* script;
        int waitMs;
        int expected;
    } cases[] = {
        {"exit 3", -1, 3},
        {"exit 255", -1, 255},
        {"kill -9 $$", -1, platform::kKilledBySignal},
        {"sleep 5", 100, platform::kWaitTimedOut},
    };
    for (const Case& c : cases) {
        platform::SpawnResult r = Spawn({.argv = {"/bin/sh", "-c", c.script}});
        ASSERT_TRUE(r.Ok());
        EXPECT_EQ(r.process.Wait(c.waitMs), c.expected) << c.script;
        // A time-out leaves the child running and the record usable, so it can still be terminated
        // and waited for. The second Wait then gives the signal result, not the earlier time-out.
        if (c.expected == platform::kWaitTimedOut) {
            EXPECT_TRUE(r.process.IsRunning());
            EXPECT_TRUE(r.process.Terminate());
            EXPECT_EQ(r.process.Wait(-1), platform::kKilledBySignal);
        } else {
            EXPECT_FALSE(r.process.IsRunning());
            // After the reap nothing is sent and the code stays.
            EXPECT_FALSE(r.process.Terminate()) << c.script;
            EXPECT_EQ(r.process.Wait(0), c.expected) << c.script;
        }
    }
}

TEST(Spawn, TerminateKillsTheWholeGroup) {
    platform::SpawnResult r =
        Spawn({.argv = {"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, .stdoutMode = StreamMode::Pipe});
    ASSERT_TRUE(r.Ok());
    std::string line;
    // Reading stops at the newline and not at end of file: the background sleep inherits the pipe
    // and would keep it open for 60 seconds.
    char c;
    while (read(r.stdoutRead.get(), &c, 1) == 1 && c != '\n') line += c;
    int grandchild = atoi(line.c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(testsupport::ProcessIsDead(grandchild));
    EXPECT_TRUE(r.process.Terminate());
    EXPECT_EQ(r.process.Wait(-1), platform::kKilledBySignal);
    // The sleep is the shell's child, so waiting for the shell does not prove that the sleep has
    // gone; its end has to be polled for.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessIsDead(grandchild); }));
}

TEST(Spawn, ReleasedChildrenAreReaped) {
    std::vector<int> pids;
    for (int i = 0; i < 50; ++i) {
        platform::SpawnResult r = Spawn({.argv = {"/bin/sleep", "0.2"}});
        ASSERT_TRUE(r.Ok());
        pids.push_back(r.process.Pid());
    }  // each record lets its child go unreaped
    // A terminated child is reaped at once by its record.
    platform::SpawnResult killed = Spawn({.argv = {"/bin/sleep", "60"}});
    ASSERT_TRUE(killed.Ok());
    // The pid is copied while the record still holds the child, as the checks after Release need
    // it.
    int killedPid = killed.process.Pid();
    killed.process.Terminate();
    killed.process.Release();
    EXPECT_TRUE(testsupport::ProcessIsDead(killedPid));
    auto anyLeft = [&] {
        for (int pid : pids)
            if (testsupport::IsOurChild(pid)) return true;
        return testsupport::IsOurChild(killedPid);
    };
    // Reaping of the released children is polled for, since they sleep 0.2 seconds and no record
    // is left to wait on them.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !anyLeft(); }));
    EXPECT_TRUE(testsupport::NoZombieChildrenWithin());
}

}  // namespace
