// Downloads from nginx on 127.0.0.1 through the real curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "Foundation/CPFileDownloader.h"
#include "Foundation/FileUtils.h"
#include "platform/Spawn.h"
#include "tests/support/DownloadFixture.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/Wait.h"

namespace downloadtest {
namespace {

using testsupport::MirrorRequest;

// A set, because chunks run side by side and arrive in no fixed order. The from index skips
// requests logged earlier, which separates a resumed run from the one before it.
std::set<std::string> GetRanges(const std::vector<MirrorRequest>& requests, size_t from = 0) {
    std::set<std::string> out;
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].method == "GET") out.insert(requests[i].range);
    }
    return out;
}

// The header names the last byte itself, so {0, 10485760} gives bytes=0-10485759. An empty range
// has no such form and must not be passed.
std::string RangeHeader(const DownloadRange& r) {
    return "bytes=" + std::to_string(r.from) + "-" + std::to_string(r.to - 1);
}

class MirrorDownloadTest : public DownloadTest {
protected:
    // nginx serves what lies under files_, while downloads go to work_ itself, so a target does
    // not land on its own source.
    void SetUp() override {
        DownloadTest::SetUp();
        files_ = work_.file("files");
        testsupport::RunShell("mkdir -p '" + files_ + "'");
    }

    std::string MakeFile(const std::string& name, uint64_t size) {
        std::string path = files_ + "/" + name;
        testsupport::WriteOffsetFile(path, size);
        return path;
    }

    std::string files_;
};

TEST_F(MirrorDownloadTest, TwentyFiveMiBInThreeRangesOverAnOldDownload) {
    std::string source = MakeFile("f25", 25 * MiB);
    testsupport::NginxMirror mirror(files_);
    ASSERT_NE(mirror.Port(), 0);
    std::string target = work_.file("f25");
    // What a download of another file left at the same path.
    testsupport::WriteFile(target + ".dl.ranges/0-10485760", std::string(10 * MiB, '\xab'));
    // The old range file above has the name of the new first chunk. Were it kept, its 0xAB bytes
    // would pass for a finished chunk, so a new download has to drop the old record and range
    // files before it starts.
    testsupport::WriteFile(target + ".dl.cfg",
                           "http://old/f25\n" + target + "\n10485760\n1\n0-10485760\n");
    RecordingListener listener;
    int id = Begin(mirror.Url("/f25"), target, &listener);
    ASSERT_TRUE(listener.WaitFinished(60000));
    EXPECT_TRUE(listener.ok());
    EXPECT_EQ(listener.code(), 0);
    EXPECT_EQ(listener.finishedTask(), id);

    EXPECT_EQ(GetRanges(mirror.Requests()),
              (std::set<std::string>{"bytes=0-10485759", "bytes=10485760-20971519",
                                     "bytes=20971520-26214399"}));
    EXPECT_EQ(mirror.Requests().size(), 4u);  // with the size query
    EXPECT_TRUE(SameFile(source, target));
    EXPECT_FALSE(FileExists(target + ".dl.cfg"));
    // A length of -1 means that the folder of range files is gone too.
    EXPECT_EQ(GetFileLength(target + ".dl.ranges"), -1);

    std::vector<RecordingListener::Progress> progress = listener.progress();
    ASSERT_FALSE(progress.empty());
    // Several chunks add to one total while their bytes move from range files into the target; the
    // reported sum must not fall on the way.
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].downloaded, progress[i].downloaded);
    }
    EXPECT_EQ(progress.back().downloaded, 25 * MiB);
    EXPECT_EQ(progress.back().total, 25 * MiB);
    // Releasing the manager after the end must not report the finish a second time.
    FileDownloadManager::Release();
    EXPECT_EQ(listener.finishedCount(), 1);
}

