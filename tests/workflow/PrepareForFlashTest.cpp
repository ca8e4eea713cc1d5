// The prepare step against the fake services, nginx, the real curl and 7za.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/CPFileDownloader.h"
#include "Foundation/DownloadCfg.h"
#include "Foundation/FileDownloadEngine.h"
#include "Foundation/FileUtils.h"
#include "Foundation/HttpTransfer.h"
#include "runstate/RunState.h"
#include "services/RomStore.h"
#include "tests/support/RomFixture.h"
#include "tests/workflow/FastbootFixture.h"
#include "workflow/PrepareForFlash.h"
#include "workflow/TaskState.h"

namespace {

using testsupport::OfferedRom;
using testsupport::WriteFile;

// Records what the preparation reports to the task.
class ProgressProbe : public IPrepareProgress {
public:
    void OnPrepareProgress(double fraction, double bytesPerSecond) override {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.emplace_back(fraction, bytesPerSecond);
    }
    void OnPrepareEnd(bool ok) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ends_.push_back(ok);
    }
    void OnPrepareBegin() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++begins_;
    }
    std::vector<std::pair<double, double>> Progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<bool> Ends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    int Begins() {
        std::lock_guard<std::mutex> lock(mutex_);
        return begins_;
    }

private:
    // Needed because reports and readers can be on different threads: one test runs Prepare
    // through std::async.
    std::mutex mutex_;
    std::vector<std::pair<double, double>> progress_;
    std::vector<bool> ends_;
    int begins_ = 0;
};

// The clock is passed in and counts whole seconds, so the test controls time through `ms`. Only
// the first report of a second is forwarded.
TEST(PrepareRingTest, ForwardsOneReportASecondWithTheRingsAverage) {
    int64_t ms = 5000;
    {
        PrepareForFlash prepare([&] { return ms / 1000; });
        ProgressProbe probe;
        prepare.progress = &probe;
        // Eleven reports from 5000 to 7000 ms fall into seconds 5, 6 and 7, and k = 0, 5 and 10
        // are forwarded. While the ring is still filling, the rate divides by the reports so far:
        // 0, then 5000 / 2 = 2500, then 10000 / 3.
        for (int k = 0; k <= 10; ++k, ms += 200) prepare.OnRomDownloadProgress(k * 1000, 10000);
        const std::vector<std::pair<double, double>> expected = {
            {0.0, 0.0}, {0.5, 2500.0}, {1.0, 10000.0 / 3}};
        ASSERT_EQ(probe.Progress().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(probe.Progress()[i].first, expected[i].first) << i;
            EXPECT_DOUBLE_EQ(probe.Progress()[i].second, expected[i].second) << i;
        }

        // After ten more forwarded seconds the oldest sample is ten reports back.
        for (int s = 1; s <= 10; ++s) {
            ms += 1000;
            // The last report has 11000 bytes and the one ten places back 10000, hence 1000 / 10 =
            // 100 per second. With the three from before, 13 reports were forwarded. A total of 0
            // counts as complete.
            prepare.OnRomDownloadProgress(10000 + s * 100, 0);
        }
        EXPECT_DOUBLE_EQ(probe.Progress().back().first, 1.0);  // total 0
        ASSERT_EQ(probe.Progress().size(), 13u);
        EXPECT_DOUBLE_EQ(probe.Progress().back().second, 100.0);  // 1000 bytes over the last 10 s
        // The probe was declared after `prepare` and is destroyed before it, so the pointer is
        // cleared first.
        prepare.progress = nullptr;
    }
    {
        // A report before a progress is attached fills the ring with its bytes.
        ms = 10000;
        PrepareForFlash prepare([&] { return ms / 1000; });
        prepare.OnRomDownloadProgress(100, 1000);
        EXPECT_TRUE(prepare.ringFilled);
        ProgressProbe probe;
        prepare.progress = &probe;
        // Still in second 10, yet forwarded: the report made without a listener does not use up
        // the second. The rate is 300 - 100 = 200 over one second.
        prepare.OnRomDownloadProgress(300, 1000);
        ASSERT_EQ(probe.Progress().size(), 1u);
        EXPECT_DOUBLE_EQ(probe.Progress()[0].second, 200.0);
        prepare.progress = nullptr;
    }
    FileDownloadManager::Release();
}

