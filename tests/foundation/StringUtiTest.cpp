/*
 * Checks the text helpers: trimming, ASCII case changes, splitting with quotes, and conversions
 * between UTF-8, UTF-16 and UTF-32. Most tests walk a table of inputs and expected results. The
 * string conversions report bad input with UTFConversionException, while the buffer conversions
 * return a result code and move the caller's cursors, so a call can go on where the last one
 * stopped.
 */
#include "Foundation/SystemUtility/StringUti.h"

#include "Foundation/SystemUtility/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace SystemUtility;

TEST(Trim, CutsBlanksTabsAndLineEndsAtBothEnds) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {" \t\r\n inner  text \n\t\r ", "inner  text"},
        {"plain", "plain"},
        {"", ""},
        {" \t\r\n", ""},
        {"\vx\v", "\vx\v"},  // other control characters stay
    };
    for (const auto& row : rows) EXPECT_EQ(Trim(row.in), row.out) << '"' << row.in << '"';
}

// The characters @ [ ` { sit directly before and after the two letter ranges, so a bound that is
// off by one would change them.
TEST(ChangeCase, OnlyAsciiLettersChange) {
    const struct {
        const char* in;
        const char* upper;
        const char* lower;
    } rows[] = {
        {"abc xyz", "ABC XYZ", "abc xyz"},
        {"MiXeD-09_@[`{", "MIXED-09_@[`{", "mixed-09_@[`{"},
        {"caf\xC3\xA9 \xC3\x89", "CAF\xC3\xA9 \xC3\x89", "caf\xC3\xA9 \xC3\x89"},  // UTF-8 bytes stay
        {"", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ToUpper(row.in), row.upper) << row.in;
        EXPECT_EQ(ToLower(row.in), row.lower) << row.in;
    }
}

// Each character of `delimiters` separates, runs of them count as one, and empty tokens are
// dropped even when quoted. Quotes may start inside a word: pre"mid dle"post gives the single
// token "premid dlepost". A backslash is removed only before a quote that it escapes, so \n stays
// two characters, and inside double quotes \' stays as well. A quote left open still yields its
// token, but the result is false.
TEST(Split, TokensQuotesAndEscapes) {
    const struct {
        std::string text;
        std::string delimiters;
        std::vector<std::string> tokens;
        bool ok;
    } rows[] = {
        {"one  two   three", " ", {"one", "two", "three"}, true},
        {"  lead trail  ", " ", {"lead", "trail"}, true},
        {"a,b;;c d", ",; ", {"a", "b", "c", "d"}, true},
        {"word \"two words\" last", " ", {"word", "two words", "last"}, true},
        {"pre\"mid dle\"post x", " ", {"premid dlepost", "x"}, true},
        {"a \"open rest", " ", {"a", "open rest"}, false},
        {"x\\\"y", " ", {"x\"y"}, true},
        {"x\\ny", " ", {"x\\ny"}, true},
        {"'say \"hi\"'", " ", {"say \"hi\""}, true},
        {"\"in\\\"side\"", " ", {"in\"side"}, true},
        {"\"in\\'side\"", " ", {"in\\'side"}, true},
        {"\"\" a ''", " ", {"a"}, true},
        {"", " ", {}, true},
        {"1..2", ".", {"1", "2"}, true},
    };
    for (const auto& row : rows) {
        // Split appends, so what is already in the vector has to survive.
        std::vector<std::string> out = {"kept"};
        EXPECT_EQ(Split(out, row.text, row.delimiters), row.ok) << row.text;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), row.tokens.begin(), row.tokens.end());
        EXPECT_EQ(out, expected) << row.text;
    }
}

// Surrogates without a partner are encoded as they stand: 0xDC00 becomes ED B0 80. The byte
// strings are cut in two before "a" or "b" because a hex escape would otherwise take in that
// letter as a further digit.
TEST(Utf, WideToUtf8) {
    const struct {
        std::u16string in;
        std::string out;
    } rows[] = {
        {u"", ""},
        {u"A\u00e9\u20ac", "A\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {{u'a', char16_t(0xDC00), u'b'},
         "a\xed\xb0\x80"
         "b"},  // lone low surrogate: three bytes
        {{char16_t(0xD800), u'a'},
         "\xed\xa0\x80"
         "a"},  // high surrogate without its pair
    };
    for (const auto& row : rows) EXPECT_EQ(WideToUtf8(row.in), row.out);

    // A high surrogate at the very end is different: its partner may still be to come, so it
    // counts as incomplete input and throws, with IsIllegal false.
    try {
        WideToUtf8({u'a', char16_t(0xD83D)});
        FAIL() << "no exception";
    } catch (const UTFConversionException& e) {
        EXPECT_FALSE(e.IsIllegal());
    }
}

