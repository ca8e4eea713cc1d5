#include "workflow/WriteGate.h"

#include <utility>

bool WriteGate::Enter() {
    return Update([this] {
        if (shut_) return false;
        writing_ = true;
        resume_ = false;
        return true;
    });
}

void WriteGate::OpenPrompt(bool allowsClose) {
    if (!allowsClose) return;
    Update([this] {
        resume_ = writing_;
        writing_ = false;
        return true;
    });
}

bool WriteGate::Continue() {
    return Update([this] {
        if (shut_) return false;
        writing_ = writing_ || resume_;
        resume_ = false;
        return true;
    });
}

void WriteGate::Leave() {
    Update([this] {
        writing_ = resume_ = false;
        return true;
    });
}

bool WriteGate::AcceptClose() {
    return Update([this] {
        if (writing_ && !shut_) return false;
        shut_ = true;
        return true;
    });
}

void WriteGate::Shut() {
    Update([this] { return shut_ = true; });
}

bool WriteGate::CloseAllowed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return AllowedLocked();
}

bool WriteGate::IsShut() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return shut_;
}

void WriteGate::SetWatcher(Watcher watcher) {
    std::lock_guard<std::mutex> guard(mutex_);
    watcher_ = std::move(watcher);
}

void WriteGate::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    shut_ = writing_ = resume_ = false;
    watcher_ = nullptr;
}

WriteGate& TaskWriteGate() {
    static WriteGate gate;
    return gate;
}
