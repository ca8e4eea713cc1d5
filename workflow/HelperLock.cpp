/*
 * Implements a lock on an event whose set state means free, with a Close that releases all waiters
 * in a chain.
 */
#include "workflow/HelperLock.h"

#include "Foundation/SystemUtility/Assert.h"
#include "platform/ThreadId.h"

void HelperLock::Acquire() {
    if (IsClosed()) return;
    const pid_t self = platform::ThreadId();
    SU_ASSERT(owner_.load(std::memory_order_relaxed) != self, "QuilletHelper::lock is not re-entrant",
              "HelperLock.cpp");
    event_.Wait(-1);
    if (IsClosed()) {
        // Close let one waiter through; pass the wake-up on to the next.
        event_.Set();
        return;
    }
    owner_.store(self, std::memory_order_relaxed);
}

void HelperLock::Release() {
    if (IsClosed()) return;
    // Cleared before the event is set; afterwards the next holder may already have stored its id,
    // which this would wipe out.
    owner_.store(0, std::memory_order_relaxed);
    event_.Set();
}

void HelperLock::Close() {
    closed_.store(true, std::memory_order_release);
    event_.Set();
}
