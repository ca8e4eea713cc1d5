#include "tests/workflow/FastbootFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Settings.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

FakeBootloader::FakeBootloader(const std::string& scenarioJson) {
    peer_.Start("fake_bootloader.py", dir_.path(), 0, {}, scenarioJson);
}

FakeBootloader::~FakeBootloader() {
    Stop();
}

int FakeBootloader::Stop() {
    return peer_.Stop();
}

void FakeBootloader::WriteScenario(const std::string& scenarioJson) {
    peer_.SetScenario(scenarioJson);
}

void FakeBootloader::SetScenario(const std::string& scenarioJson) {
    const int before = EventCount("scenario");
    WriteScenario(scenarioJson);
    EXPECT_TRUE(WaitUntil([&] { return EventCount("scenario") > before; }))
        << "the fake did not take up the scenario " << scenarioJson;
}

std::vector<std::string> FakeBootloader::Commands() const {
    std::vector<std::string> commands;
    for (const Json::Value& entry : peer_.LogEntries()) {
        if (entry["command"].isString()) commands.push_back(entry["command"].asString());
    }
    return commands;
}

int FakeBootloader::EventCount(const std::string& event) const {
    return static_cast<int>(peer_.Events(event).size());
}

ProgramFolder::ProgramFolder(int port, double probeSeconds) {
    const std::string tools = dir_.file("tools");
    WriteFile(tools + "/fastboot.conf",
              "PORT=" + std::to_string(port) + "\nPROBE_S=" + std::to_string(probeSeconds) +
                  "\nCALL_LOG=" + tools + "/fastboot.calls\n");
    WriteFile(tools + "/fastboot", ReadFile(QUILLET_SOURCE_DIR "/tests/fakes/fastboot_wrapper.sh"));
    chmod((tools + "/fastboot").c_str(), 0755);
    // The build's own tools (real files, so the kill helpers know them).
    for (const char* tool : {"NyDriverInstall", "NyDriverInstallX64", "7za", "orvane_curl"}) {
        const std::string program = ReadFile(std::string(QUILLET_BIN_DIR "/tools/") + tool);
        if (program.empty()) continue;
        WriteFile(tools + "/" + tool, program);
        chmod((tools + "/" + tool).c_str(), 0755);
    }
    // The controller's adb server program: a real copy of Debian's adb.
    WriteFile(tools + "/orvane_daemon", ReadFile("/usr/lib/android-sdk/platform-tools/adb"));
    chmod((tools + "/orvane_daemon").c_str(), 0755);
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
