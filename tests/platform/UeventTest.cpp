/*
 * Exercises the path of a USB hotplug message: raw bytes are parsed into an event, the event is
 * judged relevant or not, and bursts of events are folded into few arrival and removal messages.
 * The settler tests pass in their own millisecond clock, so they run without sleeping. The last
 * test sends datagrams through a local socket in place of the kernel's.
 */
#include "platform/UeventSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"

namespace {

using std::string_literals::operator""s;
using Message = platform::UeventSettler::Message;

// Builds a datagram in the kernel's layout: an "action@devpath" header, then KEY=value fields,
// each part ended by a NUL.
std::string Kernel(const std::string& action, const std::string& devpath, const std::string& subsystem,
                   const std::string& devtype) {
    // The s suffix matters: it keeps the length of a literal, while a plain char pointer would end
    // at its leading "\0" and drop the field.
    return action + "@" + devpath + "\0ACTION="s + action + "\0DEVPATH="s + devpath + "\0SUBSYSTEM="s +
           subsystem + "\0DEVTYPE="s + devtype + "\0SEQNUM=4711\0"s;
}

TEST(Uevent, ParserTakesOnlyTheKernelFormat) {
    const std::string dev = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    // Parsing and relevance are separate columns: a bind or a network event parses well but is no
    // USB add or remove. The row without a final NUL is cut at 40 bytes, inside its 45-byte
    // header, so it holds no field at all.
    struct Row {
        const char* what;
        std::string bytes;
        bool parsed;
        bool usbAddOrRemove;
    } rows[] = {
        {"device add", Kernel("add", dev, "usb", "usb_device"), true, true},
        {"device remove", Kernel("remove", dev, "usb", "usb_device"), true, true},
        {"interface add", Kernel("add", dev + "/1-1:1.1", "usb", "usb_interface"), true, true},
        {"interface remove", Kernel("remove", dev + "/1-1:1.1", "usb", "usb_interface"), true, true},
        {"bind", Kernel("bind", dev, "usb", "usb_device"), true, false},
        {"change", Kernel("change", dev, "usb", "usb_device"), true, false},
        {"other subsystem", Kernel("add", "/devices/virtual/net/lo", "net", ""), true, false},
        {"no final NUL", Kernel("add", dev, "usb", "usb_device").substr(0, 40), false, false},
        {"udev's own format", "libudev\0\xfe\xed\xca\xfe"s + Kernel("add", dev, "usb", "x"), false,
         false},
        {"header disagrees", "add@/x\0ACTION=remove\0DEVPATH=/x\0SUBSYSTEM=usb\0"s, false, false},
        {"empty", ""s, false, false},
    };
    for (const Row& row : rows) {
        std::optional<platform::Uevent> event = platform::ParseUevent(row.bytes);
        EXPECT_EQ(event.has_value(), row.parsed) << row.what;
        if (event) {
            EXPECT_EQ(platform::IsUsbAddOrRemove(*event), row.usbAddOrRemove) << row.what;
        }
    }
    std::optional<platform::Uevent> event =
        platform::ParseUevent(Kernel("add", dev + "/1-1:1.1", "usb", "usb_interface"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->devpath, dev + "/1-1:1.1");
    EXPECT_EQ(event->subsystem, "usb");
    EXPECT_EQ(event->devtype, "usb_interface");
}

TEST(Uevent, SettlerFoldsABurstIntoOneArrival) {
    // A burst ends after 300 ms without an event, or 3000 ms after its first one, whichever comes
    // first.
    platform::UeventSettler settler(300, 3000);
    // With nothing pending the timeout is -1, which poll takes as waiting without limit.
    EXPECT_EQ(settler.TimeoutMs(0), -1);
    settler.Add(true, 1000);  // the device
    settler.Add(true, 1050);  // its interfaces
    settler.Add(true, 1200);
    // Each event restarts the quiet time: the last came at 1200, so the burst is due at 1500 and
    // 100 ms are left at 1400.
    EXPECT_TRUE(settler.TakeDue(1400).empty());
    EXPECT_EQ(settler.TimeoutMs(1400), 100);
    EXPECT_EQ(settler.TakeDue(1500), (std::vector<Message>{Message::kArrival}));
    EXPECT_EQ(settler.TimeoutMs(1500), -1);
    EXPECT_TRUE(settler.TakeDue(5000).empty());
}

TEST(Uevent, SettlerGivesArrivalThenRemovalAndEndsLongBursts) {
    platform::UeventSettler settler(300, 3000);
    // The removal comes first, yet the arrival is reported first: the result has a fixed order,
    // not that of the events.
    settler.Add(false, 0);
    settler.Add(true, 100);
    EXPECT_EQ(settler.TakeDue(400), (std::vector<Message>{Message::kArrival, Message::kRemoval}));

    // Fifteen events, from 10000 to 12800. Quiet time alone would end at 13100, but the cap ends
    // the burst at 13000, hence the 200 ms left at 12800.
    for (int t = 0; t < 3000; t += 200) settler.Add(true, 10000 + t);
    EXPECT_EQ(settler.TimeoutMs(12800), 200);  // capped by the first event + 3 s
    EXPECT_EQ(settler.TakeDue(13000), (std::vector<Message>{Message::kArrival}));
    // An overrun means events were lost, so what happened is unknown; it is reported as an arrival
    // after the same 300 ms.
    settler.AddOverrun(20000);
    EXPECT_EQ(settler.TakeDue(20300), (std::vector<Message>{Message::kArrival}));
}

TEST(Uevent, LocalSocketReplacesAStaleFileAndTakesKernelFormatDatagrams) {
    testsupport::TempDir dir;
    const std::string path = dir.file("uevent.sock");
    // A plain file already sits at the path, where bind alone would fail with EADDRINUSE.
    testsupport::WriteFile(path, "stale");
    platform::UeventSocket socket;
    ASSERT_EQ(socket.OpenLocal(path), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the permission bits and drops the file type; only the owner may read or write
    // the socket.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    platform::Uevent event;
    // An empty queue returns at once instead of blocking the caller.
    EXPECT_EQ(socket.Receive(event), platform::UeventSocket::Result::kWouldBlock);
    ASSERT_TRUE(testsupport::SendUevent(path, "remove"));
    ASSERT_EQ(socket.Receive(event), platform::UeventSocket::Result::kEvent);
    EXPECT_EQ(event.action, "remove");
    EXPECT_EQ(event.devpath, testsupport::kPhoneDevpath);
    EXPECT_EQ(event.subsystem, "usb");
    EXPECT_EQ(event.devtype, "usb_device");

    // Anything else is ignored, as on the kernel's socket.
    const std::string junk = "libudev\0junk";
    // Zeroed first, so the path copied below without its terminator still ends in a NUL.
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    memcpy(to.sun_path, path.c_str(), path.size());
    platform::UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(
        sendto(sender.get(), junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(junk.size()));
    EXPECT_EQ(socket.Receive(event), platform::UeventSocket::Result::kIgnored);

    // A second socket at the same path takes over from the first.
    platform::UeventSocket second;
    // The first socket is still open here, but the path now leads to the second, which gets the
    // datagram.
    ASSERT_EQ(second.OpenLocal(path), 0);
    ASSERT_TRUE(testsupport::SendUevent(path, "add"));
    ASSERT_EQ(second.Receive(event), platform::UeventSocket::Result::kEvent);
    EXPECT_EQ(event.action, "add");
    // 200 characters exceed sun_path, which holds 108 bytes on Linux; the error comes back as the
    // return value.
    EXPECT_EQ(second.OpenLocal(std::string(200, 'x')), ENAMETOOLONG);
}

}  // namespace
