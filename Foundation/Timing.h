#pragma once

#include <atomic>

// Every fixed delay of the program, in milliseconds, with the production
// values as defaults. Tests shorten single entries; counts of tries and polls
// are not here. Each later piece adds its own named entries.
struct TimingTable {
    // Segmented downloads (CPFileDownloader, CPFileDownloadEngine).
    std::atomic<int> curlWaitMs{1000};        // one wait for a curl process to end; a pass
    std::atomic<int> killedCurlGoneMs{2000};  // engine start: leftover curls killed, then gone
};

// The process-wide table.
TimingTable& Timing();
