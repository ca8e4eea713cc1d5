#pragma once

#include <atomic>
#include <pthread.h>

namespace SystemUtility {

// A non-recursive mutex that needs no constructor to run: an object in
// static storage is ready before any initialiser. The pthread mutex behind it
// is made on the first Lock and lives until the process ends. Locking it
// twice on one thread, or unlocking it from a thread that does not hold it,
// is an assertion failure.
class StaticMutex {
public:
    constexpr StaticMutex() noexcept : mutex_(nullptr) {}
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;

    void Lock();
    void Unlock();

    // The mutex in use; null before the first Lock.
    pthread_mutex_t* Native() const { return mutex_.load(); }

private:
    std::atomic<pthread_mutex_t*> mutex_;
};

// Locks a StaticMutex for its lifetime; Release unlocks it early.
class StaticMutexLock {
public:
    explicit StaticMutexLock(StaticMutex& mutex) : mutex_(mutex), acquired_(true) { mutex_.Lock(); }
    ~StaticMutexLock() { Release(); }
    StaticMutexLock(const StaticMutexLock&) = delete;
    StaticMutexLock& operator=(const StaticMutexLock&) = delete;

    void Release() {
        if (acquired_) {
            acquired_ = false;
            mutex_.Unlock();
        }
    }

private:
    StaticMutex& mutex_;
    bool acquired_;
};

}  // namespace SystemUtility
