/*
 * Checks the translation between errno values and Windows error codes in both directions, and the
 * guard object that carries an errno past later calls. The tests work on the thread's real errno,
 * so each value is read before another library call can replace it.
 */
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct ErrnoRow {
    int err;
    int code;
};

TEST(SystemError, MapsErrnoToWindowsCodes) {
    // EIO and EINVAL stand for values without a Windows counterpart here: they come back
    // unchanged.
    const ErrnoRow rows[] = {
        {ENOSPC, 112}, {EDQUOT, 112}, {ENOMEM, 14},        {ENOENT, 2}, {EACCES, 5},      {EPERM, 5},
        {EEXIST, 80},  {EBUSY, 32},   {ENAMETOOLONG, 206}, {EIO, EIO},  {EINVAL, EINVAL},
    };
    for (const ErrnoRow& row : rows) {
        EXPECT_EQ(platform::ErrnoToWindowsCode(row.err), row.code) << "errno " << row.err;
        errno = row.err;
        EXPECT_EQ(platform::LastSystemError(), row.code) << "errno " << row.err;
    }
    // Disk full plus the download offset is the "disk full" download error.
    EXPECT_EQ(platform::ErrnoToWindowsCode(ENOSPC) + 600, 712);
}

TEST(SystemError, InverseMapReturnsErrno) {
    EXPECT_EQ(platform::WindowsCodeToErrno(112), ENOSPC);
    // The forward map is many to one, so the inverse picks one errno: EPERM also gives 5, yet 5
    // gives EACCES.
    EXPECT_EQ(platform::WindowsCodeToErrno(5), EACCES);
    EXPECT_EQ(platform::WindowsCodeToErrno(2), ENOENT);
    EXPECT_EQ(platform::WindowsCodeToErrno(12345), 12345);
}

TEST(SystemError, SaverKeepsTheFailingCallsErrno) {
    errno = 0;
    {
        ASSERT_EQ(open("/nonexistent-folder/x", O_RDONLY | O_CLOEXEC), -1);
        // Built after open has failed, so it holds ENOENT; leaving the block puts that back over
        // close's EBADF.
        platform::ErrnoSaver keep;
        close(-1);  // sets EBADF
    }
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
