// The scripted phone joined to the private adb server, and whole flashes and
// preparations against it through the real fastboot.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Timing.h"
#include "phonelink/Device.h"
#include "phonelink/IDevice.h"
#include "services/RomStore.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/TestSupport.h"
#include "tests/workflow/FastbootFixture.h"
#include "workflow/FastbootFlash.h"
#include "workflow/Listeners.h"
#include "workflow/PrepareForFlash.h"
#include "workflow/RunState.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedPhone;
using testsupport::WaitUntil;

constexpr int kOnline = 3;

// One phone of the test's adb server as a Device whose state follows the
// server's device list (polled every 20 ms), as the device monitor keeps it.
class DeviceWatch {
public:
    explicit DeviceWatch(const std::string& serial) : serial_(serial), device_(serial.c_str(), "device") {
        thread_ = std::thread([this] {
            while (!stop_) {
                device_.setState(StateOf(testsupport::ServerDevices()));
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~DeviceWatch() {
        stop_ = true;
        thread_.join();
    }
    IDevice* device() { return &device_; }
    // The phone once it shows `state`; null when it did not.
    IDevice* WaitState(int state, std::chrono::milliseconds limit = 30s) {
        return WaitUntil([&] { return device_.getState() == state; }, limit) ? &device_ : nullptr;
    }

private:
    int StateOf(const std::string& list) const {
        const size_t at = list.find(serial_ + "\t");
        if (at == std::string::npos) return 0;
        const size_t from = at + serial_.size() + 1;
        return Device::parseDeviceState(list.substr(from, list.find('\n', from) - from).c_str());
    }

    std::string serial_;
    Device device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Fastboot(int port, const std::string& args) {
    return testsupport::RunShell("/usr/bin/fastboot -s tcp:127.0.0.1:" + std::to_string(port) + " " + args + " 2>&1");
}

class ScriptedPhoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::OpenTestLog(); }
};

TEST_F(ScriptedPhoneTest, OneProcessPlaysBothSidesOfThePhone) {
    ScriptedPhone phone;
    ASSERT_TRUE(phone.Start(R"({"to_bootloader_ms": 300, "reboot_ms": 300})"));
    const int p = phone.adbPort(), q = phone.fastbootPort();
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_TRUE(testsupport::PortAnswers(p));
    EXPECT_FALSE(testsupport::PortAnswers(q));
    const std::string firstBoot = phone.BootId();
    EXPECT_NE(testsupport::RunAdb("-s " + phone.serial() + " shell cat /proc/sys/kernel/random/boot_id")
                  .find(firstBoot),
              std::string::npos);

    testsupport::RunAdb("-s " + phone.serial() + " reboot bootloader");
    ASSERT_TRUE(phone.WaitForState("bootloader"));
    EXPECT_FALSE(testsupport::PortAnswers(p));
    EXPECT_TRUE(testsupport::PortAnswers(q));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 5000));

    Fastboot(q, "reboot");
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_FALSE(testsupport::PortAnswers(q));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 10000));
    const std::string secondBoot = phone.BootId();
    EXPECT_NE(secondBoot, firstBoot);

    // A cable pulled and put back: the same boot.
    phone.Goto("away");
    ASSERT_TRUE(phone.WaitForState("away"));
    EXPECT_FALSE(testsupport::PortAnswers(p));
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "offline", 5000)) << testsupport::ServerDevices();
    phone.Goto("android");
    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_EQ(phone.BootId(), secondBoot);
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 10000));
    EXPECT_EQ(phone.StateChanges(), (std::vector<std::string>{"android", "away", "bootloader", "away", "android",
                                                               "away", "android"}));
    EXPECT_EQ(phone.AdbReboots(), std::vector<std::string>{"bootloader"});
}

// Acts as the flash screen; `onPrompt` runs before the answer.
class Screen : public IFlashListener {
public:
    void OnTaskBegin() override {}
    void OnFlashBegin() override {}
    void OnFlashProgress(int done, int total) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.emplace_back(done, total);
    }
    void OnFlashEnd(bool) override {}
    void OnPrompt(int code) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            prompts.push_back(code);
        }
        if (onPrompt) onPrompt(code);
        RunContinueEvent().Set();
    }
    void OnTaskEnd(bool) override {}

    std::mutex mutex;
    std::vector<std::pair<int, int>> progress;
    std::vector<int> prompts;
    std::function<void(int)> onPrompt;
};

class Timings {
public:
    void Set(std::atomic<int> TimingTable::*entry, int ms) {
        saved_.emplace_back(entry, (Timing().*entry).exchange(ms));
    }
    ~Timings() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Timing().*(it->first) = it->second;
    }

private:
    std::vector<std::pair<std::atomic<int> TimingTable::*, int>> saved_;
};

