/*
 * Runs nginx as one foreground child process on a configuration generated under a temporary
 * prefix, and reads its access log back as structured requests. The constructor and Restart both
 * start it through StartOnce, which counts nginx as up once a loopback connection succeeds and
 * only then sets port_. When a start fails, the error log it left decides whether another try
 * makes sense. Stop empties process_ but keeps port_, and Restart relies on that pair to know
 * which port to take again.
 */
#include "tests/support/NginxMirror.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace testsupport {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr int kStartTries = 5;

// With daemon and master_process off, the spawned process is the server itself, so ending process_
// ends nginx. The log format has to keep the field order and the quotes that ParseMirrorLogLine
// expects. The two limits give predictable times: a 10 MiB file takes about 2 s from /slow/, (10 -
// 6) / 2, and about 5 s from /steady/.
std::string MirrorConfig(const std::string& prefix, const std::string& files, int port) {
    std::string p = prefix;
    return "daemon off; master_process off; pid " + p + "/nginx.pid; error_log " + p +
           "/error.log;\n"
           "events {}\n"
           "http {\n"
           "  log_format r '$msec $request_time $request_method $uri \"$http_range\" $status "
           "$body_bytes_sent';\n"
           "  access_log " +
           p +
           "/access.log r;\n"
           "  client_body_temp_path " +
           p + "/t/body; proxy_temp_path " + p +
           "/t/proxy; "
           "fastcgi_temp_path " +
           p +
           "/t/fcgi;\n"
           "  uwsgi_temp_path " +
           p + "/t/uwsgi; scgi_temp_path " + p +
           "/t/scgi;\n"
           "  default_type application/octet-stream; sendfile on;\n"
           "  server { listen 127.0.0.1:" +
           std::to_string(port) + "; root " + files +
           ";\n"
           "    location /slow/ { alias " +
           files +
           "/; limit_rate_after 6m; limit_rate 2m; }\n"
           "    location /steady/ { alias " +
           files +
           "/; limit_rate 2m; } }\n"
           "}\n";
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

NginxMirror::NginxMirror(const std::string& filesDir, int port) : filesDir_(filesDir) {
    // Another process can take a free port between its choice and nginx's bind, so that failure is
    // tried again; with port 0 each try picks a new port. Other failures would repeat, so they end
    // the loop at once.
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        if (StartOnce(filesDir, port)) return;
        if (!AddressInUse()) {
            ADD_FAILURE() << "nginx did not start:\n" << ReadFile(prefix_.file("error.log"));
            return;
        }
    }
    ADD_FAILURE() << "nginx found no free port in " << kStartTries << " tries";
}

// Speaks of the latest try only, because StartOnce removes the error log before it starts nginx.
bool NginxMirror::AddressInUse() const {
    return ReadFile(prefix_.file("error.log")).find("Address already in use") != std::string::npos;
}

bool NginxMirror::Restart() {
    if (process_.Valid() || port_ == 0) {
        ADD_FAILURE() << "Restart needs a mirror that ran and was stopped";
        return false;
    }
    const int port = port_;
    // Port() must read 0 if nginx does not come back; StartOnce sets the port again on success.
    port_ = 0;
    // The wait below also ends on a failure that is not about the address, so this flag tells
    // success from giving up.
    bool started = false;
    // The bind is the fact waited for: each try ends as soon as nginx listens
    // or gives up on the address.
    WaitUntil([&] { return (started = StartOnce(filesDir_, port)) || !AddressInUse(); },
              std::chrono::seconds(10));
    if (!started) {
        ADD_FAILURE() << "nginx did not come back on port " << port << ":\n"
                      << ReadFile(prefix_.file("error.log"));
    }
    return started;
}

NginxMirror::~NginxMirror() {
    Stop();
}

bool NginxMirror::StartOnce(const std::string& filesDir, int fixedPort) {
    const std::string& p = prefix_.path();
    // nginx creates the temp folders named in the configuration but not their parent, so t has to
    // exist first.
    RunShell("mkdir -p '" + p + "/t'");
    RemoveTree(p + "/error.log");
    int port = fixedPort != 0 ? fixedPort : FreeLoopbackPort();
    WriteFile(p + "/nginx.conf", MirrorConfig(p, filesDir, port));

    platform::SpawnRequest request;
    request.argv = {kNginx, "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"};
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) {
        ADD_FAILURE() << "cannot run " << kNginx << ": errno " << started.error;
        return false;
    }
    process_ = std::move(started.process);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) {
            port_ = port;
            return true;
        }
        // This wait paces the loop at 20 ms and also notices an early exit, such as a failed bind,
        // without using up the 10 s.
        if (process_.Wait(20) != platform::kWaitTimedOut) return false;
    }
    // Still running but not accepting: it is ended and reaped here, so that it cannot hold the
    // port during a later try.
    process_.Terminate();
    process_.Wait(-1);
    return false;
}

std::string NginxMirror::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// nginx logs a request when it ends, so a transfer still under way is missing and the order is
// that of the ends, not the starts. Lines that do not parse are skipped.
std::vector<MirrorRequest> NginxMirror::Requests() const {
    std::vector<MirrorRequest> out;
    std::istringstream log(ReadFile(prefix_.file("access.log")));
    std::string line;
    while (std::getline(log, line)) {
        MirrorRequest r;
        if (ParseMirrorLogLine(line, &r)) out.push_back(r);
    }
    return out;
}

void NginxMirror::Stop() {
    if (!process_.Valid()) return;
    process_.Terminate();
    process_.Wait(-1);
    // The empty record makes a second Stop, such as the destructor's, do nothing, and lets Restart
    // go ahead.
    process_ = platform::Process();
}

bool ParseMirrorLogLine(const std::string& line, MirrorRequest* out) {
    size_t q1 = line.find('"');
    size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q2 == std::string::npos) return false;
    std::istringstream head(line.substr(0, q1));
    std::istringstream tail(line.substr(q2 + 1));
    double requestTime = 0;
    if (!(head >> out->end >> requestTime >> out->method >> out->uri)) return false;
    if (!(tail >> out->status >> out->bytes)) return false;
    out->start = out->end - requestTime;
    out->range = line.substr(q1 + 1, q2 - q1 - 1);
    return true;
}

void WriteOffsetFile(const std::string& path, uint64_t size) {
    FILE* f = fopen(path.c_str(), "wbe");
    ASSERT_NE(f, nullptr) << path;
    std::vector<uint64_t> block(1 << 17);
    uint64_t offset = 0;
    while (offset < size) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = offset + i * 8;
        // The block is 1 MiB and the last write is cut to what remains: size 1048580 writes
        // 1048576 bytes, then the first 4 bytes of the word holding 1048576.
        size_t bytes = static_cast<size_t>(std::min<uint64_t>(size - offset, block.size() * 8));
        ASSERT_EQ(fwrite(block.data(), 1, bytes, f), bytes);
        offset += bytes;
    }
    ASSERT_EQ(fclose(f), 0);
}

}  // namespace testsupport
