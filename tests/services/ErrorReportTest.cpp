/*
 * Exercises posting an error report, splitting long text into parts, cutting an excerpt that ends
 * at an error out of a log, and starting the crash uploader. Reports go to a fake server that
 * replies by a JSON scenario and records the requests, which the tests then inspect. Excerpts are
 * compared byte for byte with the text that was written as the log. The crash tests put a script
 * in the uploader's place and read what it recorded. The local version and the tools folder are
 * global settings, so the tests that change them reset them.
 */
#include "services/ErrorReport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/Version.h"
#include "tests/services/UpdateFixture.h"
#include "tests/support/Wait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServiceFixtures.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kVersion[] = "1.0.12.4120";
constexpr char kFeedback[] = "/v2/vexa/feedback";

// The replies are pasted unescaped into a JSON array, so the argument must be one reply object or
// several separated by commas.
std::string FeedbackScenario(const std::string& replies) {
    return std::string(
               R"([{"path": "/v2/vexa/feedback", "method": "POST", "check": "feedback", "replies": [)") +
           replies + "]}]";
}
// The reply body is itself JSON held in a JSON string, hence the backslashes: the client receives
// {"S":"Ok","R":"200"}, with 200 as a string.
const char kOk[] = R"({"body": "{\"S\":\"Ok\",\"R\":\"200\"}"})";

bool HasHeader(const testsupport::LoggedRequest& r, const std::string& name,
               std::string* value = nullptr) {
    for (const auto& [k, v] : r.headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
            if (value != nullptr) *value = v;
            return true;
        }
    }
    return false;
}

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override { SetLocalVersionForTesting(kVersion); }
    void TearDown() override { SetLocalVersionForTesting(""); }

    testsupport::FakeServices services_{FeedbackScenario(kOk)};
    testsupport::LogCapture log_;
};

