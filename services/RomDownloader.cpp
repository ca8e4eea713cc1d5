/*
 * Downloads a ROM package into a temp folder, verifies and unpacks it there, then swaps the result
 * into the local store. Start picks the remote record and either resumes what the temp folder
 * holds or begins anew; from then on the engine's reports drive the work, and the final one runs
 * InstallDownloadedRom. The event begun_ holds those reports back until the begin has been
 * announced, and mutex_ serialises them with Start and End. The ROM information file beside the
 * package tells a later run which ROM the partial bytes belong to.
 */
#include "services/RomDownloader.h"

#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "Foundation/DownloadCfg.h"
#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/MD5.h"
#include "Foundation/SevenZip.h"
#include "platform/SystemError.h"

RomDownloader* g_romDownloader = nullptr;

namespace {

// rename(2) of a file; across file systems a copy and a delete.
bool MoveFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return MoveFileByCopy(from, to);
}

}  // namespace

RomDownloader* RomDownloader::GetInstance() {
    if (g_romDownloader == nullptr) g_romDownloader = new RomDownloader;
    return g_romDownloader;
}

// Resetting the pointer lets a later GetInstance build a fresh instance; without an instance the
// call does nothing.
void RomDownloader::DestroyInstance() {
    delete g_romDownloader;
    g_romDownloader = nullptr;
}

// The folder belongs to the downloader alone: it is deleted with all its contents when a download
// cannot be resumed, when it is for another ROM, and after a successful install.
bool RomDownloader::SetTempDir(const char* dir) {
    tempDir_ = GetAbsolutePath(dir);
    return true;
}

std::string RomDownloader::GetRomPackagePath() const {
    return JoinPath(tempDir_, kRomPackageFileName);
}

std::string RomDownloader::GetRomInfoPath() const {
    return JoinPath(tempDir_, kRomInfoFileName);
}

bool RomDownloader::Start(RemoteRomStore* store, const RomStore* local,
                          INyRomDownloadProgress* listener) {
    if (store == nullptr || local == nullptr) return false;
    local_ = *local;
    // The cached record is preferred; only without one does this block on a query.
    if (!store->GetRomInfo(remote_) && !store->Query(remote_, nullptr)) return false;
    {
        MutexLock lock(&mutex_);
        listener_ = listener;
        // A digest left from an earlier task must end before its package is deleted or replaced
        // below.
        digest_.Stop();
    }
    RomInfo saved;
    if (CheckUnfinishedDownload(saved)) {
        if (SameDownload(saved)) {
            // If resuming fails, control falls through to a new download, with the temp folder
            // left in place.
            if (ContinueRomDownloadFromHistory()) return true;
            LogPrint(LOG_ERROR, "failed to continue download from last point");
        } else {
            RemoveDirectoryRecursive(tempDir_);
        }
    }
    if (StartDownloadRom()) return true;
    LogPrint(LOG_ERROR, "failed to start new download");
    return false;
}

bool RomDownloader::End() {
    bool ended = true;
    const int id = taskId_;
    if (id < 0) {
        // Without a task the engine is not built: its start kills every curl
        // of the tools folder, also another instance's.
        LogPrint(LOG_TRACE, "nothing to do for invalid task (%d)", id);
    } else {
        // Called before mutex_ is taken: a report being dispatched may hold the engine's locks
        // while it waits for mutex_.
        ended = FileDownloadManager::GetInstance()->EndDownload(id);
    }
    MutexLock lock(&mutex_);
    digest_.Stop();
    return ended;
}

bool RomDownloader::CheckUnfinishedDownload(RomInfo& saved) {
    if (!DirectoryExists(tempDir_)) return false;
    RomInfo loaded;
    // Without readable ROM information nothing tells which ROM the partial package is, so the
    // folder is dropped.
    if (!LoadRomInfoFile(GetRomInfoPath(), loaded)) {
        RemoveDirectoryRecursive(tempDir_);
        return false;
    }
    if (!FileDownloadManager::GetInstance()->CanResumeDownload(GetRomPackagePath())) {
        RemoveDirectoryRecursive(tempDir_);
        return false;
    }
    // Written only on success; the caller's record stays untouched on each false return.
    saved = loaded;
    return true;
}

