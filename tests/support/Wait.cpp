/*
 * Bounded waits for tests. WaitUntil polls a condition against a steady-clock deadline, and the
 * thread and port waits are conditions handed to it, answered from /proc or by a port check.
 * CallLog instead sleeps on a condition variable, which Add signals under the mutex that guards
 * the list. A timeout comes back as false, so the caller decides whether the test fails.
 */
#include "tests/support/Wait.h"

#include "tests/support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Asked before the clock is read, so even a zero or negative limit gets one check.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ThisThreadId() {
    return static_cast<int>(gettid());
}

namespace {

// The state letter from /proc/<tid>/stat (any process's thread); 0 when unreadable.
char ThreadState(int tid) {
    std::ifstream in("/proc/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the last ')' counts: in
    // "12 (a) b) S 1" the state is two characters after it.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The number of the system call the thread is in; -1 when it runs or is gone.
long CurrentSyscall(int tid) {
    std::ifstream in("/proc/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running") return -1;
    char* end = nullptr;
    const long number = std::strtol(first.c_str(), &end, 10);
    return end != first.c_str() && *end == '\0' ? number : -1;
}

}  // namespace

bool WaitUntilBlockedIn(int tid, long syscallNumber, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return ThreadState(tid) == 'S' && CurrentSyscall(tid) == syscallNumber; },
                     limit);
}

bool WaitUntilBlockedIn(const std::atomic<int>& tid, long syscallNumber,
                        std::chrono::milliseconds limit) {
    // One deadline covers both waits: if the id takes 3 s of 10 to appear, 7 s remain for the
    // block.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!WaitUntil([&] { return tid.load() != 0; }, limit)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return WaitUntilBlockedIn(tid.load(), syscallNumber, std::max(left, std::chrono::milliseconds(0)));
}

void CallLog::Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

std::vector<std::string> CallLog::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t CallLog::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

bool CallLog::WaitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Calls added before the wait count too.
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
}

bool WaitPortFree(int port, std::chrono::milliseconds limit) {
    return WaitUntil([port] { return !PortAnswers(port); }, limit);
}

}  // namespace testsupport
