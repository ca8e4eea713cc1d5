#pragma once

#include <memory>
#include <mutex>

#include "platform/Event.h"

// Carries the user's answer to a prompt to the waiting task thread: an
// auto-reset event, not signalled when created. The task thread resets it,
// calls IFlashListener::OnPrompt, then waits; a Set made inside OnPrompt is
// kept until that wait. Reset, Wait and Set do nothing while the event does
// not exist (before Create, after Destroy).
class ContinueEvent {
public:
    ContinueEvent() = default;
    ContinueEvent(const ContinueEvent&) = delete;
    ContinueEvent& operator=(const ContinueEvent&) = delete;

    void Create();
    // Wakes a thread still waiting, then drops the event.
    void Destroy();

    void Reset();
    // Waits without limit for the event or, when given, for `stop`. False
    // when `stop` ended the wait; true for the event, and at once while the
    // event does not exist.
    bool Wait(platform::Event* stop = nullptr);
    void Set();

private:
    std::shared_ptr<platform::Event> Current();

    std::mutex mutex_;
    std::shared_ptr<platform::Event> event_;
};
