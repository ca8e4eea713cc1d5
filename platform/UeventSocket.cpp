/*
 * Receives device events from a socket and condenses bursts of them into a few messages.
 * UeventSocket::Receive reads one datagram, filters it and has ParseUevent take it apart; Open or
 * OpenLocal must have succeeded first. UeventSettler works on times its caller passes in: Add for
 * an event, TimeoutMs for how long to wait, TakeDue to collect what is due.
 */
#include "platform/UeventSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "platform/FdIo.h"

namespace platform {

std::optional<Uevent> ParseUevent(const std::string& datagram) {
    // The final NUL guarantees that each search for a terminator below finds one.
    if (datagram.empty() || datagram.back() != '\0') return std::nullopt;
    size_t headerEnd = datagram.find('\0');
    std::string header = datagram.substr(0, headerEnd);
    size_t at = header.find('@');
    // "add@/devices/x" passes; "@/devices/x" has no action and "add@x" no absolute path.
    if (at == std::string::npos || at == 0 || at + 1 >= header.size() || header[at + 1] != '/') {
        return std::nullopt;
    }
    Uevent event;
    std::string action = header.substr(0, at);
    std::string devpath = header.substr(at + 1);
    bool sawAction = false;
    bool sawDevpath = false;
    size_t pos = headerEnd + 1;
    while (pos < datagram.size()) {
        size_t end = datagram.find('\0', pos);
        std::string field = datagram.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = field.find('=');
        // Text without "=" is skipped; of a repeated key the last value counts.
        if (eq == std::string::npos) continue;
        std::string key = field.substr(0, eq);
        std::string value = field.substr(eq + 1);
        if (key == "ACTION") {
            event.action = value;
            sawAction = true;
        } else if (key == "DEVPATH") {
            event.devpath = value;
            sawDevpath = true;
        } else if (key == "SUBSYSTEM") {
            event.subsystem = value;
        } else if (key == "DEVTYPE") {
            event.devtype = value;
        }
    }
    // The header must agree with the ACTION and DEVPATH fields, so a header alone is rejected;
    // SUBSYSTEM and DEVTYPE may be absent.
    if (!sawAction || !sawDevpath || event.action != action || event.devpath != devpath) {
        return std::nullopt;
    }
    return event;
}

bool IsUsbAddOrRemove(const Uevent& event) {
    return event.subsystem == "usb" && (event.action == "add" || event.action == "remove");
}

void UeventSettler::Add(bool isAdd, int64_t nowMs) {
    // Only the first event of a burst sets firstMs_, while each one moves lastMs_.
    if (!pending_) {
        pending_ = true;
        firstMs_ = nowMs;
    }
    lastMs_ = nowMs;
    (isAdd ? sawAdd_ : sawRemove_) = true;
}

int UeventSettler::TimeoutMs(int64_t nowMs) const {
    if (!pending_) return -1;
    // With quietMs_ 100 and maxMs_ 1000, events at 0 and 950 are due at min(1050, 1000) = 1000, so
    // a steady stream cannot delay the messages for ever.
    int64_t due = std::min(lastMs_ + quietMs_, firstMs_ + maxMs_);
    return static_cast<int>(std::max<int64_t>(0, due - nowMs));
}

std::vector<UeventSettler::Message> UeventSettler::TakeDue(int64_t nowMs) {
    std::vector<Message> out;
    if (!pending_ || TimeoutMs(nowMs) > 0) return out;
    // At most one message of each kind, arrival first, whatever the order of the events.
    if (sawAdd_) out.push_back(kArrival);
    if (sawRemove_) out.push_back(kRemoval);
    pending_ = sawAdd_ = sawRemove_ = false;
    return out;
}

int UeventSocket::Open() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!fd) return errno;
    int size = 1 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;  // the kernel's uevent group
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    fd_ = std::move(fd);
    return 0;
}

int UeventSocket::OpenLocal(const std::string& path) {
    sockaddr_un addr{};
    // Leaves room for a terminating NUL, which the zeroed address already holds.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return errno;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    // A socket file left at this path would make bind fail with EADDRINUSE; a missing one is fine.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    if (chmod(path.c_str(), 0600) != 0) {
        // Kept because unlink may change errno.
        int err = errno;
        unlink(path.c_str());
        return err;
    }
    fd_ = std::move(fd);
    // Makes Receive skip the sender check, which reads a netlink address.
    local_ = true;
    return 0;
}

UeventSocket::Result UeventSocket::Receive(Uevent& event, int* err) {
    char buf[8192];
    sockaddr_storage sender{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = RetryOnEintr([&] { return recvmsg(fd_.get(), &msg, MSG_DONTWAIT); });
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::kWouldBlock;
        // The kernel dropped messages because the receive buffer was full; the socket stays
        // usable, so this is not reported as kError.
        if (errno == ENOBUFS) return Result::kOverrun;
        if (err) *err = errno;
        return Result::kError;
    }
    // A datagram larger than buf arrives cut off and is not parsed.
    if (msg.msg_flags & MSG_TRUNC) return Result::kIgnored;
    if (!local_) {
        const auto* kernel = reinterpret_cast<const sockaddr_nl*>(&sender);
        // Port id 0 is the kernel; a user process sending to the group has another one.
        if (msg.msg_namelen != sizeof(sockaddr_nl) || kernel->nl_pid != 0) return Result::kIgnored;
    }
    std::optional<Uevent> parsed = ParseUevent(std::string(buf, static_cast<size_t>(n)));
    if (!parsed) return Result::kIgnored;
    // `event` is written only together with kEvent, and *err only with kError.
    event = *parsed;
    return Result::kEvent;
}

namespace {
std::string& TestUeventPathSlot() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static std::string path;
    return path;
}
}  // namespace

void SetTestUeventPath(const std::string& path) {
    TestUeventPathSlot() = path;
}

std::string TestUeventPath() {
    return TestUeventPathSlot();
}

}  // namespace platform
