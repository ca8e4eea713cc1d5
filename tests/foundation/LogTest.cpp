/*
 * Checks that the log holds whole lines ended by CR LF, filters by level, appends when reopened
 * and withstands being closed while another thread writes; the last test covers Mutex. LogInit
 * opens the file and sets the threshold, LogPrint tells whether its message was written, and
 * LogClose makes later prints return false. The log is shared by the whole process, so the fixture
 * closes it and restores the threshold after each test. The tests then read the file back and
 * compare it with what LogPrint reported.
 */
#include "Foundation/Log.h"
#include "Foundation/Mutex.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

// Level names are padded to five characters. The dot matches neither CR nor LF, so a stray CR
// inside a message fails the match too.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[P *\d+:T\d+ *\] \[(TRACE|DEBUG|INFO |WARN |ERROR|FATAL)\]:  .*\r$)");

// The file's lines split at LF; a CR before the LF stays on the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last piece without LF is kept, so a torn final line is seen. Text that ends in LF
        // gives no extra empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The message part of a line, without the prefix and the CR.
std::string Message(const std::string& line) {
    size_t colon = line.find("]:  ");
    // Skips the four characters of the mark and drops the final CR, hence 5 less in the length.
    // The line must hold the mark; the first one found ends the prefix.
    return line.substr(colon + 4, line.size() - colon - 5);
}

class LogTest : public ::testing::Test {
protected:
    void TearDown() override {
        LogClose();
        LogSetLevel(LOG_DEBUG);
    }
    testsupport::TempDir dir_;
    // Built from dir_, which must therefore be declared first. The Log folder does not exist yet,
    // so LogInit has to create it.
    std::string path_ = dir_.file("Log/QuilletLog.txt");
};

TEST_F(LogTest, TwoThreadsWriteWholeCrLfLines) {
    ASSERT_TRUE(LogInit(path_.c_str(), LOG_DEBUG));
    auto writer = [](char id) {
        for (int i = 0; i < 1000; ++i) LogPrint(LOG_INFO, "thread %c line %d", id, i);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    LogClose();

    std::string text = testsupport::ReadFile(path_);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2000u);
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLine)) << line;
        std::string message = Message(line);
        // "thread " has 7 characters, so the writer's letter is at index 7. The check below keeps
        // the value inside next.
        int who = message[7] - 'a';
        ASSERT_TRUE(who == 0 || who == 1) << line;
        // The two threads may interleave freely, but each one's own lines must appear complete and
        // in order.
        EXPECT_EQ(message, std::string("thread ") + message[7] + " line " + std::to_string(next[who]++));
    }
}

TEST_F(LogTest, LevelsThresholdAndNames) {
    ASSERT_TRUE(LogInit(path_.c_str(), LOG_DEBUG));
    EXPECT_FALSE(LogPrint(LOG_TRACE, "dropped"));
    EXPECT_TRUE(LogPrint(LOG_DEBUG, "kept"));
    // Returns the threshold it replaces. With -5 in force even a message of level -3 passes; it is
    // written under the lowest name, and level 9 under the highest.
    EXPECT_EQ(LogSetLevel(-5), LOG_DEBUG);
    EXPECT_TRUE(LogPrint(-3, "low"));
    EXPECT_TRUE(LogPrint(9, "high"));
    // The message's own LF becomes CR LF and the log still adds its line end, so an empty line
    // follows. With the split "two\nparts", six messages after the dropped one make 8 lines, and
    // the parts that follow a break carry no prefix.
    EXPECT_TRUE(LogPrint(LOG_WARN, "ends in a line end\n"));
    EXPECT_TRUE(LogPrint(LOG_ERROR, "%s", "two\nparts"));
    // Long enough to overrun a modest fixed buffer; the bar at the end shows that the tail
    // arrived.
    const std::string longText(5000, 'x');
    EXPECT_TRUE(LogPrint(LOG_INFO, "%s|", longText.c_str()));
    LogClose();

    std::string text = testsupport::ReadFile(path_);
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_NE(lines[0].find("[DEBUG]:  kept\r"), std::string::npos);
    EXPECT_NE(lines[1].find("[TRACE]:  low\r"), std::string::npos);
    EXPECT_NE(lines[2].find("[FATAL]:  high\r"), std::string::npos);
    EXPECT_NE(lines[3].find("[WARN ]:  ends in a line end\r"), std::string::npos);
    EXPECT_EQ(lines[4], "\r");
    EXPECT_NE(lines[5].find("[ERROR]:  two\r"), std::string::npos);
    EXPECT_EQ(lines[6], "parts\r");
    EXPECT_EQ(Message(lines[7]), longText + "|");  // nothing is cut
    EXPECT_EQ(text.find("\r\r"), std::string::npos);

    const std::pair<int, const char*> names[] = {
        {-3, "TRACE"}, {0, "TRACE"}, {1, "DEBUG"}, {2, "INFO "},
        {3, "WARN "},  {4, "ERROR"}, {5, "FATAL"}, {9, "FATAL"},
    };
    for (const auto& [level, name] : names) EXPECT_STREQ(LogLevelName(level), name) << level;
}

