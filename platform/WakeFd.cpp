/*
 * Wraps an eventfd counter: signals sent before a Drain add up, and its single read resets them to
 * zero, so a burst collapses into one wake-up.
 */
#include "platform/WakeFd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/FdIo.h"

namespace platform {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) error_ = errno;
}

void WakeFd::Signal() {
    if (!fd_) return;
    uint64_t one = 1;
    RetryOnEintr([&] { return write(fd_.get(), &one, sizeof one); });
}

void WakeFd::Drain() {
    if (!fd_) return;
    uint64_t value;
    RetryOnEintr([&] { return read(fd_.get(), &value, sizeof value); });
}

}  // namespace platform
