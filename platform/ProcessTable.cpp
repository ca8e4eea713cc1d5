/*
 * Lists the processes of the current user from /proc and kills one of them after confirming which
 * program it runs. ReadEntry is the check both tasks share: it takes the user ids from the status
 * text, the parent from the stat text and the program from the exe link. A process can end between
 * any two of these reads, so a failed read means that the process is left out, not that the
 * listing fails.
 */
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/Deleters.h"
#include "platform/FdIo.h"
#include "platform/Pidfd.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

bool ReadSmallFile(const std::string& path, std::string& out) {
    // /proc files of one process are a few KiB at the most.
    return ReadWholeFile(path, &out, 1u << 20);
}

bool ReadExe(pid_t pid, std::string& out) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    static const std::string kDeleted = " (deleted)";
    // The kernel adds this suffix once the program file is unlinked. "/opt/a (deleted)" becomes
    // "/opt/a", so a process still matches its path after the file was replaced.
    if (buf.size() > kDeleted.size() &&
        buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        buf.resize(buf.size() - kDeleted.size());
    out = std::move(buf);
    return true;
}

// Fills entry when pid belongs to uid and its executable can be read.
bool ReadEntry(pid_t pid, uid_t uid, ProcessEntry& entry) {
    std::string base = "/proc/" + std::to_string(pid);
    std::string text;
    uid_t real, effective;
    if (!ReadSmallFile(base + "/status", text) || !ParseStatusUids(text, real, effective)) return false;
    // Both ids must match, which leaves out a setuid program that the user started but that runs
    // as someone else.
    if (real != uid || effective != uid) return false;
    if (!ReadSmallFile(base + "/stat", text)) return false;
    entry.pid = pid;
    entry.parent = ParseStatParent(text);
    return ReadExe(pid, entry.exe);
}

}  // namespace

pid_t ParseStatParent(const std::string& statText) {
    // The name in parentheses may itself hold spaces and ")", so the last one counts: "12 (a) b) S
    // 7" leaves " S 7" and gives parent 7.
    size_t close = statText.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(statText.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent) || parent < 0) return 0;
    return static_cast<pid_t>(parent);
}

bool ParseStatusUids(const std::string& statusText, uid_t& real, uid_t& effective) {
    size_t at = statusText.rfind("\nUid:");
    if (at == std::string::npos) return false;
    // The 5 skips "\nUid:". Without a closing newline, find returns npos and substr clamps the
    // length to the end of the text.
    std::istringstream line(statusText.substr(at + 5, statusText.find('\n', at + 1) - at - 5));
    long r = -1, e = -1;
    // The outputs are assigned only after both numbers have passed, so a failure leaves them
    // untouched.
    if (!(line >> r >> e) || r < 0 || e < 0) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
}

bool ParseStatusUmask(const std::string& statusText, mode_t& mask) {
    size_t at = statusText.rfind("\nUmask:");
    if (at == std::string::npos) return false;
    const char* digits = statusText.c_str() + at + 7;
    char* end = nullptr;
    long value = strtol(digits, &end, 8);
    // The number must end its line: "0022" gives 18, while "0029" stops at the 9 and is refused.
    if (end == digits || value < 0 || value > 0777 || (*end != '\n' && *end != '\0')) return false;
    mask = static_cast<mode_t>(value);
    return true;
}

int CurrentUmask() {
    std::string text;
    mode_t mask = 0;
    // Read from /proc because umask() can report the mask only by changing it, which other threads
    // creating files would notice.
    if (!ReadSmallFile("/proc/self/status", text) || !ParseStatusUmask(text, mask)) return -1;
    return static_cast<int>(mask);
}

std::vector<ProcessEntry> ListOwnProcesses() {
    std::vector<ProcessEntry> out;
    DirPtr dir(opendir("/proc"));
    if (!dir) return out;
    uid_t uid = geteuid();
    while (dirent* d = readdir(dir.get())) {
        char* end = nullptr;
        long pid = strtol(d->d_name, &end, 10);
        // Keeps names that are numbers as a whole; "self" or "meminfo" stop strtol at the first
        // letter.
        if (*d->d_name == '\0' || *end != '\0' || pid <= 0) continue;
        ProcessEntry entry;
        if (ReadEntry(static_cast<pid_t>(pid), uid, entry)) out.push_back(std::move(entry));
    }
    // readdir promises no order, so the result is sorted by pid.
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return out;
}

KillResult KillIfRunning(pid_t pid, const std::string& exe) {
    UniqueFd pidfd(pidfd_open(pid, 0));
    if (!pidfd) {
        if (errno == ESRCH) return {KillOutcome::Gone};
        return {KillOutcome::OpenFailed, errno};
    }
    // The pidfd pins one process; if the pid was reused before it was opened,
    // the new process fails this check.
    ProcessEntry entry;
    // An unreadable entry, another user's process and a different program are all reported as
    // Gone, and no signal is sent. exe must be spelled as ReadExe returns it, without the deleted
    // suffix.
    if (!ReadEntry(pid, geteuid(), entry) || entry.exe != exe) return {KillOutcome::Gone};
    if (pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) != 0) {
        // The process can still end between the check and the signal.
        if (errno == ESRCH) return {KillOutcome::Gone};
        return {KillOutcome::SignalFailed, errno};
    }
    // The signal has been sent but the process may not have ended yet; the pidfd handed over
    // becomes readable once it has.
    return {KillOutcome::Killed, 0, std::move(pidfd)};
}

}  // namespace platform
