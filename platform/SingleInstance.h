#pragma once

// One instance per user: an abstract Unix socket bound under a name that
// carries the uid, never listening. The kernel frees it when the process
// ends, however it ends; SOCK_CLOEXEC keeps it out of started programs.

#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// "\0" is not part of the text: `base` + "." + the decimal uid.
std::string InstanceName(const std::string& base, unsigned uid);

class InstanceLock {
public:
    enum class Result { Acquired, AlreadyExists, Failed };

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Binds the abstract name InstanceName(base, our uid). AlreadyExists
    // when another process holds it; Failed for any other error.
    Result Acquire(const std::string& base);
    void Release() { fd_.reset(); }
    bool Held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

}  // namespace platform
