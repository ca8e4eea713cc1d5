#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/UniqueFd.h"

// The running processes as /proc shows them, and a kill that cannot hit a
// process that took over a reused pid. Nothing here logs or reaps.
namespace platform {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string exe;  // the executable's path, without a " (deleted)" mark
};

// The processes whose real and effective uid are this process's effective
// uid and whose executable can be read, in ascending pid order.
std::vector<ProcessEntry> ListOwnProcesses();

// The parent pid from the text of /proc/PID/stat (read after the last ")",
// since the command name may hold one); 0 when the text is malformed.
pid_t ParseStatParent(const std::string& statText);

// The real and effective uid from the text of /proc/PID/status; false when
// the "Uid:" line is missing or malformed.
bool ParseStatusUids(const std::string& statusText, uid_t& real, uid_t& effective);

// The file mode creation mask (octal) from the text of /proc/PID/status;
// false when the "Umask:" line is missing or malformed.
bool ParseStatusUmask(const std::string& statusText, mode_t& mask);

// This process's file mode creation mask, read without changing it (umask(2)
// would, for every thread); -1 when /proc/self/status does not show it.
int CurrentUmask();

enum class KillOutcome {
    Killed,        // SIGKILL was delivered
    Gone,          // the process ended, or the pid now runs something else
    OpenFailed,    // pidfd_open failed other than with ESRCH; error holds errno
    SignalFailed,  // pidfd_send_signal failed; error holds errno
};

struct KillResult {
    KillOutcome outcome;
    int error = 0;
    UniqueFd pidfd{};  // Killed: the process's pidfd, readable once it has ended
};

// Opens a pidfd for pid, checks again that it is ours and runs `exe`, and
// sends SIGKILL through the pidfd, which the result then holds.
KillResult KillIfRunning(pid_t pid, const std::string& exe);

}  // namespace platform
