/*
 * Checks how the download manager starts, stops and reports, above all its monitor thread and the
 * curl processes it runs. Manager() brings the manager up, Begin starts a task whose results reach
 * a listener, and EndDownload or Release stops it. A task that fails by itself reports its id and
 * a code, while one stopped by Release reports no finish. Local servers that refuse, send slowly
 * or stay silent hold a task in the state under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Foundation/FileUtils.h"
#include "Foundation/Timing.h"
#include "platform/Spawn.h"
#include "tests/support/DownloadFixture.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/Wait.h"

namespace downloadtest {
namespace {

using Clock = std::chrono::steady_clock;

class FileDownloadEngineTest : public DownloadTest {};

TEST_F(FileDownloadEngineTest, StartKillsLeftoverCurlsOfItsToolsFolder) {
    // Stand-ins with the curl tool's name, as an earlier run leaves them.
    testsupport::RunShell("cp /bin/sleep '" + CurlCopy() + "'");
    std::vector<platform::Process> leftovers;
    for (int i = 0; i < 2; ++i) {
        platform::SpawnRequest request;
        request.argv = {CurlCopy(), "30"};
        platform::SpawnResult started = platform::Spawn(request);
        ASSERT_TRUE(started.Ok());
        leftovers.push_back(std::move(started.process));
    }
    Manager();
    EXPECT_TRUE(log_->Contains("2 orvane_curl are killed."));
    // Wait(0) allows no time, so the processes must be dead already when Manager() returns.
    for (platform::Process& p : leftovers) EXPECT_EQ(p.Wait(0), platform::kKilledBySignal);
}

// Stopping what is not there counts as success, both for -1 and for an id that belongs to no task.
// Starting without a record fails and leaves the caller's id as it was.
TEST_F(FileDownloadEngineTest, EndDownloadOfNoTaskIsTrue) {
    EXPECT_TRUE(Manager()->EndDownload(-1));
    EXPECT_TRUE(log_->Contains("nothing to do for invalid task (-1)"));
    EXPECT_TRUE(Manager()->EndDownload(123456));
    int id = -1;
    RecordingListener listener;
    EXPECT_FALSE(Manager()->BeginDownload(work_.file("no-record"), &id, &listener));
    EXPECT_EQ(id, -1);
}

TEST_F(FileDownloadEngineTest, FailedSizeQueryIsReportedWithoutProgress) {
    testsupport::FakeServices fake(R"([{"path": "/gone", "replies": [{"status": 404}]}])");
    RecordingListener listener;
    int id = Begin(fake.Url("/gone"), work_.file("gone"), &listener);
    ASSERT_TRUE(listener.WaitFinished(20000));
    EXPECT_EQ(listener.finishedTask(), id);
    EXPECT_FALSE(listener.ok());
    // The code of a refused size query is the HTTP status itself, whereas a failed range transfer
    // reports curl's exit code.
    EXPECT_EQ(listener.code(), 404);
    EXPECT_TRUE(listener.progress().empty());
    EXPECT_FALSE(FileExists(work_.file("gone")));
}

TEST_F(FileDownloadEngineTest, ReleaseStopsARunningTask) {
    std::string files = work_.file("files");
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    testsupport::WriteOffsetFile(files + "/f", 30 * MiB);
    testsupport::NginxMirror mirror(files);
    RecordingListener listener;
    Begin(mirror.Url("/slow/f"), work_.file("f"), &listener);
    // Release must meet a running task, so the test first waits until curl is at work.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CurlProcessCount() > 0; })) << "no curl started";
    FileDownloadManager::Release();
    EXPECT_TRUE(log_->Contains("There is/are still 1 task(s) that running"));
    EXPECT_EQ(CurlProcessCount(), 0);
    EXPECT_EQ(listener.finishedCount(), 0);
}

// A size query that never gets an answer holds the monitor thread only as
// long as the query's limit.
TEST_F(FileDownloadEngineTest, SilentSizeQueryEndsWithinItsLimit) {
    constexpr int kLimitMs = 1500;
    // Set before Begin, so that the query already starts with the short limit.
    testsupport::ScopedTiming shortQuery(&TimingTable::sizeQueryTimeoutMs, kLimitMs);
    testsupport::FakeServices fake(R"([{"path": "/silent", "replies": [{"never_answer": true}]}])");
    // The monitor thread is inside the size query once the server has it.
    auto queriesReach = [&](size_t n) {
        return testsupport::WaitUntil([&] { return fake.Requests().size() >= n; });
    };

    RecordingListener listener;
    auto begin = Clock::now();
    int id = Begin(fake.Url("/silent"), work_.file("silent"), &listener);
    ASSERT_TRUE(queriesReach(1));
    // This call for an unknown id comes while the monitor thread is inside the query. It must
    // return true, and its time counts towards the 3500 ms allowed below.
    EXPECT_TRUE(Manager()->EndDownload(id + 1000));
    ASSERT_TRUE(listener.WaitFinished(kLimitMs + 3000));
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kLimitMs + 2000));
    EXPECT_FALSE(listener.ok());
    // 28 is curl's number for a timeout.
    EXPECT_EQ(listener.code(), 28);

    RecordingListener second;
    begin = Clock::now();
    Begin(fake.Url("/silent"), work_.file("silent"), &second);
    // The server's log still holds the first query, hence two. Release may have to wait for the
    // running query, but no longer than its limit: 1500 ms plus 2000 ms of slack.
    ASSERT_TRUE(queriesReach(2));
    FileDownloadManager::Release();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kLimitMs + 2000));
}

}  // namespace
}  // namespace downloadtest
