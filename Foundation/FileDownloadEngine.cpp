/*
 * Takes download tasks from callers and runs their bookkeeping on a single monitor thread. A begun
 * task waits in pending_ until newTaskEvent_ wakes Run, which starts a downloader for it and moves
 * it into statusMap_. The downloader's reports are stored in that status record, and statusEvent_
 * makes the monitor pass them on to the listener. tasksMutex_ guards both containers and, where
 * both are needed, is taken before a record's own mutex. Start must run before queued tasks can
 * move, and Stop joins the monitor, which first clears what is left. The manager at the end holds
 * the process's one engine and forwards calls to it.
 */
#include "Foundation/FileDownloadEngine.h"

#include <curl/curl.h>

#include <memory>
#include <utility>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/SystemUtility/Exception.h"
#include "Foundation/Timing.h"

std::atomic<int> CPFileDownloadEngine::s_nextTaskId{0};

CPFileDownloadEngine::CPFileDownloadEngine() = default;

CPFileDownloadEngine::~CPFileDownloadEngine() = default;

bool CPFileDownloadEngine::Start() {
    // Processes are matched by name, so the folder part goes: "/usr/bin/curl" would give "curl".
    std::string name = GetFileName(CPFileDownloader::CurlPath());
    // A curl left over from a killed run may still be writing a range file
    // that this run would merge: wait until the killed ones are gone.
    int killed = KillProcessesByName(name, Timing().killedCurlGoneMs.load());
    if (killed > 0) LogPrint(LOG_DEBUG, "%d %s are killed.", killed, name.c_str());
    Thread::Start();
    return true;
}

// Without a live thread this does nothing, so a second call is harmless. The event must be set
// before the join, because Run leaves its loop only on that event.
bool CPFileDownloadEngine::Stop() {
    if (IsAlive()) {
        stopEvent_.Set();
        try {
            GetThreadControl().Join();
        } catch (const SystemUtility::Exception& e) {
            LogPrint(LOG_ERROR, "cannot join the download monitor thread: %s", e.what());
        }
    }
    return true;
}

bool CPFileDownloadEngine::BeginDownload(const DownloadRequest& request, int* taskId,
                                         IFileDownloadListener* listener) {
    auto task = std::make_unique<PendingDownloadTask>();
    task->listener = listener;
    task->isNew = true;
    task->request = request;
    Enqueue(std::move(task), taskId);
    return true;
}

bool CPFileDownloadEngine::BeginDownload(const std::string& path, int* taskId,
                                         IFileDownloadListener* listener) {
    // The record is read on the caller's thread, so an unusable one is answered at once and
    // *taskId keeps its old value.
    DownloadCfg cfg(path);
    if (!cfg.Load()) return false;
    auto task = std::make_unique<PendingDownloadTask>();
    task->listener = listener;
    task->isNew = false;
    task->cfg = cfg;
    Enqueue(std::move(task), taskId);
    return true;
}

void CPFileDownloadEngine::Enqueue(std::unique_ptr<PendingDownloadTask> task, int* taskId) {
    // The counter is atomic and static, so callers on different threads get different ids. *taskId
    // is filled before the task is queued, hence before the monitor can report on it.
    task->taskId = s_nextTaskId++;
    *taskId = task->taskId;
    {
        MutexLock lock(&tasksMutex_);
        pending_.push_back(std::move(task));
    }
    newTaskEvent_.Set();
}

// Searches the waiting tasks, then the started ones; an id found in neither, such as that of a
// finished task, also gives true. Listener calls are made under the same mutex, so none for this
// task can follow once this returns.
bool CPFileDownloadEngine::EndDownload(int taskId) {
    // Only the tasks mutex is held while the downloader stops: its last
    // report takes the status mutex.
    MutexLock lock(&tasksMutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->taskId == taskId) {
            pending_.erase(it);
            return true;
        }
    }
    auto found = statusMap_.find(taskId);
    if (found == statusMap_.end()) return true;
    // The record leaves the map but must outlive the downloader's stop: the downloader holds its
    // raw address as cookie and may still report through it.
    std::unique_ptr<DownloadTaskStatus> status = std::move(found->second);
    statusMap_.erase(found);
    if (status->downloader) status->downloader->ForceStop();
    status->downloader = nullptr;
    LogPrint(LOG_DEBUG, "task %d was stopped", taskId);
    return true;
}

