/*
 * Checks that the list of timing names matches the table of values one to one, and that setting an
 * entry by name leaves a similarly named one alone.
 */
#include "Foundation/Timing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/Wait.h"

namespace {

TEST(Timing, NameTableCoversEveryEntryOnce) {
    const std::vector<TimingName>& names = TimingNames();
    // Every member of the table is an atomic<int> made from the one list.
    EXPECT_EQ(names.size() * sizeof(std::atomic<int>), sizeof(TimingTable));
    std::set<std::string> seen;
    // Holds addresses, so two names that lead to the same member would make this set smaller than
    // the list.
    std::set<const std::atomic<int>*> entries;
    for (const TimingName& entry : names) {
        EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
        entries.insert(&(Timing().*entry.entry));
    }
    EXPECT_EQ(entries.size(), names.size());
    EXPECT_EQ(names.front().name, std::string("curlWaitMs"));
}

TEST(Timing, SetByNameChangesOnlyThatEntry) {
    testsupport::ScopedTiming settle(&TimingTable::usbSettleMs, Timing().usbSettleMs.load());
    testsupport::ScopedTiming flash(&TimingTable::taskFlashReconnectWaitMs,
                                    Timing().taskFlashReconnectWaitMs.load());
    // This name differs from usbSettleMs by three letters in the middle, so a loose match could
    // change it.
    const int settleMax = Timing().usbSettleMaxMs;
    EXPECT_TRUE(SetTimingByName("usbSettleMs", 7));
    EXPECT_TRUE(SetTimingByName("taskFlashReconnectWaitMs", 0));
    EXPECT_EQ(Timing().usbSettleMs, 7);
    EXPECT_EQ(Timing().taskFlashReconnectWaitMs, 0);
    EXPECT_EQ(Timing().usbSettleMaxMs, settleMax);
    // Names must match exactly: an empty name, wrong case and a trailing space are refused.
    for (const char* unknown : {"", "usbsettlems", "usbSettleMs ", "Timing"}) {
        EXPECT_FALSE(SetTimingByName(unknown, 1)) << unknown;
    }
    EXPECT_EQ(Timing().usbSettleMs, 7);
}

}  // namespace
