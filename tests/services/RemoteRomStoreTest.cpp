/*
 * Checks a ROM information store against a scripted local HTTP server: what its blocking and
 * background queries return, report and log, and when its cache counts as fresh. The device name
 * given to a test's store becomes part of the query URL, and the server picks its scripted replies
 * by it. Background results reach a listener that turns them into one line of text, which the test
 * waits for. The fixture owns the clock value the store reads, so ageing needs no sleeping. The
 * last test uses no server and replaces the cache directly while a second thread copies it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Foundation/Timing.h"
#include "services/RemoteRomStore.h"
#include "services/ServiceUrl.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Raw literals keep the backslashes, so the quotes stay escaped and the text can be pasted inside
// a JSON string of the scenario. Code that wants plain JSON must strip them first.
const char kRomReply[] =
    R"({\"LatestFullRom\":{\"version\":\"ABC22.0\",\"baseVersion\":\"2.9.7\",\"filename\":\"korvo.7z\",)"
    R"(\"md5\":\"0123456789abcdef0123456789abcdef\",\"device\":\"korvo\"},)"
    R"(\"MirrorList\":[\"http://m1.example\",\"http://m2.example\"]})";

// Replies of one entry are used in turn: "slow" answers the first request at once and holds the
// second for 5000 ms, and "fading" gives the record and then a 404. The single reply of "gone" has
// to serve repeated requests.
std::string Scenario() {
    std::string rom = kRomReply;
    return R"([
      {"path": "/updates/ny-update-full-rom.php", "query": ["d=korvo", "b=S"], "replies": [{"body": ")" +
           rom +
           R"("}]},
      {"path": "/updates/ny-update-full-rom.php", "query": ["d=gone"], "replies": [{"status": 404}]},
      {"path": "/updates/ny-update-full-rom.php", "query": ["d=junk"], "replies": [{"body": "<html>oops</html>"}]},
      {"path": "/updates/ny-update-full-rom.php", "query": ["d=slow"],
       "replies": [{"body": ")" +
           rom + R"("}, {"delay_ms": 5000, "body": ")" + rom + R"("}]},
      {"path": "/updates/ny-update-full-rom.php", "query": ["d=fading"],
       "replies": [{"body": ")" +
           rom + R"("}, {"status": 404}]}
    ])";
}

// Records each report as "ok|failed <code> <version> <url> <device>", or
// "... no record" without one.
class Receiver : public IRemoteRomInfoRecvListener {
public:
    // A failed report can still carry a record, namely the one cached earlier, so the null check
    // is separate from ok. The fields are copied into text here, and the pointer is not kept after
    // the call.
    void OnRemoteRomInfoRecv(bool ok, RomInfo* info, int errorCode) override {
        std::string call = std::string(ok ? "ok " : "failed ") + std::to_string(errorCode);
        call +=
            info == nullptr ? " no record" : " " + info->version + " " + info->url + " " + info->device;
        calls.Add(call);
    }
    // The first report; "" when none came within 5 s.
    std::string First() { return calls.WaitFor(1, std::chrono::seconds(5)) ? calls.Calls()[0] : ""; }

    testsupport::CallLog calls;
};

class RemoteRomStoreTest : public ::testing::Test {
protected:
    // The store's clock reads now_ through this fixture, so the store must not outlive it. A
    // second call overwrites url_, which then names the latest device.
    std::unique_ptr<RemoteRomStore> MakeStore(const std::string& device) {
        url_ = RomInfoQueryUrl(device);
        return std::make_unique<RemoteRomStore>(url_.c_str(), [this] { return now_.load(); });
    }

    testsupport::FakeServices server_{Scenario()};
    testsupport::LogCapture log_;
    // Atomic so that a test can move the clock while a query is running. Starting at 1000 leaves
    // room to step below the fetch time.
    std::atomic<uint32_t> now_{1000};
    std::string url_;
};

TEST_F(RemoteRomStoreTest, AsyncQueryDeliversTheRecordFromTheConfiguredService) {
    std::unique_ptr<RemoteRomStore> store = MakeStore("korvo");
    EXPECT_EQ(url_, server_.BaseUrl() + "/updates/ny-update-full-rom.php?d=korvo&b=S");
    Receiver receiver;
    ASSERT_TRUE(store->BeginQuery(&receiver));
    EXPECT_EQ(receiver.First(), "ok 0 ABC22.0 http://m2.example/ABC22.0/korvo.7z korvo");

    std::vector<testsupport::LoggedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/updates/ny-update-full-rom.php?d=korvo&b=S");
    EXPECT_TRUE(log_.Contains("begin query latest rom information from " + url_ + "."));
    EXPECT_TRUE(log_.Contains("rom information fetched."));

    // The background query also fills the cache. The md5 is not part of the listener's line, so it
    // is checked on a copy from there.
    RomInfo copy;
    EXPECT_TRUE(store->GetRomInfo(copy));
    EXPECT_EQ(copy.md5, "0123456789abcdef0123456789abcdef");
}

TEST_F(RemoteRomStoreTest, FailedDownloadKeepsTheOldCache) {
    std::unique_ptr<RemoteRomStore> fresh = MakeStore("gone");
    Receiver none;
    ASSERT_TRUE(fresh->BeginQuery(&none));
    EXPECT_EQ(none.First(), "failed 404 no record");
    EXPECT_TRUE(log_.Contains("failed to get rom information [error code:404]."));

    std::unique_ptr<RemoteRomStore> store = MakeStore("fading");
    RomInfo info;
    int error = -1;
    // The blocking query uses up the good reply and fills the cache, which leaves the 404 for
    // BeginQuery. The clock has not moved and the cache is still fresh, yet BeginQuery asks the
    // server again.
    ASSERT_TRUE(store->Query(info, &error));
    EXPECT_EQ(info.version, "ABC22.0");
    Receiver receiver;
    ASSERT_TRUE(store->BeginQuery(&receiver));
    EXPECT_EQ(receiver.First(), "failed 404 ABC22.0 http://m2.example/ABC22.0/korvo.7z korvo");
}

TEST_F(RemoteRomStoreTest, ReplyThatDoesNotParseDropsTheCache) {
    std::unique_ptr<RemoteRomStore> store = MakeStore("junk");
    Receiver receiver;
    ASSERT_TRUE(store->BeginQuery(&receiver));
    // The transfer itself succeeded, so the error code is 0 and the bool alone tells of the
    // failure.
    EXPECT_EQ(receiver.First(), "failed 0 no record");
    EXPECT_TRUE(log_.Contains("Invalid rom json <html>oops</html>")) << log_.Text();
    EXPECT_FALSE(store->IsFresh(url_.c_str()));

    RomInfo info;
    int error = -1;
    EXPECT_FALSE(store->Query(info, &error));
    EXPECT_EQ(error, 0);
}

TEST_F(RemoteRomStoreTest, SyncQueryFailureOnlyLogsWithoutAnErrorPointer) {
    std::unique_ptr<RemoteRomStore> store = MakeStore("gone");
    RomInfo info;
    EXPECT_FALSE(store->Query(info, nullptr));
    EXPECT_TRUE(log_.Contains("Query latest rom information from " + url_ + "."));
    EXPECT_TRUE(log_.Contains("Failed to download string from:" + url_ + " [error:404]")) << log_.Text();
    int error = 0;
    EXPECT_FALSE(store->Query(info, &error));
    EXPECT_EQ(error, 404);
}

TEST_F(RemoteRomStoreTest, CancelDuringADelayedReplyCallsNobody) {
    std::unique_ptr<RemoteRomStore> store = MakeStore("slow");
    RomInfo info;
    ASSERT_TRUE(store->Query(info, nullptr));
    Receiver receiver;
    const size_t before = server_.Requests().size();
    ASSERT_TRUE(store->BeginQuery(&receiver));
    // Cancelling must hit a request that is under way, so the test waits until the server has
    // logged it. That request gets the reply held back for 5000 ms.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server_.Requests().size() > before; }))
        << "the query did not reach the server";
    // Stale by the clock, but a query is still on its way.
    now_ = 1000 + kRemoteRomInfoFreshMs + 5;
    EXPECT_TRUE(store->IsFresh(url_.c_str()));
    Clock::time_point start = Clock::now();
    store->CancelQuery();
    // Destroying the store here, before the receiver goes out of scope, ends its use of the
    // listener. Finishing within 1000 ms shows that the 5000 ms reply was not waited out.
    store.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
    EXPECT_EQ(receiver.calls.Count(), 0u);
}

TEST_F(RemoteRomStoreTest, FreshnessFollowsTheClockAndTheAddress) {
    std::unique_ptr<RemoteRomStore> store = MakeStore("korvo");
    EXPECT_FALSE(store->IsFresh(url_.c_str()));
    RomInfo info;
    ASSERT_TRUE(store->Query(info, nullptr));
    std::string upper = url_;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Addresses match without regard to case, while one extra character makes the cached record
    // count as another address's.
    EXPECT_TRUE(store->IsFresh(upper.c_str()));
    EXPECT_FALSE(store->IsFresh((url_ + "x").c_str()));
    EXPECT_FALSE(store->IsFresh(nullptr));
    // The limit is exclusive: an age of 299999 ms is fresh and 300000 ms is not.
    now_ = 1000 + 299999;
    EXPECT_TRUE(store->IsFresh(url_.c_str()));
    now_ = 1000 + 300000;
    EXPECT_FALSE(store->IsFresh(url_.c_str()));
    // In 32-bit unsigned arithmetic 999 - 1000 is 4294967295, far above 300000.
    now_ = 999;  // the clock wrapped below the fetch time
    EXPECT_FALSE(store->IsFresh(url_.c_str()));
}

// A reader copies the cache while another thread replaces it; the copy is
// always one whole record (the thread-sanitizer build checks the access).
TEST(RemoteRomStoreCache, ReadersCopyWhileTheCacheIsReplaced) {
    RemoteRomStore store("http://127.0.0.1:9/updates/ny-update-full-rom.php?d=korvo&b=S");
    auto reply = [](const std::string& version) {
        std::string rom = kRomReply;
        std::string json;
        // Dropping the backslashes gives real JSON. The version text is then replaced where it
        // first occurs, and the expected URL changes with it.
        for (char c : rom)
            if (c != '\\') json += c;
        const std::string from = "ABC22.0";
        json.replace(json.find(from), from.size(), version);
        return json;
    };
    const std::string first = reply("ABC22.0");
    const std::string second = reply("ABC23.1");
    ASSERT_TRUE(store.UpdateCache(first));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    // Holds back the replacements until one full read is done, so the reader is known to be
    // running. A promise may be set once, hence the told flag.
    std::promise<void> reading;
    std::thread reader([&] {
        bool told = false;
        while (!done) {
            RomInfo copy;
            if (!store.GetRomInfo(copy)) continue;
            const bool whole =
                (copy.version == "ABC22.0" && copy.url == "http://m2.example/ABC22.0/korvo.7z") ||
                (copy.version == "ABC23.1" && copy.url == "http://m2.example/ABC23.1/korvo.7z");
            if (!whole) ++torn;
            store.IsFresh("x");
            ++reads;
            if (!told) reading.set_value();
            told = true;
        }
    });
    reading.get_future().wait();
    // Even steps store the second record and odd steps the first, so each step changes the cached
    // record.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(store.UpdateCache(i % 2 == 0 ? second : first));
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
