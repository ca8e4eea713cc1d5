#pragma once

#include <atomic>

// Every fixed delay of the program, in milliseconds, with the production
// values as defaults. Tests shorten single entries; counts of tries and polls
// are not here. Each later piece adds its own named entries.
struct TimingTable {
    // USB watcher: quiet time that ends a burst of uevents, and its cap.
    std::atomic<int> usbSettleMs{300};
    std::atomic<int> usbSettleMaxMs{3000};
};

// The process-wide table.
TimingTable& Timing();