TEST_F(FeedbackTest, ReportIsASignedFormWithTheRecord) {
    const std::string text = "tools\\rom \"quoted\"\r\n\tend\\";
    ASSERT_TRUE(SendErrorReport("2.0.0.1", text));
    std::vector<testsupport::LoggedRequest> sent = services_.Requests();
    ASSERT_EQ(sent.size(), 1u);
    const testsupport::LoggedRequest& r = sent[0];
    EXPECT_EQ(r.target, kFeedback);
    EXPECT_EQ(r.check, "ok");
    std::string type;
    EXPECT_TRUE(HasHeader(r, "Content-Type", &type));
    EXPECT_EQ(type, "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_FALSE(HasHeader(r, "Expect"));
    EXPECT_EQ(r.body.rfind("error={\"app_version\":\"2.0.0.1\",\"build_version\":\"2.0.0.1\",", 0), 0u)
        << r.body;
    // The CR LF arrives as a bare LF; the rest of the text comes through unchanged.
    EXPECT_EQ(r.record["stack_track"].asString(), "tools\\rom \"quoted\"\n\tend\\");
    EXPECT_EQ(r.record["package_name"].asString(), "com.orvane.quillet");
    EXPECT_EQ(r.record["exception_source_method"].asString(), "quillet.exception_method");
    EXPECT_TRUE(log_.Contains("Post report successfully."));
    EXPECT_FALSE(log_.Contains(GetSettings().applicationKey));

    // A body large enough for libcurl to ask for 100-continue goes at once.
    // The fake server checks and logs it, which takes a while on a busy
    // machine: the time limit is raised for it.
    {
        testsupport::ScopedTiming limit(&TimingTable::errorReportTimeoutMs, 30000);
        EXPECT_TRUE(SendErrorReport("2.0.0.1", std::string(2000000, 'x')));
    }
    EXPECT_FALSE(HasHeader(services_.Requests().back(), "Expect"));
}

TEST_F(FeedbackTest, OnlyTheExactReplyCounts) {
    // Parses to the same JSON as kOk but ends in a line feed, so it is refused only if the reply
    // is compared as raw text.
    services_.SetScenario(FeedbackScenario(R"({"body": "{\"S\":\"Ok\",\"R\":\"200\"}\n"})"));
    EXPECT_FALSE(SendErrorReport(kVersion, "x"));
    std::string text = log_.Text();
    size_t failed = text.find("Error: Failed to post report");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_NE(text.find("Error: Reach the max retry times, abort!", failed), std::string::npos);
    EXPECT_EQ(services_.Requests().size(), 1u);

    services_.SetScenario(
        FeedbackScenario(R"({"status": 500, "body": "{\"S\":\"Ok\",\"R\":\"200\"}"})"));
    EXPECT_FALSE(SendErrorReport(kVersion, "x"));
    EXPECT_TRUE(log_.Contains("Error: Failed to post error report!"));
}

TEST_F(FeedbackTest, LongTextGoesInNumberedParts) {
    const std::string text(20000, 'a');
    // 20000 bytes at 9000 a part make 9000 + 9000 + 2000. The scenario's single reply answers all
    // three posts.
    ASSERT_TRUE(UploadLogText(text, 9000));
    std::vector<testsupport::LoggedRequest> sent = services_.Requests();
    ASSERT_EQ(sent.size(), 3u);
    const size_t sizes[] = {9000, 9000, 2000};
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(sent[n].check, "ok");
        EXPECT_EQ(sent[n].record["stack_track"].asString(),
                  std::string(sizes[n], 'a') + "==== part " + std::to_string(n + 1) + "/3 ====");
        EXPECT_EQ(sent[n].record["app_version"].asString(), kVersion);
    }

    // Part 1 gets the good reply and part 2 the 500, which ends the upload. A new scenario does
    // not clear the recorded requests, so the 3 from before plus these 2 make 5.
    services_.SetScenario(FeedbackScenario(std::string(kOk) + R"(, {"status": 500})"));
    EXPECT_FALSE(UploadLogText(text, 9000));
    EXPECT_EQ(services_.Requests().size(), 5u);  // no third part

    services_.SetScenario(FeedbackScenario(kOk));
    ASSERT_TRUE(UploadLogText("", 9000));
    EXPECT_EQ(services_.Requests().back().record["stack_track"].asString(), "==== part 1/0 ====");
}

// ---- Log excerpts ----------------------------------------------------

constexpr char kStart[] = "===== Quillet started =====";

// Imitates a log line, CR LF included. Levels are passed padded to five characters, so the part
// before the text comes to 42 bytes.
std::string Line(const std::string& level, const std::string& text) {
    return "2026-12-16 10:00:00.000 [P1:T1] [" + level + "]:  " + text + "\r\n";
}
// Filler lines of about `bytes` bytes in total.
std::string Filler(size_t bytes) {
    // Whole lines are added until the size is reached, so the result can run over by less than one
    // line: Filler(100) is 53 + 54 = 107 bytes. Each line carries its own offset, so a shifted
    // excerpt would not compare equal.
    std::string out;
    while (out.size() < bytes) out += Line("INFO ", "working " + std::to_string(out.size()));
    return out;
}

class ExcerptTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        testsupport::WriteFile(path_, text);
        return path_;
    }
    testsupport::TempDir dir_;
    std::string path_ = dir_.file("log.txt");
    testsupport::LogCapture log_;
};

TEST_F(ExcerptTest, LastRunWithoutErrorGivesNothing) {
    std::string out = "unchanged";
    // The older run failed; the newer one, in the same window, did not.
    Write(Line("INFO ", kStart) + Line("ERROR", "old failure") + Line("INFO ", kStart) + Filler(300));
    // The file is under 4096 bytes, so one window holds both runs: the search has to stop at the
    // newest start marker rather than go on to the older error.
    EXPECT_FALSE(ExtractErrorLog(path_.c_str(), out));
    EXPECT_TRUE(log_.Contains("No found ERROR log"));
    // Same across windows.
    Write(Line("INFO ", kStart) + Filler(6000) + Line("ERROR", "old failure") + Filler(3000) +
          Line("INFO ", kStart) + Filler(2000));
    EXPECT_FALSE(ExtractErrorLog(path_.c_str(), out));
    EXPECT_EQ(out, "unchanged");

    size_t before = log_.Text().size();
    Write("");
    EXPECT_FALSE(ExtractErrorLog(path_.c_str(), out));
    // An empty file fails without a log line, unlike a missing one. Only text after `before`
    // counts, as the log still holds the messages from above.
    EXPECT_EQ(log_.Text().substr(before), "");
    EXPECT_FALSE(ExtractErrorLog(dir_.file("missing").c_str(), out));
    EXPECT_TRUE(log_.Contains("Failed to open file "));
}

