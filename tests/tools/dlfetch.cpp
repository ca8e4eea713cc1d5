// dlfetch [--tools DIR] URL PATH
// Downloads URL into PATH (relative to the working folder) through the
// download engine, continuing an interrupted download of PATH when it can.
// Prints one JSON line {"ok": ..., "code": ..., "seconds": ...}; exits 0 on
// success, 1 on failure, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "platform/Event.h"

namespace {

class FinishWaiter : public IFileDownloadListener {
public:
    void OnDownloadProgress(int, uint64_t, uint64_t) override {}
    void OnDownloadFinished(int, bool success, int errorCode) override {
        ok = success;
        code = errorCode;
        finished.Set();
    }

    platform::Event finished{true, false};
    bool ok = false;
    int code = 0;
};

int Usage() {
    fprintf(stderr, "usage: dlfetch [--tools DIR] URL PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    std::string tools;
    if (i < argc && strcmp(argv[i], "--tools") == 0) {
        if (i + 1 >= argc) return Usage();
        tools = argv[i + 1];
        i += 2;
    }
    if (argc - i != 2) return Usage();
    std::string url = argv[i];
    std::string path = argv[i + 1];
    if (!tools.empty()) SetToolsFolder(tools);
    LogInit("./dlfetch.log", LOG_DEBUG);

    auto begin = std::chrono::steady_clock::now();
    FileDownloadManager* manager = FileDownloadManager::GetInstance();
    FileDownloadManager::GlobalInit();
    FinishWaiter waiter;
    int taskId = -1;
    bool started = manager->CanResumeDownload(path)
                       ? manager->BeginDownload(path, &taskId, &waiter)
                       : manager->BeginDownload(DownloadRequest{url, path}, &taskId, &waiter);
    if (started) waiter.finished.Wait(-1);
    manager->EndDownload(taskId);
    FileDownloadManager::Release();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    bool ok = started && waiter.ok;
    printf("{\"ok\": %s, \"code\": %d, \"seconds\": %.3f}\n", ok ? "true" : "false", waiter.code,
           seconds);
    fflush(stdout);
    LogClose();
    return ok ? 0 : 1;
}