bool RomDownloader::SameDownload(const RomInfo& saved) const {
    if (CompareRomInfo(remote_, saved) != 0) return false;
    // The version rules let a developer version's fourth part differ, and the
    // resume record keeps its own address: both must be the remote ones.
    if (strcasecmp(saved.md5.c_str(), remote_.md5.c_str()) != 0) return false;
    DownloadCfg cfg(GetRomPackagePath());
    return cfg.Load() && cfg.url == remote_.url;
}

bool RomDownloader::ContinueRomDownloadFromHistory() {
    int id = -1;
    // Reset before BeginDownload, because the task's first report can arrive before that call
    // returns. Each path out of here must set the event again, or a waiting report would block
    // forever.
    begun_.Reset();
    if (!FileDownloadManager::GetInstance()->BeginDownload(GetRomPackagePath(), &id, this)) {
        begun_.Set();
        LogPrint(LOG_ERROR,
                 "[RomDownloader.ContinueRomDownloadFromHistory] Failed in calling BeginDownload");
        return false;
    }
    taskId_ = id;
    MutexLock lock(&mutex_);
    if (listener_ != nullptr) listener_->OnRomDownloadBegin();
    LogPrint(LOG_DEBUG, "Begin to download rom image of version:%s from:%s", remote_.version.c_str(),
             remote_.url.c_str());
    // Set while mutex_ is still held, so a report that wakes here still queues behind the begin
    // call.
    begun_.Set();
    return true;
}

bool RomDownloader::StartDownloadRom() {
    // Start may just have deleted this folder.
    CreateDirectories(tempDir_);
    int id = -1;
    begun_.Reset();
    if (!FileDownloadManager::GetInstance()->BeginDownload(
            DownloadRequest{remote_.url, GetRomPackagePath()}, &id, this)) {
        begun_.Set();
        LogPrint(LOG_ERROR, "[RomDownloader.StartDownloadRom] Failed in calling BeginDownload");
        return false;
    }
    taskId_ = id;
    int written = -1;
    {
        MutexLock lock(&mutex_);
        if (listener_ != nullptr) listener_->OnRomDownloadBegin();
        LogPrint(LOG_TRACE, "Begin to download rom image of version:%s from:%s", remote_.version.c_str(),
                 remote_.url.c_str());
        LogPrint(LOG_INFO, "download version:%s rom", remote_.version.c_str());
        std::string json;
        SerializeRomInfo(remote_, json);
        // Must be on disk before begun_ is set: a download that ends at once moves this file into
        // the store in UpdateLocalRom.
        written = WriteStringToFile(GetRomInfoPath(), json, false);
        begun_.Set();
    }
    // A count of zero is a failure too. Without this file a later run could not resume, and the
    // install would fail at its last move.
    if (written <= 0) {
        LogPrint(LOG_ERROR, "Failed to save rom information");
        // Outside the mutex: the monitor may be dispatching this task's report
        // and waits for the mutex while holding the locks EndDownload needs.
        FileDownloadManager::GetInstance()->EndDownload(id);
        return false;
    }
    return true;
}

void RomDownloader::OnDownloadProgress(int /*taskId*/, uint64_t downloaded, uint64_t total) {
    begun_.Wait();
    MutexLock lock(&mutex_);
    // A report comes only once the task's resume record is its own.
    if (!digest_.Running()) digest_.Start(GetRomPackagePath());
    digest_.Poke();
    if (listener_ != nullptr) listener_->OnRomDownloadProgress(downloaded, total);
}

void RomDownloader::OnDownloadFinished(int /*taskId*/, bool success, int errorCode) {
    // A download that ends at once waits for Start to have reported its
    // begin and written the ROM information it moves into the store.
    begun_.Wait();
    MutexLock lock(&mutex_);
    // The whole install runs under mutex_, so a concurrent Start or End waits at its lock until
    // the store is updated.
    const bool ok = success && InstallDownloadedRom();
    digest_.Stop();
    // ok = false with errorCode 0 means that the transfer succeeded and a later step failed.
    if (listener_ != nullptr) listener_->OnRomDownloadFinished(ok, success ? 0 : errorCode);
}

