#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Foundation/CPFileDownloader.h"
#include "Foundation/DownloadCfg.h"
#include "Foundation/Mutex.h"
#include "Foundation/SystemUtility/Handle.h"
#include "Foundation/SystemUtility/Thread.h"
#include "platform/Event.h"

// A new download of `url` into the local file `path`.
struct DownloadRequest {
    std::string url;
    std::string path;
};

// Given out by BeginDownload, counted from 0; -1 means no task.
using DownloadTaskId = int;

// Receives a task's progress and end, on the engine's monitor thread while
// the engine's locks are held: it must not begin or end a task.
class IFileDownloadListener {
public:
    virtual ~IFileDownloadListener() = default;
    // Bytes of the target written so far and the file's size (never 0).
    virtual void OnDownloadProgress(int taskId, uint64_t downloaded, uint64_t total) = 0;
    // Once per task; errorCode is a DownloadErrorCode, 0 on success.
    virtual void OnDownloadFinished(int taskId, bool success, int errorCode) = 0;
};

class FileDownloadEngine {
public:
    virtual ~FileDownloadEngine() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Queues a new download; true with *taskId set.
    virtual bool BeginDownload(const DownloadRequest& request, int* taskId,
                               IFileDownloadListener* listener) = 0;
    // Drops a pending task or stops a running one, without a report; true.
    virtual bool EndDownload(int taskId) = 0;
    virtual bool CanResumeDownload(const std::string& path) = 0;
    virtual bool DeleteDownload(const std::string& path) = 0;
    // Queues the continuation of the download at `path`; false, taking no
    // id, when its resume record does not load.
    virtual bool BeginDownload(const std::string& path, int* taskId,
                               IFileDownloadListener* listener) = 0;
};

// A task not yet started: a new download or a loaded resume record.
struct PendingDownloadTask {
    int taskId = -1;
    IFileDownloadListener* listener = nullptr;
    bool isNew = true;
    DownloadRequest request;  // when isNew
    DownloadCfg cfg;          // otherwise
};

// A started task whose end has not been dispatched yet.
struct DownloadTaskStatus {
    Mutex mutex;
    int taskId = -1;
    IFileDownloadListener* listener = nullptr;
    SystemUtility::Handle<CPFileDownloader> downloader;
    bool done = false;
    bool ok = false;
    int errorCode = 0;
    uint64_t downloaded = 0;
    uint64_t total = 0;
};

// The engine: one monitor thread starts queued tasks and makes every
// listener call; each running task has a CPFileDownloader thread of its own.
class CPFileDownloadEngine : public FileDownloadEngine,
                             public ICPFileDownloaderListener,
                             public SystemUtility::Thread {
public:
    CPFileDownloadEngine();
    ~CPFileDownloadEngine() override;

    // Kills curl processes of an earlier run and waits until they are gone,
    // then starts the monitor thread.
    bool Start() override;
    // Ends the monitor thread; tasks still there are stopped without reports.
    bool Stop() override;
    bool BeginDownload(const DownloadRequest& request, int* taskId,
                       IFileDownloadListener* listener) override;
    bool EndDownload(int taskId) override;
    bool CanResumeDownload(const std::string& path) override;
    bool DeleteDownload(const std::string& path) override;
    bool BeginDownload(const std::string& path, int* taskId, IFileDownloadListener* listener) override;

    void OnDownloaderFinished(void* cookie, bool ok, int errorCode) override;
    void OnDownloaderProgress(void* cookie, uint64_t downloaded, uint64_t total) override;

    void Run() override;

    static std::atomic<int> s_nextTaskId;

private:
    // Gives the task the next id (also into *taskId) and queues it.
    void Enqueue(std::unique_ptr<PendingDownloadTask> task, int* taskId);
    void StartPendingTasks();
    void DispatchTaskStatus();
    void ClearTasks();

    platform::Event stopEvent_{false, false};
    platform::Event newTaskEvent_{false, false};
    platform::Event statusEvent_{false, false};
    Mutex tasksMutex_;
    std::deque<std::unique_ptr<PendingDownloadTask>> pending_;      // guarded by tasksMutex_
    std::map<int, std::unique_ptr<DownloadTaskStatus>> statusMap_;  // guarded by tasksMutex_
};

// The process's one download engine, built on first use.
class FileDownloadManager {
public:
    // The manager; the first call initialises libcurl, creates the engine and
    // starts it. Not thread-safe: make the first call before other threads.
    static FileDownloadManager* GetInstance();
    // Initialises libcurl; true.
    static bool GlobalInit();
    // Stops and deletes the engine and the manager, then cleans libcurl up;
    // nothing without a manager.
    static void Release();

    bool BeginDownload(const DownloadRequest& request, int* taskId, IFileDownloadListener* listener);
    bool BeginDownload(const std::string& path, int* taskId, IFileDownloadListener* listener);
    bool EndDownload(int taskId);
    bool CanResumeDownload(const std::string& path);
    bool DeleteDownload(const std::string& path);

private:
    FileDownloadManager() = default;

    SystemUtility::Handle<CPFileDownloadEngine> engine_;
    static FileDownloadManager* s_instance;
};
