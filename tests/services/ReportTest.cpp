/*
 * Checks the usage reports sent as HTTP beacons and as tracking records, and the marker file that
 * remembers an error already reported. Tests fill record_, which a report fetches through a
 * callback, so one report object can be taken through many records. The requests logged by a local
 * server are then compared with the expected text. The local version and the user settings file
 * are shared state, so the fixture resets both after a test.
 */
#include "services/NyGAReport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "Foundation/Settings.h"
#include "Foundation/Version.h"
#include "services/Base64.h"
#include "services/RomStore.h"
#include "tests/support/ServiceFixtures.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kVersion[] = "1.0.12.4120";

const char kCookieTail[] =
    ".1344833434.1344833434.1344845311.1%3B%2B__utmz%3D96992031.1344833434.1.1."
    "utmcsr%3D(direct)%7Cutmccn%3D(direct)%7Cutmcmd%3D(none)%3B";

class ReportTest : public ::testing::Test {
protected:
    // Pins the version, so the expected texts do not change with the build.
    void SetUp() override { SetLocalVersionForTesting(kVersion); }
    void TearDown() override {
        SetLocalVersionForTesting("");
        unlink(UserSettingsPath().c_str());
    }
    // Leaves the retry counts and the Android version as they were, so a test that changes those
    // must reset them itself between cases.
    void SetRecord(int type, int step, int code) {
        record_.type = type;
        record_.step = step;
        record_.code = code;
    }
    // The same key also stands in an unrelated section placed first, so a lookup that ignored
    // section names would return "no".
    static void WriteOverride(const std::string& value) {
        testsupport::WriteFile(UserSettingsPath(),
                               "[Other]\nLocalVersion=no\n[Debug]\nLocalVersion=" + value + "\n");
    }
    // The full target of a page view. An event's target is this text with the event parameters
    // appended.
    std::string PageView(const NyGAReport& report) const {
        return "/__utm.gif?utmwv=5.3.4&utmp=QuilletAnalytics&utmac=UA-00000000-0&utmcc=__utma%"
               "3D96992031." +
               report.VisitorId() + kCookieTail;
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> out;
        for (const testsupport::LoggedRequest& r : services_.Requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }

    // The beacon path is scripted for HEAD requests. For /tracks the server examines the request
    // and leaves its verdict in check and the decoded data in record.
    testsupport::FakeServices services_{R"([
        {"path": "/__utm.gif", "method": "HEAD", "replies": [{"status": 200}]},
        {"path": "/tracks", "check": "track", "replies": [{"body": "{\"status\":\"ok\"}"}]}
    ])"};
    // The report's source: the record with `phoneType`.
    std::function<RunReport()> Source(int phoneType) {
        // The record is read when the callback runs, so later edits of record_ are seen, while the
        // phone type is fixed when the callback is made. The callback holds the fixture's address
        // and must not outlive it.
        return [this, phoneType] {
            RunReport run = record_;
            run.phoneType = phoneType;
            return run;
        };
    }

    RunReport record_;
    int phoneType_ = PHONE_TYPE_PEMBA;
};

TEST_F(ReportTest, BeaconTargetsAreTheClassicForm) {
    NyGAReport report(Source(phoneType_));
    int visitor = std::stoi(report.VisitorId());
    EXPECT_GE(visitor, 0);
    EXPECT_LE(visitor, 32767);

    ASSERT_TRUE(NyGAReport::SendBeacon(report.GetPageViewUrl().c_str()));
    const std::string event = PageView(report) + "&utmt=event&utme=5(Quillet_1.0.12.4120*";
    struct Case {
        int category, type, step, code, netRetries;
        const char* text;
    };
    // Category 0 is written as Intermediate and 1 as Final. An error with code 0 lists its retry
    // counts without an ErrorCode part, while code 28 with two net retries gives "ErrorCode 28"
    // and "NetRetry-2". A type with no name of its own, such as 12, becomes "UnknownError 12".
    const Case cases[] = {
        {0, Abort, 3, 0, 0, "Intermediate-Abort*Step%203)(1)"},
        {1, FlashError, 5, 0, 0,
         "Final-FlashError*%20ReadyRetry-0%20NetRetry-0%20BackupRetry-0%20FlashRetry-0%20RestoreRetry-0%"
         "20)(1)"},
        {0, Success, 6, 0, 0, "Intermediate-Success*no%20info)(1)"},
        {1, 12, 0, 0, 0, "Final-UnknownError%2012*no%20info)(1)"},
        {1, ReadyError, 3, 28, 2,
         "Final-ReadyError*ErrorCode%2028%20ReadyRetry-0%20NetRetry-2%20BackupRetry-0"
         "%20FlashRetry-0%20RestoreRetry-0%20)(1)"},
    };
    std::vector<std::string> expected = {"HEAD " + PageView(report)};
    for (const Case& c : cases) {
        SetRecord(c.type, c.step, c.code);
        // Set for every case, so that a count from one row does not leak into the next.
        record_.retries[NetError] = c.netRetries;
        EXPECT_TRUE(report.ReportEvent(c.category)) << c.text;
        expected.push_back("HEAD " + event + c.text);
    }
    SetRecord(NoError, 0, 0);
    EXPECT_TRUE(report.ReportEvent(1));  // nothing to report: no request
    // Comparing the whole list also fixes the order and proves that the NoError call, though it
    // returned true, sent nothing.
    EXPECT_EQ(Targets(), expected);
}

