/*
 * Reset, Wait and Set take a shared reference under the mutex and use the event after unlocking,
 * so a blocked Wait never keeps Set or Destroy from the lock.
 */
#include "runstate/ContinueEvent.h"

void ContinueEvent::Create() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!event_) event_ = std::make_shared<platform::Event>(false, false);
}

void ContinueEvent::Destroy() {
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptying the member first makes later calls find no event, while earlier waiters still
        // get woken.
        event.swap(event_);
    }
    if (event) event->Set();
}

std::shared_ptr<platform::Event> ContinueEvent::Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return event_;
}

void ContinueEvent::Reset() {
    if (auto event = Current()) event->Reset();
}

bool ContinueEvent::Wait(platform::Event* stop) {
    auto event = Current();
    if (!event) return true;
    if (stop == nullptr) {
        event->Wait(-1);
        return true;
    }
    return platform::WaitAny({event.get(), stop}, -1) == 0;
}

void ContinueEvent::Set() {
    if (auto event = Current()) event->Set();
}
