/*
 * Runs the USB device listing against a made-up sysfs tree in a temporary folder, so no real
 * hardware is read. Each test writes attribute files in the kernel's text formats, lists the
 * folder and checks the parsed nodes; the last one tests the hex parser alone.
 */
#include "platform/UsbSysfs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"

namespace {

TEST(UsbSysfs, ListsDevicesAndInterfacesSortedInKernelFormats) {
    testsupport::TempDir dir;
    testsupport::UsbTree tree(dir.path());
    tree.RootHub();
    tree.Keyboard();
    tree.Phone();
    tree.Node("not-a-device", {{"power", "on"}});

    std::vector<platform::UsbNode> nodes;
    ASSERT_EQ(platform::ListUsbNodes(dir.path(), nodes), 0);
    std::vector<std::string> names;
    for (const auto& n : nodes) names.push_back(n.name);
    // Plain string order: a device precedes its own interfaces because its name is their prefix,
    // and "usb1" follows the digits. The node "not-a-device" is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"1-0:1.0", "1-1", "1-1:1.0", "1-1:1.1", "1-2", "1-2:1.0",
                                               "1-2:1.1", "usb1"}));

    const platform::UsbNode* phone = platform::FindUsbDevice(nodes, "1-1");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->idVendor, 0x1234);
    EXPECT_EQ(phone->idProduct, 0x4ee2);
    EXPECT_EQ(phone->bcdDevice, 0x0223);
    EXPECT_EQ(phone->numInterfaces, 2);  // " 2" is decimal, blank-padded
    EXPECT_EQ(phone->busnum, 1);
    EXPECT_EQ(phone->devnum, 5);
    EXPECT_EQ(phone->deviceClass, 0);
    EXPECT_EQ(phone->product.value_or(""), "ORVANE Phone");
    EXPECT_FALSE(phone->manufacturer.has_value());

    // Index 3 relies on the sorted order checked above: it is "1-1:1.1".
    const platform::UsbNode& adb = nodes[3];
    EXPECT_TRUE(adb.isInterface);
    EXPECT_EQ(adb.deviceName, "1-1");
    EXPECT_EQ(adb.interfaceNumber, 1);
    EXPECT_EQ(adb.interfaceClass, 0xff);
    EXPECT_EQ(adb.interface.value_or(""), "Orvane ADB Interface");
}

TEST(UsbSysfs, InterfaceNumberIsHexadecimal) {
    testsupport::TempDir dir;
    testsupport::UsbTree tree(dir.path());
    // The attribute "0a" is hexadecimal for 10, while the node's name ends in the same number in
    // decimal.
    tree.Node("2-1:1.10", {{"bInterfaceNumber", "0a"}, {"bInterfaceClass", "ff"}});
    std::vector<platform::UsbNode> nodes;
    ASSERT_EQ(platform::ListUsbNodes(dir.path(), nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].interfaceNumber, 10);
}

TEST(UsbSysfs, MissingRootGivesNoNodesAndOtherFailuresTheirErrno) {
    testsupport::TempDir dir;
    std::vector<platform::UsbNode> nodes;
    // A missing root counts as an empty list, not an error; a root that is no folder does fail.
    EXPECT_EQ(platform::ListUsbNodes(dir.file("absent"), nodes), 0);
    EXPECT_TRUE(nodes.empty());
    testsupport::WriteFile(dir.file("plain"), "x");
    EXPECT_EQ(platform::ListUsbNodes(dir.file("plain"), nodes), ENOTDIR);
}

TEST(UsbSysfs, FixedHexNeedsExactlyTheDigits) {
    EXPECT_EQ(platform::ParseFixedHex("18d1", 4), 0x18d1);
    EXPECT_EQ(platform::ParseFixedHex("18D1", 4), 0x18d1);
    EXPECT_FALSE(platform::ParseFixedHex("18d", 4));
    // A trailing character is refused too, not ignored after four good digits.
    EXPECT_FALSE(platform::ParseFixedHex("18d1\"", 4));
    EXPECT_FALSE(platform::ParseFixedHex("18g1", 4));
}

}  // namespace
