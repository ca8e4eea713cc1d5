/*
 * Turns a fatal signal or an uncaught exception into a dump file, a run of the report hook, an
 * upload start and an _exit. Both entry points lead to RunCrash, where g_owner picks the one
 * thread that does the work. The handlers read the hooks, the alarm time and the dump name without
 * a lock, so InstallCrashHandler fills these before it registers anything. The normal path, a
 * nested fault and the alarm share g_uploadStarted, which lets just one of them start the upload.
 */
#include "platform/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/FdIo.h"

namespace platform {

namespace {

// A plain abort() arrives as SIGABRT (6) and exits with 128 + 6 = 134, the same code as an
// uncaught exception.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The whole crash body, report hook included, runs on this stack after a signal, so it must be far
// larger than a bare handler needs.
constexpr size_t kAltStackBytes = 256 * 1024;

CrashHooks g_hooks;
unsigned g_alarmSeconds = 15;
// The prefix has 8 characters and a 32-bit pid at most 8 hex digits, so 17 bytes with the NUL are
// enough.
char g_dumpName[64];
// The thread that runs the crash body; 0 while none does.
std::atomic<pid_t> g_owner{0};
std::atomic<int> g_exitCode{134};
std::atomic<bool> g_uploadStarted{false};

// Digits of `value` in `base` (10 or 16) into `out`, no leading zeros; the count.
size_t FormatUnsigned(char* out, uint64_t value, unsigned base) {
    char digits[24];
    size_t n = 0;
    // The body runs at least once, so 0 gives "0". Digits come out lowest first: 418 in base 16
    // yields 2, a, 1 and is reversed to "1a2" below.
    do {
        unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Writes texts and numbers to the dump with write() only.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    DumpWriter& Text(const char* text) {
        WriteFully(fd_, text, strlen(text));
        return *this;
    }
    DumpWriter& Dec(int64_t value) {
        char buf[24];
        size_t n = 0;
        uint64_t magnitude = static_cast<uint64_t>(value);
        if (value < 0) {
            buf[n++] = '-';
            // Negated as unsigned, because the magnitude of the lowest int64_t, 2^63, does not fit
            // the signed type.
            magnitude = 0 - magnitude;
        }
        n += FormatUnsigned(buf + n, magnitude, 10);
        WriteFully(fd_, buf, n);
        return *this;
    }
    DumpWriter& Hex(uint64_t value) {
        char buf[24] = {'0', 'x'};
        size_t n = 2 + FormatUnsigned(buf + 2, value, 16);
        WriteFully(fd_, buf, n);
        return *this;
    }

private:
    int fd_;
};

const char* SignalName(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

void WriteRegisters(DumpWriter& out, const void* context) {
#if defined(__x86_64__)
    // The order is that of the gregs indexes on x86-64, from r8 at 0 to cr2 at 22, so a name
    // cannot be moved or dropped alone.
    static const char* const kNames[] = {
        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
        "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    const auto* uc = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < NGREG && i < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++i)
        out.Text(kNames[i]).Text(" ").Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[i])).Text("\n");
#else
    (void)context;
    out.Text("(not recorded on this architecture)\n");
#endif
}

void CopyMaps(int fd) {
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(maps, buf, sizeof buf);
        // An interrupted read is repeated; end of file and real errors both end the copy, leaving
        // what was written so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!WriteFully(fd, buf, static_cast<size_t>(n))) break;
    }
    close(maps);
}

// Async-signal-safe calls only.
void WriteDump(int signo, const siginfo_t* info, const void* context) {
    // With O_NOFOLLOW a link at this name makes the open fail, so no dump is written and the
    // link's target is not truncated.
    int fd = open(g_dumpName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);  // a left-over file of the same name keeps its mode otherwise
    DumpWriter out(fd);
    out.Text("QUILLET-CRASH 1\n");
    if (signo == 0) {
        out.Text("cause: uncaught exception\n");
    } else {
        out.Text("cause: signal ").Dec(signo).Text(" ").Text(SignalName(signo));
        if (info) out.Text(" si_code ").Dec(info->si_code);
        out.Text("\n");
    }
    out.Text("thread: ").Dec(gettid()).Text("\n");
    out.Text("address: ");
    if (info)
        out.Hex(reinterpret_cast<uintptr_t>(info->si_addr)).Text("\n");
    else
        out.Text("none\n");
    if (context) {
        out.Text("registers:\n");
        WriteRegisters(out, context);
    }
    // The simple facts are already in the file by now. If the stack walk faults on a damaged
    // stack, the nested entry exits and they are kept.
    out.Text("backtrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    // Writes straight to the descriptor, unlike backtrace_symbols, which allocates its result.
    backtrace_symbols_fd(frames, count, fd);
    out.Text("maps:\n");
    CopyMaps(fd);
    close(fd);
}

void StartUploadOnce() {
    // The exchange lets one caller through, even when the alarm interrupts the normal path right
    // here.
    if (!g_uploadStarted.exchange(true) && g_hooks.startUpload) g_hooks.startUpload();
}

void OnAlarm(int) {
    StartUploadOnce();
    _exit(g_exitCode.load());
}

[[noreturn]] void RunCrash(int signo, siginfo_t* info, void* context) {
    const pid_t self = gettid();
    pid_t owner = 0;
    // On failure the exchange stores the current holder in owner, which tells a nested fault on
    // this thread from a crash on another one.
    if (!g_owner.compare_exchange_strong(owner, self)) {
        if (owner == self) {
            // A fault inside the body: no further report, but the dump is
            // still handed to the upload.
            StartUploadOnce();
            _exit(g_exitCode.load());
        }
        // pause returns after each handled signal, hence the loop.
        for (;;) pause();  // the first crash ends the process
    }
    // Stored before the alarm is armed, since OnAlarm exits with this value.
    g_exitCode = CrashExitCode(signo);

    struct sigaction alarmAction {};
    alarmAction.sa_handler = OnAlarm;
    sigemptyset(&alarmAction.sa_mask);
    alarmAction.sa_flags = SA_ONSTACK;
    // The handler must be in place before alarm() is called; the default action of SIGALRM would
    // kill the process without an upload.
    sigaction(SIGALRM, &alarmAction, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    // The failing thread may have SIGALRM blocked, and a blocked alarm could not end a hanging
    // report step.
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    // A time of 0 arms no alarm, and the report steps then have no limit.
    alarm(g_alarmSeconds);

    // The dump comes first because the report hook may fault or hang; either way a finished dump
    // is there to upload.
    WriteDump(signo, info, context);
    if (g_hooks.reports) g_hooks.reports();
    StartUploadOnce();
    _exit(g_exitCode.load());
}

void OnCrashSignal(int signo, siginfo_t* info, void* context) {
    RunCrash(signo, info, context);
}

[[noreturn]] void OnTerminate() {
    RunCrash(0, nullptr, nullptr);
}

// Frees the calling thread's alternate stack when the thread ends.
struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (!memory) return;
        stack_t off{};
        // The stack is disabled before it is unmapped, so a signal arriving in between is not
        // delivered onto freed memory.
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, kAltStackBytes);
    }
};

thread_local ThreadAltStack t_altStack;

}  // namespace

