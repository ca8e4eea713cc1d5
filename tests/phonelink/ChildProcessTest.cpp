/*
 * Runs real programs through startChildProcess and follows the returned record through its life:
 * writing to stdin, waiting, reading the two output pipes, terminating and releasing. waitForExit
 * gives the exit code, 258 when the time runs out and -1 after terminate. Output stays readable
 * after the child has ended, and the tests use this by waiting first and reading later. The last
 * test checks that dropped records leave no process behind.
 */
#include "phonelink/ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

// Blocks until the last write end of the pipe is closed, so it suits only a child that has ended
// or is about to. A read error ends the loop like end of file.
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(ChildProcess, OutputAndErrorArriveOnTheirPipes) {
    struct Case {
        const char* script;
        int code;
        const char* out;
        const char* err;
        const char* input;  // written only to a child that reads it
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n", ""},
        {"printf err >&2", 0, "", "err", ""},
        {"read line; echo got:$line", 0, "got:hello\n", "", "hello\n"},
    };
    for (const Case& c : cases) {
        auto child = startChildProcess({"/bin/sh", "-c", c.script}, c.script);
        ASSERT_NE(child, nullptr);
        const std::string input = c.input;
        // A child that never reads may already be gone, and writing to a pipe without a reader
        // raises SIGPIPE.
        if (!input.empty()) {
            ASSERT_EQ(write(child->stdinWrite.get(), input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
        }
        // Waiting before reading works because the outputs are a few bytes. A child that filled
        // its pipe would block in write and never exit.
        EXPECT_EQ(child->waitForExit(5000), c.code) << c.script;
        EXPECT_EQ(ReadToEnd(child->stdoutRead.get()), c.out) << c.script;
        EXPECT_EQ(ReadToEnd(child->stderrRead.get()), c.err) << c.script;
        child->closeHandles();
        EXPECT_FALSE(child->stdinWrite.valid());
        EXPECT_FALSE(child->stdoutRead.valid());
        EXPECT_FALSE(child->stderrRead.valid());
        EXPECT_FALSE(child->isRunning());
    }
}

TEST(ChildProcess, MissingProgramIsLoggedAndGivesNull) {
    testsupport::LogCapture log;
    testsupport::TempDir dir;
    // The log shows this text, the second argument, and not a line built from the argument list,
    // so the two must be kept in step.
    std::string text = dir.file("nothing") + " devices";
    EXPECT_EQ(startChildProcess({dir.file("nothing"), "devices"}, text), nullptr);
    EXPECT_TRUE(log.Contains("[ERROR]:  create process " + text + " failed")) << log.Text();
}

TEST(ChildProcess, HungRunTimesOutAndIsTerminated) {
    // With no phone, fastboot waits forever.
    auto child =
        startChildProcess({"/usr/bin/fastboot", "getvar", "product"}, "fastboot getvar product");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->isRunning());
    // Running out of time only reports 258; the child keeps running until terminate.
    EXPECT_EQ(child->waitForExit(300), 258);
    pollfd err{child->stderrRead.get(), POLLIN, 0};
    ASSERT_EQ(poll(&err, 1, 5000), 1);  // its waiting text, however slow the machine
    EXPECT_TRUE(child->terminate());
    // As an argument, -1 means wait without limit; as the result, it is the code of a terminated
    // child.
    EXPECT_EQ(child->waitForExit(-1), -1);
    std::string text;
    // The text was written before the kill and is still in the pipe, so the death of the child
    // does not lose it.
    EXPECT_TRUE(child->readAvailable(child->stderrRead.get(), text));
    EXPECT_NE(text.find("< waiting for any device >"), std::string::npos) << text;
    EXPECT_LE(text.size(), 256u);
    std::string out;
    EXPECT_FALSE(child->readAvailable(child->stdoutRead.get(), out));  // end of file, nothing read
    EXPECT_EQ(out, "");
    EXPECT_FALSE(child->terminate());  // reaped: nothing is sent, the code stays
    EXPECT_EQ(child->waitForExit(0), -1);
}

TEST(ChildProcess, ReadAvailableNeverBlocks) {
    auto child = startChildProcess({"/bin/sh", "-c", "printf 0123456789; sleep 60"}, "sh");
    ASSERT_NE(child, nullptr);
    std::string err;
    // The result is false both here, with the pipe open and empty, and at end of file, so false
    // alone does not mean the child has closed its output.
    EXPECT_FALSE(child->readAvailable(child->stderrRead.get(), err));  // open, but nothing waiting
    std::string out;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        // The limit of 4 leaves "456789" in the pipe, and the wait ends at the first bytes, so the
        // next read gets the rest at once.
        child->readAvailable(child->stdoutRead.get(), out, 4);
        return !out.empty();
    }));
    EXPECT_EQ(out, "0123");
    EXPECT_TRUE(child->readAvailable(child->stdoutRead.get(), out));
    EXPECT_EQ(out, "456789");
    EXPECT_TRUE(child->terminate());
}

TEST(ChildProcess, DeletedRecordsLeaveNoZombie) {
    std::vector<int> pids;
    for (int i = 0; i < 10; ++i) {
        auto child = startChildProcess({"/bin/sh", "-c", "exit 0"}, "sh");
        ASSERT_NE(child, nullptr);
        // The record dies at the end of this pass, so the pid is all that is left to check with.
        pids.push_back(child->process.Pid());
        // Even passes terminate the child and odd ones simply drop the record, so both ways of
        // letting go are covered.
        if (i % 2 == 0) child->terminate();
    }
    auto anyLeft = [&] {
        for (int pid : pids)
            if (testsupport::IsOurChild(pid)) return true;
        return false;
    };
    // A child may be reaped a little after its record is destroyed, hence the wait.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !anyLeft(); }));
    EXPECT_TRUE(testsupport::NoZombieChildrenWithin());
}

}  // namespace