// Runs PrepareForFlash against the fake update service and package mirror of the base fixture.
// PutRom sets up what is already installed, the Offer calls decide what the service answers, and
// `probe` records the begin, progress and end reports.
class PrepareForFlashTest : public testsupport::RomServiceTest {
protected:
    void SetUp() override {
        RomServiceTest::SetUp();
        ResetTaskState();
        // Set after ResetTaskState, which would otherwise clear the type again.
        SetPhoneType(PHONE_TYPE_PEMBA);
        ASSERT_TRUE(local.Init("rom/", "pemba_plus"));
        prepare = std::make_unique<PrepareForFlash>();
        prepare->progress = &probe;
    }
    void TearDown() override {
        // Goes first, while the probe it points to and the base fixture's services still exist.
        prepare.reset();
        ResetTaskState();
        RomServiceTest::TearDown();
    }

    // Makes the store look as if `version` were installed: one image and a matching info file, the
    // one StoreVersion reads back.
    void PutRom(const RomStore& store, const std::string& device, const std::string& version) {
        WriteFile(store.GetImagesDir() + "/old.img", "old image");
        RomInfo info;
        info.device = device;
        info.version = info.baseVersion = version;
        info.filename = "old.zip";
        info.md5 = std::string(32, '0');
        std::string json;
        SerializeRomInfo(info, json);
        WriteFile(store.GetRomInfoPath(), json);
    }
    // An empty result means that the store has no ROM info that can be loaded.
    std::string StoreVersion() {
        RomInfo info;
        return local.LoadRomInfo(info) ? info.version : "";
    }
    // Newer than the "2.3.5j" that the tests install with PutRom, so an offer of it leads to a
    // download.
    OfferedRom Newer() {
        OfferedRom rom;
        rom.version = "2.3.5k";
        rom.filename = "pemba.zip";
        return rom;
    }
    void ServiceFails() {
        services_->SetScenario(
            R"([{"path": "/updates/ny-update-full-rom.php", "replies": [{"status": 500}]}])");
    }

    RomStore local;
    ProgressProbe probe;
    std::unique_ptr<PrepareForFlash> prepare;
};

TEST_F(PrepareForFlashTest, AStaleFailureDoesNotEndTheNextPrepare) {
    PutRom(local, "pemba_plus", "2.3.5j");
    OfferedRom rom = Newer();
    const std::string image = testsupport::RandomBytes(200000, 11);
    Offer(rom, {{"p/system.img.ext4", image}});
    // Plants an error code from an earlier download. Prepare has to clear it, or its own
    // successful run would end with code 5.
    prepare->OnRomDownloadFinished(false, 5);
    EXPECT_EQ(RunErrorInfo().code, 5);

    EXPECT_TRUE(prepare->Prepare());
    EXPECT_EQ(probe.Begins(), 1);
    EXPECT_EQ(probe.Ends(), std::vector<bool>{true});
    EXPECT_EQ(RunErrorInfo().code, 0);
    EXPECT_EQ(StoreVersion(), "2.3.5k");
    EXPECT_EQ(testsupport::ReadFile(local.GetImagesDir() + "/system.img.ext4"), image);
    // Fails only if download reports filled the ring but none reached the probe. A small package
    // may finish without a single report, and that is accepted.
    EXPECT_FALSE(prepare->ringFilled && probe.Progress().empty());
}

