/*
 * Checks a string whose copies share one counted block until one of them is changed.
 * SharesBlockWith and HolderCount make this visible: copying adds a holder, while a change moves
 * the string to a block of its own and leaves the others as they were. Further tests cover the
 * single block behind empty texts and the operations that join, split and trim paths at slashes.
 * The changing methods return 0 on success.
 */
#include "backup/SharedString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SharedString Text(const char* text) {
    SharedString s;
    EXPECT_EQ(s.fromText(text), 0);
    return s;
}

TEST(SharedString, ChangingACopyLeavesTheOriginalUntouched) {
    SharedString original = Text("data/data");
    SharedString copy(original);
    EXPECT_TRUE(copy.SharesBlockWith(original));
    EXPECT_EQ(original.HolderCount(), 2);

    EXPECT_EQ(copy.appendBytes("/x", 2), 0);
    EXPECT_STREQ(original.c_str(), "data/data");
    EXPECT_STREQ(copy.c_str(), "data/data/x");
    EXPECT_FALSE(copy.SharesBlockWith(original));
    EXPECT_EQ(original.HolderCount(), 1);

    // Appending a text to itself reads the bytes before the block moves.
    EXPECT_EQ(copy.appendString(copy), 0);
    EXPECT_STREQ(copy.c_str(), "data/data/xdata/data/x");
    SharedString shared(copy);
    // copy and shared hold the same block at this point, so the added part has to go into a new
    // one.
    EXPECT_EQ(shared.addPathPart("y"), 0);
    EXPECT_STREQ(copy.c_str(), "data/data/xdata/data/x");
    EXPECT_STREQ(shared.c_str(), "data/data/xdata/data/x/y");
}

TEST(SharedString, AppendOntoTheEmptyTextSharesTheOtherBlock) {
    SharedString name = Text("com.example");
    SharedString s;
    EXPECT_EQ(s.appendString(name), 0);
    EXPECT_TRUE(s.SharesBlockWith(name));
    EXPECT_EQ(name.HolderCount(), 2);
    EXPECT_EQ(s.appendString(SharedString()), 0);
    EXPECT_EQ(name.HolderCount(), 2);
}

TEST(SharedString, EveryEmptyResultIsTheSharedEmptyBlock) {
    SharedString empty;
    SharedString a = Text("");
    SharedString b = Text("abc");
    EXPECT_EQ(b.closeEdit(0), 0);
    SharedString c = Text("x.apk").parentPath();
    SharedString d;
    EXPECT_EQ(d.setPathText("/", 1), 0);
    SharedString e = Text("a/").lastPathPart();
    // Each text became empty in its own way: empty input, a cut to length 0, a name without a
    // parent, a lone slash trimmed away, and nothing after the last slash.
    for (const SharedString* s : {&a, &b, &c, &d, &e}) {
        EXPECT_TRUE(s->empty());
        EXPECT_TRUE(s->SharesBlockWith(empty));
    }
}

TEST(SharedString, PathOperationsSplitOnlyOnSlash) {
    struct Join {
        const char* text;
        const char* part;
        const char* result;
    };
    // The parts are joined by a single slash, and a trailing one on the new part is dropped. A
    // part that starts with a slash replaces the text, and an empty part changes nothing.
    for (const Join& j : {Join{"data/data", "com.example", "data/data/com.example"},
                          Join{"data/", "x", "data/x"}, Join{"", "x/", "x"}, Join{"a", "/b", "/b"},
                          Join{"a", "", "a"}, Join{"a\\b", "c\\..", "a\\b/c\\.."}}) {
        SharedString s = Text(j.text);
        EXPECT_EQ(s.addPathPart(j.part), 0);
        EXPECT_STREQ(s.c_str(), j.result) << j.text << " + " << j.part;
    }

    struct Split {
        const char* text;
        const char* last;
        const char* parent;
    };
    for (const Split& s : {Split{"a/b/c", "c", "a/b"}, Split{"data/app/x.apk", "x.apk", "data/app"},
                           Split{"x.apk", "x.apk", ""}, Split{"a\\b\\c", "a\\b\\c", ""}}) {
        SharedString text = Text(s.text);
        EXPECT_STREQ(text.lastPathPart().c_str(), s.last) << s.text;
        EXPECT_STREQ(text.parentPath().c_str(), s.parent) << s.text;
    }
    SharedString plain = Text("name");
    // Without a slash the last part is the whole text, so the block is shared instead of copied.
    EXPECT_TRUE(plain.lastPathPart().SharesBlockWith(plain));
}

TEST(SharedString, EditsAndPrefix) {
    SharedString s;
    EXPECT_EQ(s.setAppsPrefix(), 0);
    // appendBytes adds no separator of its own, so the slash in the result comes from the prefix.
    EXPECT_EQ(s.appendBytes("com.example", 11), 0);
    EXPECT_STREQ(s.c_str(), "apps/com.example");
    EXPECT_EQ(s.closeEdit(4), 0);
    EXPECT_STREQ(s.c_str(), "apps");
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.setPathText("data/app/", 9), 0);
    EXPECT_STREQ(s.c_str(), "data/app");
    // The explicit length counts the zero byte in the middle, where a reader of plain C text would
    // stop after "ab".
    EXPECT_EQ(s.fromBytes("ab\0cd", 5), 0);
    EXPECT_EQ(s.length(), 5u);
}

}  // namespace
