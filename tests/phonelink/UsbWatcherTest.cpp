/*
 * Runs a UsbDeviceManager over a temporary tree of USB nodes and checks the add and remove calls
 * its listener receives. A typical test builds the tree, sets the listener, starts the manager,
 * then changes the tree and posts a device-change message or sends a uevent. The listener is
 * called on the watcher's own thread, so tests wait for a number of recorded calls, or for the
 * message window to become idle, before they check. In these tests a complete phone counts as 2.
 */
#include "phonelink/UsbDeviceManager.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/UsbNotifyWindow.h"
#include "platform/Event.h"
#include "platform/UeventSocket.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Records the listener calls as "add 2" / "remove 2".
class Recorder : public IUsbDeviceListener {
public:
    void OnUsbAddPhone(int count) override { Record("add " + std::to_string(count)); }
    void OnUsbRemovePhone(int count) override { Record("remove " + std::to_string(count)); }

    // Waits until `n` calls were made (or 5 s passed) and returns them.
    std::vector<std::string> WaitFor(size_t n) {
        calls_.WaitFor(n, 5s);
        return calls_.Calls();
    }
    std::vector<std::string> Calls() const { return calls_.Calls(); }

    // How long each call takes; `entered` is set as a call begins.
    std::chrono::milliseconds duration{0};
    platform::Event entered{true, false};

private:
    void Record(const std::string& call) {
        // The event is set before the delay and the call is logged after it. A test can therefore
        // act while a call is in progress, and a logged call is one that has finished its delay.
        entered.Set();
        std::this_thread::sleep_for(duration);
        calls_.Add(call);
    }
    testsupport::CallLog calls_;
};

// Waits until the watcher has handled every message posted so far.
void Settle(UsbDeviceManager& manager) {
    // Tests that expect silence depend on this wait: without it they could pass simply because the
    // watcher had not scanned yet.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return manager.Window()->Idle(); }))
        << "the watcher is stuck";
}

// Posts a message and waits until the watcher has handled it.
void PostAndSettle(UsbDeviceManager& manager, uintptr_t change) {
    manager.Window()->Post(UsbNotifyWindow::WM_DEVICECHANGE, change);
    Settle(manager);
}

// Linux lists one entry per thread in /proc/self/task; "." and ".." are skipped.
int ThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

class UsbWatcher : public ::testing::Test {
protected:
    // The folder is declared before the tree that is built in it. Each test keeps its manager as a
    // local, so the manager is gone before the recorder it calls.
    testsupport::TempDir dir;
    testsupport::UsbTree tree{dir.path()};
    Recorder recorder;
};

TEST_F(UsbWatcher, ReportsThePhoneAtStartAndItsRemoval) {
    tree.Phone();
    tree.RootHub();
    UsbDeviceManager manager(dir.path(), false);
    manager.SetListener(&recorder);
    manager.Start();
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<std::string>{"add 2"}));
    manager.Start();  // a second start does nothing

    tree.Keyboard();
    // The keyboard leaves the count at 2, so this arrival must not add a call; the exact list at
    // the end would show one.
    PostAndSettle(manager, UsbNotifyWindow::DBT_DEVICEARRIVAL);
    // All three nodes go before the message is posted, so the scan sees the phone vanish in one
    // step.
    tree.Remove("1-1");
    tree.Remove("1-1:1.0");
    tree.Remove("1-1:1.1");
    PostAndSettle(manager, UsbNotifyWindow::DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"add 2", "remove 2"}));
}

TEST_F(UsbWatcher, CountsOnlyNodesWithAClassAndMatchesAnyCase) {
    struct Row {
        const char* what;
        // These override the default attributes of the phone; an empty value leaves that attribute
        // out.
        testsupport::UsbTree::Attributes phone;
        int count;
    } rows[] = {
        {"capitals count", {}, 2},
        {"device without a class file", {{"bDeviceClass", ""}}, 1},
        {"manufacturer when no product", {{"product", ""}, {"manufacturer", "orVANE Inc"}}, 2},
        {"vendor ID alone", {{"product", "Phone"}, {"idVendor", ""}}, 1},
    };
    for (const Row& row : rows) {
        // Each row gets its own folder, so nodes from an earlier row are not counted.
        testsupport::TempDir local;
        testsupport::UsbTree t(local.path());
        t.Phone(row.phone);
        if (std::string(row.what) == "vendor ID alone") {
            // The first two characters of the setting are dropped, because sysfs writes idVendor
            // as bare hex digits.
            std::string vendor = GetSettings().adbVendorId.substr(2);
            t.Node("1-1", {{"idVendor", vendor}});
            t.Node("1-1:1.1", {{"interface", "ADB Interface"}});
        }
        UsbDeviceManager manager(local.path(), false);
        // The scan is called directly, so this test needs neither Start() nor a listener.
        EXPECT_EQ(manager.ScanDevices(), row.count) << row.what;
    }
}

