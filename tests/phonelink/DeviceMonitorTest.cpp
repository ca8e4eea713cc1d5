// The device monitor against Debian's adb server and the fake phone.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/AdbClient.h"
#include "phonelink/DeviceMonitor.h"
#include "phonelink/IDevice.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

using testsupport::CountLogLines;
using testsupport::FakePhone;

namespace {

using Clock = std::chrono::steady_clock;

// The state is copied at the time of the call, because the Device behind the pointer goes on
// changing. The pointer is kept to check that later calls name the same object.
struct Call {
    std::string kind;
    IDevice* device;
    int state;
};

// Records callbacks in order of arrival. They can come in while the test reads the list, so the
// mutex guards each access.
class RecordingListener : public IDeviceChangeListener {
public:
    void deviceConnected(IDevice* d) override { record("connected", d); }
    void deviceChanged(IDevice* d) override { record("changed", d); }
    void deviceDisconnected(IDevice* d) override { record("disconnected", d); }

    std::vector<Call> calls() {
        // The caller gets a copy, so it can loop over it while new calls are being added.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Waits until a call matches; true when one did within timeoutMs.
    bool waitFor(const std::function<bool(const Call&)>& match, int timeoutMs = 8000) {
        return testsupport::WaitUntil(
            [&] {
                // Searches the whole history each time, so a call from before the wait also
                // counts. A test that needs a later call of the same kind has to look at the end
                // of the list itself.
                for (const Call& c : calls()) {
                    if (match(c)) return true;
                }
                return false;
            },
            std::chrono::milliseconds(timeoutMs));
    }

private:
    void record(const char* kind, IDevice* d) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({kind, d, d->getState()});
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// The thread id of the monitor thread started last, from its "start thread" line.
int MonitorThreadId() {
    // Later lines overwrite earlier ones, so the newest thread wins; 0 means that no thread was
    // logged.
    int id = 0;
    for (const std::string& line : testsupport::LogLines()) {
        size_t at = line.find("start thread(id:");
        // 16 is the length of "start thread(id:", so atoi begins at the first digit and stops at
        // the character after the number.
        if (at != std::string::npos) id = std::atoi(line.c_str() + at + 16);
    }
    return id;
}

std::function<bool(const Call&)> Is(const std::string& kind, int state) {
    // Captures by value: the string behind kind may be a temporary that is gone by the time the
    // predicate runs.
    return [=](const Call& c) { return c.kind == kind && c.state == state; };
}

class MonitorWithPhone : public testing::Test {
protected:
    void TearDown() override {
        // The monitor stops before the phone, so the phone's end is not reported to a listener
        // that the test body has already destroyed.
        if (monitor != nullptr) monitor->stop();
        phone.Stop();
    }

    // Short pauses for reconnecting and restarting keep the waits in the tests well inside their
    // limits.
    testsupport::ScopedTiming reconnect_{&TimingTable::monitorReconnectMs, 100};
    testsupport::ScopedTiming restartPause_{&TimingTable::monitorRestartPauseMs, 200};
    FakePhone phone;
    // Stays null in a test that stops its monitor itself, so TearDown does not stop it again.
    DeviceMonitor* monitor = nullptr;
};

}  // namespace

TEST_F(MonitorWithPhone, ConnectDisconnectConnectReportsOneDevice) {
    ASSERT_TRUE(phone.Start("{}", 0, ""));
    RecordingListener listener, twice;
    monitor = DeviceMonitor::getInstance(testsupport::AdbServerCopy().c_str());
    // While a monitor exists, a different path is ignored and the same object comes back.
    EXPECT_EQ(DeviceMonitor::getInstance("ignored"), monitor);
    // Listeners are added before start, so the first report cannot be missed.
    monitor->addDeviceChangeListener(&listener);
    monitor->addDeviceChangeListener(&twice);
    monitor->addDeviceChangeListener(&twice);
    ASSERT_TRUE(monitor->start());

    testsupport::RunAdb("connect " + phone.serial());
    // The phone may be reported offline first and then change to online, or be online in its first
    // report.
    ASSERT_TRUE(listener.waitFor(Is("changed", DEVICE_STATE_ONLINE)) ||
                listener.waitFor(Is("connected", DEVICE_STATE_ONLINE)));
    testsupport::RunAdb("disconnect " + phone.serial());
    ASSERT_TRUE(listener.waitFor(Is("disconnected", DEVICE_STATE_DISCONNECTED)));
    testsupport::RunAdb("connect " + phone.serial());
    // The first connection already left a "changed" call, which a plain match would accept. The
    // predicate therefore ignores its argument and asks for a disconnect in the history and an
    // online change as the latest call. It runs only when there is at least one call, so back() is
    // valid.
    ASSERT_TRUE(listener.waitFor([&](const Call&) {
        std::vector<Call> calls = listener.calls();
        return calls.back().kind == "changed" && calls.back().state == DEVICE_STATE_ONLINE &&
               calls.end() != std::find_if(calls.begin(), calls.end(), Is("disconnected", 0));
    }));

    // A second phone comes and goes: the blocks repeat the first phone's
    // unchanged line, and its listeners hear nothing of it.
    // Only the phone's calls: the server may also list emulators it finds
    // on the machine's ports 5555 and up.
    auto isPhone = [&](const Call& c) { return c.device->getSerialNumber() == phone.serial(); };
    // A snapshot from before the second phone appears, compared by size with the same filter
    // afterwards.
    std::vector<Call> first;
    for (const Call& c : listener.calls()) {
        if (isPhone(c)) first.push_back(c);
    }
    testsupport::TempDir otherDir;
    testsupport::FakePeer other;
    ASSERT_TRUE(other.Start("fakeadbd.py", otherDir.path(), 0));
    std::string otherSerial = "127.0.0.1:" + std::to_string(other.port());
    auto isOther = [&](const Call& c) { return c.device->getSerialNumber() == otherSerial; };
    testsupport::RunAdb("connect " + otherSerial);
    ASSERT_TRUE(
        listener.waitFor([&](const Call& c) { return isOther(c) && c.state == DEVICE_STATE_ONLINE; }));
    testsupport::RunAdb("disconnect " + otherSerial);
    // Once this call has arrived, the monitor has handled the second phone's coming and going, so
    // unwanted calls about the first would be in the list by now.
    ASSERT_TRUE(listener.waitFor([&](const Call& c) { return isOther(c) && c.kind == "disconnected"; }));

    IDevice* device = first[0].device;
    std::vector<Call> calls;
    for (const Call& c : listener.calls()) {
        if (isPhone(c)) calls.push_back(c);
    }
    ASSERT_EQ(calls.size(), first.size());
    EXPECT_EQ(calls[0].kind, "connected");
    EXPECT_TRUE(calls[0].state == DEVICE_STATE_OFFLINE || calls[0].state == DEVICE_STATE_ONLINE);
    std::vector<std::string> kinds;
    for (const Call& c : calls) {
        EXPECT_EQ(c.device, device) << "every call names the first Device";
        // Repeats of the same kind in a row are folded into one, since the number of steps on the
        // way to online can vary. The order of kinds is what must hold: a phone that returns is
        // "changed", not "connected" a second time.
        if (kinds.empty() || kinds.back() != c.kind) kinds.push_back(c.kind);
        if (c.kind == "disconnected") {
            EXPECT_EQ(c.state, DEVICE_STATE_DISCONNECTED);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"connected", "changed", "disconnected", "changed"}));
    EXPECT_EQ(calls.back().state, DEVICE_STATE_ONLINE);
    // The same listener added twice is kept twice and hears each call twice; the list does not
    // remove duplicates.
    EXPECT_EQ(twice.calls().size(), 2 * listener.calls().size());
}

TEST_F(MonitorWithPhone, RestartsAKilledServerAndKeepsTheDevice) {
    // The port has to be 5555: the server looks for emulators there by itself and names this one
    // emulator-5554. That lets a restarted server find the phone again without a new connect.
    if (testsupport::PortAnswers(5555)) GTEST_SKIP() << "port 5555 is taken";
    ASSERT_TRUE(phone.Start("{}", 5555, ""));
    RecordingListener listener;
    monitor = DeviceMonitor::getInstance(testsupport::AdbServerCopy().c_str());
    monitor->addDeviceChangeListener(&listener);
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(listener.waitFor([](const Call& c) {
        return c.state == DEVICE_STATE_ONLINE &&
               std::string(c.device->getSerialNumber()) == "emulator-5554";
    }));
    IDevice* device = listener.calls()[0].device;

    // Ends the server by its own host command, as if it had died under the monitor, which must
    // then notice and start a new one.
    EXPECT_TRUE(executeAdbCommand("kill", nullptr, nullptr, 2000));
    // The new server finds the phone by itself; the monitor builds a Device
    // for its line (a second "sync:" open) and finds the known one unchanged
    // or reports only what differs.
    auto syncOpens = [&] {
        // Counts how often a sync channel was opened on the phone. Each match adds 1, as the
        // comparison yields 0 or 1.
        size_t n = 0;
        for (const std::string& e : phone.peer().Events("open"))
            n += e.find("\"sync:\"") != std::string::npos;
        return n;
    };
    testsupport::WaitUntil(
        [&] { return CountLogLines("Restart ADBServer Success!") > 0 && syncOpens() >= 2; },
        std::chrono::seconds(15));
    // The wait above has its result ignored; this check fails the test and shows the count that
    // was reached.
    ASSERT_GE(syncOpens(), 2u);
    // Reads the Device directly, because an unchanged device causes no new call to wait for.
    ASSERT_TRUE(
        listener.waitFor([&](const Call&) { return device->getState() == DEVICE_STATE_ONLINE; }));
    // Leaves time for a late report that could still turn the state, then checks it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(device->getState(), DEVICE_STATE_ONLINE);
    int connected = 0;
    for (const Call& c : listener.calls()) {
        EXPECT_EQ(c.device, device);
        connected += c.kind == "connected";
    }
    // The restart must not announce the phone as new: one "connected" for the whole run, and the
    // same Device in each call.
    EXPECT_EQ(connected, 1);
    struct Line {
        int level;
        const char* text;
    } lines[] = {{LOG_INFO, "AdbServer Terminate"},
                 {LOG_DEBUG, "Terminate ADBServer If Exist Begin"},
                 {LOG_DEBUG, "Terminate ADBServer If Exist End"},
                 {LOG_INFO, "MonitorThread::run Try startAdbServer"},
                 {LOG_INFO, "Restart ADBServer Success!"}};
    for (const Line& line : lines) {
        // Rebuilds the start of the log line with its level, so a message logged at the wrong
        // level is not counted.
        std::string text = std::string("[") + LogLevelName(line.level) + "]:  " + line.text;
        EXPECT_GE(CountLogLines(text), 1) << text;
    }
    EXPECT_GE(CountLogLines("ADBPath is " + testsupport::AdbServerCopy()), 1);
}

TEST_F(MonitorWithPhone, StopEndsTheBlockedReadAndKeepsTheDevices) {
    ASSERT_TRUE(phone.Start("{}", 0, "device"));
    RecordingListener listener;
    // Held in a local variable, so the fixture's pointer stays null and TearDown leaves this
    // monitor alone.
    DeviceMonitor* stopping = DeviceMonitor::getInstance(testsupport::AdbServerCopy().c_str());
    stopping->addDeviceChangeListener(&listener);
    ASSERT_TRUE(stopping->start());
    ASSERT_TRUE(listener.waitFor(Is("connected", DEVICE_STATE_ONLINE)));
    IDevice* device = listener.calls()[0].device;
    // The thread has gone back to reading the next block.
    EXPECT_TRUE(testsupport::WaitUntilBlockedIn(MonitorThreadId(), SYS_recvfrom))
        << "the monitor never read again";

    auto start = Clock::now();
    EXPECT_TRUE(stopping->stop());
    // The thread is blocked in a read that no new data will end, so a stop that just waited for it
    // would hang. The log lines below show that it was forced out with code 1.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_GE(CountLogLines("force exit thread(id:"), 1);
    EXPECT_GE(CountLogLines(", exit code:1)"), 1);
    // An orderly stop is no server restart.
    EXPECT_EQ(CountLogLines("AdbServer Terminate"), 0);
    EXPECT_EQ(CountLogLines("Close Connection"), 0);

    // The Device outlives the monitor, and the server is gone.
    EXPECT_EQ(std::string(device->getSerialNumber()), phone.serial());
    // Stopping reports no disconnect: the Device keeps the last state it was given, even though
    // nobody updates it any more.
    EXPECT_EQ(device->getState(), DEVICE_STATE_ONLINE);
    // Stopping the monitor also ends the adb server, whose port may take a moment to close.
    EXPECT_TRUE(testsupport::WaitUntil([] { return !testsupport::PortAnswers(AdbServerPort()); },
                                       std::chrono::seconds(5)));
    EXPECT_NE(DeviceMonitor::getInstance("other"), nullptr);  // a fresh monitor, never started
    // Stopping must also work on a monitor that never ran.
    DeviceMonitor::getInstance("other")->stop();
}
