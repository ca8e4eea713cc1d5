/*
 * Runs the updater against a fake update service and a local nginx mirror, and checks its listener
 * calls, files and requests. Start asks the service for the newest version and, unless only a
 * check is wanted, goes on to download a newer package. The listener hears of the check's begin
 * and end, then of the download's, which is why the tests wait for two or four calls and read them
 * by index. Files in the update folder carry the state between objects: a later one resumes from
 * them, and ApplyUpdate starts the update program from them.
 */
#include "services/QuilletUpdate.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Version.h"
#include "services/ServiceUrl.h"
#include "tests/services/UpdateFixture.h"
#include "tests/support/Wait.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/ServiceFixtures.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kLocal[] = "1.0.12.4120";
// Newer than kLocal by its third field, 13 against 12, although its last field is smaller.
constexpr char kRemote[] = "1.0.13.0";
// A package in four 10 MiB ranges, each served 6 MiB fast and then at 2 MiB/s.
constexpr size_t kSize = 40u << 20;

// Every call a QuilletUpdate makes, in order (progress only counted).
class Recorder : public IUpdateListener {
public:
    void OnUpdateCheckBegin() override { Add("CheckBegin"); }
    void OnUpdateCheckFinished(bool need, std::string local, std::string remote) override {
        Add(std::string("CheckFinished ") + (need ? "1 " : "0 ") + local + " " + remote);
    }
    void OnUpdateDownloadBegin() override {
        // The hook runs before the call is recorded, so once WaitFor has seen DownloadBegin,
        // whatever the hook stored is in place.
        if (onDownloadBegin) onDownloadBegin();
        Add("DownloadBegin");
    }
    void OnUpdateDownloadFinished(bool ok) override {
        Add(std::string("DownloadFinished ") + (ok ? "1" : "0"));
    }
    // Kept out of the call list because the number of progress calls varies, which would break
    // waiting for a fixed count.
    void OnUpdateDownloadProgress(uint64_t downloaded, uint64_t) override { bytes = downloaded; }

    std::vector<std::string> Calls() const { return calls_.Calls(); }
    bool WaitFor(size_t n, std::chrono::milliseconds limit = 30s) { return calls_.WaitFor(n, limit); }
    // Atomic because the test polls it while a download on another thread updates it. The hook
    // below has no such protection, so set it before Start.
    std::atomic<uint64_t> bytes{0};
    std::function<void()> onDownloadBegin;

private:
    void Add(std::string call) { calls_.Add(std::move(call)); }
    testsupport::CallLog calls_;
};

class UpdateFlowTest : public updatetest::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        SetLocalVersionForTesting(kLocal);
        files_ = Root() + "/mirror";
        testsupport::MakeDirs(files_);
    }
    void TearDown() override {
        SetLocalVersionForTesting("");
        UpdateTest::TearDown();
    }

    // The service offers `version` of `package` on `mirror`.
    void Offer(const std::string& version, const updatetest::Package& package, const std::string& mirror,
               const std::string& extra = "") {
        body_ = updatetest::UpdateInfoJson(version, "pkg.zip", package.md5, package.signature, mirror);
        // The answer goes in as a JSON string, so it is quoted first. `extra` lands right after it
        // inside the reply object and has to begin with a comma, as in , "delay_ms": 2500.
        services_.SetScenario(R"([{"path": "/updates/ny-update.php", "query": ["v=1.0.0.0", "d=Quillet"],
                                   "replies": [{"body": )" +
                              Quote(body_) + extra + "}]}]");
    }
    static std::string Quote(const std::string& text) {
        Json::StreamWriterBuilder b;
        return Json::writeString(b, Json::Value(text));
    }
    std::string Record() const { return Root() + "/standin"; }

    // Starts a download of a kSize package from /slow/ and waits until it
    // is under way: each of its four ranges has at least 2 s of slow bytes
    // left then.
    void StartUntilUnderWay(QuilletUpdate& update, Recorder& recorder) {
        ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
        // 8 of the 40 MiB must have arrived, so there is something to keep and most is still to
        // fetch. The 4 MiB that a range serves slowly take 2 s, which leaves the caller time to
        // interrupt.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return recorder.bytes > (8u << 20); }, 30s));
    }
    // A new object finishes the partial download by resuming it.
    void ExpectResumeCompletes(const updatetest::Package& package) {
        // Nothing is carried over in memory: the object and its listener are new, so resuming
        // rests on the files in the update folder.
        Recorder recorder;
        QuilletUpdate update;
        ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
        ASSERT_TRUE(recorder.WaitFor(4, 60s));
        EXPECT_EQ(recorder.Calls()[3], "DownloadFinished 1");
        EXPECT_TRUE(log_->Contains("continue download update"));
        EXPECT_EQ(updatetest::Md5Of(UpdatePath("update")), package.md5);
        // The marker holds 1 once the package is complete, and 2 after ApplyUpdate has handed it
        // over.
        EXPECT_EQ(testsupport::ReadFile(UpdatePath("download.success")), "1");
    }

    testsupport::FakeServices services_;
    std::string files_;
    std::string body_;
};

