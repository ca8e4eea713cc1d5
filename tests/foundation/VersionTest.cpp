/*
 * Checks how text becomes a four-part version and how two versions compare.
 */
#include "Foundation/Version.h"

#include <gtest/gtest.h>

namespace {

TEST(Version, ParsesForgivingly) {
    // Fields are split at dots and filled up with 0 to four; a fifth is dropped. Each is read as a
    // leading signed number: "2b" gives 2, "x" gives 0, and a value beyond int stops at the
    // nearest limit.
    const struct {
        const char* text;
        const char* parsed;
    } rows[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"2.3", "2.3.0.0"},
        {"", "0.0.0.0"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1..2", "1.2.0.0"},
        {"1.2b.x.4", "1.2.0.4"},
        {"build7.3", "0.3.0.0"},
        {" 7.-3.+4", "7.-3.4.0"},
        {"1.\"2.3", "0.0.0.0"},    // unclosed quote
        {"\"1.2\".3", "1.3.0.0"},  // a quoted dot stays in its field, read as 1
        {"99999999999.1", "2147483647.1.0.0"},
        {"-99999999999.1", "-2147483648.1.0.0"},
        {"1.99999999999999999999999", "1.2147483647.0.0"},
        {"1.-99999999999999999999999", "1.-2147483648.0.0"},
    };
    for (const auto& row : rows) EXPECT_EQ(Version(row.text).ToString(), row.parsed) << row.text;
}

TEST(Version, ComparesSignedPartByPart) {
    // As numbers 10 is above 9; as text "1.10" would sort before "1.9".
    EXPECT_GT(Version("1.10.0.0"), Version("1.9.9.9"));
    EXPECT_LT(Version("1.9.9.9"), Version("1.10.0.0"));
    EXPECT_LT(Version("-1.5"), Version("0.0"));
    EXPECT_LT(Version("1.2.3.4"), Version("1.2.3.5"));
    EXPECT_LE(Version("1.2.3.4"), Version("1.2.3.4"));
    EXPECT_GE(Version("1.2.3.4"), Version("1.2.3.4"));
    EXPECT_EQ(Version("1.2.3.4"), Version(1, 2, 3, 4));
    EXPECT_NE(Version("1.2.3.4"), Version(1, 2, 3, 0));
    EXPECT_FALSE(Version("2.0") < Version("1.9"));
}

}  // namespace
