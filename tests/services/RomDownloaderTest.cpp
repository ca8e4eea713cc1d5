// The ROM downloader against nginx, the fake services, the real curl and 7za.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cctype>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Timing.h"
#include "platform/Spawn.h"
#include "services/RemoteRomStore.h"
#include "services/RomDownloader.h"
#include "services/ServiceUrl.h"
#include "tests/support/RomFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Occurrences;
using testsupport::OfferedRom;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

constexpr size_t MiB = 1048576;

OfferedRom Rom(const std::string& version, const std::string& filename, const std::string& mirror = "") {
    OfferedRom rom;
    rom.version = version;
    rom.filename = filename;
    rom.mirror = mirror;
    return rom;
}

// Records what the downloader reports.
class Probe : public INyRomDownloadProgress {
public:
    // Reports may arrive on a thread other than the test's, so the lists are guarded by mutex_ and
    // waiting tests are woken through cv_.
    void OnRomDownloadProgress(uint64_t downloaded, uint64_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.emplace_back(downloaded, total);
        cv_.notify_all();
    }
    void OnRomDownloadFinished(bool ok, int errorCode) override {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.emplace_back(ok, errorCode);
        cv_.notify_all();
    }
    void OnRomDownloadBegin() override {
        // The hook runs before the lock is taken, so a hook that sleeps does not block the other
        // reports or the test's own reads.
        if (onBegin) onBegin();
        std::lock_guard<std::mutex> lock(mutex_);
        ++begins_;
    }

    bool WaitFinished(std::chrono::milliseconds limit = 60s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping, so a finish that came before this call is not
        // missed. False means the limit passed.
        return cv_.wait_for(lock, limit, [&] { return !finished_.empty(); });
    }
    bool WaitDownloaded(uint64_t bytes, std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Looks at the newest report alone, so the count may jump past the wanted number of bytes
        // without being missed.
        return cv_.wait_for(lock, limit,
                            [&] { return !progress_.empty() && progress_.back().first >= bytes; });
    }
    std::vector<std::pair<bool, int>> Finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }
    int Begins() {
        std::lock_guard<std::mutex> lock(mutex_);
        return begins_;
    }

    // Read without the lock, so it has to be set before the download starts.
    std::function<void()> onBegin;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<uint64_t, uint64_t>> progress_;
    std::vector<std::pair<bool, int>> finished_;
    int begins_ = 0;
};

class RomDownloaderTest : public testsupport::RomServiceTest {
protected:
    void SetUp() override {
        RomServiceTest::SetUp();
        // A failure here leaves SetUp before the downloader exists, which is why TearDown checks
        // for null.
        ASSERT_TRUE(local.Init("rom/", "pemba_plus"));
        NewDownloader();
    }
    void TearDown() override {
        // The download is ended before the base class tears down what it set up, and before
        // probes' reports could matter to a later test.
        if (downloader != nullptr) downloader->End();
        RomDownloader::DestroyInstance();
        RomServiceTest::TearDown();
    }

    // As the ROM preparation does: the old one is ended first, which waits
    // for a report the engine may still be returning from.
    void NewDownloader() {
        if (downloader != nullptr) downloader->End();
        RomDownloader::DestroyInstance();
        // DestroyInstance leaves the old pointer dangling, so it is fetched again. The temp folder
        // is set anew on each instance.
        downloader = RomDownloader::GetInstance();
        downloader->SetTempDir("temp/");
    }

    // The store holds "2.3.5j" with one image.
    void PutOldRom() {
        WriteFile(local.GetImagesDir() + "/old.img", "old image");
        RomInfo old;
        // The device matches the one local was initialised with, and the record is written
        // straight to the store's information file without any download.
        old.device = "pemba_plus";
        old.version = old.baseVersion = "2.3.5j";
        old.filename = "old.zip";
        old.md5 = std::string(32, '0');
        old.url = "http://127.0.0.1:1/old.zip";
        std::string json;
        SerializeRomInfo(old, json);
        WriteFile(local.GetRomInfoPath(), json);
    }
    // Needs both the old record and the old image, so a store where one of them was replaced does
    // not pass as intact.
    bool OldRomIntact() {
        RomInfo info;
        return local.LoadRomInfo(info) && info.version == "2.3.5j" &&
               ReadFile(local.GetImagesDir() + "/old.img") == "old image";
    }