TEST_F(UpdateFlowTest, SameVersionNeedsNoDownload) {
    updatetest::Package package = updatetest::MakePackage(files_, kLocal, Record());
    testsupport::NginxMirror mirror(files_);
    Offer(kLocal, package, mirror.Url(""));
    Recorder recorder;
    QuilletUpdate update;
    ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"CheckBegin", std::string("CheckFinished 0 ") +
                                                                            kLocal + " " + kLocal}));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log_->Contains("don't need to update"); }));
    update.End();
    EXPECT_TRUE(mirror.Requests().empty());
    EXPECT_FALSE(FileExists(UpdatePath("update.info")));
}

TEST_F(UpdateFlowTest, CheckOnlyReportsTheNewVersionAndDownloadsNothing) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record());
    testsupport::NginxMirror mirror(files_);
    Offer(kRemote, package, mirror.Url(""));
    Recorder recorder;
    QuilletUpdate update;
    // The last argument asks for the check alone, so the sequence stops after two calls though the
    // version is newer.
    ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, true));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.Calls()[1], std::string("CheckFinished 1 ") + kLocal + " " + kRemote);
    update.End();

    std::string local, remote;
    // The synchronous check works on the same object once End has returned. It gives the versions
    // through the pointers, and its last argument is the time limit in milliseconds.
    EXPECT_TRUE(update.CheckUpdate(UpdateCheckUrl(), &local, &remote, 2000));
    EXPECT_EQ(local, kLocal);
    EXPECT_EQ(remote, kRemote);
    EXPECT_TRUE(mirror.Requests().empty());
    EXPECT_FALSE(FileExists(UpdatePath("download.success")));
}

TEST_F(UpdateFlowTest, CompletePackageIsNotDownloadedAgain) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record());
    testsupport::NginxMirror mirror(files_);
    Offer(kRemote, package, mirror.Url(""));
    // The test writes only the marker and no downloaded package, so the marker alone makes the
    // updater skip the download.
    testsupport::WriteFile(UpdatePath("download.success"), "1");
    Recorder recorder;
    QuilletUpdate update;
    ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
    ASSERT_TRUE(recorder.WaitFor(4));
    std::vector<std::string> calls = recorder.Calls();
    EXPECT_EQ(calls[2], "DownloadBegin");
    EXPECT_EQ(calls[3], "DownloadFinished 1");
    EXPECT_TRUE(log_->Contains("have download update bag success, don't need to download again"));
    update.End();
    EXPECT_TRUE(mirror.Requests().empty());
}

