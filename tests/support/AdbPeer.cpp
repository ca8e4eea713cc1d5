#include "tests/support/AdbPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/ProcessUtils.h"
#include "phonelink/AdbClient.h"
#include "phonelink/ShellOutputReceiver.h"
#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads one line from fd within timeoutMs; "" on time-out or end.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    auto start = Clock::now();
    while (MsSince(start) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

}  // namespace

bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

bool FakePeer::Start(const std::string& script, const std::string& dir, int port,
                     const std::vector<std::string>& extra) {
    logPath_ = dir + "/log.jsonl";
    scenarioPath_ = dir + "/scenario.json";
    if (access(scenarioPath_.c_str(), F_OK) != 0) SetScenario("{}");
    std::vector<std::string> argv{QUILLET_PYTHON, std::string(QUILLET_SOURCE_DIR) + "/tests/fakes/" + script,
                                  "--port", std::to_string(port), "--log", logPath_,
                                  "--scenario", scenarioPath_, "--max-seconds", "120"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = CreatePipedProcess(argv, script);
    if (process_ == nullptr) return false;
    std::string line = ReadLine(process_->stdoutRead, 10000);
    if (line.rfind("PORT ", 0) != 0) {
        Stop();
        return false;
    }
    port_ = atoi(line.c_str() + 5);
    return true;
}

void FakePeer::Stop() {
    if (process_ == nullptr) return;
    // The peer ends at the end of its standard input.
    close(process_->stdinWrite);
    process_->stdinWrite = -1;
    if (process_->waitForExit(2000) == 258) {
        process_->terminate();
        process_->waitForExit(-1);
    }
    process_.reset();
    auto start = Clock::now();
    while (port_ != 0 && PortAnswers(port_) && MsSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void FakePeer::SetScenario(const std::string& json) {
    // Written aside and renamed, so the peer never reads half a file.
    std::string temp = scenarioPath_ + ".new";
    WriteFile(temp, json);
    rename(temp.c_str(), scenarioPath_.c_str());
}

std::vector<std::string> FakePeer::Events(const std::string& name) const {
    std::vector<std::string> lines;
    std::string key = "\"event\": \"" + name + "\"";
    std::string text = ReadFile(logPath_);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(key) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

const std::string& AdbServerCopy() {
    static const std::string path = [] {
        std::string dir = PrivateRoot() + "/tools";
        mkdir(dir.c_str(), 0755);
        std::string target = dir + "/orvane_daemon";
        WriteFile(target, ReadFile("/usr/lib/android-sdk/platform-tools/adb"));
        chmod(target.c_str(), 0755);
        return target;
    }();
    return path;
}

std::string RunAdb(const std::string& arguments) {
    return RunShell("'" + AdbServerCopy() + "' " + arguments + " 2>&1");
}

std::string ServerDevices() {
    CollectOutputReceiver receiver;
    if (!executeAdbCommand("devices", nullptr, &receiver, 2000) || receiver.getOutput() == nullptr) return "";
    std::string text = receiver.getOutput();
    return text.size() >= 4 ? text.substr(4) : "";
}

bool WaitForDeviceState(const std::string& serial, const std::string& state, int timeoutMs) {
    auto start = Clock::now();
    for (;;) {
        std::string list = ServerDevices();
        bool done = state.empty() ? list.find(serial + "\t") == std::string::npos
                                  : list.find(serial + "\t" + state + "\n") != std::string::npos;
        if (done) return true;
        if (MsSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool FakePhone::Start(const std::string& scenario, int port, const std::string& connectState) {
    OpenTestLog();
    static int counter = 0;
    dir_ = PrivateRoot() + "/phone" + std::to_string(++counter);
    store_ = dir_ + "/store";
    RunShell("mkdir -p '" + store_ + "'");
    WriteFile(dir_ + "/scenario.json", scenario);
    if (!peer_.Start("fakeadbd.py", dir_, port, {"--store", store_})) return false;
    running_ = true;
    if (!startAdbServer(AdbServerCopy().c_str())) return false;
    if (connectState.empty()) return true;
    RunAdb("connect " + serial());
    return WaitForDeviceState(serial(), connectState);
}

void FakePhone::Stop() {
    if (!running_) return;
    DumpLogsOnFailure(&peer_);
    running_ = false;
    if (PortAnswers(AdbServerPort())) {
        startAdbServer(AdbServerCopy().c_str());  // answers at once; records our copy for the stop
        stopAdbServer();
    }
    peer_.Stop();
    StopServerCopy();
}

void StopServerCopy() {
    if (PortAnswers(AdbServerPort())) RunAdb("kill-server");
    auto start = Clock::now();
    while (PortAnswers(AdbServerPort()) && MsSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    KillProcessByPath(AdbServerCopy());
}

void OpenTestLog() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    LogInit((PrivateRoot() + "/test-log.txt").c_str(), LOG_TRACE);
}

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = ReadFile(PrivateRoot() + "/test-log.txt");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void DumpLogsOnFailure(const FakePeer* peer) {
    if (!testing::Test::HasFailure()) return;
    fprintf(stderr, "---- program log\n%s", ReadFile(PrivateRoot() + "/test-log.txt").c_str());
    if (peer != nullptr) fprintf(stderr, "---- fake log\n%s", ReadFile(peer->logPath()).c_str());
}

int CountLogLines(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogLines()) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace testsupport
