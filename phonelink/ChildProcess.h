#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Foundation/ProcessUtils.h"

// The phone link's name for a child process with its standard streams on
// pipes (the adb server start and stop, every fastboot run). Callers wait
// (with a limit, terminating a hung run), then read the pipe they want,
// then delete the record, which closes what is open and reaps the child.
using ChildProcess = PipedProcess;

// Starts argv[0] (a path) with pipes on its standard streams; `text` is the
// command line for log lines. See CreatePipedProcess for the failures logged;
// null on failure.
inline std::unique_ptr<ChildProcess> startChildProcess(
    const std::vector<std::string>& argv, const std::string& text,
    const std::vector<std::string>& environment = {}) {
    return CreatePipedProcess(argv, text, environment);
}
