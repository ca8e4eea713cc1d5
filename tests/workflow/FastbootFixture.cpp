/*
 * Controls the fake bootloader process: starts it with a scenario, swaps that scenario while it
 * runs, and reads commands and events back from its log.
 */
#include "tests/workflow/FastbootFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace testsupport {

FakeBootloader::FakeBootloader(const std::string& scenarioJson) {
    peer_.Start("fake_bootloader.py", dir_.path(), 0, {}, scenarioJson);
}

FakeBootloader::~FakeBootloader() {
    // A test may have called Stop() already, in which case this is the second call.
    Stop();
}

int FakeBootloader::Stop() {
    return peer_.Stop();
}

void FakeBootloader::WriteScenario(const std::string& scenarioJson) {
    peer_.SetScenario(scenarioJson);
}

void FakeBootloader::SetScenario(const std::string& scenarioJson) {
    // Counted before the write: a fake that reacted at once would otherwise already be in the
    // count, and the wait would see no increase.
    const int before = EventCount("scenario");
    WriteScenario(scenarioJson);
    EXPECT_TRUE(WaitUntil([&] { return EventCount("scenario") > before; }))
        << "the fake did not take up the scenario " << scenarioJson;
}

std::vector<std::string> FakeBootloader::Commands() const {
    std::vector<std::string> commands;
    for (const Json::Value& entry : peer_.LogEntries()) {
        if (entry["command"].isString()) commands.push_back(entry["command"].asString());
    }
    return commands;
}

int FakeBootloader::EventCount(const std::string& event) const {
    return static_cast<int>(peer_.Events(event).size());
}

}  // namespace testsupport
