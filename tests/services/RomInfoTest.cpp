/*
 * Checks how a ROM description is read from a server reply, saved as a local record and read back,
 * and how two ROM versions are ranked. The parsing tests paste JSON pieces into a reply and look
 * at the returned flag as well as the fields, since a refused reply can still have changed some of
 * them. The record test joins SerializeRomInfo to LoadRomInfoFile through a temporary file. The
 * version tests fill RomInfo objects by hand and expect an order of -1, 0 or 1. Captured log text
 * shows which rule or which missing member decided.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/RomInfo.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

// The oddities here feed the first test: a comment that must be accepted, padded values that must
// be trimmed, and two mirrors of which the last is used. In the raw string \t stays two
// characters, so the JSON parser is what turns it into a tab.
const char kGoodReply[] = R"({
  // comments are allowed
  "LatestFullRom": {
    "codebase": " cb1 ", "version": " 1.0 ", "baseVersion": "2.9.7\t",
    "filename": "rom.7z", "md5": "0123456789abcdef0123456789abcdef",
    "description": "notes", "name": "VEXA", "device": "korvo"
  },
  "MirrorList": ["http://m1.example", " http://m2.example/ "]
})";

TEST(RomInfoParse, ReadsEveryMemberTrimmedAndTheLastMirror) {
    RomInfo info;
    ASSERT_TRUE(ParseRomInfo(kGoodReply, info));
    EXPECT_EQ(info.codebase, "cb1");
    EXPECT_EQ(info.version, "1.0");
    EXPECT_EQ(info.baseVersion, "2.9.7");
    EXPECT_EQ(info.filename, "rom.7z");
    EXPECT_EQ(info.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(info.description, "notes");
    EXPECT_EQ(info.name, "VEXA");
    EXPECT_EQ(info.device, "korvo");
    // The url is mirror, version and filename joined with slashes. Trimming takes the leading
    // space off the mirror but leaves its own trailing slash, hence the double slash before 1.0.
    EXPECT_EQ(info.url, "http://m2.example//1.0/rom.7z");
}

// Both arguments go in as raw JSON without quoting, so a case can put a wrong type or shape in
// either place. The default mirror list is valid, which leaves the result to the first argument
// alone.
std::string Reply(const std::string& latest, const std::string& mirrors = R"(["http://m"])") {
    return R"({"LatestFullRom":)" + latest + R"(,"MirrorList":)" + mirrors + "}";
}

// Enough members for a reply to be accepted. The braces are left out so that a case can append
// more members before closing the object.
const char kMembers[] = R"("version":"1","baseVersion":"1","filename":"f","md5":"m")";

TEST(RomInfoParse, RejectsMalformedInputWithoutThrowingOrLogging) {
    std::string deep(2000, '[');
    deep += std::string(2000, ']');
    // The nesting sits in the name member of an otherwise complete reply, so a check that the top
    // level is an object cannot refuse it first.
    std::string deepInside = Reply(std::string("{") + kMembers + R"(,"name":)" + std::string(2000, '[') +
                                   std::string(2000, ']') + "}");
    // Several rows differ from an accepted reply in one point only. The bad second mirrors matter
    // because the last mirror is the one used, and an empty mirror list leaves nothing to build
    // the url from. Numbers are refused for version and device, while null and booleans pass in
    // the next test. An empty LatestFullRom is refused silently, unlike an object that lacks just
    // md5.
    const std::string cases[] = {
        "not json",
        "",
        "[1, 2]",
        R"("just a string")",
        Reply(std::string("{") + kMembers + "}", "[]"),
        Reply("{}"),
        Reply(R"("x")"),
        Reply("[1]"),
        Reply("null"),
        Reply(R"({"version":1,"baseVersion":"1","filename":"f","md5":"m"})"),
        Reply(R"({"version":[1],"baseVersion":"1","filename":"f","md5":"m"})"),
        Reply(R"({"version":{"a":1},"baseVersion":"1","filename":"f","md5":"m"})"),
        Reply(std::string("{") + kMembers + "}", R"(["http://m", 5])"),
        Reply(std::string("{") + kMembers + "}", R"(["http://m", ["x"]])"),
        Reply(std::string("{") + kMembers + "}", R"({"a":"b"})"),
        Reply(std::string("{") + kMembers + R"(,"device":2.5})"),
        R"({"LatestFullRom":{"version":"1"}})",
        deep,
        deepInside,
    };
    // One capture spans the whole loop, so a line logged by any row fails the check after it.
    testsupport::LogCapture log;
    for (const std::string& json : cases) {
        RomInfo info;
        // Starts as true so that a throw, which skips the assignment, fails the second check as
        // well.
        bool ok = true;
        EXPECT_NO_THROW(ok = ParseRomInfo(json, info)) << json.substr(0, 80);
        EXPECT_FALSE(ok) << json.substr(0, 80);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(RomInfoParse, NullAndBooleansAreTexts) {
    RomInfo info;
    // The old value proves that a JSON null overwrites the field with empty text instead of
    // leaving it alone.
    info.name = "old";
    ASSERT_TRUE(ParseRomInfo(
        Reply(std::string("{") + kMembers + R"(,"name":null,"device":true})", R"([null, false])"),
        info));
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.device, "true");
    EXPECT_EQ(info.url, "false/1/f");
}

// Fields are stored as they are read, so a failure at md5 leaves codebase, version, baseVersion
// and filename changed. The description is in the reply too but keeps its old value, which shows
// that it is read later. A caller must not expect an untouched RomInfo after false.
TEST(RomInfoParse, MissingRequiredMemberLogsAndKeepsEarlierFields) {
    testsupport::LogCapture log;
    RomInfo info;
    info.description = "kept";
    EXPECT_FALSE(ParseRomInfo(
        Reply(R"({"codebase":"c","version":"V","baseVersion":"B","filename":"F","description":"new"})"),
        info));
    EXPECT_NE(log.Text().find("Cannot find 'md5'"), std::string::npos) << log.Text();
    EXPECT_EQ(info.codebase, "c");
    EXPECT_EQ(info.version, "V");
    EXPECT_EQ(info.baseVersion, "B");
    EXPECT_EQ(info.filename, "F");
    EXPECT_EQ(info.description, "kept");
}

TEST(RomInfoFile, SerializedRecordReadsBack) {
    RomInfo info;
    info.device = "korvo";
    info.name = "n";
    info.codebase = "c";
    info.version = "V";
    info.baseVersion = "B";
    info.url = "http://mirror";
    info.md5 = "m";
    info.filename = "f.7z";
    info.description = "完整刷机包";
    std::string json;
    ASSERT_TRUE(SerializeRomInfo(info, json));
    EXPECT_NE(json.find("\"description\" : \"\\u5b8c"), std::string::npos) << json;
    EXPECT_NE(json.find("\"version\" : \"V\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"url\""), std::string::npos) << json;
    EXPECT_EQ(json.back(), '\n');

    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("x.rominfo"), json);
    RomInfo back;
    ASSERT_TRUE(LoadRomInfoFile(dir.file("x.rominfo"), back));
    EXPECT_EQ(back.device, "korvo");
    EXPECT_EQ(back.name, "n");
    EXPECT_EQ(back.codebase, "c");
    EXPECT_EQ(back.version, "V");
    EXPECT_EQ(back.baseVersion, "B");
    EXPECT_EQ(back.md5, "m");
    EXPECT_EQ(back.filename, "f.7z");
    EXPECT_EQ(back.description, "完整刷机包");
    EXPECT_EQ(back.url, "http://mirror/V/f.7z");
    EXPECT_FALSE(LoadRomInfoFile(dir.file("missing.rominfo"), back));
}

// In these cases letters make a version stable, wherever they stand, while a purely numeric or
// empty one is not.
TEST(RomVersion, StableVersions) {
    EXPECT_FALSE(IsStableVersion("2.9.7"));
    EXPECT_TRUE(IsStableVersion("ABC1.0"));
    EXPECT_TRUE(IsStableVersion("1.0.5a"));
    EXPECT_FALSE(IsStableVersion(""));
}

RomInfo Server(const std::string& version, const std::string& baseVersion = "",
               const std::string& device = "") {
    RomInfo info;
    info.version = version;
    info.baseVersion = baseVersion;
    info.device = device;
    return info;
}

TEST(RomVersion, CompareTable) {
    struct Case {
        const char* server;
        const char* base;
        const char* client;
        int expected;
    };
    // A numeric client is ranked against baseVersion when the server's version is stable: ABC22.0
    // with base 2.9.7 loses to 2.9.8. A fourth part does not count, outer spaces are ignored, and
    // equal numbers fall back to text, so 2.9.07 sorts below 2.9.7. The long rows rule out
    // fixed-width integers: 20000000000000000000 wrapped to 64 bits would be 1553255926290448384
    // and wrongly rank below 9999999999999999999.
    const Case cases[] = {
        {"2.10.1", "", "2.9.7", 1},
        {"2.9.7", "", "2.9.12", -1},
        // The result is the order only, never the numbers' difference.
        {"1", "", "3", -1},
        {"3", "", "1", 1},
        {"416", "", "922", -1},
        {"922", "", "416", 1},
        {"2.9.416", "", "2.9.922", -1},
        {"2.9.07", "", "2.9.7", -1},
        {"2.9.7.5", "", "2.9.7", 0},
        {"2.9.7", "", " 2.9.7 ", 0},
        {"2.9.7", "", "ABC1.0", 1},
        {"ABC22.0", "2.9.7", "2.9.7", 0},
        {"ABC22.0", "2.9.7", "2.9.8", -1},
        {"ABC22.0", "2.9.7", "2.9.6", 1},
        {"ABC22.0", "ABC2.9.7", "0.9.7", 1},
        {"ABC22.0", "", "ABC21.0", 1},
        {"ABC21.0", "", "ABC21.0", 0},
        {"ABC1.0", "", "1.0.5a", 1},
        {"1.0.5a", "", "ABC1.0", -1},
        {"1.0.5b", "", "1.0.5a", 1},
        {"1.0.5a", "", "1.0.5b", -1},
        {"AB", "", "AB1", 0},
        {"1a", "", "1.0a", -1},
        {"2.9.100000000000", "", "2.9.7", 1},
        {"2.9.7", "", "2.9.100000000000", -1},
        {"2.99999999999999999999999", "", "2.1", 1},
        // Parts of any length compare as numbers, not as text.
        {"9999999999999999999", "", "10000000000000000000", -1},
        {"9999999999999999999", "", "20000000000000000000", -1},
        {"10000000000000000000", "", "9999999999999999999", 1},
        {"9999999999999999998", "", "9999999999999999999", -1},
        {"1000000000000000000000000000000000000001", "", "1000000000000000000000000000000000000000", 1},
        {"999999999999999999999999999999999999999", "", "1000000000000000000000000000000000000000", -1},
        {"0001000000000000000000000000000000000000000", "", "999999999999999999999999999999999999999",
         1},
        {"2.9999999999999999999.1", "", "2.10000000000000000000.1", -1},
        {"2.10000000000000000000.1", "", "2.9999999999999999999.1", 1},
        {"2.10000000000000000000.1", "", "2.10000000000000000000.2", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareRomVersion(Server(c.server, c.base), c.client), c.expected)
            << c.server << " / " << c.base << " vs " << c.client;
    }
}

// An older server version normally gives -1, but a different device gives 1 before versions
// matter. Case counts in that comparison.
TEST(RomVersion, CompareRomInfoChecksTheDeviceFirst) {
    RomInfo local = Server("2.9.8", "", "korvo");
    EXPECT_EQ(CompareRomInfo(Server("2.9.7", "", "korvo"), local), -1);
    EXPECT_EQ(CompareRomInfo(Server("2.9.7", "", "Korvo"), local), 1);
    // The explicit length of 6 keeps the NUL in the string. Without it the text would end at korvo
    // and equal the local device.
    EXPECT_EQ(CompareRomInfo(Server("2.9.7", "", std::string("korvo\0", 6)), local), 1);
}

// The results are ignored here. The three calls cover a numeric server version, a stable server
// with a numeric client, and a stable client.
TEST(RomVersion, LogsWhichRuleDecided) {
    testsupport::LogCapture log;
    CompareRomVersion(Server("2.9.7"), "2.9.7");
    CompareRomVersion(Server("ABC1.0", "2.9.7"), "2.9.7");
    CompareRomVersion(Server("ABC1.0"), "ABC1.0");
    std::string text = log.Text();
    EXPECT_NE(text.find("The server stable version is not a stable version 2.9.7"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Client is a developed Version 2.9.7"), std::string::npos) << text;
    EXPECT_NE(text.find("Client is a stable Version ABC1.0"), std::string::npos) << text;
}

}  // namespace
