/*
 * Checks how hardware IDs are read from an INF and how they are built from USB nodes. Ids runs the
 * parser on text in memory, while the shipped INF is read through the working folder. Both sides
 * use the same "USB\VID_...&PID_..." form, which is what lets an INF line be compared with a
 * present device.
 */
#include "driverinstall/InfReader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "driverinstall/HardwareIds.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"

namespace {

std::vector<std::wstring> Ids(const std::string& inf, const wchar_t* section = L"[Google.NTx86]") {
    std::vector<std::wstring> out;
    ParseInfHardwareIds(inf, section, out);
    return out;
}

TEST(InfReader, SectionRulesAndLineForms) {
    const std::wstring adb = L"USB\\VID_1234&PID_4EE2&MI_01";
    struct Row {
        const char* what;
        std::string inf;
        std::vector<std::wstring> ids;
    } rows[] = {
        {"comment and tab",
         "[Google.NTx86]\nDesc = Sect, USB\\VID_1234&PID_4EE2&MI_01 ; note\n"
         "Desc = Sect, USB\\VID_1234&PID_4EE2&MI_01\t; note\n",
         {adb, adb}},
        {"other letter case", "[google.ntX86]\nD = S, USB\\VID_1234&PID_4EE2&MI_01\n", {adb}},
        {"header with a trailing blank", "[Google.NTx86] \nD = S, USB\\VID_1234&PID_4EE2&MI_01\n", {}},
        {"only comments", "[Google.NTx86]\n; D = S, USB\\VID_1234&PID_4EE2&MI_01\n", {}},
        {"next section ends it",
         "[Google.NTx86]\nD = S, USB\\VID_1\n[Strings]\nX = USB\\VID_2\n",
         {L"USB\\VID_1"}},
        {"other section only", "[Google.NTamd64]\nD = S, USB\\VID_1\n", {}},
        {"CR LF and a high byte",
         "; \xa9 2026\r\n\r\n[Google.NTx86]\r\nD = S, USB\\VID_1 \r\n",
         {L"USB\\VID_1"}},
        {"unterminated last line", "[Google.NTx86]\nD = S, USB\\VID_1", {}},
        {"lower-case usb is no ID", "[Google.NTx86]\nD = S, usb\\VID_1\n", {}},
        {"indented comment still yields", "[Google.NTx86]\n  ; D = S, USB\\VID_1\n", {L"USB\\VID_1"}},
        {"4096 characters hide the rest",
         "[Google.NTx86]\nD = S, USB\\VID_1\n" + std::string(4096, 'x') + "\nD = S, USB\\VID_2\n",
         {L"USB\\VID_1"}},
        {"4095 characters are read",
         "[Google.NTx86]\n" + std::string(4095, 'x') + "\nD = S, USB\\VID_2\n",
         {L"USB\\VID_2"}},
    };
    for (const Row& row : rows) EXPECT_EQ(Ids(row.inf), row.ids) << row.what;
}

TEST(InfReader, ShippedInfListsThePhoneInBothSections) {
    testsupport::TempDir dir;
    // ReadInfHardwareIds takes no path and finds the INF from the working folder. That is why the
    // empty folder further down yields 0 IDs.
    ASSERT_EQ(chdir(QUILLET_BIN_DIR), 0);
    std::vector<std::wstring> x86, amd64;
    EXPECT_EQ(ReadInfHardwareIds(L"[Google.NTx86]", x86), 3);
    EXPECT_EQ(ReadInfHardwareIds(L"[Google.NTamd64]", amd64), 3);
    EXPECT_EQ(x86, amd64);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::wstring> none;
    EXPECT_EQ(ReadInfHardwareIds(L"[Google.NTx86]", none), 0);
}

TEST(HardwareIds, DeviceAndCompositeInterfaceForms) {
    testsupport::TempDir dir;
    testsupport::UsbTree tree(dir.path());
    tree.Phone();
    tree.RootHub();
    std::vector<platform::UsbNode> nodes;
    ASSERT_EQ(platform::ListUsbNodes(dir.path(), nodes), 0);
    std::map<std::string, std::vector<std::string>> ids;
    // HardwareIdsOf gets the whole list besides the node, as an interface's IDs carry the vendor,
    // product and revision of its device.
    for (const auto& node : nodes) ids[node.name] = HardwareIdsOf(node, nodes);
    EXPECT_EQ(ids["1-1"],
              (std::vector<std::string>{"USB\\VID_1234&PID_4EE2&REV_0223", "USB\\VID_1234&PID_4EE2"}));
    // In "1-1:1.1" the last number is the interface, which becomes MI_01. The more specific ID
    // with the revision comes first.
    EXPECT_EQ(ids["1-1:1.1"], (std::vector<std::string>{"USB\\VID_1234&PID_4EE2&REV_0223&MI_01",
                                                        "USB\\VID_1234&PID_4EE2&MI_01"}));
    EXPECT_TRUE(ids["1-0:1.0"].empty());  // the root hub has one interface
    EXPECT_EQ(ids["usb1"].size(), 2u);
}

}  // namespace