TEST_F(UpdateFlowTest, NewDownloadIsAppliedByTheUpdateProgram) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record());
    testsupport::NginxMirror mirror(files_);
    Offer(kRemote, package, mirror.Url(""));
    Recorder recorder;
    {
        // The object is destroyed at the end of this block, so ApplyUpdate below, a static method,
        // has only the files to go by.
        QuilletUpdate update;
        ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
        ASSERT_TRUE(recorder.WaitFor(4));
        EXPECT_EQ(recorder.Calls()[2], "DownloadBegin");
        EXPECT_EQ(recorder.Calls()[3], "DownloadFinished 1");
        EXPECT_TRUE(log_->Contains("new download update"));
    }
    EXPECT_EQ(testsupport::ReadFile(UpdatePath("update.info")), body_);
    EXPECT_EQ(testsupport::ReadFile(UpdatePath("download.success")), "1");
    EXPECT_EQ(testsupport::ReadFile(UpdatePath("update")), testsupport::ReadFile(package.path));

    ASSERT_TRUE(QuilletUpdate::ApplyUpdate());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return updatetest::ReadStandIn(Record()).ran; }));
    updatetest::StandInRecord ran = updatetest::ReadStandIn(Record());
    const std::string program = UpdatePath("NyUpdate/NyUpdate");
    EXPECT_EQ(ran.args, program + " ");
    EXPECT_EQ(ran.pwd + "/", UpdatePath("NyUpdate/"));
    updatetest::ExpectOnlyStandardStreams(ran, Record(), program);
    EXPECT_EQ(testsupport::ReadFile(UpdatePath("download.success")), "2");
    // The package's files are unpacked under Extract, except the update program, which is started
    // from its own NyUpdate folder.
    EXPECT_TRUE(FileExists(UpdatePath("Extract/quillet")));
    EXPECT_FALSE(FileExists(UpdatePath("Extract/NyUpdate/NyUpdate")));

    // The next start cleans up after the handed-over update.
    EXPECT_FALSE(QuilletUpdate::ApplyUpdate());
    // With the marker at 2, the call above removed the whole update folder, not just the package.
    EXPECT_EQ(access(UpdatePath().c_str(), F_OK), -1);
}

TEST_F(UpdateFlowTest, InterruptedDownloadResumesWithTheMissingRangesOnly) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record(), kSize);
    testsupport::NginxMirror mirror(files_);
    Offer(kRemote, package, mirror.Url("/slow"));
    {
        Recorder recorder;
        QuilletUpdate update;
        StartUntilUnderWay(update, recorder);
        EXPECT_FALSE(update.Start(UpdateCheckUrl(), &recorder, false));
        EXPECT_TRUE(log_->Contains("Can only run one download"));
        update.End();
        // Stopping through End is not reported as a finished download, failed or otherwise, so
        // DownloadBegin stays the last call.
        EXPECT_EQ(recorder.Calls().back(), "DownloadBegin");
    }
    // Not complete: nothing to apply, and the partial download stays.
    EXPECT_FALSE(QuilletUpdate::ApplyUpdate());
    EXPECT_TRUE(FileExists(UpdatePath("update")));
    EXPECT_TRUE(FileExists(UpdatePath("update.dl.cfg")));
    // nginx logs a cut-off request when it notices the close, which may come
    // after End: wait until every curl of the first run is logged.
    size_t curls = 0;
    for (size_t at = log_->Text().find("orvane_curl -q"); at != std::string::npos;
         at = log_->Text().find("orvane_curl -q", at + 1)) {
        ++curls;
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        size_t gets = 0;
        for (const testsupport::MirrorRequest& r : mirror.Requests()) gets += r.method == "GET";
        return gets >= curls;
    }));
    uint64_t firstRun = 0;
    for (const testsupport::MirrorRequest& r : mirror.Requests()) firstRun += r.bytes;
    // Marks where the second run's requests begin. It is right only once all of the first run's
    // are logged, hence the wait above.
    size_t firstCount = mirror.Requests().size();

    ExpectResumeCompletes(package);
    std::vector<testsupport::MirrorRequest> requests = mirror.Requests();
    uint64_t secondRun = 0;
    for (size_t i = firstCount; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].range, "-") << "a whole-file request on resume";
        secondRun += requests[i].bytes;
    }
    // If the first run saved 24 of the 40 MiB, the second needs about 16. Bytes sent but not saved
    // before the stop are fetched again, so the sum can exceed the package size and is only
    // bounded from below.
    EXPECT_LT(secondRun, kSize);
    EXPECT_GE(firstRun + secondRun, kSize);
}