TEST(Utf, Utf8ToWide) {
    EXPECT_EQ(Utf8ToWide("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", StrictConversion),
              u"A\u00e9\u20ac\U0001F600");
    EXPECT_EQ(Utf8ToWide("", LenientConversion), u"");
    const struct {
        const char* in;
        // False for input that stops in the middle of a sequence, true for bytes that no
        // continuation could make valid.
        bool illegal;
    } failures[] = {
        {"ab\xc3", false},           // cut inside a two-byte sequence
        {"\xf0\x9f\x98", false},     // cut inside a four-byte sequence
        {"\xc0\x80", true},          // overlong
        {"\xe0\x80\x80", true},      // overlong
        {"\x80", true},              // continuation byte first
        {"\xed\xa0\x80", true},      // encoded surrogate
        {"\xf4\x90\x80\x80", true},  // above U+10FFFF
        {"\xc3(", true},             // bad continuation
        {"\xff", true},
    };
    for (const auto& row : failures) {
        // Lenient conversion forgives none of these. That includes ED A0 80, the very bytes
        // WideToUtf8 writes for a lone 0xD800, so such output can't be read back.
        for (ConversionFlags flags : {StrictConversion, LenientConversion}) {
            try {
                Utf8ToWide(row.in, flags);
                ADD_FAILURE() << "no exception for " << testing::PrintToString(std::string(row.in));
            } catch (const UTFConversionException& e) {
                EXPECT_EQ(e.IsIllegal(), row.illegal) << testing::PrintToString(std::string(row.in));
                EXPECT_STREQ(e.what(), "src/StringUti.cpp");
            }
        }
    }
    // A handler for Exception does not catch this type, so callers have to name it.
    static_assert(!std::is_base_of_v<Exception, UTFConversionException>);
}

// After a failure both cursors stand at the character that failed, and what was converted before
// it remains in the target.
TEST(Utf, BufferCursorsStopAtTheFailingCharacter) {
    // A pair needs two units: with room for one, nothing is written.
    const std::string four = "a\xf0\x9f\x98\x80";
    char16_t units[2];
    const char* src = four.data();
    char16_t* tgt = units;
    // The "a" takes one of the two units, and the four-byte character needs a pair, so it does not
    // fit in the one that is left.
    EXPECT_EQ(ConvertUtf8ToUtf16(&src, four.data() + four.size(), &tgt, units + 2, StrictConversion),
              TargetExhausted);
    EXPECT_EQ(src, four.data() + 1);
    EXPECT_EQ(tgt, units + 1);

    // A high surrogate as the last unit: the cursor stays on it.
    const char16_t wide[] = {u'a', char16_t(0xD83D)};
    const char16_t* wsrc = wide;
    char bytes[8];
    char* btgt = bytes;
    EXPECT_EQ(ConvertUtf16ToUtf8(&wsrc, wide + 2, &btgt, bytes + 8), SourceExhausted);
    EXPECT_EQ(wsrc, wide + 1);
    EXPECT_EQ(btgt, bytes + 1);

    // UTF-32: surrogates fail strictly and become U+FFFD leniently; values
    // above U+10FFFF always fail.
    const char32_t points[] = {U'a', char32_t(0xDC00), char32_t(0x110000)};
    const char32_t* psrc = points;
    btgt = bytes;
    EXPECT_EQ(ConvertUtf32ToUtf8(&psrc, points + 3, &btgt, bytes + 8, StrictConversion), SourceIllegal);
    EXPECT_EQ(psrc, points + 1);
    EXPECT_EQ(std::string(bytes, btgt), "a");
    // Continues from the cursors of the strict call: 0xDC00 now becomes EF BF BD, and the
    // conversion stops at 0x110000.
    EXPECT_EQ(ConvertUtf32ToUtf8(&psrc, points + 3, &btgt, bytes + 8, LenientConversion), SourceIllegal);
    EXPECT_EQ(psrc, points + 2);
    EXPECT_EQ(std::string(bytes, btgt), "a\xef\xbf\xbd");

    // UTF-8 to UTF-32 and back.
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    // The text's ten bytes form four characters (1 + 2 + 3 + 4 bytes), so a target filled to its
    // last place must still give ConversionOK.
    char32_t out[4];
    const char* tsrc = text.data();
    char32_t* otgt = out;
    EXPECT_EQ(ConvertUtf8ToUtf32(&tsrc, text.data() + text.size(), &otgt, out + 4, StrictConversion),
              ConversionOK);
    EXPECT_EQ(std::u32string(out, otgt), U"a\u00e9\u20ac\U0001F600");
    const char32_t* back = out;
    char again[16];
    char* atgt = again;
    EXPECT_EQ(ConvertUtf32ToUtf8(&back, otgt, &atgt, again + 16, StrictConversion), ConversionOK);
    EXPECT_EQ(std::string(again, atgt), text);
}

TEST(Utf, IsLegalUtf8) {
    // Ends with F4 8F BF BF, which is U+10FFFF, the highest legal character.
    const std::string good = "a\xc3\xa9\xf4\x8f\xbf\xbf";
    EXPECT_TRUE(IsLegalUtf8(good.data(), good.data() + good.size()));
    // An empty range is legal.
    EXPECT_TRUE(IsLegalUtf8(good.data(), good.data()));
    EXPECT_FALSE(IsLegalUtf8(good.data(), good.data() + 2));  // cut
    EXPECT_TRUE(IsLegalUtf8("\xc3\xa9", 2));
    EXPECT_FALSE(IsLegalUtf8("\xc3\xa9", 1));
    // The "a" is fine, but the continuation byte after it has no lead byte.
    EXPECT_FALSE(IsLegalUtf8("a\x80", 2));
}

}  // namespace
