#pragma once

#include <string>
#include <vector>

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

private:
    TempDir dir_;
};

// Pids of processes whose command line mentions "tcp:127.0.0.1:<port>" or a
// program in `folder`.
std::vector<int> ProcessesUsing(int port, const std::string& folder);

}  // namespace testsupport
