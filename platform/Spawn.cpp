/*
 * Starts programs in two ways and settles who reaps them. Spawn makes the pipes, file actions,
 * attributes, argv and environment, calls posix_spawn and wraps the pid and its pidfd in a
 * Process, whose Wait and Release then lead to waitpid. A child let go while it still runs passes
 * to the single Reaper thread, whose list is guarded by a mutex. PrepareSpawn does the allocating
 * work early, so that StartPrepared can go straight to fork and exec.
 */
#include "platform/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/FdIo.h"
#include "platform/Pidfd.h"
#include "platform/WakeFd.h"

extern char** environ;

namespace platform {
namespace {

// One thread that reaps the children whose records let them go unreaped.
// It polls their pidfds and a wake-up descriptor that announces arrivals.
class Reaper {
public:
    static Reaper& Instance() {
        // Never destroyed, because the detached thread goes on using the mutex and the list while
        // static destructors run at exit.
        static Reaper* reaper = new Reaper;  // lives until the process ends
        return *reaper;
    }

    // Takes over a child that is not yet reaped. The entry is added before the wake-up, so a Loop
    // asleep on an older set of descriptors rebuilds it and finds the new pidfd. The thread starts
    // with the first child handed over.
    void Adopt(pid_t pid, UniqueFd pidfd) {
        std::lock_guard<std::mutex> lock(mutex_);
        children_.push_back({pid, std::move(pidfd)});
        if (!started_) {
            started_ = true;
            std::thread([this] { Loop(); }).detach();
        }
        wake_.Signal();
    }

private:
    struct Child {
        pid_t pid;
        UniqueFd pidfd;
    };

    Reaper() = default;

    // Copies the pidfds under the lock but polls without it, so Adopt never waits for a sleeping
    // poll. Slot 0 is the wake-up descriptor. A child adopted during the poll lies past the end of
    // fds and is looked at in the next round.
    void Loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake_.Fd(), POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const Child& c : children_) fds.push_back({c.pidfd.get(), POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) wake_.Drain();
            std::lock_guard<std::mutex> lock(mutex_);
            // Only this thread removes entries, so children_[i] still matches fds[i + 1].
            for (size_t i = fds.size() - 1; i >= 1; --i) {
                if (fds[i].revents == 0) continue;
                Child& c = children_[i - 1];
                int status;
                pid_t r = RetryOnEintr([&] { return waitpid(c.pid, &status, WNOHANG); });
                // 0 means the child has not ended, so it stays listed. An error drops the entry
                // too, since a pidfd that stays readable would wake poll again and again. Going
                // from the highest index down keeps the lower ones valid after an erase.
                if (r != 0) children_.erase(children_.begin() + static_cast<long>(i - 1));
            }
        }
    }

    std::mutex mutex_;
    std::vector<Child> children_;
    WakeFd wake_;
    bool started_ = false;
};

// A child calling exit(3) gives 3; one killed by SIGKILL gives -1, which WEXITSTATUS (0..255)
// cannot produce.
int CodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return kKilledBySignal;
}

// pipe2 with both ends close-on-exec and above the standard streams, so the
// child's dup2 onto 0..2 can never overwrite another pipe end.
bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd& end : ends) {
        if (end.get() > 2) continue;
        // If stdin is closed here, pipe2 may return 0 and 3. The 0 is then duplicated to the
        // lowest free number from 3 up, here 4, and reset replaces the old descriptor with it.
        int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return false;
        end.reset(moved);
    }
    readEnd = std::move(ends[0]);
    writeEnd = std::move(ends[1]);
    return true;
}

