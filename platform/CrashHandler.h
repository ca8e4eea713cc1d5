#pragma once

// The process's last resort: an uncaught exception on any thread or a fatal
// signal writes a dump "./Crash.<hex pid>", runs the report steps on the
// failing thread and ends the process with _exit (never re-raised, so no
// core file). A second entry on the same thread starts the upload, if it was
// not started yet, and exits at once; another thread that fails meanwhile
// waits while the first finishes. An alarm bounds the report steps: when it
// rings the upload is started, if it was not yet, and the process exits.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

struct CrashHooks {
    // Steps after the dump; may block, allocate or fault.
    void (*reports)() = nullptr;
    // Starts the upload of the dump; must be async-signal-safe.
    bool (*startUpload)() = nullptr;
};

// Installs the terminate handler and the signal handlers (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) with an alternate stack for the calling thread.
// `alarmSeconds` bounds the report steps. False when a handler could not be
// installed.
bool InstallCrashHandler(const CrashHooks& hooks, unsigned alarmSeconds);

// Gives the calling thread an alternate signal stack, released when the
// thread ends; nothing when it already has one.
void InstallThreadAltStack();

// Writes "./Crash." and `pid` in lower-case hex without leading zeros into
// `out` (NUL-terminated); async-signal-safe. The length, 0 when `size` is too small.
size_t FormatCrashDumpName(char* out, size_t size, pid_t pid);

// The dump name of this process.
std::string CrashDumpName();

// The exit code of a crash: 134 for an uncaught exception (`signo` 0), else
// 128 + `signo`.
inline int CrashExitCode(int signo) {
    return signo == 0 ? 134 : 128 + signo;
}

}  // namespace platform
