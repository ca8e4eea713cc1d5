#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Timing.h"
#include "runstate/Listeners.h"
#include "runstate/RunState.h"
#include "tests/support/RomFixture.h"
#include "tests/support/Wait.h"
#include "workflow/FastbootFlash.h"

namespace flashtest {

// Acts as the flash screen: records reports and answers every prompt by
// setting the continue event, after `onPrompt` (which may move the phone and
// wait for it).
class ScreenProbe : public IFlashListener {
public:
    void OnTaskBegin() override {}
    void OnFlashBegin() override {}
    void OnFlashProgress(int done, int total) override {
        size_t reports = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            progress_.emplace_back(done, total);
            reports = progress_.size();
        }
        if (onProgress) onProgress(reports, done, total);
    }
    void OnFlashEnd(bool) override {}
    void OnPrompt(int code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            prompts_.push_back(code);
        }
        if (onPrompt) onPrompt(code);
        RunContinueEvent().Set();
    }
    void OnTaskEnd(bool) override {}

    std::vector<std::pair<int, int>> Progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<int> Prompts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return prompts_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.clear();
        prompts_.clear();
    }

    std::function<void(int)> onPrompt;
    // After each progress report, with the number of reports so far.
    std::function<void(size_t, int, int)> onProgress;

private:
    std::mutex mutex_;
    std::vector<std::pair<int, int>> progress_;
    std::vector<int> prompts_;
};

// Sets Foundation/Timing entries for one test and restores them, the
// latest first.
class Timings {
public:
    void Set(std::atomic<int> TimingTable::*entry, int ms) {
        saved_.push_back(std::make_unique<testsupport::ScopedTiming>(entry, ms));
    }
    // The short waits every flash test uses.
    void ShortFlashWaits() {
        Set(&TimingTable::fastbootWaitIntervalMs, 50);
        Set(&TimingTable::flashAdbRebootWaitMs, 10);
        Set(&TimingTable::flashRebootBootloaderWaitMs, 10);
        Set(&TimingTable::flashRebootBootloaderSettleMs, 10);
        Set(&TimingTable::flashPollStepMs, 100);
        Set(&TimingTable::recoveryBootWaitMs, 10);
    }
    ~Timings() {
        while (!saved_.empty()) saved_.pop_back();  // the latest first
    }

private:
    std::vector<std::unique_ptr<testsupport::ScopedTiming>> saved_;
};

// The built-in table's images, 13 distinct files of about 1.25 MiB that do
// not compress, each named `folder` + its name.
inline std::map<std::string, std::string> TableImages(const std::string& folder) {
    std::map<std::string, std::string> files;
    uint32_t seed = 1;
    for (const std::string& name : kImageTable) {
        if (!files.count(folder + name))
            files[folder + name] = testsupport::RandomBytes(1300000 + seed * 1000, seed);
        ++seed;
    }
    return files;
}

}  // namespace flashtest
