#pragma once

#include <atomic>
#include <string>
#include <vector>

// The program's fixed delays and limits, in milliseconds, with the production
// values as defaults. Tests and the test configuration set single entries by
// name; counts of tries and polls are not here. The one entry list,
// X(name, default ms), makes both the table and its name table; each piece
// adds its own block.
//
// These fixed durations live elsewhere, on purpose:
// - the screens' timer periods and animation lengths (FlashScreenView's
//   kPrepareTickMs, kPromptCheckMs, kBannerSlideMs; MainScreenView's
//   kBusyCheckMs, kAnimationMs): part of each screen's look and behaviour;
// - the poll slices inside a wait (SocketChannel's kIdleStepMs, QuilletTask's
//   kConnectSliceMs): they set a wait's granularity, not a delay;
// - the driver installers' udevadm limits (UsbAccess's kUdevadmLimitMs and
//   its "settle --timeout=10"): the installers link platform/ only;
// - the crash handler's alarm default in platform/CrashHandler.cpp, below
//   this layer, which InstallCrashHandler replaces by the caller's value;
// - the ROM-information cache's age (kRemoteRomInfoFreshMs in
//   services/RemoteRomStore.h): an age of a kept answer, not a delay;
// - UThread::kDefaultStopBoundMs: the thread API's default; a caller with a
//   bound of the program's passes an entry of this table;
// - curl's "--speed-time 120" in a download segment's command line
//   (CPFileDownloader::BuildCurlCommand): a fixed argument of the curl run,
//   in whole seconds, logged as part of the command's text.
// clang-format off
#define QUILLET_TIMING_ENTRIES(X) \
    /* Segmented downloads (CPFileDownloader, CPFileDownloadEngine). */ \
    X(curlWaitMs, 1000) /* one wait for a curl process to end; a pass */ \
    X(killedCurlGoneMs, 2000) /* engine start: leftover curls killed, then gone */ \
    /* fastboot runs */ \
    X(fastbootQueryLimitMs, 3000) /* a "devices" or "getvar" run before it is killed */ \
    X(fastbootWaitIntervalMs, 500) /* between checks while waiting for a fastboot device */ \
    X(recoveryBootWaitMs, 50000) /* after booting the new recovery image */ \
    /* fastboot flash */ \
    X(flashAdbRebootWaitMs, 2000) /* after the adb reboot into the bootloader */ \
    X(flashRebootBootloaderWaitMs, 3000) /* after the mid-flash reboot-bootloader run */ \
    X(flashRebootBootloaderSettleMs, 10000) /* after the bootloader came back from it */ \
    X(flashPollStepMs, 500) /* one wait on a polled flash run */ \
    X(flashPollLimitMs, 300000) /* a polled flash run longer than this hangs */ \
    X(fastbootRunLimitMs, 300000) /* any other flash-step run longer than this hangs */ \
    /* Web pages and the file-size query (HttpTransfer). */ \
    X(pageLowSpeedTimeMs, 15000) /* below 1000 B/s this long aborts a page */ \
    X(pagePollMs, 20) /* one pass of the page transfer loop */ \
    X(pageConnectTimeoutMs, 30000) \
    X(sizeQueryConnectTimeoutMs, 30000) \
    X(sizeQueryTimeoutMs, 60000) /* whole size query */ \
    /* USB watcher: quiet time that ends a burst of uevents, and its cap. */ \
    X(usbSettleMs, 300) \
    X(usbSettleMaxMs, 3000) \
    /* adb client */ \
    X(adbConnectRetryMs, 1000) /* between connection attempts to the adb server */ \
    X(adbServerRetryMs, 5000) /* between runs of "start-server" / "kill-server" */ \
    X(adbReplyIdleMs, 1000) /* idle time-out of the root and remount texts */ \
    X(adbRootRetryMs, 1000) /* after a failed root attempt */ \
    X(packageCommandIdleMs, 5000) /* idle limit of "pm install" and "pm uninstall" */ \
    /* device monitor */ \
    X(monitorReconnectMs, 1000) /* between connection attempts after a restart */ \
    X(monitorRestartPauseMs, 5000) /* after a restart that found no server */ \
    X(monitorStopJoinMs, 10000) /* bound on joining the monitor thread */ \
    /* Reports: analytics beacon and tracking request, error report. */ \
    X(reportRequestTimeoutMs, 2000) \
    X(errorReportTimeoutMs, 3000) \
    /* backup and restore */ \
    X(pushCheckRetryMs, 1000) /* between push-and-check attempts on the phone */ \
    X(restoreServiceRetryMs, 10000) /* after a failed start of the restore service */ \
    X(tarStreamIdleMs, 300000) /* silence that ends the phone's data stream */ \
    X(backupShortShellMs, 5000) /* idle limit of chmod, ls and am on the phone */ \
    X(backupLongShellMs, 60000) /* idle limit of df and of starting vexabox */ \
    X(backupDuShellMs, 120000) /* idle limit of du over the data folders */ \
    /* Upgrade task and controller. */ \
    X(taskRootReconnectWaitMs, 60000) /* for the phone back after a root restart */ \
    X(taskRootSettleMs, 60000) /* after it came back */ \
    X(taskBackupDelayMs, 10000) /* between root and backup */ \
    X(taskFlashReconnectWaitMs, 120000) /* for the phone back after the flash */ \
    X(taskFlashSettleMs, 60000) /* after it came back */ \
    X(taskRestoreDelayMs, 10000) /* before the restore */ \
    X(usbPollIntervalMs, 1000) /* between device-list polls after a USB arrival */ \
    X(phoneQueryIdleMs, 5000) /* idle limit of getprop, battery and "devices" */ \
    X(fastbootCheckIntervalMs, 500) /* between the fastboot check thread's passes */ \
    X(taskStopBoundMs, 5000) /* a task thread's stop at exit */ \
    X(serverThreadStopMs, 10000) /* the server thread's stop at exit */ \
    X(fastbootCheckExitMs, 10000) /* the fastboot check thread's exit at exit */ \
    /* Program start */ \
    X(startUpdateCheckMs, 2000) /* the start-up update check */ \
    X(instanceHandoverWaitMs, 30000) /* a second start waits this long for an ending first instance */ \
    X(instanceHandoverPollMs, 100) /* between its looks for the first instance's window or lock */ \
    /* Program exit and crash */ \
    X(adbServerKillPauseMs, 100) /* between the two kills of the adb server at exit */ \
    X(crashReportLimitMs, 15000) /* the crash path's final reports and upload start, then the process ends */
// clang-format on

struct TimingTable {
#define QUILLET_TIMING_MEMBER(name, ms) std::atomic<int> name{ms};
    QUILLET_TIMING_ENTRIES(QUILLET_TIMING_MEMBER)
#undef QUILLET_TIMING_MEMBER
};

// The process-wide table.
TimingTable& Timing();

// One entry of the name table: the entry's name as written in code.
struct TimingName {
    const char* name;
    std::atomic<int> TimingTable::*entry;
};

// Every entry of the table, in list order.
const std::vector<TimingName>& TimingNames();

// Sets the entry called `name` to `ms`; false for an unknown name.
bool SetTimingByName(const std::string& name, int ms);

// Sleeps the calling thread `ms` milliseconds; returns at once for 0 or less.
void SleepMs(int ms);