// Stops a slow download, works out from the record and the range files which bytes are missing,
// and compares that with the ranges the resumed run asks nginx for.
TEST_F(MirrorDownloadTest, StoppedDownloadResumesWithTheMissingRangesOnly) {
    std::string source = MakeFile("f90", 90 * MiB);
    testsupport::NginxMirror mirror(files_);
    ASSERT_NE(mirror.Port(), 0);
    std::string target = work_.file("f90");
    RecordingListener listener;
    int id = Begin(mirror.Url("/slow/f90"), target, &listener);

    // Sample the running curls until the engine has run its most and seven
    // ranges hold data, then stop.
    int most = 0;
    // Counts the range files that already hold bytes. 90 MiB make nine chunks, so seven of them
    // means that most have begun.
    auto rangesWithData = [&] {
        std::vector<std::string> files;
        ListFiles(CPFileDownloader::GetRangesDir(target), files);
        return std::count_if(files.begin(), files.end(),
                             [](const std::string& f) { return GetFileLength(f) > 0; });
    };
    // The result is not looked at: if the time runs out, the checks below on the process count or
    // on the number of range files fail.
    testsupport::WaitUntil(
        [&] {
            most = std::max(most, CurlProcessCount());
            return most >= MAX_CURL_PROCESSES && rangesWithData() >= 7;
        },
        std::chrono::seconds(30));
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(Manager()->EndDownload(id));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // Equal, not at least: the highest count sampled must reach the limit and not pass it.
    EXPECT_EQ(most, MAX_CURL_PROCESSES);
    EXPECT_EQ(CurlProcessCount(), 0);
    // EndDownload must be done with the listener when it returns: the number of reports stays the
    // same for another 300 ms, and a stopped task reports no finish.
    size_t reports = listener.reports();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listener.reports(), reports);
    EXPECT_EQ(listener.finishedCount(), 0);

    // What the resumed run has to fetch: the record's ranges less what the
    // range files hold.
    DownloadCfg missing(target);
    ASSERT_TRUE(missing.Load());
    // nginx counts its rate in whole seconds, so a chunk may already be
    // complete, though not yet committed.
    std::vector<std::string> rangeFiles;
    ListFiles(CPFileDownloader::GetRangesDir(target), rangeFiles);
    EXPECT_GE(rangeFiles.size(), 7u);
    int partial = 0;
    for (const std::string& file : rangeFiles) {
        DownloadRange r;
        ASSERT_TRUE(CPFileDownloader::ParseRangeFileName(GetFileName(file), &r));
        uint64_t length = static_cast<uint64_t>(GetFileLength(file));
        EXPECT_GT(length, 0u);
        EXPECT_LE(length, r.to - r.from);
        if (length < r.to - r.from) ++partial;
        // A range file is filled from its start, so its length tells which bytes are there:
        // 1000000 bytes in 10485760-20971520 leave 11485760-20971520 missing. A complete file
        // removes its whole range.
        missing.RemoveDone(r.from, r.from + length);
    }
    // At least one chunk must be partly done, or the test would not show that a resume continues
    // inside a chunk.
    EXPECT_GT(partial, 0);
    std::set<std::string> expected;
    // Splitting with the downloader's own rule matters, as a short rest may join the chunk before
    // it and so change the expected headers.
    for (const DownloadRange& r : CPFileDownloader::SplitRanges(missing.ranges)) {
        expected.insert(RangeHeader(r));
    }

    EXPECT_TRUE(Manager()->CanResumeDownload(target));
    // Taken before the new task starts, or its first requests would be counted as old ones.
    size_t seen = mirror.Requests().size();
    RecordingListener resumed;
    int resumedId = -1;
    ASSERT_TRUE(Manager()->BeginDownload(target, &resumedId, &resumed));
    EXPECT_NE(resumedId, id);
    ASSERT_TRUE(resumed.WaitFinished(60000));
    EXPECT_TRUE(resumed.ok());
    EXPECT_TRUE(SameFile(source, target));
    EXPECT_EQ(GetRanges(mirror.Requests(), seen), expected);
    EXPECT_EQ(CurlProcessCount(), 0);
}

// dlfetch killed at random moments and started again each time.
TEST_F(MirrorDownloadTest, KilledFetchContinuesToTheRightFile) {
    std::string source = MakeFile("f40", 40 * MiB);
    testsupport::NginxMirror mirror(files_);
    ASSERT_NE(mirror.Port(), 0);
    // The seed goes into the failure message, so that the moments of a failing run can be drawn
    // again.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(200, 1500);

    // A negative time lets dlfetch run to its end, for up to 60 seconds. Otherwise it is killed
    // once the time is up, unless it ended earlier.
    auto run = [&](int killAfterMs) {
        platform::SpawnRequest request;
        request.argv = {QUILLET_DLFETCH, "--tools", tools_, mirror.Url("/slow/f40"), "f40"};
        request.workingFolder = work_.path();
        request.stdinMode = platform::StreamMode::Null;
        request.stdoutMode = platform::StreamMode::Null;
        platform::SpawnResult started = platform::Spawn(request);
        EXPECT_TRUE(started.Ok());
        if (killAfterMs < 0) return started.process.Wait(60000);
        int code = started.process.Wait(killAfterMs);
        if (code == platform::kWaitTimedOut) {
            kill(started.process.Pid(), SIGKILL);  // the fetch only: its curls live on
            // Waits without a limit until the killed process is gone, so that two fetches do not
            // work on the same files.
            code = started.process.Wait(-1);
        }
        return code;
    };
    // The exit codes of these runs do not matter. Curls left by a killed fetch may still be
    // writing range files when the next one starts, and the last run must reach exit code 0 with
    // the right bytes all the same.
    for (int i = 0; i < 3; ++i) run(moment(random));
    EXPECT_EQ(run(-1), 0);
    EXPECT_TRUE(SameFile(source, work_.file("f40")));
    EXPECT_EQ(CurlProcessCount(), 0);
}

}  // namespace
}  // namespace downloadtest
