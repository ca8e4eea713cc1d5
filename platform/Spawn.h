#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

// The one way the program starts another program: posix_spawn with an argv
// vector (never a shell), close-on-exec pipes, a process group of its own,
// waits on a pidfd, and every child reaped. Nothing here logs.
namespace platform {

// The exit code of a child ended by a signal (or whose status was lost).
constexpr int kKilledBySignal = -1;

// A child process started by Spawn. Owns the pid and a pidfd; the child is
// reaped by Wait once it has ended, or after the record lets it go: at once
// when it was terminated, else by a reaper thread. Used by one thread.
class Process {
public:
    Process() = default;
    Process(pid_t pid, UniqueFd pidfd);
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // True while the record holds a child, reaped or not.
    bool Valid() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Readable once the child has ended; -1 after it was reaped or without a
    // child. Callers may poll several of these and then collect each code
    // with Wait(0).
    int Pidfd() const { return pidfd_.get(); }

    // Waits up to ms (negative: no limit) for the child to end and reaps it.
    // Gives the exit code 0..255, kKilledBySignal for a death by a signal,
    // kWaitTimedOut when the time ran out, and kKilledBySignal without a
    // child. Once reaped, every call gives the same code at once.
    int Wait(int ms);

    // True while the child has not ended (false without a child).
    bool IsRunning();

    // Sends SIGKILL to the child's process group and to the child itself.
    // True when a signal was sent; false without a child or once it was
    // reaped (the kept exit code stays).
    bool Terminate();

    // Lets the child go: reaps it now after Terminate, else hands it to the
    // reaper thread. The record is empty afterwards.
    void Release();

private:
    void Reap();

    pid_t pid_ = 0;
    UniqueFd pidfd_;
    std::optional<int> exitCode_;
    bool terminated_ = false;
};

enum class StreamMode { Inherit, Null, Pipe };

struct SpawnRequest {
    // argv[0] names the program (unless `program` is set) and is passed on.
    std::vector<std::string> argv{};
    // The file to run in place of argv[0]; empty: argv[0].
    std::string program{};
    // Look a program name without "/" up in the absolute folders of PATH
    // (never in the current folder). Without it, and for a name holding "/",
    // the name is a path, relative to the working folder.
    bool searchPath = false;
    // The child's current folder, entered before the program is looked up;
    // empty: the parent's.
    std::string workingFolder{};
    StreamMode stdinMode = StreamMode::Inherit;
    StreamMode stdoutMode = StreamMode::Inherit;
    StreamMode stderrMode = StreamMode::Inherit;
    // "NAME=value" entries that add to, or replace, the parent's environment.
    std::vector<std::string> environment{};
};

enum class SpawnStage { None, StdinPipe, StdoutPipe, StderrPipe, Spawn };

struct SpawnResult {
    Process process;
    // The parent's ends of the pipes asked for; empty otherwise.
    UniqueFd stdinWrite;
    UniqueFd stdoutRead;
    UniqueFd stderrRead;
    // On failure: the stage that failed and its errno; nothing stays open.
    SpawnStage failedStage = SpawnStage::None;
    int error = 0;

    bool Ok() const { return failedStage == SpawnStage::None; }
};

// Starts a child in a process group of its own, with an empty signal mask
// and SIGPIPE at its default action. The child inherits no descriptor but
// its three standard streams. A program that cannot be run (missing, not
// executable) fails here with its errno, at the Spawn stage.
SpawnResult Spawn(const SpawnRequest& request);

// A start made ready ahead of time, for a signal handler: every text and
// pointer array the child needs lives here, so starting it allocates
// nothing. Keep the object alive and unchanged while it may be started.
struct PreparedSpawn {
    PreparedSpawn() = default;
    // Moves keep the texts in place (the pointer arrays point into them);
    // a copy would not, so there is none.
    PreparedSpawn(PreparedSpawn&&) = default;
    PreparedSpawn& operator=(PreparedSpawn&&) = default;
    PreparedSpawn(const PreparedSpawn&) = delete;
    PreparedSpawn& operator=(const PreparedSpawn&) = delete;

    bool ok = false;  // false: the request cannot be started this way
    std::string program;
    std::string workingFolder;
    std::vector<std::string> argvTexts;
    std::vector<std::string> envTexts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    StreamMode modes[3] = {StreamMode::Inherit, StreamMode::Inherit, StreamMode::Inherit};
};

// Builds argv and the environment of `request` into owned storage. Only an
// absolute program path and Inherit or Null streams can be prepared.
PreparedSpawn PrepareSpawn(const SpawnRequest& request);

// Starts a prepared request, async-signal-safe: _Fork, then in the child a
// process group of its own, an empty signal mask, SIGPIPE at its default,
// /dev/null streams, every other descriptor closed and execve. Nothing waits
// for or reaps the child. The child's pid, or -1.
pid_t StartPrepared(const PreparedSpawn& prepared);

// The first executable regular file `name` in the absolute folders of the
// colon-separated `searchPath`; empty and relative entries are skipped. ""
// when there is none.
std::string FindInPath(const std::string& name, const std::string& searchPath);

}  // namespace platform
