#pragma once

#include <pthread.h>

// A recursive mutex: the thread that holds it may take it again and must
// release it as often.
class Mutex {
public:
    Mutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~Mutex() { pthread_mutex_destroy(&mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without a time limit until the calling thread owns the mutex.
    void Lock() { pthread_mutex_lock(&mutex_); }
    // Releases one ownership.
    void Unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// Holds a Mutex for one scope.
class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) : mutex_(mutex) {
        mutex_->Lock();
        locked_ = true;
    }
    ~MutexLock() {
        if (locked_) mutex_->Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* mutex_;
    bool locked_ = false;
};
