// The task's root step against the fake phone on a private adb server, with
// the device monitor following it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Timing.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/DeviceProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "tests/workflow/FlashProbe.h"
#include "workflow/QuilletTask.h"
#include "workflow/TaskState.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RunAdb;
using testsupport::WaitUntil;

// The monitor's Device of the phone, with two hooks: after each root
// request, and after each state it reads (the builder's disconnection can
// clear the task's device right after the task read the state).
class HookedDevice : public IDevice {
public:
    // Keeps a plain pointer and never deletes it, so the wrapped device must outlive this object.
    explicit HookedDevice(IDevice* device) : device_(device) {}

    const char* getSerialNumber() override { return device_->getSerialNumber(); }
    // The state is read before the hook runs and returned unchanged afterwards. The caller
    // therefore still acts on "online" even when the hook has just cleared g_taskDevice, which is
    // the gap this test needs to open.
    int getState() override {
        const int state = device_->getState();
        if (afterState) afterState(state);
        return state;
    }
    void setState(int state) override { device_->setState(state); }
    int reserved3(int v) override { return device_->reserved3(v); }
    int reserved4(int v) override { return device_->reserved4(v); }
    bool isEmulator() override { return device_->isEmulator(); }
    bool executeShellCommand(const char* command, IShellOutputReceiver* receiver, int idleMs) override {
        return device_->executeShellCommand(command, receiver, idleMs);
    }
    bool pushFile(const char* local, const char* remote, const char* mode) override {
        return device_->pushFile(local, remote, mode);
    }
    bool pullFile(const char* remote, const char* local) override {
        return device_->pullFile(remote, local);
    }
    bool installPackage(const char* apk, bool reinstall) override {
        return device_->installPackage(apk, reinstall);
    }
    bool uninstallPackage(const char* name) override { return device_->uninstallPackage(name); }
    bool backup(const char* name) override { return device_->backup(name); }
    bool restore(const char* file) override { return device_->restore(file); }
    bool reboot(const char* target) override { return device_->reboot(target); }
    // The status is taken first, then the request is counted, then the hook runs. The caller gets
    // the phone's own answer, but only after the hook has returned, so whatever the hook did to
    // the connection is already in effect.
    int root() override {
        const int status = device_->root();
        ++roots;
        if (afterRoot) afterRoot();
        return status;
    }
    bool remount() override { return device_->remount(); }
    bool createForward(int local, int phone) override { return device_->createForward(local, phone); }
    bool PushOpenFile(int fd, const char* localPath, const char* remotePath, const char* mode) override {
        return device_->PushOpenFile(fd, localPath, remotePath, mode);
    }

    // Both hooks run on the thread that made the call and block it until they return. An empty
    // hook is skipped.
    std::function<void()> afterRoot;
    std::function<void(int)> afterState;
    std::atomic<int> roots{0};

private:
    IDevice* device_;
};

// RootDevice on the calling thread.
class RootTask : public QuilletTask4NomalDevice {
public:
    using QuilletTask::RootDevice;
};

class TaskRootTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::OpenTestLog(); }
    void SetUp() override {
        ResetTaskState();
        timings.Set(&TimingTable::adbRootRetryMs, 10);
    }
    void TearDown() override {
        ResetTaskState();
        // The monitor goes before the phone it follows, so it is not left watching a phone that
        // has stopped.
        monitor.reset();
        phone.Stop();
    }

    testsupport::LogCapture log;
    flashtest::Timings timings;
    testsupport::FakePhone phone;
    // Empty until a test creates it, which has to be after the phone has started because the test
    // then waits for that phone's serial.
    std::unique_ptr<testsupport::DeviceProbe> monitor;
    flashtest::ScreenProbe screen;
};

// The phone drops during a refused root and comes back at the prompt, but is
// gone again right after the task found it online: a failed root, no crash.
TEST_F(TaskRootTest, APhoneGoneAgainAfterTheRetryWaitIsAFailedRoot) {
    ASSERT_TRUE(phone.Start(R"({"refuse": ["root:"]})"));
    monitor = std::make_unique<testsupport::DeviceProbe>();
    IDevice* found = monitor->WaitOnline(phone.serial());
    ASSERT_NE(found, nullptr);
    HookedDevice device(found);
    // Returns once the monitor has seen the phone leave, or after 10 s, so root() hands back its
    // refusal with the phone already offline.
    device.afterRoot = [&] {
        RunAdb("disconnect " + phone.serial());
        EXPECT_TRUE(WaitUntil([&] { return found->getState() != DEVICE_STATE_ONLINE; }, 10s));
    };
    screen.onPrompt = [&](int) {
        RunAdb("connect " + phone.serial());
        // Polls the monitor's device directly, not the wrapper, so waiting here cannot set off the
        // afterState hook.
        EXPECT_TRUE(WaitUntil([&] { return found->getState() == DEVICE_STATE_ONLINE; }, 10s));
        // Armed only now that the phone is back: the next online state read through the wrapper
        // clears g_taskDevice. Other states leave it alone.
        device.afterState = [](int state) {
            if (state == DEVICE_STATE_ONLINE) g_taskDevice = nullptr;
        };
        g_taskDevice = &device;
    };
    g_flashListener = &screen;
    // The task gets the wrapper, not the monitor's device, otherwise neither hook would see its
    // calls.
    g_taskDevice = &device;

    RootTask task;
    EXPECT_FALSE(task.RootDevice());
    EXPECT_EQ(screen.Prompts(), std::vector<int>{PROMPT_WAIT_DEVICE});
    // Still one: the phone was gone again before a second root request could be sent.
    EXPECT_EQ(device.roots.load(), 1);
    EXPECT_TRUE(log.Contains("Disconnect Device On Root, Retry ..."));
    EXPECT_TRUE(log.Contains("root failed, the status is : -1"));
}

}  // namespace
