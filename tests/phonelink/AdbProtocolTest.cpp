// Pure pieces of the phone link: request framing, length fields, the device
// list parser, shell quoting and state texts.
#include <gtest/gtest.h>

#include <string>

#include "phonelink/AdbClient.h"
#include "phonelink/Device.h"
#include "phonelink/DeviceMonitor.h"
#include "phonelink/ShellQuote.h"
#include "tests/support/AdbPeer.h"

TEST(AdbProtocol, RequestsAreFramedByTheirUpperCaseHexLength) {
    // The prefix counts the payload only: "host:devices" has 12 bytes, which is 000C.
    EXPECT_EQ(formatAdbRequest("host:%s", "devices"), "000Chost:devices");
    // 294 characters plus "shell:" give 300 bytes, or 012C in hex. The framed text is four bytes
    // longer, hence 304.
    std::string command(294, 'x');
    std::string framed = formatAdbRequest("shell:%s", command.c_str());
    EXPECT_EQ(framed.substr(0, 4), "012C");
    EXPECT_EQ(framed.size(), 304u);
    std::string longest(kMaxAdbPayload, 'a');
    // The largest payload is 4091 bytes, 0FFB in hex; with its four digits the whole request is
    // 4095 bytes.
    EXPECT_EQ(formatAdbRequest("%s", longest.c_str()).substr(0, 4), "0FFB");
}

TEST(AdbProtocol, PayloadOverTheLimitIsRefused) {
    testsupport::OpenTestLog();
    std::string tooLong(kMaxAdbPayload + 1, 'a');
    // One byte over the limit gives an empty string, not a shortened request. A valid request has
    // at least its four digits, so callers can take empty as refusal.
    EXPECT_EQ(formatAdbRequest("%s", tooLong.c_str()), "");
    EXPECT_EQ(testsupport::CountLogLines("adb request refused: payload of 4092 bytes"), 1);
}

TEST(AdbProtocol, HexLengthFields) {
    // Zero is a valid length, so bad input is reported as -1. All four characters must be hex
    // digits of either case; a blank or a minus sign, which looser number parsing may let through,
    // is refused.
    struct Case {
        const char* digits;
        int value;
    } cases[] = {
        {"0000", 0},     {"0019", 25}, {"00a7", 167}, {"00fF", 255}, {"00FF", 255},
        {"FFFF", 65535}, {"00g0", -1}, {"00 1", -1},  {"-001", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexLength(c.digits), c.value) << c.digits;
}

TEST(DeviceListParser, Table) {
    using Entries = std::vector<DeviceListEntry>;
    // An entry needs exactly two fields, and lines with one or three are dropped. In the untidy
    // row, the empty line and the tabs before "b" and after "recovery" create no empty fields, so
    // two entries remain.
    struct Case {
        std::string text;
        Entries entries;
    } cases[] = {
        {"", {}},
        {"127.0.0.1:7100\tdevice\n", {{"127.0.0.1:7100", "device"}}},
        {"a\tdevice\nb\toffline\n", {{"a", "device"}, {"b", "offline"}}},
        {"lonely\n", {}},            // one field
        {"a\tdevice\textra\n", {}},  // three fields
        {"a\t\t\tdevice\n\n\tb\t\trecovery\t",
         {{"a", "device"}, {"b", "recovery"}}},                                // runs of separators
        {"emulator-5554\tunauthorized", {{"emulator-5554", "unauthorized"}}},  // no final LF
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDeviceList(c.text), c.entries) << c.text;
}

TEST(ShellQuote, QuotesEveryWordForThePhoneShell) {
    EXPECT_EQ(ShellQuote("com.example.app"), "'com.example.app'");
    // An empty word still needs its quotes, or the phone's shell would drop the argument and shift
    // those after it.
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("a b;rm -rf /"), "'a b;rm -rf /'");
    // Nothing can be escaped inside single quotes, so the quoting closes, adds \' and opens again:
    // 'it' then \' then 's'.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote("$(reboot)`x`"), "'$(reboot)`x`'");
}

TEST(DeviceState, TextsAndEmulatorSerials) {
    testsupport::OpenTestLog();
    EXPECT_EQ(Device::parseDeviceState("offline"), DEVICE_STATE_OFFLINE);
    EXPECT_EQ(Device::parseDeviceState("device"), DEVICE_STATE_ONLINE);
    EXPECT_EQ(Device::parseDeviceState("recovery"), DEVICE_STATE_RECOVERY);
    // An unknown text counts as offline and is logged, so a new kind of state never makes a device
    // look usable.
    EXPECT_EQ(Device::parseDeviceState("sideload"), DEVICE_STATE_OFFLINE);
    EXPECT_EQ(testsupport::CountLogLines("unknown device state:sideload"), 1);

    // Not online: no sync channel is opened, so no server is needed.
    Device emulator("emulator-5554", "offline");
    Device phone("0123456789ABCDEF", "bootloader");
    EXPECT_TRUE(emulator.isEmulator());
    EXPECT_FALSE(phone.isEmulator());
    EXPECT_EQ(phone.getState(), DEVICE_STATE_BOOTLOADER);
    // "bootloader" is a known state, so building the Device must leave no warning, unlike
    // "sideload" above.
    EXPECT_EQ(testsupport::CountLogLines("unknown device state:bootloader"), 0);
}
