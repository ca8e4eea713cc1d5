/*
 * Gives each download test its own tools folder with a copy of curl, and records what the engine
 * reports. The listener stores results under a mutex and then sets an event, so a test calls
 * WaitFinished first and reads the getters afterwards. The tools folder has to be set before
 * Manager first starts the engine, and the engine is released before that setting is cleared.
 */
#include "tests/support/DownloadFixture.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "Foundation/MD5.h"
#include "Foundation/Settings.h"

namespace downloadtest {

void RecordingListener::OnDownloadProgress(int taskId, uint64_t downloaded, uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back({taskId, downloaded, total});
}

void RecordingListener::OnDownloadFinished(int taskId, bool success, int errorCode) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted rather than flagged, so a test can notice a second end report; the other fields
        // keep the latest one.
        ++finishedCount_;
        ok_ = success;
        code_ = errorCode;
        finishedTask_ = taskId;
    }
    // Set after the fields are stored and the lock is free, so a woken test reads final values
    // without blocking on this thread.
    finished_.Set();
}

std::vector<RecordingListener::Progress> RecordingListener::progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

int RecordingListener::finishedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishedCount_;
}

bool RecordingListener::ok() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
}

int RecordingListener::code() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
}

int RecordingListener::finishedTask() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishedTask_;
}

size_t RecordingListener::reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_.size() + static_cast<size_t>(finishedCount_);
}

void DownloadTest::SetUp() {
    log_ = std::make_unique<testsupport::LogCapture>();
    tools_ = work_.file("tools");
    ASSERT_EQ(mkdir(tools_.c_str(), 0755), 0);
    int status = 0;
    // A real copy, not a symlink: /proc/<pid>/exe shows the resolved file, so a link would appear
    // as /usr/bin/curl and CurlProcessCount would miss it.
    testsupport::RunShell("cp /usr/bin/curl '" + CurlCopy() + "'", &status);
    ASSERT_EQ(status, 0);
    SetToolsFolder(tools_);
}

void DownloadTest::TearDown() {
    FileDownloadManager::Release();
    SetToolsFolder("");
    if (HasFailure()) std::cerr << "---- log\n" << log_->Text() << "----\n";
    log_.reset();
}

FileDownloadManager* DownloadTest::Manager() {
    return FileDownloadManager::GetInstance();
}

int DownloadTest::Begin(const std::string& url, const std::string& path, RecordingListener* listener) {
    int taskId = -1;
    EXPECT_TRUE(Manager()->BeginDownload(DownloadRequest{url, path}, &taskId, listener));
    return taskId;
}

int DownloadTest::CurlProcessCount() const {
    char real[PATH_MAX];
    // The exe links hold resolved paths, so ours is resolved too; otherwise a symlink in the work
    // folder's path would make the count 0.
    if (realpath(CurlCopy().c_str(), real) == nullptr) return 0;
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* e = readdir(proc)) {
        // Process folders in /proc are named by pid, so other names are skipped.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string link = std::string("/proc/") + e->d_name + "/exe";
        char exe[PATH_MAX];
        // readlink adds no terminator, hence the spare byte. It fails for a process that has just
        // ended or that belongs to another user, and such a process is not counted.
        ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (std::string(exe) == real) ++count;
    }
    closedir(proc);
    return count;
}

// Compares contents by MD5. A failed digest on either side gives false, so two unreadable files do
// not count as the same.
bool SameFile(const std::string& a, const std::string& b) {
    MD5Digest da, db;
    return MD5Digest::DigestFile(a, da) && MD5Digest::DigestFile(b, db) && da == db;
}

}  // namespace downloadtest
