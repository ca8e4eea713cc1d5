/*
 * Feeds fixed text in the format of /proc stat and status files to the parsers, then compares the
 * functions that read live data with what system calls report for this process.
 */
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The parent is the second field after the command name. In the second row, stopping at the first
// parenthesis would give 99 instead of 3. Text cut short gives 0, the same value as a real parent
// of 0.
TEST(ProcessTable, ParsesTheParentAfterTheLastParenthesis) {
    struct Case {
        const char* stat;
        pid_t parent;
    } cases[] = {
        {"42 (sleep) S 7 42 42 0 -1", 7},
        {"42 (a) S 99 (b) R 3 1", 3},  // a command name may hold ") "
        {"42 (x) Z 0 0", 0},
        {"42 (x", 0},
        {"42 (x) S", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ParseStatParent(c.stat), c.parent) << c.stat;
}

TEST(ProcessTable, ParsesRealAndEffectiveUid) {
    uid_t real = 1, effective = 1;
    EXPECT_TRUE(platform::ParseStatusUids("Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t0\n", real,
                                          effective));
    EXPECT_EQ(real, 1000u);
    EXPECT_EQ(effective, 0u);
    EXPECT_FALSE(platform::ParseStatusUids("Name:\tx\nGid:\t0\n", real, effective));
    EXPECT_FALSE(platform::ParseStatusUids("Name:\tx\nUid:\tz\n", real, effective));
}

TEST(ProcessTable, ParsesAndReadsTheUmask) {
    struct Case {
        const char* status;
        bool ok;
        mode_t mask;
    } cases[] = {
        {"Name:\tx\nUmask:\t0022\nState:\tS\n", true, 022},
        {"Name:\tx\nUmask:\t0777\n", true, 0777},
        {"Name:\tx\nUmask:\t0000", true, 0},
        {"Name:\tx\nUmask:\t0800\n", false, 0},
        {"Name:\tx\nUmask:\t\nState:\tS\n", false, 0},
        {"Name:\tx\nState:\tS\n", false, 0},
    };
    for (const Case& c : cases) {
        // No row has the mask 01, so any write on failure shows. The row with 0800 fails because 8
        // is no octal digit.
        mode_t mask = 01;
        EXPECT_EQ(platform::ParseStatusUmask(c.status, mask), c.ok) << c.status;
        EXPECT_EQ(mask, c.ok ? c.mask : 01) << c.status;  // a failure leaves it
    }
    // The umask call returns the old mask only while setting a new one, and the mask belongs to
    // the whole process, so it is put back before the last check.
    const mode_t old = umask(027);
    EXPECT_EQ(platform::CurrentUmask(), 027);
    umask(old);
    EXPECT_EQ(platform::CurrentUmask(), static_cast<int>(old));
}

TEST(ProcessTable, ListsThisProcessWithItsExecutable) {
    auto list = platform::ListOwnProcesses();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    auto self = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.pid == getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->parent, getppid());
    // This ties the test to an executable whose name starts with platform_tests.
    EXPECT_NE(self->exe.find("/platform_tests"), std::string::npos) << self->exe;
}

}  // namespace