TEST_F(ExcerptTest, LongRunGivesTheLast4096BytesBeforeTheErrorLineEnd) {
    const std::string head = Filler(5000) + Line("INFO ", kStart) + Filler(20000);
    const std::string error = "2026-12-16 10:00:00.000 [P1:T1] [ERROR]:  disk gone";
    Write(head + error + "\r\n" + Filler(100));
    std::string out;
    ASSERT_TRUE(ExtractErrorLog(path_.c_str(), out));
    const std::string all = head + error;
    // The run is over 20000 bytes, so its start marker is out of reach and the limit applies. The
    // excerpt ends with "disk gone": neither the CR LF nor the later lines are in it.
    EXPECT_EQ(out, all.substr(all.size() - 4096));
}

TEST_F(ExcerptTest, MarkersCutByAWindowBorderAreFound) {
    // The newest window is the last 4096 bytes; each case puts a marker
    // across its start.
    const std::string startLine = Line("INFO ", kStart);
    const std::string errorLine = Line("ERROR", "cut failure");
    // Error marker across the border of the newest window.
    {
        std::string run = Filler(100) + startLine + Filler(6000);
        std::string lineHead = "2026-12-16 10:00:00.000 [P1:T1] [ER";
        std::string lineRest = std::string("ROR]:  cut failure\r\n");
        std::string after = Filler(4096);
        // lineRest is 20 bytes, so this keeps 4079, and the last 4096 bytes start 20 + 4079 - 4096
        // = 3 bytes into lineRest: "[ERROR" ends the older window and "]" opens the newest.
        after = after.substr(0, 4096 - lineRest.size() + 3);  // the border falls inside "[ERROR]"
        std::string text = run + lineHead + lineRest + after;
        size_t border = text.size() - 4096;
        size_t tag = run.size() + lineHead.size() - 3;
        ASSERT_LT(tag, border);
        ASSERT_GT(tag + 7, border);
        Write(text);
        std::string out;
        ASSERT_TRUE(ExtractErrorLog(path_.c_str(), out)) << "error cut by a border";
        std::string expected = run + lineHead + "ROR]:  cut failure";
        EXPECT_EQ(out, expected.substr(expected.size() - 4096));
    }
    // Start marker across the border, the error in the newest window.
    {
        std::string older = Line("INFO ", kStart) + Line("ERROR", "older failure") + Filler(5000);
        std::string mine = startLine + Filler(100) + errorLine;
        std::string after = Filler(4096);
        std::string text = older + mine + after;
        size_t border = text.size() - 4096;
        size_t at = older.size() + startLine.find(kStart);
        // Move the border into the marker by trimming the filler after it.
        size_t shift = border - (at + 10);
        text = older + mine + after.substr(0, after.size() - shift);
        border = text.size() - 4096;
        ASSERT_LT(at, border);
        ASSERT_GT(at + strlen(kStart), border);
        Write(text);
        std::string out;
        ASSERT_TRUE(ExtractErrorLog(path_.c_str(), out)) << "start cut by a border";
        // A run shorter than 4096 bytes is returned from the marker itself, not from the timestamp
        // of its line, and the - 2 leaves out the error line's CR LF.
        EXPECT_EQ(out, text.substr(at, older.size() + mine.size() - 2 - at));
    }
}

TEST_F(ExcerptTest, ErrorLineEndIsSearchedForward) {
    // The error line's CR LF lies past the window that holds "[ERROR]".
    const std::string run = Line("INFO ", kStart) + Filler(3000);
    const std::string error = "2026-12-16 10:00:00.000 [P1:T1] [ERROR]:  " + std::string(5000, 'e');
    Write(run + error + "\r\n" + Filler(50));
    std::string out;
    ASSERT_TRUE(ExtractErrorLog(path_.c_str(), out));
    // The 5000 letters alone exceed the limit, so the expected excerpt is 4096 times 'e', without
    // the start marker or the error tag.
    EXPECT_EQ(out, (run + error).substr((run + error).size() - 4096));
    // No line end at all: the excerpt ends at the file's end.
    Write(run + "2026 [ERROR]:  last words");
    ASSERT_TRUE(ExtractErrorLog(path_.c_str(), out));
    EXPECT_EQ(out, (run + "2026 [ERROR]:  last words").substr(run.find(kStart)));
}