// "A=b=c" gives "A"; for a text without "=", find returns npos and the whole text is the name.
std::string VariableName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// Parent entries that `entries` redefines are left out before all of `entries` is appended:
// PATH=/bin and LANG=C with the extra PATH=/opt become LANG=C, PATH=/opt. A name given twice in
// `entries` is passed on twice.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = VariableName(entry);
        bool replaced = false;
        for (const std::string& extra : entries) {
            if (VariableName(extra) == name) {
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(std::move(entry));
    }
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// The result points into `texts`, which must outlive it and stay unchanged. Short texts are stored
// inside the string objects, so even growing the vector would leave dangling pointers. The closing
// null marks the end of the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Ties destroy to scope, so each early return in Spawn frees the actions; copying is barred
// because two owners would destroy the same state.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
public:
    Attributes() { posix_spawnattr_init(&attr_); }
    ~Attributes() { posix_spawnattr_destroy(&attr_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Adds the file action for one standard stream; returns 0 or an errno.
int AddStream(posix_spawn_file_actions_t* actions, int target, StreamMode mode,
              const UniqueFd& childEnd) {
    switch (mode) {
    case StreamMode::Inherit:
        return 0;
    case StreamMode::Null:
        return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0);
    case StreamMode::Pipe:
        // MakePipe keeps childEnd above 2, so source and target always differ here. The duplicate
        // made by dup2 lacks close-on-exec and therefore survives exec.
        return posix_spawn_file_actions_adddup2(actions, childEnd.get(), target);
    }
    return EINVAL;
}

}  // namespace

Process::Process(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Process::~Process() {
    Release();
}

// The source is left with pid 0, so its destructor finds nothing to release and the child has one
// owner.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)),
      terminated_(std::exchange(other.terminated_, false)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Let the current child go first; overwriting pid_ would lose the only record of a child
        // still to be reaped.
        Release();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::move(other.pidfd_);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
        terminated_ = std::exchange(other.terminated_, false);
    }
    return *this;
}

// Blocks until the child has ended, so it runs only after the pidfd became readable (Wait) or a
// SIGKILL went out (Release). It sets exitCode_ even when waitpid fails, which lets Wait
// dereference it afterwards.
void Process::Reap() {
    int status = 0;
    pid_t r = RetryOnEintr([&] { return waitpid(pid_, &status, 0); });
    exitCode_ = r == pid_ ? CodeFromStatus(status) : kKilledBySignal;
    pidfd_.reset();
}

int Process::Wait(int ms) {
    if (!Valid()) return kKilledBySignal;
    if (exitCode_) return *exitCode_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    int timeout = ms < 0 ? -1 : ms;
    for (;;) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        int r = poll(&p, 1, timeout);
        if (r > 0) break;
        if (r == 0) return kWaitTimedOut;
        if (errno != EINTR) {
            // Not expected with a valid pidfd; fall back to asking waitpid.
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = CodeFromStatus(status);
                pidfd_.reset();
                return *exitCode_;
            }
            return kWaitTimedOut;
        }
        // A signal interrupted the poll, so only the remaining time is waited: 500 ms interrupted
        // after 200 leaves about 300. Past the deadline the timeout is 0, one last look without
        // waiting. Without a limit it stays -1.
        if (ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
    Reap();
    return *exitCode_;
}

// This may be the call that reaps the child; the code is kept, so a later Wait still returns it.
bool Process::IsRunning() {
    return Valid() && Wait(0) == kWaitTimedOut;
}

bool Process::Terminate() {
    // Once the child is reaped its pid may name another process or group, so nothing may be
    // signalled any more.
    if (!Valid() || exitCode_) return false;
    // While the child is unreaped its pid (and so its group id) cannot be
    // reused. The direct signal reaches a child that left its group.
    bool sent = kill(-pid_, SIGKILL) == 0;
    // The call stands to the left of ||, so it is made even when the group signal already
    // succeeded.
    sent = pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) == 0 || sent;
    // Release reads this flag to choose a blocking Reap over the reaper thread.
    terminated_ = terminated_ || sent;
    return sent;
}