bool CPFileDownloadEngine::CanResumeDownload(const std::string& path) {
    return CPFileDownloader::CanResume(path);
}

bool CPFileDownloadEngine::DeleteDownload(const std::string& path) {
    return CPFileDownloader::DeleteDownload(path);
}

// Runs for the record that was passed as cookie at the start. It must not take tasksMutex_:
// EndDownload holds that one while the downloader stops, and the two would wait for each other.
void CPFileDownloadEngine::OnDownloaderFinished(void* cookie, bool ok, int errorCode) {
    auto* status = static_cast<DownloadTaskStatus*>(cookie);
    {
        MutexLock lock(&status->mutex);
        status->ok = ok;
        status->done = true;
        status->errorCode = errorCode;
    }
    statusEvent_.Set();
}

void CPFileDownloadEngine::OnDownloaderProgress(void* cookie, uint64_t downloaded, uint64_t total) {
    auto* status = static_cast<DownloadTaskStatus*>(cookie);
    {
        MutexLock lock(&status->mutex);
        // Newer figures overwrite older ones, so quick reports merge: after 100 and then 250 of
        // 1000 bytes, the listener may see only 250.
        status->downloaded = downloaded;
        status->total = total;
    }
    statusEvent_.Set();
}

void CPFileDownloadEngine::Run() {
    // WaitAny's result is used as an index into this list, so the order here must match the
    // branches below.
    std::vector<platform::Event*> events{&newTaskEvent_, &statusEvent_, &stopEvent_};
    for (;;) {
        int which = platform::WaitAny(events, -1);
        if (which == 0) {
            StartPendingTasks();
        } else if (which == 1) {
            DispatchTaskStatus();
        } else if (which == 2) {
            break;
        } else {
            LogPrint(LOG_ERROR, "system error:%d", which);
        }
    }
    // Runs on the monitor thread after its loop, so it cannot overlap with starting or dispatching
    // tasks.
    ClearTasks();
    LogPrint(LOG_TRACE, "CPFileDownloadEngine Monitor thread exit");
}

void CPFileDownloadEngine::StartPendingTasks() {
    // Held over the whole move from pending_ to statusMap_, so EndDownload finds a task in one of
    // the two and never in between.
    MutexLock lock(&tasksMutex_);
    bool handled = false;
    // One wake-up may stand for several queued tasks, so the queue is emptied completely.
    while (!pending_.empty()) {
        std::unique_ptr<PendingDownloadTask> task = std::move(pending_.front());
        pending_.pop_front();
        // The record is created before the downloader starts because its address is the cookie.
        // Moving the unique_ptr into the map later does not change that address.
        auto status = std::make_unique<DownloadTaskStatus>();
        status->taskId = task->taskId;
        status->listener = task->listener;
        status->downloader = new CPFileDownloader;
        bool started = task->isNew ? status->downloader->StartNew(task->request.url, task->request.path,
                                                                  this, status.get())
                                   : status->downloader->StartFromCfg(task->cfg, this, status.get());
        task.reset();
        // A failed start is recorded like a finished download, so the listener hears of it through
        // DispatchTaskStatus and not from here.
        if (!started) {
            MutexLock statusLock(&status->mutex);
            status->done = true;
            status->ok = false;
            status->errorCode = status->downloader->GetErrorCode();
        }
        int id = status->taskId;
        statusMap_[id] = std::move(status);
        handled = true;
    }
    if (handled) statusEvent_.Set();
}

// Visits every started task, since statusEvent_ does not say which one changed; a listener may
// therefore get the same figures twice. Progress goes out before the end: a task that finished at
// 1000 of 1000 bytes first reports those figures, then its result. A total of 0 means no size is
// known yet and skips the progress call.
void CPFileDownloadEngine::DispatchTaskStatus() {
    MutexLock lock(&tasksMutex_);
    for (auto it = statusMap_.begin(); it != statusMap_.end();) {
        DownloadTaskStatus* status = it->second.get();
        bool finished = false;
        {
            MutexLock statusLock(&status->mutex);
            if (status->total != 0 && status->listener != nullptr) {
                status->listener->OnDownloadProgress(status->taskId, status->downloaded, status->total);
            }
            if (status->done) {
                if (status->listener != nullptr) {
                    status->listener->OnDownloadFinished(status->taskId, status->ok, status->errorCode);
                }
                finished = true;
            }
        }
        // Erasing waits until the inner block has released the record's mutex, because that mutex
        // is destroyed with the record.
        if (finished) {
            status->downloader = nullptr;
            it = statusMap_.erase(it);
        } else {
            ++it;
        }
    }
}