// The built-in table's images, 13 distinct files of about 1.2 MiB.
std::map<std::string, std::string> TableImages(const std::string& folder) {
    std::map<std::string, std::string> files;
    uint32_t seed = 1;
    for (const std::string& name : kImageTable) {
        if (!files.count(folder + name)) files[folder + name] = testsupport::RandomBytes(1200000 + seed * 1000, seed);
        ++seed;
    }
    return files;
}

class PhoneFlashTest : public ScriptedPhoneTest {
protected:
    void SetUp() override {
        ResetRunState();
        SetPhoneType(PHONE_TYPE_PEMBA);
        timings.Set(&TimingTable::fastbootWaitIntervalMs, 50);
        timings.Set(&TimingTable::flashAdbRebootWaitMs, 10);
        timings.Set(&TimingTable::flashRebootBootloaderWaitMs, 10);
        timings.Set(&TimingTable::flashRebootBootloaderSettleMs, 10);
        timings.Set(&TimingTable::flashPollStepMs, 100);
        timings.Set(&TimingTable::recoveryBootWaitMs, 10);
        ASSERT_TRUE(rom.Init(dir.file("rom"), "pemba_plus"));
        for (const auto& [name, bytes] : TableImages("")) testsupport::WriteFile(rom.GetImagesDir() + "/" + name, bytes);
    }
    void TearDown() override {
        const int q = phone.fastbootPort();
        const std::string tools = folder ? folder->Tools() : "";
        watch.reset();
        phone.Stop();
        folder.reset();
        EXPECT_TRUE(WaitUntil([&] { return testsupport::ProcessesUsing(q, tools).empty(); }));
        ResetRunState();
    }
    IDevice* StartPhone(const std::string& scenario) {
        if (!phone.Start(scenario)) return nullptr;
        folder = std::make_unique<testsupport::ProgramFolder>(phone.fastbootPort());
        watch = std::make_unique<DeviceWatch>(phone.serial());
        return watch->WaitState(kOnline);
    }
    bool Flash(IDevice* device, const char* android, const char* vexa) {
        FastbootFlash flash;
        flash.listener = &screen;
        return flash.Flash(device, android, vexa, &rom);
    }
    std::vector<std::string> Flashed() {
        std::vector<std::string> out;
        for (const Json::Value& e : phone.Flashes()) out.push_back(e["command"].asString().substr(6));
        return out;
    }

    Timings timings;
    testsupport::TempDir dir;
    RomStore rom;
    Screen screen;
    ScriptedPhone phone;
    std::unique_ptr<testsupport::ProgramFolder> folder;
    std::unique_ptr<DeviceWatch> watch;
};

TEST_F(PhoneFlashTest, AnOfflinePhoneIsWaitedForAtMostTenPrompts) {
    IDevice* device = StartPhone(R"({"to_bootloader_ms": 1000, "away_ms": 300, "reboot_ms": 300})");
    ASSERT_NE(device, nullptr);
    phone.Goto("away");
    ASSERT_TRUE(phone.WaitForState("away"));
    ASSERT_NE(watch->WaitState(2), nullptr);  // offline
    screen.onPrompt = [&](int) {
        if (screen.prompts.size() == 2) {
            phone.Goto("android");
            EXPECT_NE(watch->WaitState(kOnline), nullptr);
        }
    };
    EXPECT_TRUE(Flash(device, "4.1.2", "2.3.5k"));
    EXPECT_EQ(screen.prompts, (std::vector<int>{PROMPT_WAIT_DEVICE, PROMPT_WAIT_DEVICE}));
    EXPECT_EQ(phone.AdbReboots().size(), 1u);

    ASSERT_TRUE(phone.WaitForState("android"));
    EXPECT_NE(watch->WaitState(kOnline), nullptr);
    phone.Goto("away");
    ASSERT_NE(watch->WaitState(2), nullptr);
    screen.onPrompt = nullptr;
    screen.prompts.clear();
    EXPECT_FALSE(Flash(device, "4.1.2", "2.3.5k"));
    EXPECT_EQ(screen.prompts, std::vector<int>(10, PROMPT_WAIT_DEVICE));
    EXPECT_EQ(testsupport::CountLogLines("No Fastboot Device checked"), 1);
}

TEST_F(PhoneFlashTest, FiveReRebootsStartTheFlashWithoutAnotherWait) {
    timings.Set(&TimingTable::fastbootWaitIntervalMs, 5);
    IDevice* device = StartPhone(R"({"reboot_bootloader": ["ignore", "ignore", "ignore", "ignore", "ignore",
                                       "ignore", "go"], "to_bootloader_ms": 1000, "away_ms": 300, "reboot_ms": 300})");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Flash(device, "4.1.2", "2.3.5k"));
    EXPECT_EQ(testsupport::CountLogLines("rereboot fastboot ok"), 5);
    EXPECT_EQ(phone.AdbReboots().size(), 7u);
    EXPECT_EQ(Flashed().size(), 14u);  // no userdata
    EXPECT_TRUE(screen.prompts.empty());
}

}  // namespace
