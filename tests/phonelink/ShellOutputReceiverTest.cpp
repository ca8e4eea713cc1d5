/*
 * Checks how CollectOutputReceiver gathers shell output by calling it directly, without a phone or
 * an adb server. Chunks are joined in one NUL-terminated buffer that grows as needed, and clearing
 * empties the text but keeps the buffer.
 */
#include "phonelink/ShellOutputReceiver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CollectOutputReceiver, NullBeforeOutputAndEmptyAfterClear) {
    CollectOutputReceiver r;
    EXPECT_EQ(r.getOutput(), nullptr);
    // A flush without output must not create a buffer, so the result stays null.
    r.flush();
    EXPECT_EQ(r.getOutput(), nullptr);
    r.addOutput("abc", 3);
    ASSERT_NE(r.getOutput(), nullptr);
    EXPECT_STREQ(r.getOutput(), "abc");
    int32_t capacity = r.Capacity();
    r.clear();
    ASSERT_NE(r.getOutput(), nullptr);
    EXPECT_STREQ(r.getOutput(), "");
    EXPECT_EQ(r.Capacity(), capacity);  // the buffer stays
    r.addOutput("de", 2);
    EXPECT_STREQ(r.getOutput(), "de");
}

TEST(CollectOutputReceiver, GrowsToLengthPlusTwiceTheChunk) {
    // When the old length plus the chunk reaches the capacity, the new capacity is length + 2 *
    // chunk: 10 held and 25 added gives 10 + 50 = 60.
    struct Step {
        int chunk;
        int32_t capacity;  // after the chunk
    } steps[] = {
        {10, 20},  // 0 + 10 >= 0
        {25, 60},  // 10 + 25 >= 20
        {5, 60},   // 35 + 5 < 60
        {20, 80},  // 40 + 20 reaches 60 exactly: grows, so the NUL fits
    };
    CollectOutputReceiver r;
    std::string expected;
    char next = 'a';
    for (const Step& s : steps) {
        std::string chunk(static_cast<size_t>(s.chunk), next++);
        r.addOutput(chunk.data(), s.chunk);
        expected += chunk;
        EXPECT_EQ(r.Capacity(), s.capacity) << "after " << s.chunk;
        EXPECT_EQ(r.Length(), static_cast<int32_t>(expected.size()));
        EXPECT_LT(r.Length(), r.Capacity());
        EXPECT_EQ(std::string(r.getOutput()), expected);
    }
}

TEST(CollectOutputReceiver, CancelIsReported) {
    CollectOutputReceiver r;
    EXPECT_FALSE(r.isCancelled());
    r.cancel();
    EXPECT_TRUE(r.isCancelled());
}

}  // namespace
