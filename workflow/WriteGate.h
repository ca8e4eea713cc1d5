#pragma once

#include <functional>
#include <mutex>

// Decides between a close of the program and the task's writes to the
// phone, under one mutex, so that a close is either refused or final. The
// task writes only inside a section it entered while no close had been
// accepted; a close is accepted only while the task is outside such a
// section, and accepting it shuts the gate for good: the task enters no
// section afterwards. A prompt that lets the user give up leaves the section
// until the user's continue, which re-enters it before the task is released.
class WriteGate {
public:
    // Told whether a close would be accepted now, at each change; called
    // under the gate's mutex, so it may only store or post.
    using Watcher = std::function<void(bool closeAllowed)>;

    WriteGate() = default;
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;

    // Task thread: enters (or stays in) a writing section. False once the
    // gate is shut.
    bool Enter();
    // Task thread, before a prompt is shown: one that allows a close leaves
    // the section until Continue; one that does not keeps it.
    void OpenPrompt(bool allowsClose);
    // UI thread, the user's continue: re-enters the section the prompt left.
    // False when the gate is shut; the task must not be released then.
    bool Continue();
    // Task thread: leaves the section, after a short write of its own (the
    // root request) and at the end of a run.
    void Leave();
    // UI thread, a close request: true, and shut for good, while the task is
    // outside a section; false inside one.
    bool AcceptClose();
    // Shuts the gate whatever the task does (the controller's end).
    void Shut();

    bool CloseAllowed() const;
    bool IsShut() const;

    // Replaces the watcher; once it returns, the old one is not running.
    void SetWatcher(Watcher watcher);
    // Open, outside any section, no watcher (tests).
    void Reset();

private:
    bool AllowedLocked() const { return !shut_ && !writing_; }
    // Runs `change` under the mutex and tells the watcher when the answer
    // of CloseAllowed changed with it; returns what `change` returned.
    template <typename Change>
    bool Update(Change change) {
        std::lock_guard<std::mutex> guard(mutex_);
        const bool before = AllowedLocked();
        const bool result = change();
        const bool now = AllowedLocked();
        if (now != before && watcher_) watcher_(now);
        return result;
    }

    mutable std::mutex mutex_;
    bool shut_ = false;
    bool writing_ = false;
    bool resume_ = false;  // the open prompt left a section that Continue re-enters
    Watcher watcher_;
};

// The process's gate, shared by the controller, the task and its waits.
WriteGate& TaskWriteGate();