    // Start with a fresh query of the offered ROM.
    bool StartDownload(Probe* probe) {
        // A new store has no cached record, so a changed offer is picked up. It is destroyed when
        // this returns while the download goes on, so the download must not need it after Start.
        RemoteRomStore store(RomInfoQueryUrl("pemba_plus").c_str());
        return downloader->Start(&store, &local, probe);
    }

    std::string TempInfo() const { return downloader->GetRomInfoPath(); }

    RomStore local;
    // Not owned: it points to the single instance that DestroyInstance removes. A test that
    // destroys the instance itself must set this to null.
    RomDownloader* downloader = nullptr;
};

TEST_F(RomDownloaderTest, ANewDownloadReplacesTheStoresRom) {
    // With no task begun, End still succeeds and logs the invalid task number -1.
    EXPECT_TRUE(downloader->End());
    EXPECT_TRUE(log_->Contains("nothing to do for invalid task (-1)"));
    EXPECT_EQ(downloader->GetTempDir().back(), '/');

    PutOldRom();
    OfferedRom rom = Rom("2.3.5k", "pemba.zip");
    const std::string boot = testsupport::RandomBytes(300000, 1);
    const std::string system = testsupport::RandomBytes(700000, 2);
    Offer(rom, {{"pemba/boot.img", boot}, {"pemba/system.img.ext4", system}});
    Probe probe;
    // Starts as true, so the check below also fails if the begin report did not come before Start
    // returned.
    bool infoAtBegin = true;
    probe.onBegin = [&] { infoAtBegin = FileExists(TempInfo()); };
    ASSERT_TRUE(StartDownload(&probe));
    EXPECT_FALSE(infoAtBegin);  // written after the begin report
    EXPECT_TRUE(log_->Contains("start download task("));
    EXPECT_FALSE(log_->Contains("from last point"));
    ASSERT_TRUE(probe.WaitFinished());
    EXPECT_EQ(probe.Finished(), (std::vector<std::pair<bool, int>>{{true, 0}}));
    EXPECT_EQ(probe.Begins(), 1);

    // The package's top folder is not kept: pemba/boot.img ends up directly in the images folder.
    EXPECT_EQ(ReadFile(local.GetImagesDir() + "/boot.img"), boot);
    EXPECT_EQ(ReadFile(local.GetImagesDir() + "/system.img.ext4"), system);
    // The images folder is replaced, not merged with the old one.
    EXPECT_FALSE(FileExists(local.GetImagesDir() + "/old.img"));
    RomInfo info;
    ASSERT_TRUE(local.LoadRomInfo(info));
    EXPECT_EQ(info.version, "2.3.5k");
    EXPECT_FALSE(DirectoryExists("temp"));
    // A helper process may take a moment to exit after the finish report, so the count is polled.
    EXPECT_TRUE(WaitUntil([&] { return ToolProcessCount() == 0; }));
}

