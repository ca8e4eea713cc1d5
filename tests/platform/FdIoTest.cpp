/*
 * Runs the read, write, open and close helpers against real pipes and temporary files. Failures
 * are judged by errno as well as by the result, and several cases clear errno first so that an old
 * value cannot pass for a new one. UniqueFd owns most descriptors, and the tests close some raw
 * ones themselves to produce a broken pipe or a stale owner.
 */
#include "platform/FdIo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::UniqueFd;

// Since 7919 % 26 is 15, each letter lies 15 places after the last, wrapping round: a, p, e, t.
// The pattern repeats after 26 bytes, so a lost or shifted piece shows unless its length is a
// multiple of 26.
std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
    return text;
}

// A pipe holds far less than 1 MiB, so both sides see short transfers.
TEST(FdIo, FullWriteAndReadCrossAPipeAndStopAtItsEnd) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd in(fds[0]);
    UniqueFd out(fds[1]);
    const std::string sent = Pattern(1 << 20);
    bool wrote = false;
    // The writer needs its own thread: once the pipe is full, a write blocks until someone reads.
    std::thread writer([&] {
        wrote = platform::WriteFully(out.get(), sent.data(), sent.size());
        // Closing the write end is what ends the read. The buffer has room for 100 bytes more than
        // are sent, and ReadFully would otherwise wait for them.
        out.reset();
    });
    std::string got(sent.size() + 100, '\0');
    ssize_t n = platform::ReadFully(in.get(), got.data(), got.size());
    // The join comes before wrote is read, as that flag is a plain bool shared with the writer.
    writer.join();
    EXPECT_TRUE(wrote);
    ASSERT_EQ(n, static_cast<ssize_t>(sent.size()));
    got.resize(static_cast<size_t>(n));
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(platform::ReadFully(in.get(), got.data(), 1), 0);
}

TEST(FdIo, WriteToAClosedPipeFailsWithItsErrno) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd out(fds[1]);
    close(fds[0]);
    errno = 0;
    EXPECT_FALSE(platform::WriteFully(out.get(), "x", 1));
    EXPECT_EQ(errno, EPIPE);  // the test main ignores SIGPIPE
}

// Close reports close's result and empties the owner either way.
TEST(FdIo, CloseGivesCloseResultAndLeavesTheOwnerEmpty) {
    struct Case {
        const char* name;
        bool closedBehindItsBack;
        bool ok;
    } cases[] = {{"open", false, true}, {"closed behind its back", true, false}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        UniqueFd other(fds[1]);
        UniqueFd fd(fds[0]);
        // The raw close leaves fd holding a number that is no longer open, so its own Close gets
        // EBADF. Nothing may open a descriptor between here and the fcntl check, or the number
        // could be in use again.
        if (c.closedBehindItsBack) {
            ASSERT_EQ(close(fds[0]), 0);
        }
        errno = 0;
        EXPECT_EQ(fd.Close(), c.ok) << c.name;
        EXPECT_EQ(errno, c.ok ? 0 : EBADF) << c.name;
        EXPECT_FALSE(fd.valid()) << c.name;
        EXPECT_EQ(fd.get(), -1) << c.name;
        EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << c.name;  // the descriptor is gone
    }
}

TEST(FdIo, PositionedWritesAndReadsLeaveTheFilePosition) {
    testsupport::TempDir dir;
    UniqueFd fd(open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(platform::WriteFully(fd.get(), "0123456789", 10));
    // Two bytes at offset 3 turn the content into 012ab56789. Reading from offset 2 then finds 8
    // bytes, though 16 were asked for, and the position stays at 10, where the first write left
    // it.
    ASSERT_TRUE(platform::WriteFullyAt(fd.get(), "ab", 2, 3));
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 10);
    char buf[16] = {};
    EXPECT_EQ(platform::ReadFullyAt(fd.get(), buf, sizeof buf, 2), 8);  // short at the end
    EXPECT_EQ(std::string(buf, 8), "2ab56789");
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 10);
}

TEST(FdIo, WholeFileReadsHonourTheBound) {
    struct Case {
        size_t size;
        size_t maxBytes;
        bool ok;
    };
    // The bound is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
    const Case cases[] = {
        {0, 0, true},
        {100, 100, true},
        {100, 99, false},
        {200000, 200000, true},  // more than one read buffer
        {200000, 199999, false},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const std::string bytes = Pattern(c.size);
        testsupport::WriteFile(dir.file("f"), bytes);
        // Old content makes a missing overwrite visible, above all for the empty file, which must
        // leave an empty string.
        std::string out = "old";
        errno = 0;
        EXPECT_EQ(platform::ReadWholeFile(dir.file("f"), &out, c.maxBytes), c.ok)
            << c.size << "/" << c.maxBytes;
        if (c.ok) {
            EXPECT_TRUE(out == bytes) << c.size;
        } else {
            EXPECT_EQ(errno, EFBIG) << c.size;
            EXPECT_LE(out.size(), c.maxBytes);
        }
    }
    std::string out;
    EXPECT_FALSE(platform::ReadWholeFile(dir.file("missing"), &out, 10));
    EXPECT_EQ(errno, ENOENT);
}

// Only a regular file opens; a link, a FIFO without a writer, a folder and a
// missing name give no descriptor, at once.
TEST(FdIo, OnlyARegularFileOpensWithoutFollowingOrBlocking) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("file"), "bytes");
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        // ELOOP is what open reports for a link it may not follow, while the FIFO and the folder
        // share EINVAL as a refusal by type.
        int error;  // 0: opens
    } cases[] = {
        {"file", 0}, {"link", ELOOP}, {"fifo", EINVAL}, {"folder", EINVAL}, {"missing", ENOENT}};
    for (const Case& c : cases) {
        errno = 0;
        UniqueFd fd = platform::OpenRegularFile(dir.file(c.name));
        EXPECT_EQ(fd.valid(), c.error == 0) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }

    UniqueFd fd = platform::OpenRegularFile(dir.file("file"));
    char buf[8];
    ASSERT_EQ(platform::ReadFully(fd.get(), buf, sizeof buf), 5);
    // The first read stops at the end of the file, so the second can give 5 bytes again only if
    // the seek went back to the start.
    ASSERT_TRUE(platform::SeekToStart(fd.get()));
    ASSERT_EQ(platform::ReadFully(fd.get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "bytes");
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    EXPECT_FALSE(platform::SeekToStart(readEnd.get()));
    EXPECT_EQ(errno, ESPIPE);
}

}  // namespace
