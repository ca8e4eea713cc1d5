#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "platform/UniqueFd.h"

// Operating-system helpers that know nothing of phones: programs started
// with pipes on their standard streams, programs run to their end, killing
// our own tools by name, and the system's text for an error code.

// A child process with its standard input, output and error on pipes. The
// pipe ends are invalid once closed. The fields are public: loops that watch
// several children poll `process.Pidfd()` and read `stderrRead` themselves.
// Used by the thread that started it. The phone link calls it ChildProcess.
struct PipedProcess {
    platform::Process process;
    platform::UniqueFd stdinWrite;  // the parent's (writing) end of the child's stdin
    platform::UniqueFd stdoutRead;  // the parent's (reading) end of the child's stdout
    platform::UniqueFd stderrRead;  // the parent's (reading) end of the child's stderr

    PipedProcess() = default;
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // Waits up to ms (negative: no limit). Returns 258 when the time ran out,
    // else the exit code (-1 for a death by a signal).
    int waitForExit(int ms);

    // SIGKILL to the child's process group. True when it was sent; the exit
    // code then reads -1. False once the child was reaped (the code stays).
    bool terminate();

    // Closes the pipe ends still open and lets the child go (reaped at once
    // after terminate, else when it ends). Only destruction is meaningful
    // afterwards.
    void closeHandles();

    // False without a process, else true until the child has ended.
    bool isRunning();

    // Reads at most `max` bytes once from `fd` (one of the pipe ends) when
    // data is waiting, without blocking. False when nothing is waiting, at
    // end of file, or when the read fails; `out` then is empty.
    bool readAvailable(int fd, std::string& out, size_t max = 256);
};

// Starts argv[0] (a path, never searched in PATH) with pipes on its three
// standard streams, in its own process group. `text` is the command line for
// log lines only; `environment` holds "NAME=value" entries that add to or
// replace the parent's. On failure logs ERROR "stdin pipe creation failed",
// "stdout pipe creation failed", "stderr pipe creation failed" or "create
// process %s failed" with `text`, and returns null with nothing left open.
std::unique_ptr<PipedProcess> CreatePipedProcess(const std::vector<std::string>& argv,
                                                 const std::string& text,
                                                 const std::vector<std::string>& environment = {});

// Runs a program to its end with /dev/null on its standard streams and no
// time limit. `application` is the file to run with argv (argv[0] is passed
// on); when it is empty, argv[0] is. A program word holding "/" is a path
// (relative to the child's current folder); a bare name is looked up in
// PATH only, never in the current folder. Returns false only when the
// program cannot start; then *exitCode is untouched. Otherwise stores the
// exit code (-1 for a death by a signal) in *exitCode when it is not null.
bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       int* exitCode);
// The same with the child's current folder set to `workingFolder` (empty:
// ours); a relative program path resolves against it.
bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& workingFolder, int* exitCode);
// The same, waiting up to limitMs (negative: no limit): a child still running
// then is killed with its process group and reaped, and *exitCode is 258.
bool RunProcessAndWait(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& workingFolder, int limitMs, int* exitCode);

// The kill helpers act only on processes of our uid whose executable is
// `<tools folder>/<exeName>` (a trailing ".exe" is dropped), walking /proc in
// ascending pid order. They kill through a pidfd, so a reused pid is never
// hit, and they never reap: our own children are reaped by their records.

// Kills every match, comparing the name ignoring ASCII case, and returns how
// many were killed. Logs ERROR for a process that cannot be opened or
// signalled, and passes over it.
int KillProcessesByName(const std::string& exeName);
// The same, then waits up to goneWaitMs until every killed process has ended
// (it may still be a zombie then, but it runs no more).
int KillProcessesByName(const std::string& exeName, int goneWaitMs);

// Kills the first match (exact name); logs nothing.
void KillProcessByName(const char* exeName);

// Kills the first match (exact name) whose parent is this process; logs
// nothing.
void KillChildProcessByName(const char* exeName);

// Kills the first process of ours whose executable is exactly `exePath` (an
// absolute path, wherever it lies); logs nothing. Returns whether one was
// killed.
bool KillProcessByPath(const std::string& exePath);

// The system's text for a Windows error code (codes the error-code map does
// not know are taken as errno values); "" for an unknown code. No trailing
// line break.
void GetErrorMessage(uint32_t code, std::string& out);
