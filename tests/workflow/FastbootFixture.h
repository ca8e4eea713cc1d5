#pragma once

#include <json/value.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/FakePeer.h"
#include "tests/support/TestSupport.h"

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

// The program folder of a fastboot test: tools/fastboot (the wrapper, aimed
// at a FakeBootloader or a scripted phone's fastboot port), the build's
// tools/NyDriverInstall, NyDriverInstallX64, 7za and orvane_curl, a copy of
// Debian's adb as tools/orvane_daemon, driver/android_winusb.inf, and the
// tools-folder setting pointing at it.
class ProgramFolder {
public:
    explicit ProgramFolder(int port, double probeSeconds = 2);
    ~ProgramFolder();

    const std::string& Path() const { return dir_.path(); }
    std::string Tools() const { return dir_.file("tools"); }
    std::string File(const std::string& name) const { return dir_.file(name); }
    // The arguments of every tools/fastboot run so far, one text per run.
    std::vector<std::string> FastbootCalls() const;

private:
    TempDir dir_;
};

// Polls `done` every 10 ms until it holds or `limit` passes; its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Pids of processes whose command line mentions "tcp:127.0.0.1:<port>" or a
// program in `folder`.
std::vector<int> ProcessesUsing(int port, const std::string& folder);

}  // namespace testsupport
