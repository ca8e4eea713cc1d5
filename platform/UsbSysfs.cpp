/*
 * Turns the entries of the sysfs USB tree into UsbNode records. ListUsbNodes collects and sorts
 * all names first, then reads the attribute files of each entry; the shape of the name decides
 * whether it is filled in as an interface or as a device. Nothing is kept between calls, and an
 * attribute that vanishes midway leaves nullopt or -1 in its field instead of failing the listing.
 */
#include "platform/UsbSysfs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Deleters.h"
#include "platform/FdIo.h"

namespace platform {
namespace {

// Reads one sysfs attribute; nullopt when it is missing or unreadable.
std::optional<std::string> ReadAttribute(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    std::string text;
    // sysfs attributes are at most a page; the bound only guards against a stranger file.
    if (!ReadWholeFile(path, &text, 65536)) return std::nullopt;
    // Only one line end is cut; padding blanks stay and are left to ParseNumber.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Leading digits in the given base, as the kernel's "%x"/"%d" formats write
// them; blanks before the number are allowed ("%2d" pads with them).
int ParseNumber(const std::optional<std::string>& text, int base) {
    if (!text) return -1;
    const char* p = text->c_str();
    while (*p == ' ') ++p;
    // strtol alone would take a sign or other white space and give 0 for text without digits; this
    // check turns "" and "-1" into -1.
    if (base == 16 ? !isxdigit(static_cast<unsigned char>(*p))
                   : !isdigit(static_cast<unsigned char>(*p))) {
        return -1;
    }
    char* end = nullptr;
    long v = strtol(p, &end, base);
    // strtol saturates on overflow, so oversized text fails here too. Whatever follows the digits
    // is ignored: " 1" in base 10 gives 1.
    if (v < 0 || v > 0xFFFFFF) return -1;
    return static_cast<int>(v);
}

// "B-P:C.I": an interface node; the text before ':' names its device.
bool IsInterfaceName(const std::string& name, std::string& deviceName) {
    size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // The search starts at the colon because the device part may hold dots itself: "1-1.2:1.0"
    // gives "1-1.2".
    size_t dot = name.find('.', colon);
    if (dot == std::string::npos || dot == colon + 1 || dot + 1 == name.size()) return false;
    deviceName = name.substr(0, colon);
    return true;
}

}  // namespace

std::string DefaultUsbSysfsRoot() {
    // An empty value counts as unset.
    const char* root = getenv("NY_TEST_USB_SYSFS");
    return (root != nullptr && *root != '\0') ? root : "/sys/bus/usb/devices";
}

std::optional<int> ParseFixedHex(const std::string& text, size_t digits) {
    // Stricter than ParseNumber: with 4 digits "00ff" gives 255, while "ff" and "0xff" give
    // nullopt.
    if (text.size() != digits) return std::nullopt;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return static_cast<int>(strtol(text.c_str(), nullptr, 16));
}

// Appends to out without clearing it. On an error nothing has been added, as the directory is read
// to its end before the first node is built.
int ListUsbNodes(const std::string& root, std::vector<UsbNode>& out) {
    std::vector<std::string> names;
    {
        DirPtr dir(opendir(root.c_str()));
        if (!dir) return errno == ENOENT ? 0 : errno;
        // readdir returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        while (dirent* entry = readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        if (errno != 0) return errno;
    }
    // readdir has no fixed order. Sorted, a device comes before its interfaces, though not always
    // right before: "1-1", "1-1.2", "1-1:1.0".
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        UsbNode node;
        node.name = name;
        node.path = root + "/" + name;
        if (IsInterfaceName(name, node.deviceName)) {
            node.isInterface = true;
            node.interfaceClass = ParseNumber(ReadAttribute(node.path, "bInterfaceClass"), 16);
            node.interfaceNumber = ParseNumber(ReadAttribute(node.path, "bInterfaceNumber"), 16);
            node.interface = ReadAttribute(node.path, "interface");
            out.push_back(std::move(node));
            continue;
        }
        std::optional<std::string> vendor = ReadAttribute(node.path, "idVendor");
        // An entry without idVendor is not listed, which also covers a device that went away after
        // readdir.
        if (!vendor) continue;
        node.idVendorText = *vendor;
        node.idVendor = ParseNumber(vendor, 16);
        std::optional<std::string> productId = ReadAttribute(node.path, "idProduct");
        node.idProductText = productId.value_or("");
        node.idProduct = ParseNumber(productId, 16);
        node.bcdDevice = ParseNumber(ReadAttribute(node.path, "bcdDevice"), 16);
        node.deviceClass = ParseNumber(ReadAttribute(node.path, "bDeviceClass"), 16);
        node.numInterfaces = ParseNumber(ReadAttribute(node.path, "bNumInterfaces"), 10);
        node.busnum = ParseNumber(ReadAttribute(node.path, "busnum"), 10);
        node.devnum = ParseNumber(ReadAttribute(node.path, "devnum"), 10);
        node.product = ReadAttribute(node.path, "product");
        node.manufacturer = ReadAttribute(node.path, "manufacturer");
        out.push_back(std::move(node));
    }
    return 0;
}

// The pointer leads into nodes, so it holds only while that vector is neither changed nor
// destroyed.
const UsbNode* FindUsbDevice(const std::vector<UsbNode>& nodes, const std::string& deviceName) {
    for (const UsbNode& node : nodes) {
        if (!node.isInterface && node.name == deviceName) return &node;
    }
    return nullptr;
}

}  // namespace platform