// A child already reaped only has its fields cleared. After Terminate the wait happens here;
// otherwise waitpid is tried once without blocking, and a child it does not collect moves to the
// Reaper together with its pidfd. With pid_ back at 0, a second call, such as the destructor's,
// does nothing.
void Process::Release() {
    if (!Valid()) return;
    if (!exitCode_) {
        if (terminated_) {
            Reap();
        } else {
            int status;
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                Reaper::Instance().Adopt(pid_, std::move(pidfd_));
        }
    }
    pid_ = 0;
    pidfd_.reset();
    exitCode_.reset();
    terminated_ = false;
}

// For the name "x" and the path "/usr/bin::bin:/opt/" the candidates are "/usr/bin/x" and
// "/opt/x". After the last folder, start is size + 1, which ends the loop.
std::string FindInPath(const std::string& name, const std::string& searchPath) {
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would mean the current folder.
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st;
        // The regular-file test matters because access with X_OK also succeeds for a folder that
        // may be searched.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

namespace {

// Wires the child's standard streams and working folder; returns 0 or an errno.
int AddFileActions(posix_spawn_file_actions_t* actions, const SpawnRequest& request,
                   const UniqueFd& childIn, const UniqueFd& childOut, const UniqueFd& childErr) {
    // The child carries these actions out in the order they are added. The dup2 calls must precede
    // the closefrom, which closes the pipe ends they copy from.
    int rc = AddStream(actions, 0, request.stdinMode, childIn);
    if (rc == 0) rc = AddStream(actions, 1, request.stdoutMode, childOut);
    if (rc == 0) rc = AddStream(actions, 2, request.stderrMode, childErr);
    // Also drops descriptors opened without close-on-exec, and pipes that
    // another thread is creating at this moment.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
    if (rc == 0 && !request.workingFolder.empty())
        rc = posix_spawn_file_actions_addchdir_np(actions, request.workingFolder.c_str());
    return rc;
}

// A new process group, no blocked signals, default SIGPIPE; returns 0 or an errno.
int SetChildAttributes(posix_spawnattr_t* attr) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    // An ignored signal survives exec, and this process ignores SIGPIPE.
    sigaddset(&defaults, SIGPIPE);
    // Each value set below takes effect only if its flag is given here.
    int rc = posix_spawnattr_setflags(
        attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 stands for the child's own pid, which is why Terminate can reach the group as -pid_.
    if (rc == 0) rc = posix_spawnattr_setpgroup(attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &defaults);
    return rc;
}

// The program file to start; false when a search of PATH finds none.
bool ResolveProgram(const SpawnRequest& request, std::string* program) {
    *program = request.program.empty() ? request.argv[0] : request.program;
    // A search yields an absolute path, so the child's later change of folder does not affect
    // which file runs.
    if (request.searchPath && program->find('/') == std::string::npos) {
        const char* path = getenv("PATH");
        *program = FindInPath(*program, path != nullptr ? path : "/bin:/usr/bin");
        if (program->empty()) return false;
    }
    return true;
}

// Opens a pidfd for the started child; without one the child is killed and
// reaped. Returns 0 or an errno.
int OpenChildPidfd(pid_t pid, UniqueFd* pidfd) {
    // Nobody has reaped the child yet, so pid still names it even if it has already ended.
    pidfd->reset(pidfd_open(pid, 0));
    if (*pidfd) return 0;
    // Saved now, because kill and waitpid may overwrite errno.
    int error = errno;
    kill(-pid, SIGKILL);
    RetryOnEintr([&] { return waitpid(pid, nullptr, 0); });
    return error;
}

}  // namespace

SpawnResult Spawn(const SpawnRequest& request) {
    SpawnResult result;
    // Also closes the parent's ends made by earlier stages: a failure at StderrPipe drops the
    // stdin and stdout pipes too.
    auto fail = [&result](SpawnStage stage, int error) {
        result.failedStage = stage;
        result.error = error;
        result.stdinWrite.reset();
        result.stdoutRead.reset();
        result.stderrRead.reset();
        return std::move(result);
    };
    if (request.argv.empty()) return fail(SpawnStage::Spawn, EINVAL);

    // The child's ends are locals, so the parent's copies close when Spawn returns. If the parent
    // kept a write end open, reading stdoutRead would never reach end of file.
    UniqueFd childIn, childOut, childErr;
    if (request.stdinMode == StreamMode::Pipe && !MakePipe(childIn, result.stdinWrite))
        return fail(SpawnStage::StdinPipe, errno);
    if (request.stdoutMode == StreamMode::Pipe && !MakePipe(result.stdoutRead, childOut))
        return fail(SpawnStage::StdoutPipe, errno);
    if (request.stderrMode == StreamMode::Pipe && !MakePipe(result.stderrRead, childErr))
        return fail(SpawnStage::StderrPipe, errno);

    FileActions actions;
    int rc = AddFileActions(actions.get(), request, childIn, childOut, childErr);
    Attributes attr;
    if (rc == 0) rc = SetChildAttributes(attr.get());
    if (rc != 0) return fail(SpawnStage::Spawn, rc);

    // exec wants char* pointers to writable text, while the request is const. These copies must
    // live until posix_spawn returns.
    std::vector<std::string> argvTexts = request.argv;
    std::vector<std::string> envTexts = ChildEnvironment(request.environment);
    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<char*> envp = Pointers(envTexts);
    std::string program;
    if (!ResolveProgram(request, &program)) return fail(SpawnStage::Spawn, ENOENT);

    pid_t pid = 0;
    rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0) return fail(SpawnStage::Spawn, rc);

    UniqueFd pidfd;
    rc = OpenChildPidfd(pid, &pidfd);
    if (rc != 0) return fail(SpawnStage::Spawn, rc);
    result.process = Process(pid, std::move(pidfd));
    return result;
}

