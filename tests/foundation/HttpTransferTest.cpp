/*
 * Runs HttpWebPage and HttpWebFileClient against a fake server whose JSON scenario gives each path
 * its replies, among them redirects, trickles and silence. The fixture shortens the timeouts, so
 * stalled transfers fail in about a second. A page is fetched with DownloadSync, or with
 * DownloadAsync and a listener, and afterwards the same object holds the state, the error code and
 * the text. Tests that stop a transfer first wait until the server has logged the request, so that
 * the stop meets a transfer under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "Foundation/HttpTransfer.h"
#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "tests/support/CallBody.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// At one byte every 500 ms the 20 bytes of /trickle would take about ten seconds, so that reply
// keeps moving but is too slow for the limit. /to-file tries to lead the client from HTTP to a
// local file.
const char kScenario[] = R"([
  {"path": "/ok", "replies": [{"body": "hello"}]},
  {"path": "/partial", "replies": [{"status": 206, "body": "part"}]},
  {"path": "/missing", "replies": [{"status": 404, "body": "no such page"}]},
  {"path": "/moved", "replies": [{"redirect": "/ok"}]},
  {"path": "/loop", "replies": [{"redirect": "/loop"}]},
  {"path": "/to-file", "replies": [{"redirect": "file:///etc/hostname"}]},
  {"path": "/trickle", "replies": [{"body": "0123456789abcdefghij", "trickle": {"bytes": 1, "every_ms": 500}}]},
  {"path": "/silent", "replies": [{"never_answer": true}]},
  {"path": "/slow", "replies": [{"delay_ms": 5000, "body": "late"}]},
  {"path": "/file", "replies": [{"body": "0123456789"}]},
  {"path": "/unsized", "replies": [{"no_length": true, "body": "abc"}]},
  {"path": "/file-moved", "replies": [{"redirect": "/file"}]}
])";

class HttpTransferTest : public ::testing::Test {
protected:
    // Declared before the server, so both short limits are in place before any request and outlast
    // the server. Tests may override them in a narrower scope.
    testsupport::ScopedTiming lowSpeed_{&TimingTable::pageLowSpeedTimeMs, 1000};
    testsupport::ScopedTiming sizeQuery_{&TimingTable::sizeQueryTimeoutMs, 1000};
    testsupport::FakeServices server_{kScenario};
};

TEST(DownloadErrors, CurlCodesForLocalFailuresAreMapped) {
    // 23 and 27 are replaced by codes outside libcurl's range, while 28 and 0 pass through
    // unchanged. Text must exist for both kinds.
    EXPECT_EQ(MapCurlError(23), 712);
    EXPECT_EQ(MapCurlError(27), 614);
    EXPECT_EQ(MapCurlError(28), 28);
    EXPECT_EQ(MapCurlError(0), 0);
    EXPECT_EQ(DownloadErrorToText(28), "Timeout was reached");
    EXPECT_FALSE(DownloadErrorToText(712).empty());
}

TEST_F(HttpTransferTest, PageOutcomes) {
    struct Case {
        const char* path;
        int code;
        const char* body;
    };
    // A null body marks a failure. The code is 0 for 200 and 206 alike, the HTTP status for an
    // error reply, and libcurl's own number when the transfer itself fails, as with 28 for both
    // stalled replies.
    const Case cases[] = {
        {"/ok", 0, "hello"},        {"/partial", 0, "part"},  {"/moved", 0, "hello"},
        {"/missing", 404, nullptr}, {"/loop", 47, nullptr},   {"/to-file", 1, nullptr},
        {"/trickle", 28, nullptr},  {"/silent", 28, nullptr},
    };
    for (const Case& c : cases) {
        HttpWebPage page(server_.Url(c.path));
        // The marker shows that a failed fetch, and GetResult after it, leave the caller's string
        // alone; an error page's body must not appear in it.
        std::string out = "untouched";
        bool ok = page.DownloadSync(out);
        EXPECT_EQ(page.errorCode, c.code) << c.path;
        if (c.body != nullptr) {
            EXPECT_TRUE(ok) << c.path;
            EXPECT_EQ(page.state, HttpWebPage::STATE_DONE) << c.path;
            EXPECT_EQ(out, c.body) << c.path;
        } else {
            EXPECT_FALSE(ok) << c.path;
            EXPECT_EQ(page.state, HttpWebPage::STATE_FAILED) << c.path;
            EXPECT_EQ(out, "untouched") << c.path;
            EXPECT_FALSE(page.GetResult(out)) << c.path;
            EXPECT_EQ(out, "untouched") << c.path;
        }
    }
    // One request per redirect up to the limit of 50, then the loop fails.
    int loops = 0;
    // Only one case asks for /loop, so the count is its first request plus 50 followed redirects.
    for (const testsupport::LoggedRequest& r : server_.Requests()) loops += r.target == "/loop";
    EXPECT_EQ(loops, 51);
}

// Records the asynchronous results.
// Records each report as "ok" or "failed", marked when it came on the
// thread that made the listener.
class Listener : public IHttpWebPageDownloadListener {
public:
    // Runs on whichever thread reports, while the test reads the log from its own. The thread is
    // noted in the text, so one comparison checks both the outcome and where it arrived.
    void OnWebPageDownloaded(bool success) override {
        calls.Add(std::string(success ? "ok" : "failed") +
                  (std::this_thread::get_id() == maker_ ? " on the test's thread" : ""));
    }

    testsupport::CallLog calls;

private:
    // Taken when the listener is built, so it must be built on the test's thread for the mark to
    // mean anything.
    const std::thread::id maker_ = std::this_thread::get_id();
};

TEST_F(HttpTransferTest, AsyncDownloadReportsOnItsOwnThread) {
    HttpWebPage page(server_.Url("/ok"));
    Listener listener;
    ASSERT_TRUE(page.DownloadAsync(&listener));
    ASSERT_TRUE(listener.calls.WaitFor(1, std::chrono::seconds(5)));
    // The bare "ok", without the suffix, proves that the report came on another thread, and the
    // list having one entry that it came once.
    EXPECT_EQ(listener.calls.Calls(), std::vector<std::string>{"ok"});
    std::string out;
    // The result must be ready by the time the listener is told.
    EXPECT_TRUE(page.GetResult(out));
    EXPECT_EQ(out, "hello");

    HttpWebPage missing(server_.Url("/missing"));
    Listener failed;
    ASSERT_TRUE(missing.DownloadAsync(&failed));
    ASSERT_TRUE(failed.calls.WaitFor(1, std::chrono::seconds(5)));
    EXPECT_EQ(failed.calls.Calls(), std::vector<std::string>{"failed"});
    EXPECT_EQ(missing.errorCode, 404);
}

TEST_F(HttpTransferTest, CancelStopsADelayedReplyWithoutTellingTheListener) {
    HttpWebPage page(server_.Url("/slow"));
    Listener listener;
    ASSERT_TRUE(page.DownloadAsync(&listener));
    // Cancelling before the request is out would not test breaking off a wait for the reply.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server_.Requests().empty(); }))
        << "the request did not reach the server";
    EXPECT_TRUE(page.IsRunning());
    Clock::time_point start = Clock::now();
    page.Cancel();
    // The server holds the reply for 5 seconds, so returning within one means that Cancel ended
    // the wait instead of sitting it out.
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_FALSE(page.IsRunning());
    // A cancelled page goes back to idle with no error, unlike the stopped synchronous fetch in
    // the next test, which counts as failed.
    EXPECT_EQ(page.state, HttpWebPage::STATE_IDLE);
    EXPECT_EQ(page.errorCode, 0);
    EXPECT_EQ(listener.calls.Count(), 0u);
}

// A synchronous fetch on a UThread ends at the thread's stop while the server
// still holds its answer, and fails as a cancelled transfer fails.
TEST_F(HttpTransferTest, SyncDownloadOnAUThreadEndsAtItsStop) {
    // Overrides the fixture's one second, so the low-speed limit cannot end the fetch before the
    // thread's stop does.
    testsupport::ScopedTiming patient(&TimingTable::pageLowSpeedTimeMs, 60000);
    HttpWebPage page(server_.Url("/silent"));
    std::string out = "untouched";
    // Stays at -1 until the fetch returns, which keeps "never finished" apart from "failed", 0. It
    // is atomic because the other thread writes it.
    std::atomic<int> outcome{-1};
    UThread thread(new testsupport::CallBody([&] { outcome = page.DownloadSync(out) ? 1 : 0; }));
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server_.Requests().empty(); }))
        << "the request did not reach the server";
    thread.Terminate();
    EXPECT_FALSE(thread.IsRunning()) << "the fetch went on past the thread's stop";
    if (thread.IsRunning()) server_.Stop();  // its closed connection ends the fetch
    // The body refers to page, out and outcome by reference, so the thread must be over before
    // they are read or go out of scope.
    thread.Wait(-1);
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_EQ(page.state, HttpWebPage::STATE_FAILED);
    EXPECT_EQ(page.errorCode, 81);  // no completion: not the low-speed limit's 28
    EXPECT_EQ(out, "untouched");
}

TEST_F(HttpTransferTest, SizeQueryOutcomes) {
    struct Case {
        const char* path;
        bool ok;
        int code;
        int64_t size;
    };
    // On success the code is the HTTP status, 200, not the 0 a page gives. A size of -1 means that
    // the server named no length, and every failure gives size 0.
    const Case cases[] = {
        {"/file", true, 200, 10},    {"/unsized", true, 200, -1}, {"/file-moved", true, 200, 10},
        {"/missing", false, 404, 0}, {"/loop", false, 47, 0},     {"/to-file", false, 1, 0},
        {"/silent", false, 28, 0},
    };
    testsupport::LogCapture log;
    // Headers must not reach our standard output.
    testsupport::TempDir dir;
    // Flushed before the switch, so text already buffered goes to the real output and is not taken
    // for the client's.
    fflush(stdout);
    int saved = dup(1);
    int file = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    // Replaces the descriptor itself, so output written by a library is caught as well as our own.
    // The file stays open as 1 after the close below.
    dup2(file, 1);
    close(file);
    for (const Case& c : cases) {
        // Neither start value is an expected result, so each call has to write both outputs, also
        // when it fails.
        int64_t size = 12345;
        int code = -7;
        Clock::time_point start = Clock::now();
        EXPECT_EQ(HttpWebFileClient::QueryFileSize(server_.Url(c.path), &size, &code), c.ok) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
        EXPECT_LT(MillisecondsSince(start), 3000) << c.path;
    }
    // Flushed again before the old output returns; otherwise buffered headers would escape the
    // file and the check.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string printed = testsupport::ReadFile(dir.file("stdout"));
    EXPECT_TRUE(printed.empty()) << printed.substr(0, 200);
    EXPECT_TRUE(log.Contains("HttpCode:404 for " + server_.Url("/missing"))) << log.Text();
}

TEST(FakeServicesServer, ServesRepliesInOrderAndEndsWhenStdinCloses) {
    testsupport::FakeServices server(R"([{"path": "/n", "replies": [{"body": "1"}, {"body": "2"}]}])");
    std::string out;
    HttpWebPage page(server.Url("/n"));
    // The third request finds the list used up and gets the last reply again.
    for (const char* expected : {"1", "2", "2"}) {
        ASSERT_TRUE(page.DownloadSync(out));
        EXPECT_EQ(out, expected);
    }
    server.SetScenario(R"([{"path": "/n", "replies": [{"body": "new"}]}])");
    ASSERT_TRUE(page.DownloadSync(out));
    EXPECT_EQ(out, "new");
    // Three requests before the new scenario and one after: changing the scenario does not clear
    // the log.
    EXPECT_EQ(server.Requests().size(), 4u);
    // Exit code 0: it ended by itself, as when the test process dies.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(MillisecondsSince(start), 2000);
}

}  // namespace
