/*
 * Checks test configuration in two stages: text is first parsed into a TestHooksConfig without
 * being applied, then a whole file named by QUILLET_TEST_CONFIG is applied to the running process.
 * The parser tests touch only local objects. The ApplyHooks tests change state shared by the whole
 * process (environment, settings, timings, uevent path), so what they set has to be put back
 * before the next test runs.
 */
#include "tests/hooks/ApplyTestHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "platform/UeventSocket.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

using Settings_ = std::vector<std::pair<std::string, std::string>>;
using Timings_ = std::vector<std::pair<std::string, int>>;

TEST(TestHooks, ParserAcceptsTheThreeKindsOfKey) {
    TestHooksConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseTestHooks("# a comment\n"
                       "\n"
                       "  # indented comment\n"
                       "setting.updateServiceUrl=http://127.0.0.1:1/a=b\r\n"
                       " setting.applicationKey = k \n"
                       "setting.updatePublicKey=\n"
                       "timing.usbSettleMs=20\n"
                       "timing.taskFlashReconnectWaitMs= 0 \n"
                       "usb.ueventSocket=/tmp/x/uevent.sock",
                       config, error))
        << error;
    // A line splits at its first '=', so "a=b" stays inside the URL. Blanks around the key and the
    // final CR are dropped, but blanks in a text value are kept: " k " arrives with both spaces.
    // An empty text value is accepted.
    EXPECT_EQ(config.settings, (Settings_{{"updateServiceUrl", "http://127.0.0.1:1/a=b"},
                                          {"applicationKey", " k "},
                                          {"updatePublicKey", ""}}));
    EXPECT_EQ(config.timings, (Timings_{{"usbSettleMs", 20}, {"taskFlashReconnectWaitMs", 0}}));
    EXPECT_EQ(config.ueventSocket, "/tmp/x/uevent.sock");
}

TEST(TestHooks, ParserRefusesUnknownKeysAndBadValuesWithoutShowingTheValue) {
    struct Row {
        const char* text;
        const char* error;
    } rows[] = {
        {"setting.applicationKey SECRET", "line 1: no '='"},
        {"ok=1", "line 1: unknown key ok"},
        {"\nsetting.applicationkey=SECRET", "line 2: unknown key setting.applicationkey"},
        {"setting.adbServerPort=5037", "line 1: unknown key setting.adbServerPort"},  // not a text field
        {"setting.=SECRET", "line 1: unknown key setting."},
        {"timing.noSuchEntryMs=5", "line 1: unknown key timing.noSuchEntryMs"},
        {"timing.usbSettleMs=-1", "line 1: bad value for timing.usbSettleMs"},
        {"timing.usbSettleMs=1.5", "line 1: bad value for timing.usbSettleMs"},
        {"timing.usbSettleMs=", "line 1: bad value for timing.usbSettleMs"},
        {"timing.usbSettleMs=99999999999", "line 1: bad value for timing.usbSettleMs"},
        {"usb.ueventSocket=", "line 1: bad value for usb.ueventSocket"},
        {"usb.ueventsocket=/x", "line 1: unknown key usb.ueventsocket"},
    };
    for (const Row& row : rows) {
        TestHooksConfig config;
        std::string error;
        EXPECT_FALSE(ParseTestHooks(row.text, config, error)) << row.text;
        // Compares the whole message, so a message that also carried SECRET would fail. The row
        // starting with a newline shows that blank lines count towards the line number.
        EXPECT_EQ(error, row.error) << row.text;
    }
}

class ApplyHooks : public ::testing::Test {
protected:
    // Settings and timings are not restored here; a test that changes them must do that itself.
    void TearDown() override {
        unsetenv("QUILLET_TEST_CONFIG");
        platform::SetTestUeventPath("");
    }
    std::string Config(const std::string& text) {
        const std::string path = dir_.file("test.conf");
        testsupport::WriteFile(path, text);
        setenv("QUILLET_TEST_CONFIG", path.c_str(), 1);
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(ApplyHooks, SetsSettingsTimingsAndTheUeventSource) {
    const Settings saved = GetSettings();
    // Sets the interval to the value it already has, so the unset case below sees no change, while
    // the scoped object covers the later overwrite with 20.
    testsupport::ScopedTiming poll(&TimingTable::usbPollIntervalMs, Timing().usbPollIntervalMs.load());
    unsetenv("QUILLET_TEST_CONFIG");
    ApplyTestHooks();  // unset: nothing changes
    EXPECT_EQ(GetSettings().feedbackUrl, saved.feedbackUrl);
    EXPECT_EQ(platform::TestUeventPath(), "");

    Config(
        "setting.feedbackUrl=http://127.0.0.1:9/\nsetting.applicationKey=key-1\n"
        "timing.usbPollIntervalMs=20\nusb.ueventSocket=" +
        dir_.file("uevent") + "\n");
    ApplyTestHooks();
    EXPECT_EQ(GetSettings().feedbackUrl, "http://127.0.0.1:9/");
    EXPECT_EQ(GetSettings().applicationKey, "key-1");
    EXPECT_EQ(GetSettings().trackingUrl, saved.trackingUrl);
    EXPECT_EQ(Timing().usbPollIntervalMs, 20);
    EXPECT_EQ(platform::TestUeventPath(), dir_.file("uevent"));
    // The checks above are all EXPECT, not ASSERT, so this restore is reached even when one of
    // them fails.
    UpdateSettings([&](Settings& s) { s = saved; });
}

TEST_F(ApplyHooks, BadConfigurationExitsWithTwo) {
    // In this style the child process runs the test again from its start up to the death
    // statement, so it writes its own configuration file. Settings applied before the exit change
    // only the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Config("setting.applicationKey=SECRET\nsetting.nope=1\n");
    EXPECT_EXIT(ApplyTestHooks(), ::testing::ExitedWithCode(2), "line 2: unknown key setting.nope");
    setenv("QUILLET_TEST_CONFIG", dir_.file("missing.conf").c_str(), 1);
    EXPECT_EXIT(ApplyTestHooks(), ::testing::ExitedWithCode(2), "missing.conf: No such file");
}

}  // namespace
