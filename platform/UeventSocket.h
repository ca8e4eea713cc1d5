#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// One kernel uevent: "ACTION@DEVPATH\0KEY=VALUE\0...".
struct Uevent {
    std::string action;
    std::string devpath;
    std::string subsystem;
    std::string devtype;
};

// Parses a datagram in the kernel's format; nullopt for anything else
// (udev's own "libudev" messages, a missing final NUL, a header that does
// not match ACTION and DEVPATH).
std::optional<Uevent> ParseUevent(const std::string& datagram);

// True for a usb add or remove, the events the watcher acts on.
bool IsUsbAddOrRemove(const Uevent& event);

// Folds a burst of usb uevents into device-change messages: after the first
// event it waits until none has come for `quietMs`, at most `maxMs` in all.
class UeventSettler {
public:
    enum Message { kArrival, kRemoval };

    UeventSettler(int quietMs, int maxMs) : quietMs_(quietMs), maxMs_(maxMs) {}

    // Records an event seen at nowMs; isAdd false means a remove.
    void Add(bool isAdd, int64_t nowMs);
    // An overrun of the socket: counted as an arrival.
    void AddOverrun(int64_t nowMs) { Add(true, nowMs); }

    // Milliseconds until the burst is due, -1 when none is pending.
    int TimeoutMs(int64_t nowMs) const;

    // The messages of a due burst, in order (an arrival before a removal);
    // empty while the burst is still open.
    std::vector<Message> TakeDue(int64_t nowMs);

private:
    int quietMs_;
    int maxMs_;
    bool pending_ = false;
    bool sawAdd_ = false;
    bool sawRemove_ = false;
    int64_t firstMs_ = 0;
    int64_t lastMs_ = 0;
};

// A NETLINK_KOBJECT_UEVENT socket joined to the kernel's group. Receive
// returns only messages sent by the kernel (sender nl_pid 0).
class UeventSocket {
public:
    UeventSocket() = default;
    UeventSocket(const UeventSocket&) = delete;
    UeventSocket& operator=(const UeventSocket&) = delete;

    // Opens and binds the socket; 0 or errno.
    int Open();
    // Test builds: opens an AF_UNIX datagram socket at `path` (mode 0600, a
    // stale file there removed first) that takes datagrams in the kernel's
    // format from any local sender; 0 or errno.
    int OpenLocal(const std::string& path);
    bool IsOpen() const { return fd_.valid(); }
    int Fd() const { return fd_.get(); }

    enum class Result { kEvent, kIgnored, kWouldBlock, kOverrun, kError };
    // Reads one datagram without blocking; kEvent fills `event`.
    Result Receive(Uevent& event, int* err = nullptr);

private:
    UniqueFd fd_;
    bool local_ = false;
};

// The local uevent socket path the USB watcher opens in place of the
// kernel's socket; empty (the default) means the kernel's. Set only by the
// test hooks, before any thread starts.
void SetTestUeventPath(const std::string& path);
std::string TestUeventPath();

}  // namespace platform
