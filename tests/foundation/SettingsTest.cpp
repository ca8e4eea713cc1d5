/*
 * Checks the process-wide settings: the tools folder, the adb port, values changed through
 * UpdateSettings, and user settings read from a file. The tests rely on ANDROID_ADB_SERVER_PORT
 * and XDG_CONFIG_HOME being set before they run, since both getenv results are used without a null
 * check. Changes reach later readers in the same process, so the tools folder is reset and the
 * user file removed after use.
 */
#include "Foundation/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

TEST(Settings, ToolsFolderOverrideIsCanonicalAndResettable) {
    testsupport::TempDir dir;
    std::string withDots = dir.path() + "/./";
    SetToolsFolder(withDots);
    EXPECT_EQ(ToolsFolder(), dir.path());
    EXPECT_EQ(ToolPath("fastboot"), dir.path() + "/fastboot");
    // An empty path drops the override and brings back the default folder.
    SetToolsFolder("");
    std::string fallback = ToolsFolder();
    EXPECT_EQ(fallback.substr(fallback.size() - 6), "/tools");
}

TEST(Settings, AdbPortComesFromTheEnvironmentOnce) {
    // The test main gave this process a private port.
    ReadAdbServerPortFromEnvironment();
    EXPECT_EQ(AdbServerPort(), atoi(getenv("ANDROID_ADB_SERVER_PORT")));
    EXPECT_NE(AdbServerPort(), 5037);
}

TEST(Settings, UpdatesAreSeenByLaterReads) {
    UpdateSettings([](Settings& s) { s.updateServiceUrl = "http://127.0.0.1:8080"; });
    EXPECT_EQ(GetSettings().updateServiceUrl, "http://127.0.0.1:8080");
    // The update touched one field; the others must keep their values.
    EXPECT_EQ(GetSettings().adbVendorId.substr(0, 2), "0x");
}

TEST(Settings, UserSettingIsTheTextAfterTheFirstEqualsSign) {
    const std::string path = UserSettingsPath();
    EXPECT_EQ(path, std::string(getenv("XDG_CONFIG_HOME")) + "/orvane/quillet.conf");
    std::string value = "unchanged";
    // No file exists yet, which has to read as a missing setting.
    EXPECT_FALSE(ReadUserSetting("Debug", "LocalVersion", value));
    // Holds near misses: the right key in the wrong section, and a longer key with the same
    // beginning. In the wanted line the second "=" and both blanks belong to the value, while the
    // carriage return does not.
    testsupport::WriteFile(path,
                           "[Other]\nLocalVersion=wrong\n[Debug]\nLocalVersionX=no\n"
                           "LocalVersion= 1.2=3 \r\nEmpty=\n");
    EXPECT_TRUE(ReadUserSetting("Debug", "LocalVersion", value));
    EXPECT_EQ(value, " 1.2=3 ");
    // A key with nothing after "=" counts as found, unlike a missing key.
    EXPECT_TRUE(ReadUserSetting("Debug", "Empty", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ReadUserSetting("Debug", "Missing", value));
    EXPECT_FALSE(ReadUserSetting("None", "LocalVersion", value));
    unlink(path.c_str());
}

}  // namespace