TEST_F(UsbWatcher, CountsThatMoveTheOtherWayAreSilent) {
    tree.Phone();
    UsbDeviceManager manager(dir.path(), false);
    manager.SetListener(&recorder);
    manager.Start();
    // The start-up scan must have counted 2 before the node is removed; otherwise the manager
    // would start from the lower count.
    recorder.WaitFor(1);
    tree.Remove("1-1:1.1");
    PostAndSettle(manager, UsbNotifyWindow::DBT_DEVICEARRIVAL);  // fewer on an arrival
    // Silence here too shows that the arrival scan stored the lower count, although it reported
    // nothing: the removal scan finds no further change.
    PostAndSettle(manager, UsbNotifyWindow::DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"add 2"}));
}

TEST_F(UsbWatcher, MissingRootReportsNothing) {
    UsbDeviceManager manager(dir.file("absent"), false);
    manager.SetListener(&recorder);
    manager.Start();
    PostAndSettle(manager, UsbNotifyWindow::DBT_DEVICEARRIVAL);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(UsbWatcher, DestructorWaitsForAListenerCallAndLeavesNoThread) {
    // Taken before the manager exists, as the number the process must return to.
    int before = ThreadCount();
    tree.Phone();
    recorder.duration = 300ms;
    auto started = std::chrono::steady_clock::now();
    {
        UsbDeviceManager manager(dir.path(), false);
        manager.SetListener(&recorder);
        manager.Start();
        // The manager is destroyed only once the listener is inside its 300 ms call, which is the
        // moment the destructor has to cope with.
        ASSERT_EQ(recorder.entered.Wait(10000), 0) << "no listener call";
    }
    // The call began after `started` and lasts 300 ms; the destructor waited for it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"add 2"}));
    // The body has returned; its detached thread ends right after.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadCount() == before; }));
}

// Sends a uevent in the kernel's format from a user-space socket to the
// kernel's multicast group; it carries our non-zero port id.
bool SendForgedUevent(const std::string& action) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return false;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    // The port id is left at 0, so the kernel assigns one to this socket. Its own messages carry
    // 0, which is how a receiver can tell them apart.
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    std::string devpath = "/devices/pci0000:00/usb1/1-1";
    // The layout is "add@/devices/..." followed by KEY=value strings, each closed by a NUL. The
    // NUL is pushed separately, because appending "\0" as a C string would add nothing.
    std::string msg = action + "@" + devpath;
    msg.push_back('\0');
    for (std::string field : {"ACTION=" + action, "DEVPATH=" + devpath, std::string("SUBSYSTEM=usb"),
                              std::string("DEVTYPE=usb_device"), std::string("SEQNUM=1")}) {
        msg += field;
        msg.push_back('\0');
    }
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    group.nl_groups = 1;
    ssize_t n = sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    close(fd);
    // A refused or short send returns false, and the test then skips instead of failing.
    return n == static_cast<ssize_t>(msg.size());
}

TEST_F(UsbWatcher, ForgedUeventCausesNoScan) {
    if (geteuid() != 0) GTEST_SKIP() << "sending to the uevent group needs root";
    testsupport::ScopedTiming settle(&TimingTable::usbSettleMs, 50);
    UsbDeviceManager manager(dir.path(), true);
    manager.SetListener(&recorder);
    manager.Start();
    Settle(manager);  // the start-up scan found nothing
    // Added after the start-up scan, so any scan from now on would find the phone and report it.
    tree.Phone();
    if (!SendForgedUevent("add")) GTEST_SKIP() << "cannot multicast a uevent here";
    std::this_thread::sleep_for(150ms);  // three settle times in which no scan may start
    EXPECT_TRUE(recorder.Calls().empty());
    // The same tree is reported once a real message arrives, so the silence above meant that no
    // scan ran, not that the watcher had stopped.
    manager.Window()->Post(UsbNotifyWindow::WM_DEVICECHANGE, UsbNotifyWindow::DBT_DEVICEARRIVAL);
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<std::string>{"add 2"}));
}

TEST_F(UsbWatcher, DisabledUeventSourceStillServesTheQueue) {
    tree.Phone();
    UsbDeviceManager manager(dir.path(), false);
    manager.SetListener(&recorder);
    auto started = std::chrono::steady_clock::now();
    manager.Start();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<std::string>{"add 2"}));
}

TEST_F(UsbWatcher, LocalUeventSocketStandsInForTheKernel) {
    testsupport::ScopedTiming settle(&TimingTable::usbSettleMs, 20);
    const std::string socketPath = dir.file("uevent.sock");
    // The path must be set before Start(). It is changed again right after, so the manager has to
    // have taken it by the time Start() returns.
    platform::SetTestUeventPath(socketPath);
    UsbDeviceManager manager(dir.file("sys"), true);
    manager.SetListener(&recorder);
    manager.Start();
    platform::SetTestUeventPath("");
    Settle(manager);  // the start-up scan found nothing
    // The watched folder gets its nodes only now, after a scan that found nothing, so the first
    // add must come from the uevent.
    testsupport::UsbTree bus(dir.file("sys"));
    bus.Phone();
    ASSERT_TRUE(testsupport::SendUevent(socketPath, "add"));
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<std::string>{"add 2"}));
    bus.RemovePhone();
    ASSERT_TRUE(testsupport::SendUevent(socketPath, "remove"));
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"add 2", "remove 2"}));
}

}  // namespace
