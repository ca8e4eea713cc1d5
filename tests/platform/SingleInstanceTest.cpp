/*
 * Checks that a lock name has one holder at a time, that different names do not collide, and that
 * a release lets the next holder in.
 */
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using platform::InstanceLock;

// The process id keeps test runs going on at the same time from blocking each other.
std::string TestBase() {
    return "quillet-instance-test-" + std::to_string(getpid());
}

TEST(InstanceLock, NameCarriesTheUid) {
    EXPECT_EQ(platform::InstanceName("{5F84C224-0D31-4186-A301-6B9180EDABDD}", 1000),
              "{5F84C224-0D31-4186-A301-6B9180EDABDD}.1000");
    EXPECT_EQ(platform::InstanceName("g", 0), "g.0");
}

TEST(InstanceLock, SecondHolderIsToldItAlreadyExistsUntilTheFirstReleases) {
    InstanceLock first, second;
    ASSERT_EQ(first.Acquire(TestBase()), InstanceLock::Result::Acquired);
    EXPECT_EQ(second.Acquire(TestBase()), InstanceLock::Result::AlreadyExists);
    EXPECT_FALSE(second.Held());
    // Another name is another instance.
    EXPECT_EQ(second.Acquire(TestBase() + "-other"), InstanceLock::Result::Acquired);
    second.Release();

    first.Release();
    EXPECT_EQ(second.Acquire(TestBase()), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, NameTooLongForAnAddressFails) {
    InstanceLock lock;
    // An unusable name gives Failed, not AlreadyExists, so it is not mistaken for a running
    // instance.
    EXPECT_EQ(lock.Acquire(std::string(200, 'x')), InstanceLock::Result::Failed);
}

}  // namespace
