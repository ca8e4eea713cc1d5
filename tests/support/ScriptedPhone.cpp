#include "tests/support/ScriptedPhone.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "Foundation/Settings.h"
#include "phonelink/AdbClient.h"
#include "phonelink/ShellOutputReceiver.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace testsupport {

namespace {

// Asks the adb server that runs now to connect or disconnect `serial`, and
// returns its answer ("" when none came). Unlike the adb command line it
// never starts a server when none answers (the program under test may have
// ended its own a moment ago).
std::string AskRunningServer(const std::string& verb, const std::string& serial) {
    CollectOutputReceiver receiver;
    if (!executeAdbCommand((verb + ":" + serial).c_str(), nullptr, &receiver, 2000)) return "";
    const char* text = receiver.getOutput();
    // The answer is framed by its hexadecimal length.
    return text != nullptr && strlen(text) >= 4 ? std::string(text + 4) : "";
}

std::string Seconds(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string SecondsNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 1000.0);
}

}  // namespace

bool ScriptedPhone::Start(const std::string& scenario) {
    return StartPhone(scenario, true);
}

bool ScriptedPhone::StartForProgram(const std::string& scenario) {
    return StartPhone(scenario, false);
}

bool ScriptedPhone::StartPhone(const std::string& scenario, bool ownServer) {
    ownServer_ = ownServer;
    Json::Value parsed;
    Json::Reader().parse(scenario, parsed);
    const bool android = !parsed.isObject() || parsed.get("start", "android").asString() == "android";
    for (int attempt = 0; attempt < 3; ++attempt) {
        adbPort_ = StableLoopbackPort();
        fastbootPort_ = StableLoopbackPort();
        if (adbPort_ == 0 || fastbootPort_ == 0 || adbPort_ == fastbootPort_) continue;
        if (phone_.Start(scenario, adbPort_, android ? "device" : "",
                         {"--fastboot-port", std::to_string(fastbootPort_)}, ownServer)) {
            stopping_ = false;
            watcher_ = std::thread([this] { Watch(); });
            return true;
        }
        phone_.Stop();
    }
    ADD_FAILURE() << "the scripted phone did not start";
    return false;
}

bool ScriptedPhone::Join(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!WaitUntil([] { return PortAnswers(AdbServerPort()); }, limit)) return false;
    AskRunningServer("connect", serial());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return WaitForDeviceState(serial(), "device",
                              static_cast<int>(std::max<int64_t>(left.count(), 1000)));
}

void ScriptedPhone::SetOnStateChange(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    onStateChange = std::move(hook);
}

void ScriptedPhone::Unplug() {
    Goto("away");
    Forget();
}

void ScriptedPhone::Forget() {
    if (!ownServer_) {
        AskRunningServer("disconnect", serial());
        return;
    }
    if (PortAnswers(AdbServerPort())) RunAdb("disconnect " + serial());
}

void ScriptedPhone::StopWatching() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
}

void ScriptedPhone::Stop() {
    StopWatching();
    const bool running = phone_.running();
    phone_.Stop();
    if (!running || !testing::Test::HasFailure()) return;
    // Last in the output, where a shortened copy of it still shows them.
    std::lock_guard<std::mutex> lock(mutex_);
    fprintf(stderr, "---- phone joins\n");
    for (const std::string& line : joins_) fprintf(stderr, "%s\n", line.c_str());
    const std::string serverLog =
        ReadFile(PrivateRoot() + "/tmp/adb." + std::to_string(getuid()) + ".log");
    fprintf(stderr, "---- adb server log, last part\n%s\n",
            serverLog.substr(serverLog.size() > 6000 ? serverLog.size() - 6000 : 0).c_str());
}

// Joins the phone, back in android, to the server (the test's own or a
// program's) afresh. The
// connect is repeated until the server lists the phone: a connect can meet
// the old link still closing, or a server too busy to answer in time. It
// stops when the phone leaves android or no server answers.
void ScriptedPhone::RejoinServer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A server whose own reconnect was quicker keeps its fresh link: a
    // disconnect would end it just as the program may be using it.
    if (ServerDevices().find(serial() + "\tdevice\n") != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        joins_.push_back(SecondsNow() + " rejoin: listed already");
        return;
    }
    std::string note =
        SecondsNow() + " rejoin: disconnect [" + AskRunningServer("disconnect", serial()) + "]";
    for (;;) {
        note += " connect [" + AskRunningServer("connect", serial()) + "]";
        if (WaitForDeviceState(serial(), "device", 2000)) {
            note += " listed at " + SecondsNow();
            break;
        }
        if (stopping_ || std::chrono::steady_clock::now() >= deadline || !PortAnswers(AdbServerPort()) ||
            LatestState() != "android") {
            note += " not listed at " + SecondsNow() + "; the server lists [" + ServerDevices() + "]";
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    joins_.push_back(note);
}

std::string ScriptedPhone::LatestState() {
    const std::vector<Json::Value> entries = Entries();
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if ((*e)["event"].asString() == "state") return (*e)["state"].asString();
    }
    return "";
}

