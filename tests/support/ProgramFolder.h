#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// The program folder of a fastboot test: tools/fastboot (the wrapper, aimed
// at a fake bootloader or a scripted phone's fastboot side on
// `fastbootPort`), the build's tools/NyDriverInstall, NyDriverInstallX64,
// 7za and orvane_curl, a copy of Debian's adb as tools/orvane_daemon,
// driver/android_winusb.inf, and the tools-folder setting pointing at it
// (cleared again at the end).
class ProgramFolder {
public:
    explicit ProgramFolder(int fastbootPort, double probeSeconds = 2);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::string& Path() const { return dir_.path(); }
    std::string Tools() const { return dir_.file("tools"); }
    std::string File(const std::string& name) const { return dir_.file(name); }
    // The arguments of every tools/fastboot run so far, one text per run.
    std::vector<std::string> FastbootCalls() const;

    // ---- the program under test, run in another process ----

    // Adds a byte-for-byte copy of the test build's quillet, the
    // tools/NyUpload stand-in (it records each run in tools/NyUpload.calls),
    // tools/vexabox and rom/recovery120.img; false (with a test failure)
    // without a program in the build.
    bool AddProgram();
    std::string Program() const { return dir_.file("quillet"); }
    // The tools/NyUpload runs so far, one JSON text each ("argv", "cwd",
    // "fds": descriptor -> link target).
    std::vector<std::string> UploadCalls() const;

    // Writes the test configuration and returns its path: every text setting
    // of this process but the tools folder (so the service addresses and the
    // application key of a FakeServices made before), the timing entries of
    // DefaultProgramTimings() with `timings` over them, and the uevent socket.
    std::string WriteTestConfig(const std::map<std::string, int>& timings = {});
    // The local uevent socket the program's USB watcher reads.
    const std::string& UeventSocket() const { return ueventSocket_; }

    // Starts the program through the spawn layer from the private root with
    // QUILLET_TEST_CONFIG set (WriteTestConfig first) and this test process's
    // environment (private adb port, HOME, TMPDIR, XDG_CONFIG_HOME, NY_TEST_*,
    // no proxies, DISPLAY; without DISPLAY when `display` is false). It
    // changes into its folder itself. An empty record (with a test failure)
    // when it could not be started.
    platform::Process StartProgram(const std::vector<std::string>& arguments = {},
                                   const std::vector<std::string>& environment = {},
                                   bool display = true);

    // What is left running of the program: processes of ours whose
    // executable lies in this folder or whose command line names it or
    // "127.0.0.1:<port>" of `ports`, and an adb server answering on our
    // port. One line per finding; empty when clean.
    std::vector<std::string> LeftRunning(const std::vector<int>& ports = {}) const;

private:
    TempDir dir_;
    std::string ueventSocket_;
};

// The timing entries a program under test runs with: the flash, task and
// controller delays shortened as their scripted-phone tests shorten them.
std::map<std::string, int> DefaultProgramTimings();

// Pids of processes whose command line mentions "tcp:127.0.0.1:<port>" or a
// program in `folder`.
std::vector<int> ProcessesUsing(int port, const std::string& folder);

}  // namespace testsupport
