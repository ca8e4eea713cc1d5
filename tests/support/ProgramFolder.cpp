#include "tests/support/ProgramFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "Foundation/Settings.h"

namespace testsupport {

ProgramFolder::ProgramFolder(int fastbootPort, double probeSeconds) {
    const std::string tools = dir_.file("tools");
    WriteFile(tools + "/fastboot.conf",
              "PORT=" + std::to_string(fastbootPort) + "\nPROBE_S=" + std::to_string(probeSeconds) +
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

std::vector<int> ProcessesUsing(int port, const std::string& folder) {
    const std::string target = "tcp:127.0.0.1:" + std::to_string(port);
    std::vector<int> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return pids;
    while (dirent* entry = readdir(proc.get())) {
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
    return pids;
}

}  // namespace testsupport