// Each row leaves a download cut off part-way through /slow/, changes one
// thing, and starts again.
TEST_F(RomDownloaderTest, WhatAnUnfinishedDownloadInTheTempFolderLeadsTo) {
    struct Row {
        const char* name;
        std::function<void(OfferedRom&)> change;
        bool resumes;
        const char* servedFrom;  // the path prefix of the second run's requests
        size_t imageSize;        // of the image the store ends with
    };
    const std::vector<Row> rows = {
        {"same ROM", [](OfferedRom&) {}, true, "/slow/", 16 * MiB},
        {"another version offered",
         [&](OfferedRom& rom) {
             // The cleared md5 no longer describes the package of the first run. Offer then
             // publishes a package with other contents and a size of 1 MiB.
             rom.version = "2.3.5m";
             rom.md5.clear();
             Offer(rom, {{"p/system.img.ext4", testsupport::RandomBytes(MiB, 7)}});
         },
         false, "/slow/2.3.5m/", MiB},
        {"same version, another md5",
         [&](OfferedRom& rom) {
             // The version and mirror stay the same, so the md5 is the one difference that has to
             // prevent resuming.
             rom.md5.clear();
             rom.mirror = mirror_->Url("/slow");
             Offer(rom, {{"p/system.img.ext4", testsupport::RandomBytes(MiB, 8)}});
         },
         false, "/slow/", MiB},
        {"same version, another mirror",
         [&](OfferedRom& rom) {
             // Publishes the changed record without building a new package, so the same 16 MiB are
             // offered under a path outside /slow.
             rom.mirror = mirror_->Url("");
             OfferOnly(rom);
         },
         false, "/2.3.5k/", 16 * MiB},
        {"no temp information file", [&](OfferedRom&) { unlink(TempInfo().c_str()); }, false, "/slow/",
         16 * MiB},
    };
    // Progress at once, so the cut comes well inside the slow part.
    testsupport::ScopedTiming curlWait(&TimingTable::curlWaitMs, 20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one fixture, so the temp folder, the store and the downloader are made afresh
        // for each.
        testsupport::RemoveTree(Work("temp"));
        testsupport::RemoveTree(Work("rom"));
        ASSERT_TRUE(local.Init("rom/", "pemba_plus"));
        NewDownloader();
        // The request and program logs keep growing over the rows, so a row compares against
        // counts taken at its start.
        const size_t rowStart = mirror_->Requests().size();
        const int curlsBefore = Occurrences(log_->Text(), "orvane_curl -q");

        OfferedRom rom = Rom("2.3.5k", "pemba.zip", mirror_->Url("/slow"));
        const std::string package =
            Offer(rom, {{"p/system.img.ext4", testsupport::RandomBytes(16 * MiB, 3)}});
        Probe first;
        ASSERT_TRUE(StartDownload(&first));
        const uint64_t size = static_cast<uint64_t>(GetFileLength(package));
        // Cutting at half the package leaves enough done to make resuming visible and enough
        // missing to need another request.
        ASSERT_TRUE(first.WaitDownloaded(size / 2));
        ASSERT_TRUE(downloader->End());
        // Ending a running download gives no finish report; the resume record beside the package
        // is what remains of it.
        ASSERT_TRUE(first.Finished().empty());
        ASSERT_TRUE(FileExists(downloader->GetRomPackagePath() + ".dl.cfg"));
        const std::string savedInfo = ReadFile(TempInfo());
        ASSERT_FALSE(savedInfo.empty());

        // nginx logs a cut-off request when it notices the close, which may
        // come after End: wait until every curl of the first run is logged.
        const int curls = Occurrences(log_->Text(), "orvane_curl -q") - curlsBefore;
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            int gets = 0;
            const auto requests = mirror_->Requests();
            for (size_t i = rowStart; i < requests.size(); ++i) gets += requests[i].method == "GET";
            return gets >= curls;
        }));
        row.change(rom);
        // A new instance knows nothing of the first run, so resuming has to rest on the files in
        // the temp folder.
        NewDownloader();
        // Counted after the late log entries have arrived; otherwise requests of the first run
        // would be taken for those of the second.
        const size_t seen = mirror_->Requests().size();
        Probe second;
        // Differs from both values expected below, so a begin report that never came is noticed.
        std::string infoAtBegin = "unread";
        // An extra file shows what happens to the folder: it is still there at the begin report
        // when the download resumes and gone when a new one starts.
        const std::string marker = downloader->GetTempDir() + "marker";
        WriteFile(marker, "left by the cut-off run");
        bool markerAtBegin = false;
        second.onBegin = [&] {
            infoAtBegin = ReadFile(TempInfo());
            markerAtBegin = FileExists(marker);
        };
        const int resumedBefore = Occurrences(log_->Text(), "from last point");
        ASSERT_TRUE(StartDownload(&second));
        EXPECT_EQ(Occurrences(log_->Text(), "from last point"), resumedBefore + (row.resumes ? 1 : 0));
        if (row.resumes) {
            EXPECT_EQ(infoAtBegin, savedInfo);  // not rewritten
        } else {
            EXPECT_EQ(infoAtBegin, "");  // the new one follows the begin report
        }
        EXPECT_EQ(markerAtBegin, row.resumes);
        ASSERT_TRUE(second.WaitFinished());
        EXPECT_EQ(second.Finished(), (std::vector<std::pair<bool, int>>{{true, 0}}));
        RomInfo info;
        ASSERT_TRUE(local.LoadRomInfo(info));
        EXPECT_EQ(info.version, rom.version);
        EXPECT_EQ(ReadFile(local.GetImagesDir() + "/system.img.ext4").size(), row.imageSize);

        uint64_t servedAfter = 0;
        const auto requests = mirror_->Requests();
        for (size_t i = seen; i < requests.size(); ++i) {
            // rfind with position 0 tests for a prefix. It covers requests of every method, while
            // the byte sum below takes GET alone.
            EXPECT_EQ(requests[i].uri.rfind(row.servedFrom, 0), 0u) << requests[i].uri;
            if (requests[i].method == "GET") servedAfter += requests[i].bytes;
        }
        if (row.resumes) {
            // At least half the package had arrived before the cut, so a second run that fetches
            // just the rest serves fewer bytes than the package holds.
            EXPECT_LT(servedAfter, size);  // only the missing ranges
        }
    }
}

