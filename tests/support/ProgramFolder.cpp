/*
 * Builds a temporary folder laid out like the program's own and points this process's tools-folder
 * setting at it. For tests that run the real program, AddProgram, WriteTestConfig and StartProgram
 * follow in that order, since the program is started from the copy and told where the
 * configuration lies. Afterwards LeftRunning looks through the process list for anything that
 * still belongs to the folder or the given ports. The setting is shared by the whole process and
 * is cleared, not restored, at the end, so two of these folders should not overlap in time.
 */
#include "tests/support/ProgramFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <cstring>

#include "Foundation/Settings.h"
#include "platform/ProcessTable.h"
#include "tests/hooks/ApplyTestHooks.h"

namespace testsupport {

ProgramFolder::ProgramFolder(int fastbootPort, double probeSeconds) {
    const std::string tools = dir_.file("tools");
    // The fake's settings, one KEY=value a line; the probe time is written with six decimals, so 2
    // becomes PROBE_S=2.000000. CALL_LOG names the file that FastbootCalls reads.
    WriteFile(tools + "/fastboot.conf", "PORT=" + std::to_string(fastbootPort) +
                                            "\nPROBE_S=" + std::to_string(probeSeconds) +
                                            "\nCALL_LOG=" + tools + "/fastboot.calls\n");
    WriteFile(tools + "/fastboot", ReadFile(QUILLET_SOURCE_DIR "/tests/fakes/fastboot_wrapper.sh"));
    // Only the content was copied, so the execute permission has to be set separately, here and
    // for each program below.
    chmod((tools + "/fastboot").c_str(), 0755);
    // The build's own tools (real files, so the kill helpers know them).
    for (const char* tool : {"NyDriverInstall", "NyDriverInstallX64", "7za", "orvane_curl"}) {
        const std::string program = ReadFile(std::string(QUILLET_BIN_DIR "/tools/") + tool);
        // A tool that reads as empty is left out without failing the test.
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

bool ProgramFolder::AddProgram() {
    const std::string program = ReadFile(QUILLET_BIN_DIR "/quillet");
    if (program.empty()) {
        ADD_FAILURE() << "no program at " QUILLET_BIN_DIR "/quillet";
        return false;
    }
    // A copy rather than a link, because /proc shows a link's target as the executable and
    // LeftRunning looks for executables inside this folder.
    WriteFile(Program(), program);
    chmod(Program().c_str(), 0755);
    WriteFile(Tools() + "/NyUpload", ReadFile(QUILLET_SOURCE_DIR "/tests/fakes/record_upload.py"));
    chmod((Tools() + "/NyUpload").c_str(), 0755);
    WriteFile(Tools() + "/vexabox", ReadFile(QUILLET_SOURCE_DIR "/tests/fixtures/vexabox"));
    chmod((Tools() + "/vexabox").c_str(), 0755);
    std::string recovery;
    // Numbered lines make each part of the image different. The loop stops at the first line that
    // reaches 40000 bytes: 1788 lines, 40014 bytes.
    for (int i = 0; recovery.size() < 40000; ++i)
        recovery += "recovery120 block " + std::to_string(i) + "\n";
    WriteFile(File("rom/recovery120.img"), recovery);
    return true;
}

std::vector<std::string> ProgramFolder::UploadCalls() const {
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(Tools() + "/NyUpload.calls"));
    std::string line;
    while (std::getline(lines, line)) calls.push_back(line);
    return calls;
}

// The names carry no "timing." prefix, which WriteTestConfig adds when it writes them; a caller's
// entry replaces the one of the same name.
std::map<std::string, int> DefaultProgramTimings() {
    return {
        // the flash
        {"fastbootWaitIntervalMs", 50},
        {"flashAdbRebootWaitMs", 10},
        {"flashRebootBootloaderWaitMs", 10},
        {"flashRebootBootloaderSettleMs", 10},
        {"flashPollStepMs", 100},
        {"recoveryBootWaitMs", 10},
        // the task and the controller
        {"usbPollIntervalMs", 20},
        {"fastbootCheckIntervalMs", 20},
        {"taskBackupDelayMs", 20},
        {"taskRestoreDelayMs", 20},
        {"taskRootSettleMs", 20},
        {"taskFlashSettleMs", 20},
        {"taskRootReconnectWaitMs", 20000},
        {"taskFlashReconnectWaitMs", 20000},
    };
}

// Takes the settings as they are at the call, so a service address changed later does not reach
// the file. Each call also picks a new socket path, and UeventSocket() then names the latest one.
std::string ProgramFolder::WriteTestConfig(const std::map<std::string, int>& timings) {
    // Shared by all folders of this test process, so that their sockets under the common private
    // root get different names.
    static int counter = 0;
    // A short path: a socket address holds at most 107 bytes.
    ueventSocket_ = PrivateRoot() + "/uevent" + std::to_string(++counter);
    const Settings settings = GetSettings();
    std::string text = "# written by the test\n";
    for (const TestSettingField& field : TestSettingFields()) {
        if (field.field == &Settings::toolsFolderOverride) continue;
        text += std::string("setting.") + field.name + "=" + settings.*field.field + "\n";
    }
    std::map<std::string, int> all = DefaultProgramTimings();
    // Overrides go in after the defaults: {"usbPollIntervalMs", 5} writes
    // timing.usbPollIntervalMs=5 and leaves the other entries alone. A name without a default is
    // written too.
    for (const auto& [name, ms] : timings) all[name] = ms;
    for (const auto& [name, ms] : all) text += "timing." + name + "=" + std::to_string(ms) + "\n";
    text += "usb.ueventSocket=" + ueventSocket_ + "\n";
    const std::string path = File("test.conf");
    WriteFile(path, text);
    chmod(path.c_str(), 0600);
    return path;
}

platform::Process ProgramFolder::StartProgram(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              bool display) {
    platform::SpawnRequest request;
    request.program = Program();
    request.argv = {"quillet"};
    // env removes DISPLAY and then becomes the program in the same process, so the returned record
    // still stands for the program and not for a wrapper.
    if (!display) {
        request.program.clear();
        request.argv = {"/usr/bin/env", "-u", "DISPLAY", Program()};
    }
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.workingFolder = PrivateRoot();
    request.stdinMode = platform::StreamMode::Null;
    request.environment = {"QUILLET_TEST_CONFIG=" + File("test.conf")};
    request.environment.insert(request.environment.end(), environment.begin(), environment.end());
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) ADD_FAILURE() << "cannot start " << Program() << ": " << strerror(started.error);
    return std::move(started.process);
}

namespace {

// Whether `text` names "127.0.0.1:<port>" with no further digit.
bool NamesPort(const std::string& text, int port) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + 1)) {
        const size_t end = at + address.size();
        if (end >= text.size() || !isdigit(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
}

}  // namespace

// Looks at executables and command lines because each misses cases: a script's executable is its
// interpreter, and a program started by a relative path may not name the folder in its arguments.
std::vector<std::string> ProgramFolder::LeftRunning(const std::vector<int>& ports) const {
    std::vector<std::string> found;
    // The closing slash keeps a folder such as /tmp/ab from matching when this one is /tmp/a.
    const std::string folder = Path() + "/";
    for (const platform::ProcessEntry& process : platform::ListOwnProcesses()) {
        if (process.pid == getpid()) continue;
        std::string cmdline = ReadFile("/proc/" + std::to_string(process.pid) + "/cmdline");
        for (char& c : cmdline) {
            // The kernel separates arguments with zero bytes; spaces make the finding readable as
            // one line.
            if (c == '\0') c = ' ';
        }
        bool left = process.exe.rfind(folder, 0) == 0 || cmdline.find(folder) != std::string::npos;
        for (int port : ports) left = left || NamesPort(cmdline, port);
        if (left)
            found.push_back("pid " + std::to_string(process.pid) + " " + process.exe + ": " + cmdline);
    }
    // Asked over the port itself, so a server is found even when neither its executable nor its
    // command line points here.
    if (PortAnswers(AdbServerPort()))
        found.push_back("an adb server answers on " + std::to_string(AdbServerPort()));
    return found;
}

std::vector<int> ProcessesUsing(int port, const std::string& folder) {
    const std::string target = "tcp:127.0.0.1:" + std::to_string(port);
    std::vector<int> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return pids;
    while (dirent* entry = readdir(proc.get())) {
        // Names that are not numbers, such as self, give 0 and are skipped along with this test
        // process.
        const int pid = atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmdline = ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        // An empty folder has to be left out of the search, since it would become "/" and match
        // nearly every command line.
        if (cmdline.find(target) != std::string::npos ||
            (!folder.empty() && cmdline.find(folder + "/") != std::string::npos)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

}  // namespace testsupport
