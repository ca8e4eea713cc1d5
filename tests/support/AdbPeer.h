#pragma once

#include <string>
#include <vector>

#include "tests/support/FakePeer.h"

namespace testsupport {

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
    // text to wait for after `adb connect` ("" = do not connect). extra: more
    // arguments for fakeadbd.py.
    // ownServer false: the server is left to a program under test, and
    // nothing is joined (connectState is ignored).
    bool Start(const std::string& scenario = "{}", int port = 0,
               const std::string& connectState = "device", const std::vector<std::string>& extra = {},
               bool ownServer = true);
    // Stops the server (kill-server, then by exe path) and the fake.
    void Stop();

    std::string serial() const { return "127.0.0.1:" + std::to_string(peer_.port()); }
    FakePeer& peer() { return peer_; }
    bool running() const { return running_; }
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