size_t FormatCrashDumpName(char* out, size_t size, pid_t pid) {
    static const char kPrefix[] = "./Crash.";
    char digits[24];
    // Narrowed to 32 bits first so a negative pid would give 8 digits, not 16. Pid 4242 is 1092 in
    // hex, giving "./Crash.1092".
    size_t n = FormatUnsigned(digits, static_cast<uint64_t>(static_cast<uint32_t>(pid)), 16);
    size_t total = sizeof kPrefix - 1 + n;
    // The extra 1 is the NUL: a 12-character name needs a size of 13.
    if (total + 1 > size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    memcpy(out, kPrefix, sizeof kPrefix - 1);
    memcpy(out + sizeof kPrefix - 1, digits, n);
    out[total] = '\0';
    return total;
}

std::string CrashDumpName() {
    char name[64];
    // Computed from getpid on each call, so a forked child gets its own name here while g_dumpName
    // keeps the one set at installation.
    FormatCrashDumpName(name, sizeof name, getpid());
    return name;
}

void InstallThreadAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory =
        mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAltStackBytes);
        return;
    }
    // Recorded only once the kernel has accepted the stack, so the destructor never disables a
    // stack that was set up elsewhere.
    t_altStack.memory = memory;
}

bool InstallCrashHandler(const CrashHooks& hooks, unsigned alarmSeconds) {
    g_hooks = hooks;
    g_alarmSeconds = alarmSeconds;
    FormatCrashDumpName(g_dumpName, sizeof g_dumpName, getpid());
    // Handlers are process-wide but the alternate stack belongs to one thread; other threads must
    // call this themselves to survive a stack overflow long enough to report it.
    InstallThreadAltStack();
    std::set_terminate(OnTerminate);
    bool ok = true;
    for (int signo : kCrashSignals) {
        struct sigaction action {};
        action.sa_sigaction = OnCrashSignal;
        sigemptyset(&action.sa_mask);
        // SA_NODEFER: a fault inside the body enters the handler again
        // (and exits) instead of killing the process with a core file.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        // A failure does not stop the loop, and the handlers already installed stay in place.
        if (sigaction(signo, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

}  // namespace platform
