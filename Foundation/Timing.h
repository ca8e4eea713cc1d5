#pragma once

#include <atomic>

// Every fixed delay of the program, in milliseconds, with the production
// values as defaults. Tests shorten single entries; counts of tries and polls
// are not here. Each later piece adds its own named entries.
struct TimingTable {
    // Segmented downloads (CPFileDownloader, CPFileDownloadEngine).
    std::atomic<int> curlWaitMs{1000};        // one wait for a curl process to end; a pass
    std::atomic<int> killedCurlGoneMs{2000};  // engine start: leftover curls killed, then gone
    // fastboot runs
    std::atomic<int> fastbootQueryLimitMs{3000};   // a "devices" or "getvar" run before it is killed
    std::atomic<int> fastbootWaitIntervalMs{500};  // between checks while waiting for a fastboot device
    std::atomic<int> recoveryBootWaitMs{50000};    // after booting the new recovery image
    // fastboot flash
    std::atomic<int> flashAdbRebootWaitMs{2000};            // after the adb reboot into the bootloader
    std::atomic<int> flashRebootBootloaderWaitMs{3000};     // after the mid-flash reboot-bootloader run
    std::atomic<int> flashRebootBootloaderSettleMs{10000};  // after the bootloader came back from it
    std::atomic<int> flashPollStepMs{500};                  // one wait on a polled flash run
    std::atomic<int> flashPollLimitMs{300000};              // a polled flash run longer than this hangs
    // Web pages and the file-size query (HttpTransfer).
    std::atomic<int> pageLowSpeedTimeMs{15000};  // below 1000 B/s this long aborts a page
    std::atomic<int> pagePollMs{20};             // one pass of the page transfer loop
    std::atomic<int> pageConnectTimeoutMs{30000};
    std::atomic<int> sizeQueryConnectTimeoutMs{30000};
    std::atomic<int> sizeQueryTimeoutMs{60000};  // whole size query
    // USB watcher: quiet time that ends a burst of uevents, and its cap.
    std::atomic<int> usbSettleMs{300};
    std::atomic<int> usbSettleMaxMs{3000};
    // adb client
    std::atomic<int> adbConnectRetryMs{1000};  // between connection attempts to the adb server
    std::atomic<int> adbServerRetryMs{5000};   // between runs of "start-server" / "kill-server"
    std::atomic<int> adbReplyIdleMs{1000};     // idle time-out of the root and remount texts
    std::atomic<int> adbRootRetryMs{1000};     // after a failed root attempt
    // device monitor
    std::atomic<int> monitorReconnectMs{1000};     // between connection attempts after a restart
    std::atomic<int> monitorRestartPauseMs{5000};  // after a restart that found no server
    std::atomic<int> monitorStopJoinMs{10000};     // bound on joining the monitor thread
    // Reports: analytics beacon and tracking request, error report.
    std::atomic<int> reportRequestTimeoutMs{2000};
    std::atomic<int> errorReportTimeoutMs{3000};
    // backup and restore
    std::atomic<int> pushCheckRetryMs{1000};        // between push-and-check attempts on the phone
    std::atomic<int> restoreServiceRetryMs{10000};  // after a failed start of the restore service
    std::atomic<int> tarStreamIdleMs{300000};       // silence that ends the phone's data stream
    // Upgrade task and controller.
    std::atomic<int> taskRootReconnectWaitMs{60000};    // for the phone back after a root restart
    std::atomic<int> taskRootSettleMs{60000};           // after it came back
    std::atomic<int> taskBackupDelayMs{10000};          // between root and backup
    std::atomic<int> taskFlashReconnectWaitMs{120000};  // for the phone back after the flash
    std::atomic<int> taskFlashSettleMs{60000};          // after it came back
    std::atomic<int> taskRestoreDelayMs{10000};         // before the restore
    std::atomic<int> usbPollIntervalMs{1000};           // between device-list polls after a USB arrival
    std::atomic<int> phoneQueryIdleMs{5000};            // idle limit of getprop, battery and "devices"
    std::atomic<int> fastbootCheckIntervalMs{500};      // between the fastboot check thread's passes
    std::atomic<int> taskStopBoundMs{5000};             // a task thread's stop at exit
    std::atomic<int> serverThreadStopMs{10000};         // the server thread's stop at exit
    std::atomic<int> fastbootCheckExitMs{10000};        // the fastboot check thread's exit at exit
};

// The process-wide table.
TimingTable& Timing();
