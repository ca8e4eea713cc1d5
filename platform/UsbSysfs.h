#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One entry of the sysfs USB tree: a device node ("1-1", "usb1") or an
// interface node ("1-1:1.0"). Numeric fields are -1 when their file is
// missing or not in the kernel's format.
struct UsbNode {
    std::string name;  // entry name
    std::string path;  // root + "/" + name
    bool isInterface = false;
    std::string deviceName;  // for an interface: the name before ':'

    // Device node files.
    std::string idVendorText;  // as read, without the line end
    std::string idProductText;
    int idVendor = -1;
    int idProduct = -1;
    int bcdDevice = -1;
    int deviceClass = -1;    // bDeviceClass
    int numInterfaces = -1;  // bNumInterfaces
    int busnum = -1;
    int devnum = -1;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;

    // Interface node files.
    int interfaceClass = -1;   // bInterfaceClass
    int interfaceNumber = -1;  // bInterfaceNumber
    std::optional<std::string> interface;
};

// NY_TEST_USB_SYSFS when set, else "/sys/bus/usb/devices".
std::string DefaultUsbSysfsRoot();

// Lists the device and interface nodes below root, sorted byte-wise by name.
// Returns 0 (a missing root gives no nodes) or the errno of the failure.
int ListUsbNodes(const std::string& root, std::vector<UsbNode>& out);

// The device node an interface node belongs to, or null.
const UsbNode* FindUsbDevice(const std::vector<UsbNode>& nodes, const std::string& deviceName);

// Parses text of exactly `digits` hexadecimal digits; nullopt otherwise.
std::optional<int> ParseFixedHex(const std::string& text, size_t digits);

}  // namespace platform
