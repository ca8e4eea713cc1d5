#include "tests/workflow/FastbootFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Settings.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Reads "PORT <n>\n" from the fake's stdout within 10 s; 0 otherwise.
int ReadPort(int fd) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        line.append(buf, static_cast<size_t>(n));
    }
    int port = 0;
    return sscanf(line.c_str(), "PORT %d", &port) == 1 ? port : 0;
}

std::vector<Json::Value> LogEntries(const std::string& path) {
    std::vector<Json::Value> entries;
    std::istringstream lines(ReadFile(path));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value entry;
        std::string errors;
        std::istringstream in(line);
        if (Json::parseFromStream(builder, in, &entry, &errors) && entry.isObject()) {
            entries.push_back(entry);
        }
    }
    return entries;
}

}  // namespace

FakeBootloader::FakeBootloader(const std::string& scenarioJson)
    : scenarioPath_(dir_.file("scenario.json")), logPath_(dir_.file("bootloader.log")) {
    WriteScenario(scenarioJson);
    platform::SpawnRequest request;
    request.argv = {QUILLET_PYTHON,
                    std::string(QUILLET_SOURCE_DIR) + "/tests/fakes/fake_bootloader.py",
                    "--port", "0",
                    "--log", logPath_,
                    "--scenario", scenarioPath_,
                    "--max-seconds", "300"};
    request.stdinMode = platform::StreamMode::Pipe;
    request.stdoutMode = platform::StreamMode::Pipe;
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) {
        ADD_FAILURE() << "cannot start fake_bootloader.py: " << strerror(started.error);
        return;
    }
    process_ = std::move(started.process);
    stdin_ = std::move(started.stdinWrite);
    port_ = ReadPort(started.stdoutRead.get());
    if (port_ == 0) ADD_FAILURE() << "fake_bootloader.py gave no port within 10 s";
}

FakeBootloader::~FakeBootloader() {
    Stop();
}

int FakeBootloader::Stop() {
    stdin_.reset();
    if (!process_.Valid()) return platform::kKilledBySignal;
    int code = process_.Wait(2000);
    if (code == platform::kWaitTimedOut) {
        process_.Terminate();
        code = process_.Wait(-1);
    }
    return code;
}

void FakeBootloader::WriteScenario(const std::string& scenarioJson) {
    const std::string temp = scenarioPath_ + ".new";
    WriteFile(temp, scenarioJson);
    // A new inode each time, so the fake sees the change even within one tick
    // of the file clock.
    ASSERT_EQ(rename(temp.c_str(), scenarioPath_.c_str()), 0) << strerror(errno);
}

void FakeBootloader::SetScenario(const std::string& scenarioJson) {
    const int before = EventCount("scenario");
    WriteScenario(scenarioJson);
    EXPECT_TRUE(WaitUntil([&] { return EventCount("scenario") > before; }))
        << "the fake did not take up the scenario " << scenarioJson;
}

std::vector<std::string> FakeBootloader::Commands() const {
    std::vector<std::string> commands;
    for (const Json::Value& entry : LogEntries(logPath_)) {
        if (entry["command"].isString()) commands.push_back(entry["command"].asString());
    }
    return commands;
}

int FakeBootloader::EventCount(const std::string& event) const {
    int count = 0;
    for (const Json::Value& entry : LogEntries(logPath_)) {
        if (entry["event"].isString() && entry["event"].asString() == event) ++count;
    }
    return count;
}

ProgramFolder::ProgramFolder(int port, double probeSeconds) {
    const std::string tools = dir_.file("tools");
    WriteFile(tools + "/fastboot.conf",
              "PORT=" + std::to_string(port) + "\nPROBE_S=" + std::to_string(probeSeconds) +
                  "\nCALL_LOG=" + tools + "/fastboot.calls\n");
    WriteFile(tools + "/fastboot", ReadFile(QUILLET_SOURCE_DIR "/tests/fakes/fastboot_wrapper.sh"));
    chmod((tools + "/fastboot").c_str(), 0755);
    const std::string installer = ReadFile(QUILLET_BIN_DIR "/tools/NyDriverInstall");
    if (!installer.empty()) {
        WriteFile(tools + "/NyDriverInstall", installer);
        chmod((tools + "/NyDriverInstall").c_str(), 0755);
    }
    const std::string inf = ReadFile(QUILLET_BIN_DIR "/driver/android_winusb.inf");
    if (!inf.empty()) WriteFile(dir_.file("driver/android_winusb.inf"), inf);
    SetToolsFolder(tools);
}

ProgramFolder::~ProgramFolder() {
    SetToolsFolder("");
}

std::vector<std::string> ProgramFolder::FastbootCalls() const {
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(dir_.file("tools/fastboot.calls")));
    std::string line;
    while (std::getline(lines, line)) calls.push_back(line);
    return calls;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<int> ProcessesUsing(int port, const std::string& folder) {
    const std::string target = "tcp:127.0.0.1:" + std::to_string(port);
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = readdir(proc)) {
        const int pid = atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmdline = ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        if (cmdline.find(target) != std::string::npos ||
            (!folder.empty() && cmdline.find(folder + "/") != std::string::npos)) {
            pids.push_back(pid);
        }
    }
    closedir(proc);
    return pids;
}

}  // namespace testsupport
