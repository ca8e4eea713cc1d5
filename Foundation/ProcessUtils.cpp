/*
 * Starts child programs and kills running programs of the tools folder. CreatePipedProcess moves a
 * spawned child and its three pipe ends into one PipedProcess, which owns them until closeHandles
 * or destruction, while RunProcessAndWait keeps the child to itself until it has ended or was
 * killed at the limit. The by-name killers share ToolProcesses, which finds processes by matching
 * executable paths under ToolsFolder; KillProcessByPath compares the whole path instead.
 */
#include "Foundation/ProcessUtils.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "platform/ProcessTable.h"
#include "platform/AsciiText.h"
#include "platform/FdIo.h"
#include "platform/SystemError.h"

namespace {

// The name a Windows caller gives, without its ".exe".
std::string ToolName(const std::string& exeName, bool ignoreCase) {
    static const std::string kExe = ".exe";
    // The size test is strict, so a name that is just ".exe" stays whole instead of becoming
    // empty. "adb.exe" gives "adb"; "ADB.EXE" gives "ADB" only with ignoreCase.
    if (exeName.size() > kExe.size()) {
        std::string tail = exeName.substr(exeName.size() - kExe.size());
        if (ignoreCase ? platform::EqualsIgnoringAsciiCase(tail, kExe) : tail == kExe)
            return exeName.substr(0, exeName.size() - kExe.size());
    }
    return exeName;
}

// The processes of ours running a program of the tools folder whose name
// matches, in ascending pid order.
std::vector<platform::ProcessEntry> ToolProcesses(const std::string& exeName, bool ignoreCase) {
    const std::string name = ToolName(exeName, ignoreCase);
    // The closing slash keeps a neighbour such as "tools2/adb" from passing the prefix test for
    // "tools".
    const std::string folder = ToolsFolder() + "/";
    std::vector<platform::ProcessEntry> out;
    for (platform::ProcessEntry& e : platform::ListOwnProcesses()) {
        if (e.exe.size() <= folder.size() || e.exe.compare(0, folder.size(), folder) != 0) continue;
        // The rest may itself hold a slash: "sub/adb" does not equal "adb", so a program in a
        // subfolder is passed over.
        std::string leaf = e.exe.substr(folder.size());
        if (ignoreCase ? platform::EqualsIgnoringAsciiCase(leaf, name) : leaf == name)
            out.push_back(std::move(e));
    }
    return out;
}

// Stops after the first candidate even when its kill fails, so one call tries at most one process.
// Null does nothing.
void KillFirst(const char* exeName, bool childOnly) {
    if (exeName == nullptr) return;
    for (const platform::ProcessEntry& e : ToolProcesses(exeName, false)) {
        if (childOnly && e.parent != getpid()) continue;
        platform::KillIfRunning(e.pid, e.exe);
        return;
    }
}

// Polls the pidfds until each has ended or `ms` ran out.
void WaitUntilEnded(std::vector<platform::UniqueFd>& pidfds, int ms) {
    // Fixed once, so rounds cut short by a signal or by one process ending do not lengthen the
    // total wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pidfds.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as 0. With ms at 0
        // this returns before any poll.
        if (left.count() <= 0) return;
        std::vector<pollfd> fds;
        // A pidfd turns readable when its process ends. Since revents starts at 0, an interrupted
        // poll removes nothing and the loop goes round again.
        for (const platform::UniqueFd& fd : pidfds) fds.push_back({fd.get(), POLLIN, 0});
        int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return;
        // Goes backwards because both vectors share indexes: with entries 0 and 2 ended, erasing 2
        // first leaves 0 in place. Error events count too, so a bad descriptor cannot keep the
        // loop spinning.
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents != 0) pidfds.erase(pidfds.begin() + static_cast<long>(i));
        }
    }
}

}  // namespace

PipedProcess::~PipedProcess() {
    closeHandles();
}

int PipedProcess::waitForExit(int ms) {
    return process.Wait(ms);
}

bool PipedProcess::terminate() {
    return process.Terminate();
}

void PipedProcess::closeHandles() {
    stdinWrite.reset();
    stdoutRead.reset();
    stderrRead.reset();
    process.Release();
}

bool PipedProcess::isRunning() {
    return process.IsRunning();
}