TEST_F(UpdateFlowTest, LateAnswerFailsTheSynchronousCheck) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record());
    // The answer comes after 2500 ms, past the 2000 ms limit. The upper bound of 2400 ms below
    // would catch a call that waited for it.
    Offer(kRemote, package, "http://127.0.0.1:9", R"(, "delay_ms": 2500)");
    QuilletUpdate update;
    std::string local = "unchanged", remote = "unchanged";
    auto start = Clock::now();
    EXPECT_FALSE(update.CheckUpdate(UpdateCheckUrl(), &local, &remote, 2000));
    auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2400ms);
    EXPECT_EQ(local, "unchanged");
    EXPECT_EQ(remote, "unchanged");
}

TEST_F(UpdateFlowTest, UnusableAnswerReportsNoUpdate) {
    struct Case {
        const char* name;
        std::string scenario;
        bool closePort;
    };
    const Case cases[] = {
        {"status 500",
         R"([{"path": "/updates/ny-update.php", "replies": [{"status": 500, "body": "{}"}]}])", false},
        {"port closed", "[]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services_.SetScenario(c.scenario);
        std::string url = UpdateCheckUrl();
        if (c.closePort)
            url =
                "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + kUpdateInfoPath;
        Recorder recorder;
        QuilletUpdate update;
        ASSERT_TRUE(update.Start(url, &recorder, false));
        ASSERT_TRUE(recorder.WaitFor(2));
        // Both failures end in the normal pair of calls, with no update needed and an empty remote
        // version, hence the final space.
        EXPECT_EQ(recorder.Calls()[1], std::string("CheckFinished 0 ") + kLocal + " ");
        update.End();
        EXPECT_FALSE(FileExists(UpdatePath("update.info")));
        EXPECT_FALSE(FileExists(UpdatePath("update")));
    }
}

TEST_F(UpdateFlowTest, FailedDownloadLeavesNoStateAndResumesLater) {
    updatetest::Package package = updatetest::MakePackage(files_, kRemote, Record(), kSize);
    {
        // A package the mirror does not have: the task ends at once, on the
        // engine's thread. Its begin is reported before the task is begun, so
        // never after its end.
        testsupport::NginxMirror mirror(files_);
        Offer(kRemote, package, mirror.Url("/missing"));
        Recorder recorder;
        // -1 means the hook never ran, 1 that the task had already been started, 0 that the begin
        // was reported first. Only 0 passes.
        std::atomic<int> tasksAtBegin{-1};
        recorder.onDownloadBegin = [&] {
            tasksAtBegin = log_->Contains("start download task(") ? 1 : 0;
        };
        QuilletUpdate update;
        ASSERT_TRUE(update.Start(UpdateCheckUrl(), &recorder, false));
        ASSERT_TRUE(recorder.WaitFor(4));
        EXPECT_EQ(tasksAtBegin, 0);
        EXPECT_EQ(recorder.Calls()[2], "DownloadBegin");
        EXPECT_EQ(recorder.Calls()[3], "DownloadFinished 0");
        EXPECT_FALSE(FileExists(UpdatePath("download.success")));
    }
    // Held by pointer so that a second mirror can take its place on the same port, which the
    // offered URL contains.
    auto mirror = std::make_unique<testsupport::NginxMirror>(files_);
    const int port = mirror->Port();
    Offer(kRemote, package, mirror->Url("/slow"));
    {
        Recorder recorder;
        QuilletUpdate update;
        StartUntilUnderWay(update, recorder);
        // Cuts off the ranges under way. It also has to free the port, because the new mirror
        // below is constructed before the assignment destroys this one.
        mirror->Stop();
        ASSERT_TRUE(recorder.WaitFor(4, 60s));
        EXPECT_EQ(recorder.Calls()[3], "DownloadFinished 0");
        EXPECT_TRUE(log_->Contains("Down load new update result : false"));
    }
    EXPECT_FALSE(FileExists(UpdatePath("download.success")));
    // A failed download keeps this file but gets no success marker, so the next Start resumes
    // instead of treating the package as complete.
    EXPECT_TRUE(FileExists(UpdatePath("update.dl.cfg")));

    // The mirror back on the same address: the download resumes.
    mirror = std::make_unique<testsupport::NginxMirror>(files_, port);
    ExpectResumeCompletes(package);
}

}  // namespace
