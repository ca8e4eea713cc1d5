/*
 * Checks a hash table that maps names to ints, and the functions that turn decimal text into
 * integers. The table tests fill it past the points where it grows and read each key back, so an
 * entry lost while growing or probing shows up as a wrong value. The text tests run lists of
 * inputs through a lenient reader, which stops at the first unfitting character and saturates, and
 * a strict one, which takes the whole text or nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backup/DecimalText.h"
#include "backup/NameIndexTable.h"

namespace {

TEST(NameIndexTable, GrowsKeepsValuesAndAlwaysFindsASlot) {
    NameIndexTable table(101);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(table.insert("column" + std::to_string(i), i));
    EXPECT_EQ(table.size(), 101);
    // The table grows rather than become more than half full: 50 entries fit in 101 slots, but 51
    // doubled is 102, so this insert takes the size to 202.
    ASSERT_TRUE(table.insert("column50", 50));
    EXPECT_EQ(table.size(), 202);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(table.get("column" + std::to_string(i)), i);
    EXPECT_EQ(table.get("absent"), -1);

    // Inserting a key that is present is refused and leaves its value alone. clear() drops the
    // entries but keeps the grown 202 slots.
    EXPECT_FALSE(table.insert("column7", 700));
    EXPECT_EQ(table.get("column7"), 7);
    table.clear();
    EXPECT_EQ(table.size(), 202);
    EXPECT_EQ(table.get("column7"), -1);
    EXPECT_TRUE(table.insert("column7", 700));
    EXPECT_EQ(table.get("column7"), 700);
    EXPECT_TRUE(table.remove("column7"));
    EXPECT_EQ(table.get("column7"), -1);

    // These bytes are negative where char is signed, so a hash that adds them up unconverted could
    // yield a negative slot.
    const std::string high("\x80\xFF\xC8\x90\xAB", 5);
    int index = NameIndexTable::hash(high, 101);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 101);
    EXPECT_EQ(NameIndexTable::hash("", 101), 0);
}

TEST(NameIndexTable, KeysCollidingInANonPrimeTableAreAllStored) {
    // i*i modulo 404 reaches only 102 slots from one start.
    std::vector<std::string> keys;
    const int target = NameIndexTable::hash("mimetype", 404);
    // 110 keys with one start slot are more than the 102 slots that square probing reaches, so the
    // last inserts succeed only if the table has a further way to find a free slot.
    for (int i = 0; keys.size() < 110; ++i) {
        std::string key = "vnd.android.cursor.item/x" + std::to_string(i);
        if (NameIndexTable::hash(key, 404) == target) keys.push_back(key);
    }
    NameIndexTable table(101);
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(table.insert(keys[i], static_cast<int>(i))) << i;
    }
    EXPECT_EQ(table.size(), 404);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table.get(keys[i]), static_cast<int>(i));
}

TEST(DecimalText, ReadsLikeAStreamExtraction) {
    const int64_t max64 = std::numeric_limits<int64_t>::max();
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    const struct {
        const char* text;
        int32_t as32;
        int64_t as64;
    } cases[] = {
        {"42", 42, 42},
        {"  \t-17xyz", -17, -17},
        {"+8", 8, 8},
        {"+-8", 0, 0},
        {"-", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"1700000000123", std::numeric_limits<int32_t>::max(), 1700000000123},
        {"-99999999999", std::numeric_limits<int32_t>::min(), -99999999999},
        {"99999999999999999999", std::numeric_limits<int32_t>::max(), max64},
        {"-99999999999999999999", std::numeric_limits<int32_t>::min(), min64},
        {nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const char* label = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(DecimalToInt32(c.text), c.as32) << label;
        EXPECT_EQ(DecimalToInt64(c.text), c.as64) << label;
    }
}

TEST(DecimalText, WholeDecimalAcceptsOnlyAnInteger) {
    const struct {
        const char* text;
        bool whole;
        int64_t value;
    } cases[] = {
        {"12", true, 12}, {"-3", true, -3},    {"+3", false, 0},
        {" 3", false, 0}, {"3 ", false, 0},    {"1; DROP TABLE data", false, 0},
        {"", false, 0},   {nullptr, false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(ParseWholeDecimal(c.text, &value), c.whole) << (c.text ? c.text : "(null)");
        // The value is compared only on success; what a refused text leaves in it is not checked.
        if (c.whole) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
