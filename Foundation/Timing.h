#pragma once

#include <atomic>

// Every fixed delay of the program, in milliseconds, with the production
// values as defaults. Tests shorten single entries; counts of tries and polls
// are not here. Each later piece adds its own named entries.
struct TimingTable {
    // fastboot runs
    std::atomic<int> fastbootQueryLimitMs{3000};   // a "devices" or "getvar" run before it is killed
    std::atomic<int> fastbootWaitIntervalMs{500};  // between checks while waiting for a fastboot device
    std::atomic<int> recoveryBootWaitMs{50000};    // after booting the new recovery image
    // Web pages and the file-size query (HttpTransfer).
    std::atomic<int> pageLowSpeedTimeMs{15000};       // below 1000 B/s this long aborts a page
    std::atomic<int> pagePollMs{20};                  // one pass of the page transfer loop
    std::atomic<int> pageConnectTimeoutMs{30000};
    std::atomic<int> sizeQueryConnectTimeoutMs{30000};
    std::atomic<int> sizeQueryTimeoutMs{60000};       // whole size query
    // USB watcher: quiet time that ends a burst of uevents, and its cap.
    std::atomic<int> usbSettleMs{300};
    std::atomic<int> usbSettleMaxMs{3000};
};

// The process-wide table.
TimingTable& Timing();
