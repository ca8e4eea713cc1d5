#include "platform/WakeFd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) error_ = errno;
}

WakeFd::~WakeFd() {
    if (fd_ >= 0) close(fd_);
}

void WakeFd::Signal() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void WakeFd::Drain() {
    if (fd_ < 0) return;
    uint64_t value;
    ssize_t n;
    do {
        n = read(fd_, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

}  // namespace platform
