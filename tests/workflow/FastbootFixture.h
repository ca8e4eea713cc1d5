#pragma once

#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/FakePeer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace testsupport {

// tests/fakes/fake_bootloader.py on 127.0.0.1. Ends with the object: stdin
// closed, 2 s for it to end, then SIGKILL.
class FakeBootloader {
public:
    explicit FakeBootloader(const std::string& scenarioJson = "{}");
    ~FakeBootloader();
    FakeBootloader(const FakeBootloader&) = delete;
    FakeBootloader& operator=(const FakeBootloader&) = delete;

    // 0 when it did not start (the test has failed then).
    int Port() const { return peer_.port(); }

    // Replaces the scenario and waits until the fake has it in force.
    void SetScenario(const std::string& scenarioJson);
    // Writes the scenario without waiting (for a thread racing the program).
    void WriteScenario(const std::string& scenarioJson);

    // The commands received so far, in order ("getvar:machtype",
    // "download:0000a000", ...).
    std::vector<std::string> Commands() const;
    // The log's entries, parsed.
    std::vector<Json::Value> Entries() const { return peer_.LogEntries(); }
    // How many "event" entries of this name the log holds.
    int EventCount(const std::string& event) const;

    // Closes the fake's stdin and waits up to 2 s for it to end (then kills
    // it). Returns its exit code (platform::kKilledBySignal when killed).
    int Stop();

private:
    TempDir dir_;
    FakePeer peer_;
};

}  // namespace testsupport
