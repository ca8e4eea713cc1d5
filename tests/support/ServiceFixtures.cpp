#include "tests/support/ServiceFixtures.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"

namespace testsupport {

namespace {

// Reads "PORT <n>\n" from the server's stdout within 5 s; 0 otherwise.
int ReadPort(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        line.append(buf, static_cast<size_t>(n));
    }
    int port = 0;
    if (sscanf(line.c_str(), "PORT %d", &port) != 1) return 0;
    return port;
}

std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = kAlphabet.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

FakeServices::FakeServices(const std::string& scenarioJson)
    : scenarioPath_(dir_.file("scenario.json")), logPath_(dir_.file("requests.log")) {
    SetScenario(scenarioJson);
    platform::SpawnRequest request;
    request.argv = {QUILLET_PYTHON,
                    std::string(QUILLET_SOURCE_DIR) + "/tests/fakes/fake_services.py",
                    "--scenario",
                    scenarioPath_,
                    "--log",
                    logPath_,
                    "--port",
                    "0",
                    "--max-seconds",
                    "300"};
    request.stdinMode = platform::StreamMode::Pipe;
    request.stdoutMode = platform::StreamMode::Pipe;
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) {
        ADD_FAILURE() << "cannot start fake_services.py: " << strerror(started.error);
        return;
    }
    process_ = std::move(started.process);
    stdin_ = std::move(started.stdinWrite);
    port_ = ReadPort(started.stdoutRead.get());
    if (port_ == 0) {
        ADD_FAILURE() << "fake_services.py gave no port within 5 s";
        Stop();
        return;
    }
    std::string base = BaseUrl();
    UpdateSettings([&](Settings& s) { s.updateServiceUrl = base; });
}

FakeServices::~FakeServices() {
    Stop();
}

std::string FakeServices::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeServices::SetScenario(const std::string& scenarioJson) {
    std::string temp = scenarioPath_ + ".new";
    WriteFile(temp, scenarioJson);
    // Distinct modification times even for writes within one clock tick.
    ++scenarioStamp_;
    timespec times[2] = {{1000000000 + scenarioStamp_, 0}, {1000000000 + scenarioStamp_, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ(rename(temp.c_str(), scenarioPath_.c_str()), 0);
}

std::vector<LoggedRequest> FakeServices::Requests() const {
    std::vector<LoggedRequest> out;
    std::istringstream lines(ReadFile(logPath_));
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(lines, line)) {
        Json::Value entry;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &entry, &errors) || !entry.isObject()) {
            ADD_FAILURE() << "bad request log line: " << line;
            continue;
        }
        LoggedRequest request;
        request.method = entry["method"].asString();
        request.target = entry["target"].asString();
        for (const Json::Value& header : entry["headers"]) {
            request.headers.emplace_back(header[0].asString(), header[1].asString());
        }
        request.body = DecodeBase64(entry["body_base64"].asString());
        out.push_back(std::move(request));
    }
    return out;
}

int FakeServices::Stop() {
    if (stopped_ || !process_.Valid()) return platform::kKilledBySignal;
    stopped_ = true;
    stdin_.reset();
    int code = process_.Wait(2000);
    if (code == platform::kWaitTimedOut) {
        process_.Terminate();
        code = process_.Wait(-1);
    }
    return code;
}

}  // namespace testsupport