void ScriptedPhone::Goto(const std::string& state) {
    phone_.peer().Send("goto " + state);
}

void ScriptedPhone::Release() {
    phone_.peer().Send("release");
}

bool ScriptedPhone::WaitForHeld(int count, std::chrono::milliseconds limit) {
    return WaitUntil(
        [&] {
            int held = 0;
            for (const Json::Value& e : Entries())
                held += e["event"].asString() == "held" || e["outcome"].asString() == "hold";
            return held >= count;
        },
        limit);
}

void ScriptedPhone::GotoAwayThen(int ms, const std::string& then) {
    phone_.peer().Send("goto away " + std::to_string(ms) + " " + then);
}

bool ScriptedPhone::WaitForState(const std::string& state, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (State() != state) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ScriptedPhone::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.empty() ? "" : states_.back();
}

std::string ScriptedPhone::BootId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootId_;
}

std::vector<std::string> ScriptedPhone::StateChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
}

std::vector<Json::Value> ScriptedPhone::Entries() {
    return phone_.peer().LogEntries();
}

std::vector<std::string> ScriptedPhone::BootloaderCommands() {
    std::vector<std::string> out;
    for (const Json::Value& e : Entries()) {
        if (e["side"].asString() == "bootloader" && e["command"].isString())
            out.push_back(e["command"].asString());
    }
    return out;
}

std::vector<Json::Value> ScriptedPhone::Flashes() {
    std::vector<Json::Value> out;
    for (const Json::Value& e : Entries()) {
        if (e["side"].asString() == "bootloader" && e["command"].asString().rfind("flash:", 0) == 0)
            out.push_back(e);
    }
    return out;
}

std::vector<std::string> ScriptedPhone::AdbReboots() {
    std::vector<std::string> out;
    for (const Json::Value& e : Entries()) {
        if (e["side"].asString() == "adb" && e["event"].asString() == "reboot")
            out.push_back(e["target"].asString());
    }
    return out;
}

void ScriptedPhone::Watch() {
    size_t seen = 0;
    while (!stopping_) {
        const std::vector<Json::Value> entries = Entries();
        for (; seen < entries.size(); ++seen) {
            const Json::Value& e = entries[seen];
            if (e["event"].asString() != "state") continue;
            const std::string state = e["state"].asString();
            // The server gives up an `adb connect` device after a minute of
            // refused reconnects, and its own retries take seconds: join it
            // afresh at each return.
            // A program's server may be gone already: the command line would
            // start one, so a program's server is asked directly.
            const bool rejoin = state == "android" && seen > 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                joins_.push_back(Seconds(e["t"].asDouble()) + " state " + state + ", seen at " +
                                 SecondsNow());
                bootId_ = e["boot_id"].asString();
            }
            // The disconnect ends a link the server may have made itself.
            if (rejoin) RejoinServer();
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::mutex> lock(hookMutex_);
                hook = onStateChange;
            }
            if (hook) hook(state);
            // The state counts once everything it brings has been done: a
            // test that waited for it meets no join or USB event later.
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(state);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::function<void(const std::string&)> UsbBusForProgram(const std::string& sysfsRoot,
                                                         const std::string& ueventSocket,
                                                         const std::string& startState) {
    auto previous = std::make_shared<std::string>(startState);
    return [sysfsRoot, ueventSocket, previous](const std::string& state) {
        if (state == *previous) return;
        *previous = state;
        UsbTree tree(sysfsRoot);
        const bool plugged = access((sysfsRoot + "/1-1").c_str(), F_OK) == 0;
        if (state == "away") {
            if (!plugged) return;
            tree.RemovePhone();
            EXPECT_TRUE(SendUevent(ueventSocket, "remove"));
        } else {
            if (plugged) return;
            tree.Phone();
            EXPECT_TRUE(SendUevent(ueventSocket, "add"));
        }
    };
}

}  // namespace testsupport