bool RomDownloader::InstallDownloadedRom() {
    // An MD5 text of any other length is refused before MD5Digest has to read it.
    if (remote_.md5.size() != 32) {
        LogPrint(LOG_ERROR, "The md5 of the downloaded rom is different");
        return false;
    }
    MD5Digest actual;
    // Finish usually has little left to hash; when it gives false, the package is read again from
    // its start.
    const bool hashed = digest_.Finish(actual) || MD5Digest::DigestFile(GetRomPackagePath(), actual);
    if (!hashed || !(actual == MD5Digest(remote_.md5))) {
        LogPrint(LOG_ERROR, "The md5 of the downloaded rom is different");
        return false;
    }
    if (!ExtractRom()) {
        LogPrint(LOG_ERROR, "Failed to extract rom");
        return false;
    }
    if (!UpdateLocalRom()) {
        LogPrint(LOG_ERROR, "Failed to update local rom with the downloaded");
        return false;
    }
    // The store is complete by now, so leftover temp files only cost a warning.
    if (!RemoveDirectoryTree(tempDir_)) LogPrint(LOG_WARN, "Failed to clear temp files");
    return true;
}

bool RomDownloader::ExtractRom() {
    const std::string package = GetRomPackagePath();
    const SevenZipCommand command = RomPackageCommand(package, tempDir_);
    int exitCode = -1;
    // A run that could not be carried out counts as -1, whatever was written to exitCode.
    if (!RunSevenZip(command, &exitCode)) exitCode = -1;
    if (exitCode != 0) {
        LogPrint(LOG_ERROR, "Failed to run 7za.exe[exitCode:%d] with cmd: %s", exitCode,
                 command.logText.c_str());
        return false;
    }
    if (FileExists(package) && !RemoveFile(package)) {
        LogPrint(LOG_WARN, "RomStore:Failed to delete %s", package.c_str());
    }
    return true;
}

// Gives the first directory listed, or "" when there is none; rename then fails on the empty path
// and UpdateLocalRom returns false.
std::string RomDownloader::FindExtractedDir() {
    std::vector<std::string> dirs;
    ListSubDirectories(tempDir_, dirs);
    if (dirs.empty()) {
        LogPrint(LOG_ERROR, "Cannot find subdir in %s", tempDir_.c_str());
        return "";
    }
    if (dirs.size() > 1) LogPrint(LOG_WARN, "Found more than 1 directory in %s", tempDir_.c_str());
    return dirs.front();
}

bool RomDownloader::UpdateLocalRom() {
    // The old information goes first and the new comes last, so the store
    // never describes images it does not hold.
    const std::string info = local_.GetRomInfoPath();
    // A missing file is fine: a store that has never been filled has no information yet.
    if (unlink(info.c_str()) != 0 && errno != ENOENT) {
        LogPrint(LOG_ERROR, "Failed to delete %s [ErrorCode:%d]", info.c_str(),
                 platform::LastSystemError());
        return false;
    }
    const std::string images = local_.GetImagesDir();
    // The old images must be gone first, since rename cannot replace a directory that has entries.
    if (!RemoveDirectoryTree(images)) {
        LogPrint(LOG_ERROR, "Failed to delete %s [ErrorCode:%d]", images.c_str(),
                 platform::LastSystemError());
        return false;
    }
    const std::string source = FindExtractedDir();
    // A directory is renamed, never copied, so the temp folder and the store must lie on the same
    // file system.
    if (rename(source.c_str(), images.c_str()) != 0) {
        LogPrint(LOG_ERROR, "Failed copy %s to %s [Error:%d]", source.c_str(), images.c_str(),
                 platform::LastSystemError());
        return false;
    }
    const std::string tempInfo = GetRomInfoPath();
    // Last step that can fail the update: once the file is in place, the store describes the new
    // images.
    if (!MoveFile(tempInfo, info)) {
        LogPrint(LOG_ERROR, "Failed copy %s to %s [Error:%d]", tempInfo.c_str(), info.c_str(),
                 platform::LastSystemError());
        return false;
    }
    if (!RemoveDirectoryTree(source)) {
        LogPrint(LOG_WARN, "Failed to delete %s [ErrorCode:%d]", source.c_str(),
                 platform::LastSystemError());
    }
    return true;
}
