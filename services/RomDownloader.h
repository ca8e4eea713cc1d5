#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/Mutex.h"
#include "Foundation/SystemUtility/NonCopyable.h"
#include "platform/Event.h"
#include "services/RemoteRomStore.h"
#include "services/RomDownloaderDigest.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"

// The file name of the ROM package while it downloads into the temp folder.
inline constexpr const char kRomPackageFileName[] = "F2DBC375-3D36-4CA0-8354-73B7EA668137.rom";

// What the ROM downloader reports. Every call is made while the downloader's
// mutex is held, on the download engine's monitor thread or in Start.
class INyRomDownloadProgress {
public:
    virtual void OnRomDownloadProgress(uint64_t downloaded, uint64_t total) = 0;
    // Once at the end of a begun download: ok only when the download, the MD5
    // check, the unpacking and the store update all succeeded. errorCode is
    // the engine's DownloadErrorCode, 0 once the download itself succeeded.
    virtual void OnRomDownloadFinished(bool ok, int errorCode) = 0;
    // After a new or resumed download was begun.
    virtual void OnRomDownloadBegin() {}
    virtual void OnRomDownloadReserved() {}  // never called

protected:
    ~INyRomDownloadProgress() = default;
};

// Brings the newest full ROM of a phone family into its local store: the
// package is downloaded into the temp folder (resuming a download of the
// same ROM left by an earlier run), checked against its MD5, unpacked with
// 7za and moved into the store. One instance per process.
class RomDownloader : private SystemUtility::NonCopyable, public IFileDownloadListener {
public:
    // The one instance, made on the first call (not thread-safe).
    static RomDownloader* GetInstance();
    static void DestroyInstance();

    ~RomDownloader() override = default;

    // tempDir = the absolute form of `dir` (a trailing "/" is kept); true.
    bool SetTempDir(const char* dir);
    // Begins or resumes the download of the remote store's ROM (its cached
    // record, else a query on this thread) for `local`. False when nothing
    // was begun, or when the begun task had to be ended again.
    bool Start(RemoteRomStore* store, const RomStore* local, INyRomDownloadProgress* listener);
    // Ends the current task; the engine's result. Without one it neither
    // builds nor touches the engine; true.
    bool End();

    std::string GetRomPackagePath() const;
    std::string GetRomInfoPath() const;
    const std::string& GetTempDir() const { return tempDir_; }

    void OnDownloadProgress(int taskId, uint64_t downloaded, uint64_t total) override;
    void OnDownloadFinished(int taskId, bool success, int errorCode) override;

private:
    RomDownloader() = default;

    // A resumable download in the temp folder: true with `saved` = its ROM
    // information. Otherwise false, and a temp folder that cannot be resumed
    // is deleted.
    bool CheckUnfinishedDownload(RomInfo& saved);
    // Whether the download in the temp folder is the remote ROM from the
    // remote address.
    bool SameDownload(const RomInfo& saved) const;
    bool ContinueRomDownloadFromHistory();
    bool StartDownloadRom();
    bool ExtractRom();
    std::string FindExtractedDir();
    bool UpdateLocalRom();
    // The steps after a successful download; true when all succeeded.
    bool InstallDownloadedRom();

    std::string tempDir_;
    INyRomDownloadProgress* listener_ = nullptr;  // guarded by mutex_
    RomInfo remote_;
    Mutex mutex_;
    // Set once a started task's begin is reported (and its ROM information
    // written): the engine's reports of the task wait for it, since a task
    // can end before BeginDownload has returned.
    platform::Event begun_{true, true};
    std::atomic<int> taskId_{-1};
    RomStore local_;
    // Hashes the package as it fills in; started at the task's first report.
    RomDownloaderDigest digest_;  // guarded by mutex_
};

extern RomDownloader* g_romDownloader;