TEST(ErrorLogUpload, RealLogToOneReport) {
    SetLocalVersionForTesting(kVersion);
    testsupport::FakeServices services(FeedbackScenario(kOk));
    {
        testsupport::ScopedCurrentDir here;
        ASSERT_TRUE(LogInit(kLogFilePath, LOG_DEBUG));
        LogPrint(LOG_INFO, "%s", kStart);
        LogPrint(LOG_INFO, "flashing");
        LogPrint(LOG_ERROR, "fastboot failed: %d", 5);
        LogPrint(LOG_INFO, "after the error");
        EXPECT_TRUE(UploadErrorLog());
        LogClose();
    }
    std::vector<testsupport::LoggedRequest> sent = services.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].check, "ok");
    std::string track = sent[0].record["stack_track"].asString();
    EXPECT_NE(track.find(kStart), std::string::npos);
    // The excerpt stops at the error text, so the part marker follows it directly and "after the
    // error" is not sent. Only the tail is compared, since the timestamps before it vary.
    const std::string tail = "[ERROR]:  fastboot failed: 5==== part 1/1 ====";
    ASSERT_GE(track.size(), tail.size());
    EXPECT_EQ(track.substr(track.size() - tail.size()), tail);
    SetLocalVersionForTesting("");
}

TEST(UploadFlag, IsSetAndCleared) {
    EXPECT_FALSE(GetUploadErrorLog());
    SetUploadErrorLog(true);
    EXPECT_TRUE(GetUploadErrorLog());
    SetUploadErrorLog(false);
    EXPECT_FALSE(GetUploadErrorLog());
}

// ---- Crash upload ------------------------------------------------------

class CrashUploadTest : public ::testing::Test {
protected:
    // The upload starts NyUpload from the tools folder, so a script of that name placed there
    // takes the launch and leaves its record under Record().
    void SetUp() override {
        SetLocalVersionForTesting(kVersion);
        testsupport::WriteFile(Tool(), updatetest::StandInScript(Record(), 5));
        chmod(Tool().c_str(), 0755);
        SetToolsFolder(dir_.file("tools"));
    }
    void TearDown() override {
        SetToolsFolder("");
        SetLocalVersionForTesting("");
    }
    std::string Tool() const { return dir_.file("tools/NyUpload"); }
    std::string Record() const { return dir_.file("upload"); }
    void ExpectUploadOf(const std::string& dump) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return updatetest::ReadStandIn(Record()).ran; }));
        updatetest::StandInRecord ran = updatetest::ReadStandIn(Record());
        EXPECT_EQ(ran.args, Tool() + " Crash:1.0.12.4120 " + dump + " Log/QuilletLog.txt");
        updatetest::ExpectOnlyStandardStreams(ran, Record(), Tool());
    }
    testsupport::TempDir dir_;
};

TEST_F(CrashUploadTest, StartsTheUploaderWithoutWaiting) {
    const std::string dump = dir_.file("Crash.1f2e");
    auto start = Clock::now();
    EXPECT_TRUE(UploadCrashFile(dump.c_str()));
    EXPECT_LT(Clock::now() - start, 1s);
    ExpectUploadOf(dump);
}

TEST_F(CrashUploadTest, SignalHandlerStartsThePreparedUpload) {
    const std::string dump = dir_.file("Crash.beef");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Preparation comes before the crash because a signal handler may call only
        // async-signal-safe functions, which rules out allocating memory there.
        PrepareCrashUpload(dump.c_str());
        struct sigaction action {};
        action.sa_handler = [](int) {
            StartPreparedCrashUpload();
            raise(SIGSEGV);  // delivered once the handler returns, at the default action
        };
        // Puts the default action back before the handler runs, so the raise inside it ends the
        // child instead of entering the handler again.
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGSEGV, &action, nullptr);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The child is already dead here, so the upload must not depend on the process that started
    // it.
    ExpectUploadOf(dump);
}

}  // namespace