// The three runs are: no answer and nothing local, which fails; a reply of status 500 with a local
// ROM; and a closed port with a local ROM. The last two succeed with the installed version and
// without a request to the mirror.
TEST_F(PrepareForFlashTest, WithoutAnAnswerALocalRomIsGoodEnough) {
    ServiceFails();
    EXPECT_FALSE(prepare->Prepare());  // nothing local either
    EXPECT_EQ(probe.Ends(), std::vector<bool>{false});

    PutRom(local, "pemba_plus", "2.3.5j");
    EXPECT_TRUE(prepare->Prepare());
    services_->Stop();  // its port closed
    EXPECT_TRUE(prepare->Prepare());
    EXPECT_EQ(probe.Ends(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(StoreVersion(), "2.3.5j");
    EXPECT_TRUE(mirror_->Requests().empty());
}

TEST_F(PrepareForFlashTest, TypeZeroAsksForUnkownAndKeepsTheCurrentRom) {
    SetPhoneType(PHONE_TYPE_UNKNOWN);
    RomStore unknown;
    ASSERT_TRUE(unknown.Init("rom/", "unkown"));
    PutRom(unknown, "unkown", "1.0.0");
    OfferedRom rom;
    rom.device = "unkown";
    // The same version as the installed one, so nothing is fetched from the mirror.
    rom.version = "1.0.0";
    rom.filename = "u.zip";
    rom.md5 = std::string(32, '0');
    rom.mirror = mirror_->Url("");
    OfferOnly(rom);

    EXPECT_TRUE(prepare->Prepare());
    EXPECT_EQ(probe.Ends(), std::vector<bool>{true});
    ASSERT_FALSE(services_->Requests().empty());
    EXPECT_NE(services_->Requests().back().target.find("d=unkown"), std::string::npos);
    EXPECT_TRUE(DirectoryExists("rom/unkown"));
    EXPECT_TRUE(mirror_->Requests().empty());
}

// The service offers a newer version, but the mirror has nothing at that path. The installed ROM
// must survive, the error code must be set, and no download tool may be left running.
TEST_F(PrepareForFlashTest, AMissingPackageFailsWithTheEnginesCode) {
    PutRom(local, "pemba_plus", "2.3.5j");
    OfferedRom rom = Newer();
    rom.md5 = std::string(32, '0');
    rom.mirror = mirror_->Url("/nowhere");
    OfferOnly(rom);
    EXPECT_FALSE(prepare->Prepare());
    EXPECT_EQ(probe.Ends(), std::vector<bool>{false});
    EXPECT_NE(RunErrorInfo().code, 0);
    EXPECT_EQ(StoreVersion(), "2.3.5j");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ToolProcessCount() == 0; }));
}

// The images must lie in a folder inside the package. Here the file is at its root, so the failure
// comes after the download: the error code is 0, but the old ROM is already gone from the store.
TEST_F(PrepareForFlashTest, APackageWithoutAFolderLeavesAnEmptyStoreThatTheNextPrepareFills) {
    PutRom(local, "pemba_plus", "2.3.5j");
    OfferedRom rom = Newer();
    Offer(rom, {{"system.img.ext4", "at the root"}});
    EXPECT_FALSE(prepare->Prepare());
    EXPECT_EQ(RunErrorInfo().code, 0);  // the download itself succeeded
    EXPECT_EQ(StoreVersion(), "");

    testsupport::RemoveTree(Served(rom));
    // The second package has other contents, so the hash from the first offer must not go with it.
    rom.md5.clear();
    Offer(rom, {{"p/system.img.ext4", "in its folder"}});
    EXPECT_TRUE(prepare->Prepare());
    EXPECT_EQ(StoreVersion(), "2.3.5k");
    EXPECT_EQ(probe.Ends(), (std::vector<bool>{false, true}));
}

// The code of the last "... : return code is 0x%x" line of the log; -1 without one.
int LastCurlExitCode(const std::string& log) {
    // Searches from the end, so the latest run counts. The digits are read as hexadecimal up to
    // the first other character: "0x12" gives 18.
    const std::string mark = " : return code is 0x";
    const size_t at = log.rfind(mark);
    return at == std::string::npos
               ? -1
               : static_cast<int>(strtol(log.c_str() + at + mark.size(), nullptr, 16));
}

