#pragma once

#include <unistd.h>

#include "platform/SystemError.h"

namespace platform {

// Owns one file descriptor and closes it on destruction. Closing keeps errno,
// so a caller can still read the code of the call that failed before.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership; returns the descriptor.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor now and leaves the owner empty. True when close
    // succeeded; else errno is close's (EBADF when nothing was held).
    bool Close() { return ::close(release()) == 0; }

    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ErrnoSaver keep;
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace platform