void CPFileDownloadEngine::ClearTasks() {
    MutexLock lock(&tasksMutex_);
    if (!pending_.empty()) {
        LogPrint(
            LOG_WARN,
            "Suggest to call EndDownload before quit. There is/are still %d task(s) that pending to run",
            static_cast<int>(pending_.size()));
        for (const auto& task : pending_) LogPrint(LOG_DEBUG, "task %d removed.", task->taskId);
        pending_.clear();
    }
    if (!statusMap_.empty()) {
        LogPrint(LOG_WARN,
                 "Suggest to call EndDownload before quit. There is/are still %d task(s) that running",
                 static_cast<int>(statusMap_.size()));
        // erase returns the next position, so the loop needs no increment. As in EndDownload, the
        // downloader is stopped while its record still exists.
        for (auto it = statusMap_.begin(); it != statusMap_.end(); it = statusMap_.erase(it)) {
            DownloadTaskStatus* status = it->second.get();
            if (status->downloader) status->downloader->ForceStop();
            status->downloader = nullptr;
            LogPrint(LOG_DEBUG, "task %d removed.", status->taskId);
        }
    }
}

// ---- FileDownloadManager -------------------------------------------------

FileDownloadManager* FileDownloadManager::s_instance = nullptr;

FileDownloadManager* FileDownloadManager::GetInstance() {
    if (s_instance == nullptr) {
        // Before the monitor thread exists: libcurl's global set-up is not
        // thread-safe.
        curl_global_init(CURL_GLOBAL_ALL);
        auto* manager = new FileDownloadManager;
        manager->engine_ = new CPFileDownloadEngine;
        manager->engine_->Start();
        s_instance = manager;
    }
    return s_instance;
}

bool FileDownloadManager::GlobalInit() {
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
}

// The monitor works on the engine's members until it is joined, so Stop comes before the handle is
// dropped. With s_instance cleared, a later GetInstance builds a new manager.
void FileDownloadManager::Release() {
    FileDownloadManager* manager = s_instance;
    if (manager == nullptr) return;
    s_instance = nullptr;
    manager->engine_->Stop();
    manager->engine_ = nullptr;
    delete manager;         // the instance lives from GetInstance to Release
    curl_global_cleanup();  // balances GetInstance's initialisation
}

bool FileDownloadManager::BeginDownload(const DownloadRequest& request, int* taskId,
                                        IFileDownloadListener* listener) {
    bool ok = engine_->BeginDownload(request, taskId, listener);
    if (ok) {
        LogPrint(LOG_DEBUG, "start download task(%d)", *taskId);
    } else {
        LogPrint(LOG_ERROR, "fail to start download task %s", request.url.c_str());
    }
    return ok;
}

bool FileDownloadManager::BeginDownload(const std::string& path, int* taskId,
                                        IFileDownloadListener* listener) {
    bool ok = engine_->BeginDownload(path, taskId, listener);
    LogPrint(LOG_DEBUG, "start download task(%d) from last point", *taskId);
    return ok;
}

bool FileDownloadManager::EndDownload(int taskId) {
    // Lets a caller pass the -1 of a task that was never begun.
    if (taskId < 0) {
        LogPrint(LOG_TRACE, "nothing to do for invalid task (%d)", taskId);
        return true;
    }
    LogPrint(LOG_DEBUG, "end download task(%d)", taskId);
    bool ok = engine_->EndDownload(taskId);
    LogPrint(LOG_DEBUG, "ended");
    return ok;
}

bool FileDownloadManager::CanResumeDownload(const std::string& path) {
    return engine_->CanResumeDownload(path);
}

bool FileDownloadManager::DeleteDownload(const std::string& path) {
    return engine_->DeleteDownload(path);
}