TEST_F(LogTest, InitAppendsCreatesFoldersAndFailsCleanly) {
    EXPECT_FALSE(LogPrint(LOG_INFO, "before init"));
    std::string deep = dir_.file("one/two/three/log.txt");
    ASSERT_TRUE(LogInit(deep.c_str(), LOG_DEBUG));
    EXPECT_TRUE(LogPrint(LOG_INFO, "first"));
    // Opening the same file again without closing must add to it. The two lines are read while the
    // log is still open, so they have to reach the file without a close.
    ASSERT_TRUE(LogInit(deep.c_str(), LOG_DEBUG));
    EXPECT_TRUE(LogPrint(LOG_INFO, "second"));
    EXPECT_EQ(Lines(testsupport::ReadFile(deep)).size(), 2u);

    // A bare name closes the open log and keeps the threshold.
    EXPECT_FALSE(LogInit("x.txt", LOG_FATAL));
    EXPECT_FALSE(LogPrint(LOG_ERROR, "after bare name"));
    // The old value comes back as LOG_DEBUG, which shows that the failed call's LOG_FATAL was not
    // stored.
    EXPECT_EQ(LogSetLevel(LOG_DEBUG), LOG_DEBUG);
    EXPECT_EQ(Lines(testsupport::ReadFile(deep)).size(), 2u);

    // A file that will not open: false, threshold already set.
    EXPECT_FALSE(LogInit(dir_.path().c_str(), LOG_WARN));
    EXPECT_EQ(LogSetLevel(LOG_DEBUG), LOG_WARN);
    EXPECT_FALSE(LogPrint(LOG_FATAL, "nothing open"));
    EXPECT_FALSE(LogInit(nullptr, LOG_INFO));
}

// A thread that outlives LogClose keeps logging: no crash, whole lines only,
// and false while the log is closed.
TEST_F(LogTest, CloseAndReopenWhileAnotherThreadLogs) {
    ASSERT_TRUE(LogInit(path_.c_str(), LOG_DEBUG));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread logger([&] {
        for (int i = 0; !stop; ++i) {
            // Counts only what LogPrint claims to have written, so that the claims can be compared
            // with the file.
            if (LogPrint(LOG_INFO, "late line %d with some text to widen the window", i)) {
                ++written;
            }
        }
    });
    int ownWritten = 0;
    for (int round = 0; round < 1000; ++round) {
        LogClose();
        // Certain to fail, because only this thread reopens the log.
        EXPECT_FALSE(LogPrint(LOG_INFO, "while closed"));
        ASSERT_TRUE(LogInit(path_.c_str(), LOG_DEBUG));
        if (LogPrint(LOG_INFO, "reopened %d", round)) ++ownWritten;
    }
    stop = true;
    logger.join();
    LogClose();

    std::vector<std::string> lines = Lines(testsupport::ReadFile(path_));
    // Equal counts mean that no line reported as written was lost and none reported as dropped got
    // in.
    EXPECT_EQ(static_cast<int>(lines.size()), written + ownWritten);
    EXPECT_EQ(ownWritten, 1000);
    for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, kLine)) << line;
}

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads) {
    Mutex mutex;
    std::atomic<bool> taken{false};
    std::atomic<int> otherTid{0};
    mutex.Lock();
    mutex.Lock();  // the holder takes it again without blocking
    std::thread other([&] {
        otherTid = testsupport::ThisThreadId();
        MutexLock lock(&mutex);
        taken = true;
    });
    // Gives back one of the two locks, so the other thread must still be kept out.
    mutex.Unlock();
    // Without waiting for the block, taken could be false just because the other thread had not
    // got that far.
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(otherTid, SYS_futex)) << "the other thread never waited";
    EXPECT_FALSE(taken);  // still held once
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
