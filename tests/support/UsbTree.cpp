#include "tests/support/UsbTree.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>

#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

void UsbTree::Node(const std::string& name, const Attributes& attributes) {
    std::string dir = root_ + "/" + name;
    MakeDirs(dir);
    // The newline matches how sysfs ends its attributes. Files from an earlier call that are not
    // named in attributes stay.
    for (const auto& [file, value] : attributes) WriteFile(dir + "/" + file, value + "\n");
}

void UsbTree::Remove(const std::string& name) {
    RemoveTree(root_ + "/" + name);
}

void UsbTree::Phone(const Attributes& deviceOverrides) {
    // The blank in " 2" is how the kernel pads this number.
    Attributes device = {
        {"idVendor", "1234"},     {"idProduct", "4ee2"},       {"bcdDevice", "0223"},
        {"bNumInterfaces", " 2"}, {"product", "ORVANE Phone"}, {"busnum", "1"},
        {"devnum", "5"},          {"bDeviceClass", "00"},
    };
    for (const auto& [file, value] : deviceOverrides) {
        // An empty value leaves the attribute out, so {"product", ""} gives a phone without a
        // product file; other values replace or add one.
        if (value.empty()) {
            device.erase(file);
        } else {
            device[file] = value;
        }
    }
    Node("1-1", device);
    Node("1-1:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "06"}, {"interface", "MTP"}});
    // The name follows Linux: device 1-1, configuration 1, interface 1.
    Node("1-1:1.1",
         {{"bInterfaceNumber", "01"}, {"bInterfaceClass", "ff"}, {"interface", "Orvane ADB Interface"}});
}

void UsbTree::RemovePhone() {
    // Each folder is removed by name, because removing "1-1" does not take its sibling interfaces
    // along.
    for (const char* name : {"1-1:1.1", "1-1:1.0", "1-1"}) Remove(name);
}

void UsbTree::Keyboard() {
    Node("1-2", {{"idVendor", "046d"},
                 {"idProduct", "c31c"},
                 {"bcdDevice", "6400"},
                 {"bNumInterfaces", " 2"},
                 {"product", "USB Keyboard"},
                 {"busnum", "1"},
                 {"devnum", "6"},
                 {"bDeviceClass", "00"}});
    // Both interfaces are of class 03, HID, so nothing here looks like adb.
    Node("1-2:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "03"}});
    Node("1-2:1.1", {{"bInterfaceNumber", "01"}, {"bInterfaceClass", "03"}});
}

void UsbTree::RootHub() {
    Node("usb1", {{"idVendor", "1d6b"},
                  {"idProduct", "0002"},
                  {"bcdDevice", "0601"},
                  {"bNumInterfaces", " 1"},
                  {"product", "xHCI Host Controller"},
                  {"manufacturer", "Linux 6.1.0 xhci-hcd"},
                  {"busnum", "1"},
                  {"devnum", "1"},
                  {"bDeviceClass", "09"}});
    // Linux names a root hub's interface after the bus, "1-0:1.0", not after the folder "usb1".
    Node("1-0:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "09"}});
}

// The message is a header and fields, each ended by a zero byte: "add@/x", "ACTION=add",
// "DEVPATH=/x" and so on. The sequence number is shared by all sockets and rises even when the
// send fails.
bool SendUevent(const std::string& socketPath, const std::string& action, const std::string& devpath) {
    static std::atomic<int> seqnum{0};
    std::string message = action + "@" + devpath;
    message.push_back('\0');
    for (const std::string& field :
         {"ACTION=" + action, "DEVPATH=" + devpath, std::string("SUBSYSTEM=usb"),
          std::string("DEVTYPE=usb_device"), "SEQNUM=" + std::to_string(++seqnum)}) {
        message += field;
        message.push_back('\0');
    }
    sockaddr_un address{};
    // The path must leave room for its terminating zero, which the zeroed address supplies.
    if (socketPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const ssize_t sent = sendto(fd.get(), message.data(), message.size(), 0,
                                reinterpret_cast<sockaddr*>(&address), sizeof address);
    // False also when nothing receives at the path.
    return sent == static_cast<ssize_t>(message.size());
}

}  // namespace testsupport
