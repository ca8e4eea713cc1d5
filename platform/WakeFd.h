#pragma once

#include "platform/UniqueFd.h"

namespace platform {

// An eventfd that wakes a poll-based loop: Signal from any thread, Drain in
// the loop after poll reports Fd readable.
class WakeFd {
public:
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool Valid() const { return fd_.valid(); }
    int Fd() const { return fd_.get(); }
    // errno of the failed eventfd call, 0 when valid.
    int Error() const { return error_; }
    void Signal();
    void Drain();

private:
    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace platform
