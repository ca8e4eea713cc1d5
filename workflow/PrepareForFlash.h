#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Event.h"
#include "services/RomDownloader.h"
#include "runstate/Listeners.h"
#include "runstate/SharedValue.h"

// The prepare step of an upgrade: makes sure the local ROM store of the
// attached phone's family holds the newest ROM, downloading it when the
// store's is missing or older, and reports progress and speed to the
// running task.
class PrepareForFlash final : public INyRomDownloadProgress {
public:
    // Whole seconds of a clock that never steps back.
    using SecondsSource = std::function<int64_t()>;
    static constexpr int kRingSize = 10;

    // Takes the process's RomDownloader with the temp folder "temp/".
    explicit PrepareForFlash(SecondsSource clock = {});
    // Ends a running download and destroys the RomDownloader.
    ~PrepareForFlash();
    PrepareForFlash(const PrepareForFlash&) = delete;
    PrepareForFlash& operator=(const PrepareForFlash&) = delete;

    // True when the store holds a usable ROM afterwards: it was current, the
    // service could not be asked, or the download succeeded. False as well
    // when the task thread's stop ended the query, the download's start or
    // its wait.
    bool Prepare();
    // Waits for the download's end; on a task thread also for the thread's
    // stop, which gives false.
    bool WaitRomDownloadFinished();

    void OnRomDownloadProgress(uint64_t downloaded, uint64_t total) override;
    // Sets the run record's code to `code` whatever `ok` says.
    void OnRomDownloadFinished(bool ok, int code) override;

    bool needDownload = true;                   // the current step started a download
    platform::Event doneEvent{false, false};    // auto-reset
    platform::Event failedEvent{false, false};  // auto-reset
    RomDownloader* downloader = nullptr;
    PublishedPointer<IPrepareProgress> progress;  // the running task, or null
    int64_t sampleTimes[kRingSize] = {};
    uint64_t sampleBytes[kRingSize] = {};
    int ringIndex = 0;  // the newest sample
    std::atomic<bool> ringFilled{false};

private:
    SecondsSource clock_;
};
