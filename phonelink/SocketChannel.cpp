#include "phonelink/SocketChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Foundation/Log.h"

namespace {

constexpr int kIdleStepMs = 5;

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits up to one idle step for the socket to become ready.
void WaitStep(int fd, short events) {
    pollfd p{fd, events, 0};
    poll(&p, 1, kIdleStepMs);
}

}  // namespace

SocketChannel* SocketChannel::open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogPrint(LOG_ERROR, "can't create socket");
        return nullptr;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    return new SocketChannel(fd);
}

SocketChannel::~SocketChannel() {
    if (socket_ >= 0) ::close(socket_);
}

void SocketChannel::setTcpNoDelay() {
    int on = 1;
    if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        LogPrint(LOG_ERROR, "setTcpNoDelay failed:%d", errno);
    }
}

void SocketChannel::setNonBlocking(bool on) {
    if (on == nonBlocking_) return;
    int flags = fcntl(socket_, F_GETFL);
    if (flags < 0 || fcntl(socket_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        LogPrint(LOG_ERROR, "ioctlsocket failed:%d", errno);
        return;
    }
    nonBlocking_ = on;
}

int SocketChannel::read(char* buffer, int size) {
    setNonBlocking(false);
    int got = 0;
    while (got < size) {
        ssize_t n = recv(socket_, buffer + got, static_cast<size_t>(size - got), 0);
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            // The mode switch failed: wait for data as a blocking read would.
            WaitStep(socket_, POLLIN);
        } else {
            LogPrint(LOG_DEBUG, "bread-recv error %d", -1);
            return -1;
        }
    }
    return got;
}

int SocketChannel::write(const char* data, int size) {
    setNonBlocking(false);
    int sent = 0;
    while (sent < size) {
        ssize_t n = send(socket_, data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            WaitStep(socket_, POLLOUT);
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
        ssize_t n = recv(socket_, buffer + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
            idle = 0;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (WouldBlock(errno)) {
            if (kIdleStepMs * idle > idleMilliseconds) {
                LogPrint(LOG_ERROR, "timeout");
                break;
            }
            WaitStep(socket_, POLLIN);
            ++idle;
        } else {
            return -1;
        }
    }
    return got;
}

int SocketChannel::readWithIdleLimit(char* buffer, int size, int idleMilliseconds) {
    setNonBlocking(false);
    int got = 0;
    while (got < size) {
        pollfd p{socket_, POLLIN, 0};
        int ready = poll(&p, 1, idleMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;  // the idle wait restarts: an upper bound is not needed here
            return -1;
        }
        if (ready == 0) {
            LogPrint(LOG_ERROR, "no data for %d ms", idleMilliseconds);
            return -1;
        }
        ssize_t n = recv(socket_, buffer + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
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
        ssize_t n = send(socket_, data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            idle = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || WouldBlock(errno)) {
            if (kIdleStepMs * idle > idleMilliseconds) {
                LogPrint(LOG_ERROR, "timeout");
                return -1;
            }
            WaitStep(socket_, POLLOUT);
            ++idle;
        } else {
            return -1;
        }
    }
    return size;
}

void SocketChannel::shutdown() {
    ::shutdown(socket_, SHUT_RDWR);
}

void SocketChannel::close() {
    setNonBlocking(false);
    delete this;
}
