#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Foundation/ProcessUtils.h"

namespace testsupport {

// A fake peer from tests/fakes/ run by the test: started with --port,
// --log and --scenario, read for its "PORT <n>" line, stopped by closing its
// standard input (2 s, then SIGKILL).
class FakePeer {
public:
    FakePeer() = default;
    ~FakePeer() { Stop(); }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Starts `python3 tests/fakes/<script> --port <port> --log <dir>/log.jsonl
    // --scenario <dir>/scenario.json` plus extra arguments. False on failure.
    bool Start(const std::string& script, const std::string& dir, int port,
               const std::vector<std::string>& extra = {});
    // Stops the peer and waits until its port refuses connections.
    void Stop();

    int port() const { return port_; }
    pid_t pid() const { return process_ ? process_->process.Pid() : -1; }
    const std::string& logPath() const { return logPath_; }
    const std::string& scenarioPath() const { return scenarioPath_; }
    // Replaces the scenario (the peer re-reads it on change).
    void SetScenario(const std::string& json);
    // The log lines whose "event" is the given name.
    std::vector<std::string> Events(const std::string& name) const;

private:
    std::unique_ptr<PipedProcess> process_;
    int port_ = 0;
    std::string logPath_;
    std::string scenarioPath_;
};

// True when 127.0.0.1:port accepts a connection.
bool PortAnswers(int port);

// Path of the private copy of Debian's adb (<root>/tools/orvane_daemon),
// made on first use as a real file.
const std::string& AdbServerCopy();

// The fake phone joined to a private adb server: starts fakeadbd.py, the
// server through startAdbServer, `adb connect`, and waits until the server
// lists the phone in the wanted state.
class FakePhone {
public:
    FakePhone() = default;
    ~FakePhone() { Stop(); }

    // scenario: JSON text. port 0 picks a free one. connectState: the state
    // text to wait for after `adb connect` ("" = do not connect).
    bool Start(const std::string& scenario = "{}", int port = 0, const std::string& connectState = "device");
    // Stops the server (kill-server, then by exe path) and the fake.
    void Stop();

    std::string serial() const { return "127.0.0.1:" + std::to_string(peer_.port()); }
    FakePeer& peer() { return peer_; }
    const std::string& store() const { return store_; }
    const std::string& dir() const { return dir_; }

private:
    FakePeer peer_;
    std::string dir_;
    std::string store_;
    bool running_ = false;
};

// Stops whatever server runs on our port (kill-server, then by the copy's
// exe path), for tests that start servers themselves.
void StopServerCopy();

// Runs the private adb copy with arguments (through the shell) and returns its output.
std::string RunAdb(const std::string& arguments);
// The server's device list ("serial\tstate\n" lines), "" when it does not answer.
std::string ServerDevices();
// Polls the server's list until it holds "<serial>\t<state>" (state "" waits
// until the serial is gone), up to timeoutMs. True when it did.
bool WaitForDeviceState(const std::string& serial, const std::string& state, int timeoutMs = 5000);

// Lines of the log file of LogInit, as written so far.
std::vector<std::string> LogLines();
// Count of log lines that contain the text.
int CountLogLines(const std::string& text);
// Opens the program log in the private root (idempotent).
void OpenTestLog();
// Prints the program log and the fake's log to stderr when the current test failed.
void DumpLogsOnFailure(const FakePeer* peer);

}  // namespace testsupport
