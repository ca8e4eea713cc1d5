#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "platform/CrashHandler.h"
#include "platform/SingleInstance.h"
#include "platform/TickCount.h"
#include "platform/window/RaiseWindow.h"
#include "services/ErrorReport.h"
#include "services/QuilletUpdate.h"
#include "ui/CrashReports.h"
#include "ui/MainDlg.h"
#include "workflow/QuilletHelper.h"

#if defined(QUILLET_TEST_HOOKS)
#include "tests/hooks/ApplyTestHooks.h"
#endif

namespace {

constexpr int64_t kLogSizeLimit = 10485760;
constexpr char kCrashTestArgument[] = "9081726354z";

// Changes to the program's own folder, so every working file lands there.
bool ChangeToProgramFolder() {
    std::string folder;
    GetModuleDirectory(folder);
    return !folder.empty() && chdir(folder.c_str()) == 0;
}

// A second start: the first instance's window is raised when it has one.
// An instance that is ending has taken its mark off already; this start
// then waits, bounded, for its lock and starts once it is free. Without a
// display there is no window to raise or to open: it ends at once. Acquired
// when this process is to start.
platform::InstanceLock::Result TakeOverOrRaise(platform::InstanceLock& instance) {
    const uint32_t start = platform::TickCountMs();
    for (;;) {
        if (platform::RaiseMarkedWindow(kInstanceGuid) != platform::RaiseResult::NoWindow)
            return platform::InstanceLock::Result::AlreadyExists;
        const platform::InstanceLock::Result lock = instance.Acquire(kInstanceGuid);
        if (lock != platform::InstanceLock::Result::AlreadyExists) return lock;
        if (platform::TickCountMs() - start >=
            static_cast<uint32_t>(Timing().instanceHandoverWaitMs.load()))
            return lock;
        SleepMs(Timing().instanceHandoverPollMs);
    }
}

// The controller may go only when none of its threads runs any more; a
// thread that would not stop is left to the process exit.
int EndProgram(QuilletHelper* helper, int result) {
    if (!helper->AllThreadsStopped()) _exit(result);
    delete helper;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ChangeToProgramFolder()) {
        perror("quillet: cannot change to the program folder");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    ReadAdbServerPortFromEnvironment();
#if defined(QUILLET_TEST_HOOKS)
    ApplyTestHooks();
#endif
    {
        // Loads the unwinder now: the first call may allocate, a crash must not.
        void* frame[1];
        backtrace(frame, 1);
    }
    InstallCrashReports(static_cast<unsigned>((Timing().crashReportLimitMs + 999) / 1000));
    PrepareCrashUpload(platform::CrashDumpName().c_str());

    platform::InstanceLock instance;
    platform::InstanceLock::Result lock = instance.Acquire(kInstanceGuid);
    if (lock == platform::InstanceLock::Result::Failed) return 1;

    const bool crashTest = argc == 2 && strcmp(argv[1], kCrashTestArgument) == 0;
    if (lock == platform::InstanceLock::Result::AlreadyExists && !crashTest) {
        // Until the lock is ours, a second start builds nothing that acts on
        // processes or files, such as the first one's downloads.
        lock = TakeOverOrRaise(instance);
        if (lock == platform::InstanceLock::Result::Failed) return 1;
        if (lock == platform::InstanceLock::Result::AlreadyExists) return 0;
    }

    // Built after the lock; the crash test's reports go through it too.
    auto* helper = new QuilletHelper;
    if (crashTest) throw 0;

    if (GetFileLength(kLogFilePath) > kLogSizeLimit) RemoveFile(kLogFilePath);
    LogInit(kLogFilePath, LOG_DEBUG);
    LogPrint(LOG_INFO, "===== Quillet started =====");

    FileDownloadManager::GetInstance();
    FileDownloadManager::GlobalInit();

    int result = 0;
    if (QuilletUpdate::ApplyUpdate()) {
        LogPrint(LOG_INFO, "Revoke Update Success, Abort Now");
    } else {
        result = RunMainDialog();
    }

    // The instance lock goes with the process: a second start waiting for
    // it begins only once this one has ended.
    FileDownloadManager::Release();
    LogClose();
    return EndProgram(helper, result);
}
