#pragma once

#include <atomic>
#include <sys/types.h>

#include "platform/Event.h"

// The controller's lock: an auto-reset event created signalled. Acquire waits
// without limit for the event, Release sets it, so any thread may release.
// It is not re-entrant: a thread that takes it again while holding it ends
// the program with "QuilletHelper::lock is not re-entrant" instead of
// deadlocking. After Close both operations return at once; the object must
// outlive every thread that may still use it.
class HelperLock {
public:
    HelperLock() = default;
    HelperLock(const HelperLock&) = delete;
    HelperLock& operator=(const HelperLock&) = delete;

    void Acquire();
    void Release();
    // Lets every waiter through and makes later calls return at once.
    void Close();
    bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

private:
    platform::Event event_{false, true};
    std::atomic<bool> closed_{false};
    std::atomic<pid_t> owner_{0};  // thread id of the holder, 0 when free
};

// Holds a HelperLock for its scope; a null lock is not taken.
class HelperLockGuard {
public:
    explicit HelperLockGuard(HelperLock* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->Acquire();
    }
    ~HelperLockGuard() {
        if (lock_ != nullptr) lock_->Release();
    }
    HelperLockGuard(const HelperLockGuard&) = delete;
    HelperLockGuard& operator=(const HelperLockGuard&) = delete;

private:
    HelperLock* lock_;
};
