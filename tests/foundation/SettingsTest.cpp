#include "Foundation/Settings.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(GetSettings().adbVendorId.substr(0, 2), "0x");
}

}  // namespace
