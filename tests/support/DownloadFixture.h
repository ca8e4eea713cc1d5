#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/FileDownloadEngine.h"
#include "platform/Event.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"

namespace downloadtest {

constexpr uint64_t MiB = 1048576;

// Records what the engine reports for one task.
class RecordingListener : public IFileDownloadListener {
public:
    void OnDownloadProgress(int taskId, uint64_t downloaded, uint64_t total) override;
    void OnDownloadFinished(int taskId, bool success, int errorCode) override;

    // Waits up to ms for the end report; false when it did not come.
    bool WaitFinished(int ms) { return finished_.Wait(ms) == 0; }

    struct Progress {
        int taskId;
        uint64_t downloaded;
        uint64_t total;
    };
    std::vector<Progress> progress() const;
    int finishedCount() const;
    bool ok() const;
    int code() const;
    int finishedTask() const;
    // Reports of any kind so far.
    size_t reports() const;

private:
    mutable std::mutex mutex_;
    std::vector<Progress> progress_;
    int finishedCount_ = 0;
    bool ok_ = false;
    int code_ = 0;
    int finishedTask_ = -1;
    platform::Event finished_{true, false};
};

// A work folder with its own tools folder holding a copy of curl, set as the
// tools-folder override, and the download engine started on it. The engine
// kills every orvane_curl of its tools folder at start, so each test has one.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The engine, started on first use.
    FileDownloadManager* Manager();
    // Begins a new download and fails the test when it is refused.
    int Begin(const std::string& url, const std::string& path, RecordingListener* listener);

    // Live processes of this user whose program is our tools folder's orvane_curl.
    int CurlProcessCount() const;
    std::string CurlCopy() const { return tools_ + "/orvane_curl"; }

    // The program's log while the test runs; printed when the test failed.
    std::unique_ptr<testsupport::LogCapture> log_;
    testsupport::TempDir work_;
    std::string tools_;
};

bool SameFile(const std::string& a, const std::string& b);

}  // namespace downloadtest
