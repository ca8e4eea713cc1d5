#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// A fake peer from tests/fakes/ run by the test: started with --port, --log
// and --scenario, read for its "PORT <n>" line, stopped by closing its
// standard input (2 s, then SIGKILL). Its log is JSON, one object a line.
class FakePeer {
public:
    FakePeer() = default;
    ~FakePeer() { Stop(); }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Writes `scenario` to <dir>/scenario.json and starts `python3
    // tests/fakes/<script> --port <port> --log <dir>/log.jsonl --scenario
    // <dir>/scenario.json --max-seconds 300` plus `extra`. Port 0 lets the
    // fake pick one. False (and a test failure) when it did not start or gave
    // no port within 10 s.
    bool Start(const std::string& script, const std::string& dir, int port = 0,
               const std::vector<std::string>& extra = {}, const std::string& scenario = "{}");
    // Closes the fake's stdin, waits up to 2 s for it to end (then kills it)
    // and until its port refuses connections. Returns its exit code
    // (platform::kKilledBySignal when killed or never started); later calls
    // give the same code.
    int Stop();

    // 0 before a successful Start.
    int port() const { return port_; }
    pid_t pid() const { return process_.Pid(); }
    const std::string& logPath() const { return logPath_; }
    const std::string& scenarioPath() const { return scenarioPath_; }

    // Writes one line (a newline is added) to the fake's standard input.
    bool Send(const std::string& line);

    // Replaces the scenario: written aside, given a modification time of its
    // own and renamed, so the fake sees every change and never half a file.
    void SetScenario(const std::string& json);

    // The complete log lines so far; a line still being written is left out.
    std::vector<std::string> LogLines() const;
    // The log lines parsed; a line that is not a JSON object fails the test
    // and reads as an empty object.
    std::vector<Json::Value> LogEntries() const;
    // The log lines whose "event" is the given name, as written.
    std::vector<std::string> Events(const std::string& name) const;

private:
    platform::Process process_;
    platform::UniqueFd stdin_;
    platform::UniqueFd stdout_;
    int port_ = 0;
    long scenarioStamp_ = 0;
    std::string logPath_;
    std::string scenarioPath_;
};

}  // namespace testsupport
