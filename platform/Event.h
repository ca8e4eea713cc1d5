#pragma once

#include <vector>

#include "platform/SystemError.h"

namespace platform {

// A waitable flag. A manual-reset event stays set until Reset; an auto-reset
// event is consumed by the one wait it releases, so one Set releases exactly
// one waiter. Times are milliseconds on the monotonic clock; a negative time
// waits without limit.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // 0 once the event is set, kWaitTimedOut (258) when `ms` runs out first.
    int Wait(int ms = -1);

private:
    friend int WaitAny(const std::vector<Event*>& events, int ms);
    friend int WaitAll(const std::vector<Event*>& events, int ms);

    const bool manualReset_;
    bool set_;  // guarded by the process-wide event lock
};

// The index of the lowest set event, consuming only that one; 258 when `ms`
// runs out first (or at once when `events` is empty).
int WaitAny(const std::vector<Event*>& events, int ms);

// 0 once every event is set at the same moment; the auto-reset ones are then
// consumed together, so no other waiter can take one of them in between.
// 258 when `ms` runs out first; nothing is consumed then.
int WaitAll(const std::vector<Event*>& events, int ms);

}  // namespace platform
