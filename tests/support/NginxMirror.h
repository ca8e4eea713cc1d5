#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// One request from the mirror's access log.
struct MirrorRequest {
    double start = 0;  // seconds since the epoch
    double end = 0;
    std::string method;
    std::string uri;
    std::string range;  // the Range header, "-" when there was none
    int status = 0;
    uint64_t bytes = 0;  // body bytes sent
};

// nginx on 127.0.0.1 serving the files of a folder, as the invoking user with
// everything under a private prefix. /slow/NAME serves FILES/NAME, each
// request's first 6 MiB fast and the rest at 2 MiB/s; /steady/NAME the same
// file at 2 MiB/s from its first byte. Stopped with the object.
class NginxMirror {
public:
    // `port` 0: a free port; otherwise that one (a mirror back on the same
    // address after a stop).
    explicit NginxMirror(const std::string& filesDir, int port = 0);
    ~NginxMirror();
    NginxMirror(const NginxMirror&) = delete;
    NginxMirror& operator=(const NginxMirror&) = delete;

    // 0 when nginx did not start (the test has failed then).
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;
    // Every request logged so far, in log order.
    std::vector<MirrorRequest> Requests() const;
    // Ends nginx; Port() and the access log stay, for a Restart.
    void Stop();
    // After Stop: nginx again on the same port, appending to the same access
    // log. Retries while the port is still taken, for up to 10 s; false (the
    // test has failed) when nginx did not come back. Use a mirror on a
    // StableLoopbackPort(), which no outgoing connection can take meanwhile.
    bool Restart();

private:
    bool StartOnce(const std::string& filesDir, int port);
    // The last start failed because the port was taken.
    bool AddressInUse() const;

    TempDir prefix_;
    std::string filesDir_;
    platform::Process process_;
    int port_ = 0;
};

// Parses one line of the mirror's access log format
// '$msec $request_time $request_method $uri "$http_range" $status $body_bytes_sent'.
bool ParseMirrorLogLine(const std::string& line, MirrorRequest* out);

// Writes a file of `size` bytes in which each 8-byte word holds its own
// offset (little-endian), so a misplaced chunk changes the content.
void WriteOffsetFile(const std::string& path, uint64_t size);

}  // namespace testsupport
