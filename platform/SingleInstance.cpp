/*
 * Claims a per-user name by binding a Unix socket to it; bind itself is the test, so of two
 * processes starting together only one can win. Acquire stores the descriptor in fd_ only once
 * bind has succeeded.
 */
#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

std::string InstanceName(const std::string& base, unsigned uid) {
    return base + "." + std::to_string(uid);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& base) {
    if (fd_.valid()) return Result::Acquired;
    const std::string name = InstanceName(base, static_cast<unsigned>(getuid()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, the name without a terminator.
    if (name.size() + 1 > sizeof address.sun_path) return Result::Failed;
    memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name is compared by its exact length, so the length ends at the last character:
    // base "app" and uid 1000 give 2 + 1 + 8 = 11.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Result::Failed;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return errno == EADDRINUSE ? Result::AlreadyExists : Result::Failed;
    fd_ = std::move(fd);
    return Result::Acquired;
}

}  // namespace platform