// ok is set last, so each early return yields an object that StartPrepared refuses with -1.
PreparedSpawn PrepareSpawn(const SpawnRequest& request) {
    PreparedSpawn prepared;
    if (request.argv.empty()) return prepared;
    prepared.program = request.program.empty() ? request.argv[0] : request.program;
    if (prepared.program.empty() || prepared.program[0] != '/') return prepared;
    const StreamMode modes[3] = {request.stdinMode, request.stdoutMode, request.stderrMode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == StreamMode::Pipe) return prepared;
        prepared.modes[i] = modes[i];
    }
    prepared.workingFolder = request.workingFolder;
    prepared.argvTexts = request.argv;
    prepared.envTexts = ChildEnvironment(request.environment);
    // Built from the stored texts rather than from `request`, whose strings may be gone by the
    // time of the start.
    prepared.argv = Pointers(prepared.argvTexts);
    prepared.envp = Pointers(prepared.envTexts);
    prepared.ok = true;
    return prepared;
}

pid_t StartPrepared(const PreparedSpawn& prepared) {
    if (!prepared.ok) return -1;
    // _Fork runs no pthread_atfork handlers, which fork would, and those need not be
    // async-signal-safe.
    pid_t pid = _Fork();
    if (pid != 0) return pid;  // the parent, or -1 when the fork failed

    // The child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    sigset_t empty;
    sigemptyset(&empty);
    // The mask survives exec, and a signal handler normally runs with its own signal blocked; the
    // new program would inherit that.
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    for (int target = 0; target < 3; ++target) {
        if (prepared.modes[target] != StreamMode::Null) continue;
        int fd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        // _exit runs no exit handlers and flushes no stdio buffers copied from the parent. The
        // parent already has the pid, so a failed step shows only as exit code 127.
        if (fd < 0) _exit(127);
        // open returns the lowest free number, so fd can already be the target if that stream was
        // closed.
        if (fd != target && dup2(fd, target) < 0) _exit(127);
    }
    if (!prepared.workingFolder.empty() && chdir(prepared.workingFolder.c_str()) != 0) _exit(127);
    close_range(3, ~0U, 0);
    execve(prepared.program.c_str(), prepared.argv.data(), prepared.envp.data());
    // Reached only when execve failed, since on success it does not return.
    _exit(127);
}

}  // namespace platform
