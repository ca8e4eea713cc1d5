/*
 * Checks the text helpers behind the services: Base64, version order, the update reply and the
 * compacting of JSON. Each test passes text straight to a function and compares the result, mostly
 * row by row from a table. Refused input must give false without an exception, and the tests also
 * pin down what is left in the output or in the log.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "services/Base64.h"
#include "services/ErrorReport.h"
#include "services/JsonText.h"
#include "services/QuilletUpdate.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(Base64, EncodesAndStrictlyDecodes) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
    // The last row needs both special characters: FB FF splits into the six-bit groups 62, 63 and
    // 60, which are written as "+", "/" and "8". The first row shows that decoding empty text
    // succeeds and clears the old output.
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        std::string decoded = "unchanged";
        EXPECT_TRUE(Base64Decode(c.text, decoded));
        EXPECT_EQ(decoded, c.bytes);
    }
    // Strict decoding accepts one spelling per value. "Zh==" has the shape of "Zg==" but leaves a
    // bit set that the padding says is unused, so it is refused. So are white space, joined texts
    // and the "-" and "_" of the URL alphabet.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm 9", "Zm9v\n", "Zh==", "Zm-_", "=Zm9"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
        // A refused text must leave the caller's string as it was.
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(CompareVersionText, ComparesFourPartsByNumberThenText) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.12.4120", "1.0.12.4121", -1},
        {"1.0.12.4120", "1.0.13.0", -1},
        {"1.0.12.4120", "1.0.12.4120", 0},
        {"1.0.0.1", "1.0.0.3", -1},
        {"416.0.0.0", "922.0.0.0", -1},  // the order, not the difference
        {"922.0.0.0", "416.0.0.0", 1},
        {"1.0.12.04120", "1.0.12.4120", -1},  // equal numbers, "0" sorts before "4"
        {"1.0", "1.0.0.0", 0},                // a missing part is "0"
        {"2", "1.9.9.9", 1},
        {"1.0.0.999999999999", "1.0.0.1", 1},  // no overflow
        {"1.0.0.1", "1.0.0.999999999999", -1},
        {"1.0.0.0.7", "1.0.0.0", 0},  // a fifth part is not read
        {nullptr, "0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersionText(c.a, c.b), c.order) << (c.a ? c.a : "null") << " vs " << c.b;
    }
}

TEST(ParseUpdateInfo, ReadsElementZeroAndMirrorZero) {
    UpdateInfo info;
    // Both lists are read at their first element, whereas a ROM reply uses its last mirror. The
    // mirror is not trimmed either, so its spaces stay in the url. The unknown member is ignored.
    ASSERT_TRUE(ParseUpdateInfo(
        R"({"IncrementalUpdateList":[{"version":"1.0.13.0","filename":"p.zip","md5":"ab","signature":"c2ln",
            "extra":1},{"version":"9"}],"MirrorList":[" http://m1 ","http://m2"]})",
        &info));
    EXPECT_EQ(info.version, "1.0.13.0");
    EXPECT_EQ(info.url, " http://m1 /1.0.13.0/p.zip");
    EXPECT_EQ(info.md5, "ab");
    EXPECT_EQ(info.signature, "c2ln");
}

TEST(ParseUpdateInfo, MalformedAnswersAreRefusedWithoutThrowing) {
    testsupport::LogCapture log;
    // A required member that is absent is logged by name, while a wrong type or an unusable mirror
    // list is refused silently. An empty update list and a plain string as its first element both
    // count as an entry without a version.
    const struct {
        const char* json;
        const char* logLine;  // null: nothing logged
    } cases[] = {
        {"", nullptr},
        {"<html>", nullptr},
        {"[1]", nullptr},
        {R"({"MirrorList":["m"]})", nullptr},
        {R"({"IncrementalUpdateList":[{"version":"1","filename":"f","md5":"m"}],"MirrorList":[]})",
         nullptr},
        {R"({"IncrementalUpdateList":[{"version":"1","filename":"f","md5":"m"}],"MirrorList":"m"})",
         nullptr},
        {R"({"IncrementalUpdateList":[{"version":"1","filename":"f","md5":"m"}],"MirrorList":[7]})",
         nullptr},
        {R"({"IncrementalUpdateList":{"version":"1"},"MirrorList":["m"]})", nullptr},
        {R"({"IncrementalUpdateList":[],"MirrorList":["m"]})", "Cannot find 'version'"},
        {R"({"IncrementalUpdateList":["1.0"],"MirrorList":["m"]})", "Cannot find 'version'"},
        {R"({"IncrementalUpdateList":[{"version":"1","md5":"m"}],"MirrorList":["m"]})",
         "Cannot find 'filename'"},
        {R"({"IncrementalUpdateList":[{"version":"1","filename":"f"}],"MirrorList":["m"]})",
         "Cannot find 'md5'"},
        {R"({"IncrementalUpdateList":[{"version":[1],"filename":"f","md5":"m"}],"MirrorList":["m"]})",
         nullptr},
        {R"({"IncrementalUpdateList":[{"version":1.5,"filename":"f","md5":"m"}],"MirrorList":["m"]})",
         nullptr},
    };
    for (const auto& c : cases) {
        // The capture keeps the text of earlier rows, so only what follows this offset belongs to
        // the current row.
        size_t before = log.Text().size();
        UpdateInfo info;
        EXPECT_FALSE(ParseUpdateInfo(c.json, &info)) << c.json;
        std::string logged = log.Text().substr(before);
        if (c.logLine == nullptr) {
            EXPECT_EQ(logged, "") << c.json;
        } else {
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << c.json;
        }
    }
}

TEST(CompactJson, GivesTheCompactWritersText) {
    // The values hold what careless removal of white space would damage: a space inside a string,
    // escaped quotes, and a backslash right before the closing quote, where the quote must still
    // be seen as the end.
    Json::Value record(Json::objectValue);
    record["a_path"] = "tools\\rom";
    record["b_quote"] = "say \"hi\"";
    record["c_lines"] = "one\r\ntwo\tthree";
    record["d_tail"] = "ends in \\";
    record["e_blank"] = "p q";
    std::string text = StyledJson(record);
    CompactJson(text);

    // The oracle: the compact writer on the same record without its CRs.
    Json::Value plain = record;
    // CompactJson also drops carriage returns from the values, so "one\r\ntwo" becomes "one\ntwo"
    // while the tab stays.
    plain["c_lines"] = "one\ntwo\tthree";
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the jsoncpp writer put everything on one line without spaces
    // around the colons.
    builder["indentation"] = "";
    EXPECT_EQ(text, Json::writeString(builder, plain));
}

}  // namespace
