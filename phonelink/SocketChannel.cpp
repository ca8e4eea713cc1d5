/*
 * Carries bytes over one loopback TCP connection, built by open and ended by close, which deletes
 * the object. Each transfer method first sets the socket mode it needs, then loops over recv or
 * send until the requested size is done, since a single call may move only part of it. They differ
 * in how they wait: read and write block without limit, the others give up after a silent spell.
 * Shutdown is the way to end a blocked transfer from another thread.
 */
#include "phonelink/SocketChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "Foundation/Log.h"
#include "platform/FdIo.h"

namespace {

// One poll slice; the time-out loops count these slices instead of reading a clock.
constexpr int kIdleStepMs = 5;

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits up to one idle step for the socket to become ready.
void WaitStep(int fd, short events) {
    // The result of poll is not needed: the caller's loop tries the socket again, and recv or send
    // then tells data, closure or error.
    pollfd p{fd, events, 0};
    poll(&p, 1, kIdleStepMs);
}

}  // namespace

SocketChannel* SocketChannel::open(int port) {
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        LogPrint(LOG_ERROR, "can't create socket");
        return nullptr;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = platform::RetryOnEintr(
        [&] { return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr); });
    if (rc != 0) return nullptr;
    return new SocketChannel(std::move(fd));
}

SocketChannel::~SocketChannel() = default;

void SocketChannel::setTcpNoDelay() {
    int on = 1;
    if (setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        LogPrint(LOG_ERROR, "setTcpNoDelay failed:%d", errno);
    }
}

void SocketChannel::setNonBlocking(bool on) {
    // Skips the system calls when the mode already fits, as on repeated reads. The recorded mode
    // changes only after fcntl succeeds, so a failed switch is tried again at the next transfer.
    if (on == nonBlocking_) return;
    int flags = fcntl(socket_.get(), F_GETFL);
    if (flags < 0 ||
        fcntl(socket_.get(), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        LogPrint(LOG_ERROR, "ioctlsocket failed:%d", errno);
        return;
    }
    nonBlocking_ = on;
}

int SocketChannel::read(char* buffer, int size) {
    setNonBlocking(false);
    // Not platform::ReadFully: it also waits out a failed switch to blocking mode.
    int got = 0;
    while (got < size) {
        ssize_t n = recv(socket_.get(), buffer + got, static_cast<size_t>(size - got), 0);
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            // The peer closed: the shorter count tells the caller, and it is 0 when nothing came
            // at all.
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            // The mode switch failed: wait for data as a blocking read would.
            WaitStep(socket_.get(), POLLIN);
        } else {
            LogPrint(LOG_DEBUG, "bread-recv error %d", -1);
            return -1;
        }
    }
    return got;
}

int SocketChannel::write(const char* data, int size) {
    setNonBlocking(false);
    // Not platform::WriteFully: send with MSG_NOSIGNAL, and waits out a failed mode switch.
    int sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process.
        ssize_t n = send(socket_.get(), data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            WaitStep(socket_.get(), POLLOUT);
        } else {
            return -1;
        }
    }
    return size;
}

int SocketChannel::readWithTimeout(char* buffer, int size, int idleMilliseconds) {
    setNonBlocking(true);
    int got = 0;
    int idle = 0;
    while (got < size) {
        ssize_t n = recv(socket_.get(), buffer + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
            // Any data restarts the count, so a slow but steady stream may take far longer in
            // total than the idle limit.
            idle = 0;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            // With a limit of 100 ms, 20 silent steps give 100, which is not above it; the 21st
            // gives 105 and ends the wait. A limit of 0 still allows one step. The bytes received
            // so far are returned, so a time-out looks like the end of the stream to the caller.
            if (kIdleStepMs * idle > idleMilliseconds) {
                LogPrint(LOG_ERROR, "timeout");
                break;
            }
            WaitStep(socket_.get(), POLLIN);
            ++idle;
        } else {
            return -1;
        }
    }
    return got;
}

int SocketChannel::ReadWithIdleLimit(char* buffer, int size, int idleMilliseconds) {
    setNonBlocking(false);
    int got = 0;
    while (got < size) {
        pollfd p{socket_.get(), POLLIN, 0};
        int ready = poll(&p, 1, idleMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;  // the idle wait restarts: an upper bound is not needed here
            return -1;
        }
        if (ready == 0) {
            LogPrint(LOG_ERROR, "no data for %d ms", idleMilliseconds);
            return -1;
        }
        // MSG_DONTWAIT keeps recv from blocking past the limit if poll reported data that is then
        // not there; the loop goes back to poll instead.
        ssize_t n = recv(socket_.get(), buffer + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR && !WouldBlock(errno)) {
            return -1;
        }
    }
    return got;
}

int SocketChannel::writeWithTimeout(const char* data, int size, int idleMilliseconds) {
    setNonBlocking(true);
    int sent = 0;
    int idle = 0;
    while (sent < size) {
        ssize_t n = send(socket_.get(), data + sent, static_cast<size_t>(size - sent),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            idle = 0;
        } else if (n < 0 && errno == EINTR) {
            // Tested before the next branch, so an interrupted send is repeated at once and does
            // not count as an idle step.
            continue;
        } else if (n == 0 || WouldBlock(errno)) {
            if (kIdleStepMs * idle > idleMilliseconds) {
                LogPrint(LOG_ERROR, "timeout");
                // Unlike readWithTimeout, the partial count is lost here: the caller cannot tell
                // how much the peer already got.
                return -1;
            }
            WaitStep(socket_.get(), POLLOUT);
            ++idle;
        } else {
            return -1;
        }
    }
    return size;
}

// Leaves the descriptor open, so its number cannot be reused while another thread is still inside
// recv or send; the destructor releases it later.
void SocketChannel::Shutdown() {
    ::shutdown(socket_.get(), SHUT_RDWR);
}

void SocketChannel::close() {
    setNonBlocking(false);
    delete this;  // callers hold the channel by pointer; close ends it
}