// Stops the mirror after one of three chunks is complete, then checks that the second Prepare asks
// for exactly the ranges recorded as missing, and for nothing already stored.
TEST_F(PrepareForFlashTest, AMirrorThatStopsMidwayIsResumedWhereItStoppedOnceItIsBack) {
    // A mirror on a port that no outgoing connection can take while it is down.
    const int port = testsupport::StableLoopbackPort();
    ASSERT_NE(port, 0);
    mirror_ = std::make_unique<testsupport::NginxMirror>(files_, port);
    ASSERT_EQ(mirror_->Port(), port);
    PutRom(local, "pemba_plus", "2.3.5j");
    OfferedRom rom = Newer();
    rom.mirror = mirror_->Url("/slow");  // 6 MiB of each request at once, then 2 MiB/s
    // Random bytes hardly compress, so the package is slightly over 25 MiB and its last chunk
    // slightly over 5 MiB. That fits into the 6 MiB sent at once, while the two 10 MiB chunks
    // still have 4 MiB each to go at 2 MiB/s, about two seconds in which to stop the mirror.
    const std::string image = testsupport::RandomBytes(25u << 20, 16);
    const std::string served = Offer(rom, {{"p/system.img.ext4", image}});
    const uint64_t size = static_cast<uint64_t>(GetFileLength(served));
    // Chunks [0, 10 MiB), [10 MiB, 20 MiB) and the short last one, which arrives first.
    const std::string lastRange = "bytes=" + std::to_string(20u << 20) + "-" + std::to_string(size - 1);

    // On its own thread, so that this one can watch the mirror's requests and stop it in the
    // middle of the download.
    std::future<bool> first = std::async(std::launch::async, [&] { return prepare->Prepare(); });
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto requests = mirror_->Requests();
            return std::any_of(
                requests.begin(), requests.end(), [&](const testsupport::MirrorRequest& r) {
                    // A partial reply with the full length of the last chunk, so that chunk has
                    // been sent completely.
                    return r.status == 206 && r.range == lastRange && r.bytes == size - (20u << 20);
                });
        },
        std::chrono::seconds(30)));
    mirror_->Stop();
    EXPECT_FALSE(first.get());
    EXPECT_EQ(probe.Ends(), std::vector<bool>{false});
    // Taken before the second Prepare, which may add further lines of this kind to the log.
    const int exitCode = LastCurlExitCode(log_->Text());
    ASSERT_GT(exitCode, 0);
    EXPECT_EQ(RunErrorInfo().code, MapCurlError(exitCode));
    EXPECT_TRUE(log_->Contains("cancel download for error occurs"));
    const std::string package = Work("temp/") + kRomPackageFileName;
    EXPECT_TRUE(FileExists(package));
    EXPECT_TRUE(FileExists(Work("temp/") + kRomInfoFileName));
    // The file kept beside the package lists the ranges still to be fetched. None may reach beyond
    // 20 MiB, where the finished last chunk begins.
    DownloadCfg cfg(package);
    ASSERT_TRUE(cfg.Load());
    for (const DownloadRange& r : cfg.ranges) EXPECT_LE(r.to, 20u << 20) << "the last chunk was kept";
    std::vector<std::string> missing;
    for (const DownloadRange& chunk : CPFileDownloader::SplitRanges(cfg.ranges)) {
        // The recorded ranges exclude their end and HTTP ranges include it, hence the minus one.
        missing.push_back("bytes=" + std::to_string(chunk.from) + "-" + std::to_string(chunk.to - 1));
    }
    EXPECT_EQ(StoreVersion(), "2.3.5j");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ToolProcessCount() == 0; }));

    // Marks where the second run's requests begin, so the loop below leaves out those of the
    // first.
    const size_t before = mirror_->Requests().size();
    ASSERT_TRUE(mirror_->Restart());
    EXPECT_TRUE(prepare->Prepare());
    EXPECT_TRUE(log_->Contains("from last point"));
    std::vector<std::string> fetched;
    const auto requests = mirror_->Requests();
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].status, 206);
        fetched.push_back(requests[i].range);
    }
    // Parallel chunks have no fixed order of arrival. Both lists are sorted as text, which is
    // enough to compare them.
    std::sort(fetched.begin(), fetched.end());
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(fetched, missing);
    EXPECT_EQ(probe.Ends(), (std::vector<bool>{false, true}));
    EXPECT_EQ(RunErrorInfo().code, 0);
    EXPECT_EQ(StoreVersion(), "2.3.5k");
    // EXPECT_EQ would put both 25 MiB strings into the failure message.
    EXPECT_TRUE(testsupport::ReadFile(local.GetImagesDir() + "/system.img.ext4") == image);
    EXPECT_FALSE(DirectoryExists(Work("temp")));
}

TEST_F(PrepareForFlashTest, AnUnwritableTempFolderFailsOnceAndThenNoMore) {
    OfferedRom rom = Newer();
    Offer(rom, {{"p/system.img.ext4", "image"}});
    // A plain file under the name of the temp folder keeps that folder from being created. Once it
    // is removed, the same PrepareForFlash object must succeed, so the failure leaves no state
    // behind that blocks the next run.
    WriteFile(Work("temp"), "a plain file");
    EXPECT_FALSE(prepare->Prepare());
    unlink(Work("temp").c_str());
    EXPECT_TRUE(prepare->Prepare());
    EXPECT_EQ(StoreVersion(), "2.3.5k");
    EXPECT_EQ(probe.Ends(), (std::vector<bool>{false, true}));
}

}  // namespace