TEST_F(ReportTest, VersionOverrideFromTheUserFile) {
    SetRecord(Success, 6, 0);
    WriteOverride("");
    // The settings file is written before the report that should see it is built, so these checks
    // do not depend on a live report noticing a change.
    NyGAReport empty(Source(PHONE_TYPE_UNKNOWN));
    EXPECT_EQ(empty.AppVersion(), "");
    ASSERT_TRUE(empty.ReportEvent(0));
    EXPECT_EQ(Targets().back(), "HEAD " + PageView(empty) +
                                    "&utmt=event&utme=5(Quillet_*Intermediate-Success*no%20info)(1)");

    WriteOverride("9.9 beta&x=1\r");  // escaped in the event, CR dropped
    NyGAReport odd(Source(PHONE_TYPE_UNKNOWN));
    EXPECT_EQ(odd.AppVersion(), "9.9 beta&x=1");
    EXPECT_EQ(odd.EventText(0), "5(Quillet_9.9%20beta%26x%3D1*Intermediate-Success*no%20info)(1)");

    WriteOverride(std::string(259, '7'));
    EXPECT_EQ(NyGAReport(Source(PHONE_TYPE_UNKNOWN)).AppVersion(), std::string(259, '7'));
    // An override of 259 characters is used whole. One of 300 is not cut short but ignored, and
    // the local version applies.
    WriteOverride(std::string(300, '7'));
    EXPECT_EQ(NyGAReport(Source(PHONE_TYPE_UNKNOWN)).AppVersion(), kVersion);
}

TEST_F(ReportTest, BeaconFailuresAndSilence) {
    // The redirect leads to a path that would answer 200, so a false result for /moved shows that
    // a beacon does not count a redirect as success. The 3000 ms delay lies beyond the 2500 ms
    // bound, so SendBeacon has to give up by itself.
    services_.SetScenario(R"([
        {"path": "/moved", "replies": [{"redirect": "/__utm.gif"}]},
        {"path": "/gone", "replies": [{"status": 404}]},
        {"path": "/slow", "replies": [{"delay_ms": 3000}]},
        {"path": "/__utm.gif", "replies": [{"status": 200, "headers": {"X-Padding": "header text"}}]}
    ])");
    for (const char* path : {"/moved", "/gone", "/slow"}) {
        auto start = Clock::now();
        EXPECT_FALSE(NyGAReport::SendBeacon(services_.Url(path).c_str())) << path;
        EXPECT_LT(Clock::now() - start, 2500ms) << path;
    }
    EXPECT_FALSE(NyGAReport::SendBeacon(""));

    // The reply's headers must not reach our standard output.
    testsupport::TempDir dir;
    // Output buffered earlier is flushed first, or it would land in the file and look like leaked
    // headers.
    fflush(stdout);
    int saved = dup(1);
    int file = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    bool ok = NyGAReport::SendBeacon(services_.Url("/__utm.gif").c_str());
    // Flushed before descriptor 1 is restored, so that text still buffered goes into the file. The
    // result is checked after the restore, since a failure message would otherwise be written
    // there too.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testsupport::ReadFile(dir.file("stdout")), "");
}

TEST_F(ReportTest, MarkerRemembersVersionPhoneTypeAndCode) {
    testsupport::TempDir dir;
    const std::string path = dir.file("Log/QuilletReportLog.txt");
    SetRecord(FlashError, 5, 7);
    ASSERT_TRUE(SaveReportedError(path, "SER1", record_));
    EXPECT_EQ(testsupport::ReadFile(path), "1.0.12.4120\nsid=SER1;major.type=5;major.error=7;\n");
    // A match needs the same version, serial, type and code. The checks that follow change one of
    // them at a time, and each change alone makes the error count as not reported.
    EXPECT_TRUE(IsErrorReported(path, "SER1", record_));
    EXPECT_FALSE(IsErrorReported(path, "SER2", record_));
    SetRecord(FlashError, 5, 8);
    EXPECT_FALSE(IsErrorReported(path, "SER1", record_));
    SetRecord(BackupError, 5, 7);
    EXPECT_FALSE(IsErrorReported(path, "SER1", record_));
    SetRecord(FlashError, 5, 7);
    SetLocalVersionForTesting("1.0.13.0");
    EXPECT_FALSE(IsErrorReported(path, "SER1", record_));
    SetLocalVersionForTesting(kVersion);

    // A marker written on Windows still counts.
    testsupport::WriteFile(path, "1.0.12.4120\r\nsid=SER1;major.type=5;major.error=7;\r\n");
    EXPECT_TRUE(IsErrorReported(path, "SER1", record_));

    const std::string none = dir.file("none/QuilletReportLog.txt");
    // These two types are not errors, so nothing is saved. The access check further down confirms
    // that no refused call created the file.
    for (int type : {NoError, Success}) {
        SetRecord(type, 0, 0);
        EXPECT_FALSE(SaveReportedError(none, "SER1", record_));
    }
    SetRecord(FlashError, 5, 7);
    EXPECT_FALSE(SaveReportedError(none, "", record_));
    EXPECT_FALSE(SaveReportedError(none, nullptr, record_));
    EXPECT_EQ(access(none.c_str(), F_OK), -1);
    EXPECT_FALSE(IsErrorReported(path, "", record_));
}