// Each row downloads a package over the old ROM; what the store ends with.
TEST_F(RomDownloaderTest, PackageFaultsLeaveTheStoreWhole) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> files;            // the zip; empty: 4 KiB of garbage
        std::function<std::string(const std::string&)> md5;  // of the real MD5
        bool ok;
        const char* logged;
        const char* image;  // in images/ when ok
    };
    const std::string a = testsupport::RandomBytes(50000, 4);
    const std::string b = testsupport::RandomBytes(50000, 5);
    auto same = [](const std::string& md5) { return md5; };
    // The md5 comparison must ignore case, since the offered text may use upper-case digits.
    auto upper = [](std::string md5) {
        for (char& c : md5) c = static_cast<char>(toupper(c));
        return md5;
    };
    auto wrong = [](std::string md5) {
        // The first digit is sure to change: "0a" becomes "1a" and "3f" becomes "0f".
        md5[0] = md5[0] == '0' ? '1' : '0';
        return md5;
    };
    // The rows fail at different stages: the md5 check, the unpacking, and the search for the
    // package's top folder. With two top folders the download still succeeds, and the image must
    // come from A, not B.
    const std::vector<Row> rows = {
        {"wrong md5",
         {{"p/boot.img", a}},
         wrong,
         false,
         "The md5 of the downloaded rom is different",
         nullptr},
        {"upper-case md5", {{"p/boot.img", a}}, upper, true, nullptr, "boot.img"},
        {"not an archive", {}, same, false, "Failed to run 7za.exe[exitCode:2] with cmd: ", nullptr},
        {"two top folders",
         {{"B/boot.img", b}, {"A/boot.img", a}},
         same,
         true,
         "Found more than 1 directory in",
         "boot.img"},
        {"files at the root", {{"boot.img", a}}, same, false, "Cannot find subdir in", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::RemoveTree(Work("temp"));
        testsupport::RemoveTree(Work("rom"));
        ASSERT_TRUE(local.Init("rom/", "pemba_plus"));
        PutOldRom();
        NewDownloader();
        OfferedRom rom = Rom("2.3.5k", "pemba.zip");
        // The garbage file is written without Offer, so the mirror has to be filled in here.
        if (row.files.empty()) {
            WriteFile(Served(rom), testsupport::RandomBytes(4096, 6));
            rom.mirror = mirror_->Url("");
        } else {
            // Every row serves its package under the same name, so the one from the previous row
            // is removed first.
            testsupport::RemoveTree(Served(rom));
            Offer(rom, row.files);
        }
        // Taken from the file as served and then altered by the row, so it must follow the writing
        // of the package. OfferOnly publishes the record again with this md5.
        rom.md5 = row.md5(testsupport::FileMd5(Served(rom)));
        OfferOnly(rom);

        Probe probe;
        ASSERT_TRUE(StartDownload(&probe));
        ASSERT_TRUE(probe.WaitFinished());
        // The code is 0 even for a failed row, because the transfer itself succeeded. The bool
        // carries the result.
        EXPECT_EQ(probe.Finished(), (std::vector<std::pair<bool, int>>{{row.ok, 0}}));
        if (row.logged != nullptr) {
            EXPECT_TRUE(log_->Contains(row.logged));
        }
        RomInfo info;
        if (row.ok) {
            ASSERT_TRUE(local.LoadRomInfo(info));
            EXPECT_EQ(info.version, "2.3.5k");
            EXPECT_EQ(ReadFile(local.GetImagesDir() + "/" + row.image), a);
            EXPECT_FALSE(DirectoryExists("temp"));
        } else if (std::string(row.name) == "files at the root") {
            // The old information went before the old images.
            EXPECT_FALSE(local.LoadRomInfo(info));
            EXPECT_FALSE(FileExists(local.GetImagesDir() + "/old.img"));
        } else {
            // A wrong md5 or an unreadable archive is found before the store is touched, so the
            // old ROM is still complete.
            EXPECT_TRUE(OldRomIntact());
        }
        EXPECT_TRUE(WaitUntil([&] { return ToolProcessCount() == 0; }));
    }
}

