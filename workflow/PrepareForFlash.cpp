/*
 * Decides whether the phone's ROM has to be downloaded, starts the download and waits for its end.
 * Prepare compares the local ROM with the service's answer; the downloader then reports through
 * the two OnRomDownload callbacks, which set doneEvent or failedEvent and so wake
 * WaitRomDownloadFinished. Progress samples go into a ring of times and byte counts that yields a
 * smoothed speed.
 */
#include "workflow/PrepareForFlash.h"

#include <chrono>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/UThread.h"
#include "platform/SystemError.h"
#include "services/RemoteRomStore.h"
#include "services/RomStore.h"
#include "services/ServiceUrl.h"
#include "runstate/RunRecord.h"
#include "runstate/RunState.h"

namespace {

int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PrepareForFlash::PrepareForFlash(SecondsSource clock)
    : clock_(clock ? std::move(clock) : SteadySeconds) {
    downloader = RomDownloader::GetInstance();
    downloader->SetTempDir("temp/");
}

PrepareForFlash::~PrepareForFlash() {
    downloader->End();
    RomDownloader::DestroyInstance();
}

bool PrepareForFlash::Prepare() {
    // An earlier download has to be over before the events are reset, or its late report could
    // pass for the result of this one.
    downloader->End();
    // No report of the ended task follows End: a signal still set is stale.
    doneEvent.Reset();
    failedEvent.Reset();
    // The pointer is read once into a local, so the null check and the call see the same listener
    // even if it is replaced meanwhile.
    if (IPrepareProgress* p = progress) {
        ringFilled = false;
        p->OnPrepareBegin();
    }

    const std::string code = GetDeviceCode(GetPhoneType());
    RemoteRomStore remote(RomInfoQueryUrl(code).c_str());
    RomStore local;
    InitLocalRomStore(local, code);

    needDownload = false;
    RomInfo localInfo;
    if (!local.LoadRomInfo(localInfo)) {
        needDownload = true;
    } else {
        RomInfo newest;
        if (!remote.Query(newest, nullptr)) {
            // Without an answer the local ROM will do, unless the task's stop
            // ended the query.
            const bool stopped = UThread::CurrentStopRequested();
            if (stopped) LogPrint(LOG_WARN, "stop requested while querying rom information");
            if (IPrepareProgress* p = progress) p->OnPrepareEnd(!stopped);
            return !stopped;
        }
        // Only a strictly newer ROM is fetched; an equal or older answer keeps the local one.
        needDownload = CompareRomInfo(newest, localInfo) > 0;
    }

    if (needDownload && !downloader->Start(&remote, &local, this)) {
        if (IPrepareProgress* p = progress) p->OnPrepareEnd(false);
        return false;
    }
    return WaitRomDownloadFinished();
}

bool PrepareForFlash::WaitRomDownloadFinished() {
    if (!needDownload) {
        if (IPrepareProgress* p = progress) p->OnPrepareEnd(true);
        return true;
    }
    LogPrint(LOG_INFO, "waiting download rom");
    // On a task thread the wait also ends at the thread's stop.
    std::vector<platform::Event*> events = {&failedEvent, &doneEvent};
    if (UThread* thread = UThread::Current()) events.push_back(&thread->StopEvent());
    const int which = platform::WaitAny(events, -1);
    if (which == 2) {
        LogPrint(LOG_WARN, "stop requested while waiting download rom");
        if (IPrepareProgress* p = progress) p->OnPrepareEnd(false);
        return false;
    }
    if (which == 1) {
        LogPrint(LOG_INFO, "rom downloaded");
        if (IPrepareProgress* p = progress) p->OnPrepareEnd(true);
        return true;
    }
    if (which == 0) {
        LogPrint(LOG_ERROR, "Fail to download rom");
    } else {
        LogPrint(LOG_ERROR,
                 "QuilletHelper::WaitRomDownloadFinished.WaitForMultipleObjects System Error[%d]",
                 platform::LastSystemError());
    }
    if (IPrepareProgress* p = progress) p->OnPrepareEnd(false);
    return false;
}

void PrepareForFlash::OnRomDownloadFinished(bool ok, int code) {
    // Stored before the event is set, so the woken task finds the code in place.
    RunErrorInfo().code = code;
    (ok ? doneEvent : failedEvent).Set();
}

void PrepareForFlash::OnRomDownloadProgress(uint64_t downloaded, uint64_t total) {
    const int64_t now = clock_();
    if (!ringFilled) {
        for (int i = 0; i < kRingSize; ++i) {
            // All slots start one second back with the current byte count, so the first report
            // passes the check below, divides by 1 and shows speed 0 instead of counting bytes
            // that were already there.
            sampleTimes[i] = now - 1;
            sampleBytes[i] = downloaded;
        }
        ringFilled = true;
    }
    IPrepareProgress* p = progress;
    if (p == nullptr) return;
    // At most one sample per clock second. The slot replaced below is no newer than the last
    // sample, so the divisor is at least 1.
    if (now < sampleTimes[ringIndex] + 1) return;
    ringIndex = (ringIndex + 1) % kRingSize;
    const double fraction =
        total == 0 ? 1.0 : static_cast<double>(downloaded) / static_cast<double>(total);
    // The slot about to be overwritten holds the oldest sample. With one report per second from
    // 100 on, the report at 110 replaces the sample of 100 and averages over 10 seconds.
    const double speed =
        (static_cast<double>(downloaded) - static_cast<double>(sampleBytes[ringIndex])) /
        static_cast<double>(now - sampleTimes[ringIndex]);
    sampleTimes[ringIndex] = now;
    sampleBytes[ringIndex] = downloaded;
    p->OnPrepareProgress(fraction, speed);
}
