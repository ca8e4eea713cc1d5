/*
 * Builds INF-style ID strings from the numbers of a USB node; an interface node adds only its
 * interface number, while vendor, product and revision come from the device it belongs to in the
 * same list.
 */
#include "driverinstall/HardwareIds.h"

#include <cstdio>

std::vector<std::string> HardwareIdsOf(const platform::UsbNode& node,
                                       const std::vector<platform::UsbNode>& nodes) {
    const platform::UsbNode* device = &node;
    int interfaceNumber = -1;
    if (node.isInterface) {
        device = platform::FindUsbDevice(nodes, node.deviceName);
        if (device == nullptr || device->numInterfaces <= 1 || node.interfaceNumber < 0) return {};
        interfaceNumber = node.interfaceNumber;
    }
    if (device->idVendor < 0 || device->idProduct < 0) return {};

    char base[64];
    snprintf(base, sizeof base, "USB\\VID_%04X&PID_%04X", device->idVendor, device->idProduct);
    std::string suffix;
    if (interfaceNumber >= 0) {
        char mi[16];
        snprintf(mi, sizeof mi, "&MI_%02X", interfaceNumber);
        suffix = mi;
    }
    std::vector<std::string> ids;
    if (device->bcdDevice >= 0) {
        char rev[16];
        snprintf(rev, sizeof rev, "&REV_%04X", device->bcdDevice);
        // With vendor 0x1234, product 0xABCD, revision 0x0100 and interface 1 this is
        // USB\VID_1234&PID_ABCD&REV_0100&MI_01.
        ids.push_back(base + std::string(rev) + suffix);
    }
    ids.push_back(base + suffix);
    return ids;
}
