#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Timing.h"

namespace testsupport {

// Polls `done` every 10 ms until it holds or `limit` passes; its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until nothing answers on 127.0.0.1:port: the server of an earlier
// test may still be on its way out.
bool WaitPortFree(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The kernel's id of the calling thread.
int ThisThreadId();

// Waits until thread `tid` (of this process or another one; a process's main
// thread has its pid) sleeps inside the system call `syscallNumber`
// (SYS_futex, SYS_recvfrom, ...), as the kernel reports it.
bool WaitUntilBlockedIn(int tid, long syscallNumber,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same for a thread that stores its ThisThreadId() in `tid` once it runs.
bool WaitUntilBlockedIn(const std::atomic<int>& tid, long syscallNumber,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sets one entry of the timing table for the scope and puts back the value
// it found, also when an assertion ends the test early.
class ScopedTiming {
public:
    ScopedTiming(std::atomic<int> TimingTable::*entry, int ms)
        : entry_(entry), saved_((Timing().*entry).exchange(ms)) {}
    ~ScopedTiming() { (Timing().*entry_).store(saved_); }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    std::atomic<int> TimingTable::*entry_;
    int saved_;
};

// Calls as texts, recorded from any thread, with a wait for a count.
class CallLog {
public:
    void Add(std::string call);
    std::vector<std::string> Calls() const;
    size_t Count() const;
    // True when at least n calls were recorded within `limit`.
    bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

}  // namespace testsupport
