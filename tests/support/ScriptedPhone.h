#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AdbPeer.h"

namespace testsupport {

// The whole scripted phone: fakeadbd.py with --fastboot-port, its adb side
// joined to the test's private adb server, its fastboot side on a port of
// its own. Both ports stay fixed while it runs. States: "android",
// "bootloader", "away" (see the script).
class ScriptedPhone {
public:
    ScriptedPhone() = default;
    ~ScriptedPhone() { Stop(); }
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    // Starts the phone; one starting in android is joined with `adb connect`
    // and awaited as "device". False (with a test failure) when it did not.
    bool Start(const std::string& scenario = "{}");
    // Starts the phone for a program in another process, which starts the
    // adb server itself: nothing is joined until Join().
    bool StartForProgram(const std::string& scenario = "{}");
    // Once the server's port accepts (a client finding none would start its
    // own), joins the phone with `adb connect` and waits until the server
    // lists it as "device". False when either did not happen within `limit`.
    bool Join(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Unplugs the phone: away (listeners closed, links dropped) and
    // `adb disconnect`; a USB bus, if set, sees the removal.
    void Unplug();
    // Has the server that runs now forget the phone (`adb disconnect`), as a
    // phone on USB is forgotten once it left android; the phone stays as it
    // is. A later return to android joins it again.
    void Forget();
    // Stops following the phone: no more joins and no more onStateChange
    // calls (before the program under test ends, so that nothing acts on it
    // afterwards). Stop does it too.
    void StopWatching();
    void Stop();

    // Moves the phone at once; or away for `ms`, then into `then`.
    void Goto(const std::string& state);
    void GotoAwayThen(int ms, const std::string& then);
    // Lets the oldest held answer (a shell entry's "hold", a flash outcome
    // "hold") go out.
    void Release();
    // Waits until `count` answers were held in all (released or not).
    bool WaitForHeld(int count, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits until the phone is in `state` and settled there: back in android
    // also joined to the server afresh, and the state's onStateChange call
    // (the USB stand-in's event) made.
    bool WaitForState(const std::string& state,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::string State();
    std::string BootId();
    // Every state the phone entered, in order.
    std::vector<std::string> StateChanges();
    // The commands of the fastboot side, in order.
    std::vector<std::string> BootloaderCommands();
    // The fastboot side's flash entries ("command", "outcome", "sha256").
    std::vector<Json::Value> Flashes();
    // The targets of the adb side's reboots.
    std::vector<std::string> AdbReboots();

    int fastbootPort() const { return fastbootPort_; }
    int adbPort() const { return adbPort_; }
    std::string serial() const { return "127.0.0.1:" + std::to_string(adbPort_); }
    FakePhone& phone() { return phone_; }

    // Called on the watcher thread at each state entry, after an entry into
    // android was joined afresh (`adb disconnect`, then `adb connect`,
    // repeated until the server lists the phone). Set it
    // before Start, or through SetOnStateChange while the phone runs. A
    // failed test's output ends with the states and joins, and the last part
    // of the adb server's log.
    std::function<void(const std::string&)> onStateChange;
    void SetOnStateChange(std::function<void(const std::string&)> hook);

private:
    bool StartPhone(const std::string& scenario, bool ownServer);
    void Watch();
    void RejoinServer();
    std::string LatestState();
    std::vector<Json::Value> Entries();

    FakePhone phone_;
    int adbPort_ = 0;
    int fastbootPort_ = 0;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    bool ownServer_ = true;
    std::mutex mutex_;
    std::vector<std::string> states_;  // guarded by mutex_
    std::string bootId_;               // guarded by mutex_
    std::vector<std::string> joins_;   // states and rejoins, for a failure's output; guarded by mutex_
    std::mutex hookMutex_;             // guards onStateChange once started
};

// The USB bus of a program in another process, for ScriptedPhone's
// onStateChange: at each change of state the phone's nodes appear in (any
// state but "away") or leave (away) the USB tree at `sysfsRoot`, and one
// "add" or "remove" uevent goes to the program's socket at `ueventSocket`.
// The phone's `startState` is the one the test set the tree up for: it
// changes nothing, whether the hook sees it or was set only after it.
std::function<void(const std::string&)> UsbBusForProgram(const std::string& sysfsRoot,
                                                         const std::string& ueventSocket,
                                                         const std::string& startState = "android");

}  // namespace testsupport
