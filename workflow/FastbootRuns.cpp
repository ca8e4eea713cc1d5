/*
 * Builds fastboot command lines, runs them as child processes and starts the driver installer.
 * Each fastboot run gets an argument vector to execute and a separate text for log lines. The two
 * queries capture what the tool printed and leave the verdict to the judging functions of
 * FastbootOutput, while RunFastbootAndWait hands back the exit code alone. The fastboot runs are
 * bounded by limits from Timing().
 */
#include "workflow/FastbootRuns.h"

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "driverinstall/DriverInstallExitCode.h"
#include "phonelink/ChildProcess.h"
#include "workflow/FastbootOutput.h"
#include "runstate/RunRecord.h"

namespace {

constexpr size_t kQueryOutputLimit = 256;

}  // namespace

FastbootCommand BuildFastbootCommand(FastbootAction action, const std::string& partition,
                                     const std::string& imagePath) {
    std::vector<std::string> args;
    bool quoteLast = false;
    switch (action) {
    case FastbootAction::Devices:
        args = {"devices"};
        break;
    case FastbootAction::GetMachtype:
        args = {"getvar", "machtype"};
        break;
    case FastbootAction::Flash:
        args = {"flash", partition, imagePath};
        quoteLast = true;
        break;
    case FastbootAction::Boot:
        args = {"boot", imagePath};
        quoteLast = true;
        break;
    case FastbootAction::RebootBootloader:
        args = {"reboot-bootloader"};
        break;
    case FastbootAction::Reboot:
        args = {"reboot"};
        break;
    }
    FastbootCommand command;
    command.argv.push_back(ToolPath("fastboot"));
    command.text = command.argv.front();
    for (size_t i = 0; i < args.size(); ++i) {
        // The quotes go into the log text only, since argv passes the path as one argument
        // whatever it contains. Flashing "/roms/a b.img" to boot logs flash boot "/roms/a b.img",
        // while the last argv entry stays /roms/a b.img.
        const bool quote = quoteLast && i + 1 == args.size();
        command.text += quote ? " \"" + args[i] + "\"" : " " + args[i];
        command.argv.push_back(args[i]);
    }
    return command;
}

bool RunFastbootAndWait(const FastbootCommand& command, int* exitCode) {
    // Nobody reads this run's output, so it goes to /dev/null: a full pipe
    // would block fastboot for ever. Without a bootloader fastboot waits for
    // one for ever: the run has a bound.
    const int limitMs = Timing().fastbootRunLimitMs;
    if (!RunProcessAndWait(std::string(), command.argv, std::string(), limitMs, exitCode)) {
        LogPrint(LOG_ERROR, "create process %s failed", command.text.c_str());
        return false;
    }
    // A run that reached its limit still returns true, because it did start. Callers have to look
    // at *exitCode to tell it from a success.
    if (*exitCode == platform::kWaitTimedOut)
        LogPrint(LOG_WARN, "%s did not end within %d ms, terminated", command.text.c_str(), limitMs);
    return true;
}

bool CheckFastbootDeviceOnce() {
    const FastbootCommand command = BuildFastbootCommand(FastbootAction::Devices);
    auto process = startChildProcess(command.argv, command.text);
    if (!process) return false;
    const int exitCode = process->waitForExit(Timing().fastbootQueryLimitMs);
    // Any exit code but 0 counts as no device, the time-out value of waitForExit included, so the
    // judgement below always sees 0.
    if (exitCode != 0) {
        LogPrint(LOG_TRACE, "fastboot hang up. Terminate");
        process->terminate();
        return false;
    }
    std::string output;
    // Read after the exit, which works because the short answer waits in the pipe; at most
    // kQueryOutputLimit bytes are taken.
    process->readAvailable(process->stdoutRead.get(), output, kQueryOutputLimit);
    return JudgeFastbootDevices(exitCode, output);
}

bool GetFastbootPhoneType(int* type) {
    const FastbootCommand command = BuildFastbootCommand(FastbootAction::GetMachtype);
    auto process = startChildProcess(command.argv, command.text);
    if (!process) return false;
    const int exitCode = process->waitForExit(Timing().fastbootQueryLimitMs);
    // Only a time-out ends here. Another non-zero code goes on to the judgement, which answers
    // with an unknown type rather than with a failure.
    if (exitCode == platform::kWaitTimedOut) {
        LogPrint(LOG_TRACE, "fastboot hang up for getvar. Terminate");
        process->terminate();
        return false;
    }
    std::string errorOutput;
    // fastboot prints getvar answers to standard error, not to standard output.
    if (exitCode == 0) process->readAvailable(process->stderrRead.get(), errorOutput, kQueryOutputLimit);
    const Settings settings = GetSettings();
    const MachtypeJudgement judged =
        JudgeFastbootMachtype(exitCode, errorOutput, settings.korvoMachtype, settings.pembaMachtype);
    if (judged.ok) *type = judged.type;
    return judged.ok;
}

bool TryInstallDriver() {
    LogPrint(LOG_DEBUG, "QuilletHelper::InstallDriver TryInstallDriver Begin");
    const std::string installer = ToolPath("NyDriverInstall");
    const std::string programFolder = GetParentPath(ToolsFolder());
    bool ok = false;
    int exitCode = 0;
    if (!RunProcessAndWait(installer, {installer}, programFolder, &exitCode)) {
        LogPrint(LOG_ERROR, "CreateProcess for '%s' failed!", installer.c_str());
    } else {
        LogPrint(LOG_DEBUG, "Install Driver return code is 0x%x", static_cast<unsigned>(exitCode));
        // A started installer is not yet a success: its exit code decides.
        ok = exitCode == DRIVER_INSTALL_OK;
    }
    LogPrint(LOG_DEBUG, "QuilletHelper::InstallDriver TryInstallDriver Finish");
    return ok;
}