// The information file cannot be written while the task already fails: the
// begun task is ended without waiting on the report it is dispatching.
TEST_F(RomDownloaderTest, AnUnwritableTempFolderEndsTheStartWithoutADeadlock) {
    OfferedRom rom = Rom("2.3.5k", "pemba.zip");
    Offer(rom, {{"p/boot.img", testsupport::RandomBytes(1000, 9)}});
    // A plain file in place of the folder makes every write below temp/ fail.
    WriteFile(Work("temp"), "a plain file");
    Probe probe;
    // Keeps the begin report busy for 300 ms, so the task can fail while Start is still inside it.
    probe.onBegin = [] { std::this_thread::sleep_for(300ms); };
    // Runs on a second thread so that the wait can be bounded. The probe is declared earlier and
    // so outlives the future, whose destructor waits for Start.
    auto started = std::async(std::launch::async, [&] { return StartDownload(&probe); });
    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(started.get());
    EXPECT_TRUE(log_->Contains("Failed to save rom information"));
    const auto finished = probe.Finished();
    // Whether the failed task reports before it is ended depends on timing, so none or one report
    // is accepted, but a report must be a failure with a nonzero code.
    ASSERT_LE(finished.size(), 1u);
    for (const auto& [ok, code] : finished) {
        EXPECT_FALSE(ok);
        EXPECT_NE(code, 0);
    }
}

// Ending before any download builds no download engine, whose start would
// kill every curl of the tools folder: another instance's download too.
TEST_F(RomDownloaderTest, EndBeforeAnyDownloadLeavesTheToolsFolderCurlsAlone) {
    services_->SetScenario(R"([{"path": "/held", "replies": [{"never_answer": true}]}])");
    platform::SpawnRequest request;
    // Started from the tools folder, because curls there are the ones an engine start would kill.
    // The time limit ends it even if the test stops early.
    request.argv = {tools_ + "/orvane_curl", "-s", "-o", "/dev/null", "--max-time", "120",
                    services_->Url("/held")};
    request.stdinMode = request.stdoutMode = request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult curl = platform::Spawn(request);
    ASSERT_TRUE(curl.Ok());
    // The request has reached the server, so curl is known to be waiting for its answer when End
    // is called.
    ASSERT_TRUE(WaitUntil([&] { return !services_->Requests().empty(); }));

    EXPECT_TRUE(downloader->End());
    EXPECT_TRUE(log_->Contains("nothing to do for invalid task (-1)"));
    RomDownloader::DestroyInstance();
    // Keeps TearDown from calling End on the destroyed instance.
    downloader = nullptr;
    EXPECT_TRUE(curl.process.IsRunning());
    // The count of one is this curl itself, so nothing else was started from the tools folder.
    EXPECT_EQ(ToolProcessCount(), 1);
    curl.process.Terminate();
    // Collects the ended process before the fixture is torn down.
    curl.process.Wait(10000);
}

}  // namespace
