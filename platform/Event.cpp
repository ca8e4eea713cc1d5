#include "platform/Event.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "platform/SystemError.h"

namespace platform {
namespace {

// Every event shares one lock and one condition, so a wait can look at
// several events at once and consume them atomically. Set wakes all waiters;
// each one checks its own events again under the lock.
struct EventLock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;

    EventLock() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attr);
        pthread_condattr_destroy(&attr);
    }
};

EventLock& Lock() {
    // Never destroyed: events may be used by threads that outlive static destruction.
    static EventLock* lock = new EventLock;
    return *lock;
}

class Guard {
public:
    explicit Guard(EventLock& lock) : lock_(lock) { pthread_mutex_lock(&lock_.mutex); }
    ~Guard() { pthread_mutex_unlock(&lock_.mutex); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    EventLock& lock_;
};

timespec DeadlineAfter(int ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nsec = now.tv_nsec + static_cast<int64_t>(ms % 1000) * 1000000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + ms / 1000 + nsec / 1000000000;
    deadline.tv_nsec = static_cast<long>(nsec % 1000000000);
    return deadline;
}

// Waits under the held lock until ready() holds; false when the time runs
// out first. The deadline is absolute, so a wake-up for another event (or a
// spurious one) goes on waiting only for the time left.
template <class Ready>
bool WaitUntil(EventLock& lock, int ms, Ready ready) {
    if (ready()) return true;
    if (ms == 0) return false;
    if (ms < 0) {
        while (!ready()) pthread_cond_wait(&lock.changed, &lock.mutex);
        return true;
    }
    const timespec deadline = DeadlineAfter(ms);
    while (!ready()) {
        if (pthread_cond_timedwait(&lock.changed, &lock.mutex, &deadline) == ETIMEDOUT) return ready();
    }
    return true;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

void Event::Set() {
    EventLock& lock = Lock();
    Guard guard(lock);
    if (!set_) {
        set_ = true;
        pthread_cond_broadcast(&lock.changed);
    }
}

void Event::Reset() {
    EventLock& lock = Lock();
    Guard guard(lock);
    set_ = false;
}

int Event::Wait(int ms) {
    EventLock& lock = Lock();
    Guard guard(lock);
    if (!WaitUntil(lock, ms, [this] { return set_; })) return kWaitTimedOut;
    if (!manualReset_) set_ = false;
    return 0;
}

int WaitAny(const std::vector<Event*>& events, int ms) {
    if (events.empty()) return kWaitTimedOut;
    EventLock& lock = Lock();
    Guard guard(lock);
    size_t index = 0;
    auto anySet = [&] {
        for (index = 0; index < events.size(); ++index) {
            if (events[index]->set_) return true;
        }
        return false;
    };
    if (!WaitUntil(lock, ms, anySet)) return kWaitTimedOut;
    Event* winner = events[index];
    if (!winner->manualReset_) winner->set_ = false;
    return static_cast<int>(index);
}

int WaitAll(const std::vector<Event*>& events, int ms) {
    EventLock& lock = Lock();
    Guard guard(lock);
    auto allSet = [&] {
        for (Event* e : events) {
            if (!e->set_) return false;
        }
        return true;
    };
    if (!WaitUntil(lock, ms, allSet)) return kWaitTimedOut;
    for (Event* e : events) {
        if (!e->manualReset_) e->set_ = false;
    }
    return 0;
}

}  // namespace platform