TEST_F(ReportTest, TrackingRecordIsSignedAndComplete) {
    // The trailing line break must be gone from rom_ver in the record sent.
    record_.androidVersion = "4.0.4\r\n";
    SetRecord(FlashError, 5, 0);
    struct Case {
        int phoneType;
        const char* model;
    } cases[] = {
        {PHONE_TYPE_PEMBA_AL, "ph-al"}, {PHONE_TYPE_UNKNOWN, "unknown"}, {PHONE_TYPE_KORVO, "ph-b"}};
    for (const Case& c : cases) {
        phoneType_ = c.phoneType;
        // A new report for each row, because Source copies the phone type.
        NyGAReport report(Source(phoneType_));
        EXPECT_TRUE(report.ReportTrack(REPORT_CATEGORY_FINAL, TRACK_ACTION_FAIL, "SER1"));
        testsupport::LoggedRequest sent = services_.Requests().back();
        ASSERT_EQ(sent.check, "ok") << sent.target;
        const Json::Value& r = sent.record;
        EXPECT_EQ(r["device"]["model"].asString(), c.model);
        EXPECT_EQ(r["device"]["id"].asString(), "SER1");
        // The three parts come from the record's type, step and code.
        EXPECT_EQ(r["methodkey"]["actioninfo"].asString(), "5-5-0");
        EXPECT_EQ(r["methodkey"]["reportcat"].asString(), "final");
        EXPECT_EQ(r["methodkey"]["actionid"].asString(), "fail");
        EXPECT_EQ(r["rom_ver"].asString(), "4.0.4");
        EXPECT_EQ(r["app_ver"].asString(), kVersion);
        EXPECT_EQ(r["rom_chanelid"].asString(), "000000");
        EXPECT_EQ(r["app_chanelid"].asString(), "000000");
        EXPECT_EQ(r["logtype"].asString(), "pc_client");
        EXPECT_EQ(r["ny-id"].asString(), "none");
        EXPECT_TRUE(r["datetime"].isInt());
        EXPECT_EQ(sent.target.rfind("/tracks?s=", 0), 0u);
    }

    NyGAReport report(Source(PHONE_TYPE_UNKNOWN));
    // Values outside the known categories and actions, and a null serial, do not stop the record:
    // it goes out with "unknown" and an empty id.
    EXPECT_TRUE(report.ReportTrack(7, 9, nullptr));
    const Json::Value r = services_.Requests().back().record;
    EXPECT_EQ(r["methodkey"]["reportcat"].asString(), "unknown");
    EXPECT_EQ(r["methodkey"]["actionid"].asString(), "unknown");
    EXPECT_EQ(r["device"]["id"].asString(), "");
}

TEST_F(ReportTest, TrackingReplyCountsOnlyForStatusOk) {
    struct Case {
        const char* reply;
        bool ok;
    } cases[] = {
        {R"({"body": "{\"status\":\"ok\"}"})", true},
        {R"({"status": 500, "body": "{\"status\":\"ok\"}"})", true},
        {R"({"redirect": "/done"})", true},
        {R"({"body": "{\"status\":\"OK\"}"})", false},
        {R"({"body": "{\"status\":1}"})", false},
        {R"({"body": ""})", false},
        {R"({"body": "<html>ok</html>"})", false},
        {R"({"body": "[1]"})", false},
        {R"({"body": "\"ok\""})", false},
        {R"({"body": "1"})", false},
        {R"({"delay_ms": 3000, "body": "{\"status\":\"ok\"}"})", false},
    };
    NyGAReport report(Source(PHONE_TYPE_UNKNOWN));
    for (const Case& c : cases) {
        // Replaces the whole scenario for each case, so /done has to be listed again for the
        // redirect row.
        services_.SetScenario(
            std::string(R"([{"path": "/done", "replies": [{"body": "{\"status\":\"ok\"}"}]},
            {"path": "/tracks", "check": "track", "replies": [)") +
            c.reply + "]}]");
        auto start = Clock::now();
        EXPECT_EQ(report.ReportTrack(0, 1, "SER1"), c.ok) << c.reply;
        EXPECT_LT(Clock::now() - start, 2500ms) << c.reply;
    }
    EXPECT_FALSE(SendTrackRequest(""));
}

}  // namespace
