#include "tests/support/UsbTree.h"

#include "tests/support/TestSupport.h"

namespace testsupport {

void UsbTree::Node(const std::string& name, const Attributes& attributes) {
    std::string dir = root_ + "/" + name;
    MakeDirs(dir);
    for (const auto& [file, value] : attributes) WriteFile(dir + "/" + file, value + "\n");
}

void UsbTree::Remove(const std::string& name) {
    RemoveTree(root_ + "/" + name);
}

void UsbTree::Phone(const Attributes& deviceOverrides) {
    Attributes device = {
        {"idVendor", "1234"},       {"idProduct", "4ee2"},  {"bcdDevice", "0223"},
        {"bNumInterfaces", " 2"},   {"product", "ORVANE Phone"},
        {"busnum", "1"},            {"devnum", "5"},        {"bDeviceClass", "00"},
    };
    for (const auto& [file, value] : deviceOverrides) {
        if (value.empty()) {
            device.erase(file);
        } else {
            device[file] = value;
        }
    }
    Node("1-1", device);
    Node("1-1:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "06"}, {"interface", "MTP"}});
    Node("1-1:1.1", {{"bInterfaceNumber", "01"},
                     {"bInterfaceClass", "ff"},
                     {"interface", "Orvane ADB Interface"}});
}

void UsbTree::Keyboard() {
    Node("1-2", {{"idVendor", "046d"}, {"idProduct", "c31c"}, {"bcdDevice", "6400"},
                 {"bNumInterfaces", " 2"}, {"product", "USB Keyboard"}, {"busnum", "1"},
                 {"devnum", "6"}, {"bDeviceClass", "00"}});
    Node("1-2:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "03"}});
    Node("1-2:1.1", {{"bInterfaceNumber", "01"}, {"bInterfaceClass", "03"}});
}

void UsbTree::RootHub() {
    Node("usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"bcdDevice", "0601"},
                  {"bNumInterfaces", " 1"}, {"product", "xHCI Host Controller"},
                  {"manufacturer", "Linux 6.1.0 xhci-hcd"}, {"busnum", "1"}, {"devnum", "1"},
                  {"bDeviceClass", "09"}});
    Node("1-0:1.0", {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "09"}});
}

}  // namespace testsupport
