#pragma once

#include <map>
#include <string>

namespace testsupport {

// Builds a fixture sysfs USB tree (the layout of /sys/bus/usb/devices) with
// attribute files in the kernel's formats.
class UsbTree {
public:
    using Attributes = std::map<std::string, std::string>;

    explicit UsbTree(std::string root) : root_(std::move(root)) {}
    const std::string& root() const { return root_; }

    // Writes one node: each attribute becomes a file holding value + "\n".
    void Node(const std::string& name, const Attributes& attributes);
    void Remove(const std::string& name);

    // The composite phone "1-1" with "1-1:1.0" (MTP) and "1-1:1.1" (ADB).
    void Phone(const Attributes& deviceOverrides = {});
    void RemovePhone();  // the three nodes of Phone()
    void Keyboard();     // "1-2"
    void RootHub();      // "usb1"

private:
    std::string root_;
};

// The kernel devpath of UsbTree's phone node "1-1".
inline constexpr const char* kPhoneDevpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// Sends one usb uevent in the kernel's format ("add@DEVPATH", ACTION,
// DEVPATH, SUBSYSTEM=usb, DEVTYPE, SEQNUM) to the local datagram socket at
// `socketPath`. False when it could not be sent.
bool SendUevent(const std::string& socketPath, const std::string& action,
                const std::string& devpath = kPhoneDevpath);

}  // namespace testsupport
