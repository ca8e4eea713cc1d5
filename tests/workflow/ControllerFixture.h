#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runstate/Listeners.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/workflow/FlashProbe.h"
#include "workflow/QuilletHelper.h"

namespace controllertest {

using namespace std::chrono_literals;

// Acts as the screens: every call they would get, in order, as "Name(args)"
// (progress reports apart), read with a 20 s deadline.
class Probe : public IDeviceListener,
              public IServerListener,
              public IFlashListener,
              public IPrepareListener,
              public IBackupProgress,
              public IRestoreProgress,
              public IFastbootDeviceListener {
public:
    Probe() = default;
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    void OnInstallDriverBegin() override { Add("InstallDriverBegin"); }
    void OnInstallDriverEnd(bool ok) override { Add(std::string("InstallDriverEnd(") + B(ok) + ")"); }
    void OnDeviceConnecting() override { Add("DeviceConnecting"); }
    void OnDeviceConnected(IDevice* device, const char* p, const char* a, const char* v) override;
    void OnDeviceDisconnected(IDevice*) override;
    void OnServerStarted() override { Add("ServerStarted"); }
    void OnServerReserved() override {}
    void OnTaskBegin() override { Add("TaskBegin"); }
    void OnFlashBegin() override { Add("FlashBegin"); }
    void OnFlashProgress(int done, int total) override;
    void OnFlashEnd(bool ok) override { Add(std::string("FlashEnd(") + B(ok) + ")"); }
    void OnPrompt(int code) override;
    void OnTaskEnd(bool ok) override { Add(std::string("TaskEnd(") + B(ok) + ")"); }
    void OnPrepareProgress(double, double) override;
    void OnPrepareEnd(bool ok) override { Add(std::string("PrepareEnd(") + B(ok) + ")"); }
    void OnPrepareBegin() override { Add("PrepareBegin"); }
    void OnBackupBegin() override { Add("BackupBegin"); }
    void SetErrorCode(int code) override { Add("SetErrorCode(" + std::to_string(code) + ")"); }
    void OnBackupEnd(bool ok) override { Add(std::string("BackupEnd(") + B(ok) + ")"); }
    void OnBackupProgress(double) override {}
    void OnRestoreBegin() override { Add("RestoreBegin"); }
    void OnRestoreEnd(bool ok) override { Add(std::string("RestoreEnd(") + B(ok) + ")"); }
    void OnRestoreProgress(double) override {}
    void OnFastbootDeviceChecked(bool found) override {
        Add(std::string("FastbootChecked(") + B(found) + ")");
    }

    std::vector<std::string> Calls();
    int Count(const std::string& call);
    // Waits until `call` was made `n` times.
    bool WaitFor(const std::string& call, int n = 1, std::chrono::milliseconds limit = 20s);
    IDevice* LastDevice();
    // How many phones were announced so far.
    int Announcements();
    std::vector<std::pair<int, int>> FlashProgress();
    int PrepareProgressCount();

    // From now on each prompt is answered as the flash screen's button
    // answers it, on a thread of its own, once the prompt's condition holds:
    // a phone in its bootloader for code 1; for code 2 a phone
    // announced and not disconnected since, and taken up by the task layer.
    void AnswerPrompts();

    // Called on the task thread at each prompt, before it is answered.
    std::function<void(int)> onPrompt;
    std::function<void()> onConnected;
    // Called with each recorded call, on the caller's thread; set before the
    // calls begin.
    std::function<void(const std::string&)> onCall;

private:
    static const char* B(bool ok) { return ok ? "true" : "false"; }
    void Add(std::string call);
    void Answer();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    IDevice* lastDevice_ = nullptr;
    IDevice* screenDevice_ = nullptr;  // the last announced, null after a disconnection
    int announcements_ = 0;
    std::vector<std::pair<int, int>> flashProgress_;
    int prepareProgress_ = 0;
    std::vector<int> prompts_;
    size_t answered_ = 0;
    bool ending_ = false;
    std::thread answerer_;
};

bool PortRefuses(int port);
// A phone scenario with the four identifying properties.
std::string Props(const std::string& product, const std::string& model,
                  const std::string& release = "4.0.4", const std::string& vexa = "2.3.9");

// One scripted phone, the program folder aimed at its bootloader side, the
// fake services and the controller, entered from the program folder.
class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the phone, enters its program folder with short task waits and
    // makes the controller with the probe as device and server listener.
    void StartPhone(const std::string& scenario);
    // Starts the controller and waits for the announcement of the phone.
    void StartAndAnnounce();
    // Enters a program folder for `fastbootPort` (kept in folder_).
    void EnterFolder(int fastbootPort);

    // The USB bus for the scripted phone, set before StartPhone: each entry
    // into android or the bootloader plugs the phone into the fixture USB
    // tree and tells the watcher, each departure unplugs it (and so takes
    // it off the adb server's list).
    bool usbStandIn_ = false;

    // The program's log of this test.
    struct TestLog {
        std::unique_ptr<testsupport::LogCapture>* capture;
        std::string Text() const { return *capture ? (*capture)->Text() : ""; }
        bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
    };
    std::unique_ptr<testsupport::LogCapture> capture_;
    TestLog log_{&capture_};
    testsupport::FakeServices services_;
    testsupport::ScriptedPhone phone_;
    std::unique_ptr<testsupport::ProgramFolder> folder_;
    flashtest::Timings timing_;
    Probe probe_;
    std::unique_ptr<QuilletHelper> helper_;
    char previous_[4096] = {};

private:
    void OnPhoneState(const std::string& state);

    std::mutex usbMutex_;
    bool usbLive_ = false;      // guarded by usbMutex_: the controller may be told
    int announcedAtAway_ = -1;  // the phone's watcher thread only; -1 before the first departure
};

// The upgrade task, started as the flash screen starts it.
class TaskFixture : public ControllerFixture {
protected:
    // Starts the phone with the probe as every screen listener, the backup
    // in backup_ and the restore from restore_, and waits for the phone.
    void StartTaskPhone(const std::string& scenario);
    TaskOptions Options(bool prepare, bool backup, bool flash, bool restore, bool device = true);
    // The calls from the first TaskBegin on.
    std::vector<std::string> TaskCalls();

    testsupport::TempDir backup_;
    testsupport::TempDir restore_;
};

}  // namespace controllertest
