#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace {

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

TEST(ProcessTable, ListsThisProcessWithItsExecutable) {
    auto list = platform::ListOwnProcesses();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    auto self = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.pid == getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->parent, getppid());
    EXPECT_NE(self->exe.find("/platform_tests"), std::string::npos) << self->exe;
}

}  // namespace
