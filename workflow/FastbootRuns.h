#pragma once

#include <string>
#include <vector>

// Runs of the fastboot tool from the tools folder, one child process each,
// and the run of the driver installer.

enum class FastbootAction {
    Devices,           // devices
    GetMachtype,       // getvar machtype
    Flash,             // flash PARTITION IMAGE
    Boot,              // boot IMAGE
    RebootBootloader,  // reboot-bootloader
    Reboot,            // reboot
};

struct FastbootCommand {
    std::vector<std::string> argv;  // {"<tools folder>/fastboot", ...}
    std::string text;               // the command line for log lines, image path quoted
};

// The command of one fastboot run; `partition` is used by Flash only,
// `imagePath` by Flash and Boot.
FastbootCommand BuildFastbootCommand(FastbootAction action, const std::string& partition = {},
                                     const std::string& imagePath = {});

// Runs a command with /dev/null on its standard streams and waits up to the
// run limit (fastbootRunLimitMs). False when it cannot start (logs ERROR
// "create process %s failed"); otherwise true with its exit code (-1 for a
// death by a signal), or 258 when the run reached the limit and was ended
// with its process group (logged at WARN).
bool RunFastbootAndWait(const FastbootCommand& command, int* exitCode);

// Whether a phone in fastboot mode answers: one "devices" run, killed when it
// runs longer than the query limit.
bool CheckFastbootDeviceOnce();

// Asks the bootloader for its machine type and stores the PhoneType in
// *type. False, with *type untouched, when the run cannot start, hangs past
// the query limit, or exits 0 without writing anything.
bool GetFastbootPhoneType(int* type);

// Runs the driver installer from the tools folder in the program folder and
// waits for it without limit. True only for its exit code 0.
bool TryInstallDriver();
