#pragma once

#include <utility>

#include "platform/UniqueFd.h"

// One TCP connection to a port of 127.0.0.1 with full reads and writes and a
// read with an idle time-out polled every 5 ms.
class SocketChannel {
public:
    // Connects to 127.0.0.1:port; the new channel is in blocking mode.
    // Returns null when the socket cannot be made or the connection fails.
    static SocketChannel* open(int port);

    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    void setTcpNoDelay();
    // Switches the socket mode when it differs from the recorded one.
    void setNonBlocking(bool on);

    // Blocking: receives until size bytes arrived or the peer closed.
    // Returns the bytes received (fewer only at the end of the stream), or -1.
    int read(char* buffer, int size);
    // Blocking: sends all bytes. Returns size, or -1 on a socket error.
    int write(const char* data, int size);
    // Non-blocking with an idle time-out: stops once the peer closed, size
    // bytes arrived, or nothing arrived for longer than idleMilliseconds.
    // Returns the bytes received, or -1 on a socket error.
    int readWithTimeout(char* buffer, int size, int idleMilliseconds);
    // As read (the full buffer, or fewer at the peer's close), but -1 once
    // nothing arrived for idleMilliseconds.
    int ReadWithIdleLimit(char* buffer, int size, int idleMilliseconds);
    // Non-blocking twin of write. Returns size, or -1 on a socket error or
    // when nothing could be sent for longer than idleMilliseconds.
    int writeWithTimeout(const char* data, int size, int idleMilliseconds);

    // Wakes every blocked read or write of this channel from another thread;
    // they then fail or see the end of the stream.
    void Shutdown();

    // Back to blocking mode, closes the socket and deletes the channel.
    void close();

private:
    explicit SocketChannel(platform::UniqueFd fd) : socket_(std::move(fd)) {}
    ~SocketChannel();

    platform::UniqueFd socket_;
    bool nonBlocking_ = false;
};