bool PipedProcess::readAvailable(int fd, std::string& out, size_t max) {
    out.clear();
    // A read of 0 bytes would return 0 just as end of file does, so a zero max is turned away
    // first.
    if (fd < 0 || max == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = platform::RetryOnEintr([&] { return poll(&p, 1, 0); });
    // A pipe whose writer is gone reports POLLHUP, with POLLIN only while bytes remain, so
    // leftover output is still delivered before the calls start returning false.
    if (ready <= 0 || (p.revents & POLLIN) == 0) return false;
    out.resize(max);
    ssize_t n = platform::RetryOnEintr([&] { return read(fd, out.data(), max); });
    // Shrinks the buffer to what arrived: with max 256 and 40 bytes waiting, out holds 40. End of
    // file (0) and failure (-1) both leave it empty.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

std::unique_ptr<PipedProcess> CreatePipedProcess(const std::vector<std::string>& argv,
                                                 const std::string& text,
                                                 const std::vector<std::string>& environment) {
    platform::SpawnResult r = platform::Spawn({.argv = argv,
                                               .stdinMode = platform::StreamMode::Pipe,
                                               .stdoutMode = platform::StreamMode::Pipe,
                                               .stderrMode = platform::StreamMode::Pipe,
                                               .environment = environment});
    switch (r.failedStage) {
    case platform::SpawnStage::None:
        break;
    case platform::SpawnStage::StdinPipe:
        LogPrint(LOG_ERROR, "stdin pipe creation failed");
        return nullptr;
    case platform::SpawnStage::StdoutPipe:
        LogPrint(LOG_ERROR, "stdout pipe creation failed");
        return nullptr;
    case platform::SpawnStage::StderrPipe:
        LogPrint(LOG_ERROR, "stderr pipe creation failed");
        return nullptr;
    case platform::SpawnStage::Spawn:
        LogPrint(LOG_ERROR, "create process %s failed", text.c_str());
        return nullptr;
    }
    auto child = std::make_unique<PipedProcess>();
    child->process = std::move(r.process);
    child->stdinWrite = std::move(r.stdinWrite);
    child->stdoutRead = std::move(r.stdoutRead);
    child->stderrRead = std::move(r.stderrRead);
    return child;
}

bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       int* exitCode) {
    return RunProcessAndWait(application, argv, std::string(), exitCode);
}

bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& workingFolder, int* exitCode) {
    return RunProcessAndWait(application, argv, workingFolder, -1, exitCode);
}

bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& workingFolder, int limitMs, int* exitCode) {
    // A word holding "/" is a path; a bare name is looked up in PATH only.
    platform::SpawnResult r = platform::Spawn({.argv = argv,
                                               .program = application,
                                               .searchPath = true,
                                               .workingFolder = workingFolder,
                                               .stdinMode = platform::StreamMode::Null,
                                               .stdoutMode = platform::StreamMode::Null,
                                               .stderrMode = platform::StreamMode::Null});
    if (!r.Ok()) return false;
    int code = r.process.Wait(limitMs);
    if (code == platform::kWaitTimedOut) {
        r.process.Terminate();
        // Reaps the killed child. The result is dropped so that code keeps the time-out value
        // instead of the -1 of a death by signal.
        r.process.Wait(-1);
    }
    // A time-out still returns true, so only a caller that passes exitCode can tell it from a
    // normal end.
    if (exitCode != nullptr) *exitCode = code;
    return true;
}

int KillProcessesByName(const std::string& exeName) {
    return KillProcessesByName(exeName, 0);
}

int KillProcessesByName(const std::string& exeName, int goneWaitMs) {
    int killed = 0;
    std::vector<platform::UniqueFd> dying;
    for (const platform::ProcessEntry& e : ToolProcesses(exeName, true)) {
        platform::KillResult r = platform::KillIfRunning(e.pid, e.exe);
        switch (r.outcome) {
        case platform::KillOutcome::Killed:
            ++killed;
            // The pidfd is kept for the wait below because it stays tied to this process even if
            // the pid is reused.
            dying.push_back(std::move(r.pidfd));
            break;
        case platform::KillOutcome::Gone:
            break;
        case platform::KillOutcome::OpenFailed:
            LogPrint(LOG_ERROR, "fail to OpenProcess( name:%s: id:%d) with error:%d", exeName.c_str(),
                     static_cast<int>(e.pid), platform::ErrnoToWindowsCode(r.error));
            break;
        case platform::KillOutcome::SignalFailed:
            LogPrint(LOG_ERROR, "fail to TerminateProcess( name:%s: id:%d) with error:%d",
                     exeName.c_str(), static_cast<int>(e.pid), platform::ErrnoToWindowsCode(r.error));
            break;
        }
    }
    WaitUntilEnded(dying, goneWaitMs);
    return killed;
}

void KillProcessByName(const char* exeName) {
    KillFirst(exeName, false);
}

void KillChildProcessByName(const char* exeName) {
    KillFirst(exeName, true);
}

bool KillProcessByPath(const std::string& exePath) {
    for (const platform::ProcessEntry& e : platform::ListOwnProcesses()) {
        if (e.exe != exePath) continue;
        // The first match decides the answer: if its kill fails, later processes with the same
        // path are not tried.
        return platform::KillIfRunning(e.pid, e.exe).outcome == platform::KillOutcome::Killed;
    }
    return false;
}

void GetErrorMessage(uint32_t code, std::string& out) {
    // strerrordesc_np returns null for an unknown number, and a std::string must not be assigned
    // from null.
    const char* text = strerrordesc_np(platform::WindowsCodeToErrno(static_cast<int>(code)));
    out = text != nullptr ? text : "";
}
