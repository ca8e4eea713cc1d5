// Test main shared by every test binary. Before any thread starts it gives
// the process a private root folder and a clean environment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

// Resolves only in binaries that link libcurl.
extern "C" int curl_global_init(long flags) __attribute__((weak));
// Resolves only in binaries that link the foundation library.
void ReadAdbServerPortFromEnvironment() __attribute__((weak));

namespace testsupport {
namespace {

std::string g_root;

void RemoveRootAtExit() {
    if (!g_root.empty()) RemoveTree(g_root);
}

void SetUpEnvironment() {
    const char* tmp = getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = base + "/quillet-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    chmod(pattern.c_str(), 0755);
    g_root = pattern;
    atexit(RemoveRootAtExit);

    std::string home = g_root + "/home";
    std::string tmpdir = g_root + "/tmp";
    std::string config = home + "/.config";
    mkdir(home.c_str(), 0755);
    mkdir(tmpdir.c_str(), 0755);
    mkdir(config.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Below the ports the kernel hands out: no peer that a test starts on
    // port 0 can take it before an adb server listens there.
    int adbPort = StableLoopbackPort();
    if (adbPort == 0) adbPort = FreeLoopbackPort();
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(adbPort).c_str(), 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "ftp_proxy", "FTP_PROXY"}) {
        unsetenv(name);
    }
    // USB and udev stand-ins: nothing a test does touches the real ones.
    setenv("NY_TEST_USB_SYSFS", (g_root + "/sysfs/bus/usb/devices").c_str(), 1);
    setenv("NY_TEST_DEV_ROOT", (g_root + "/dev").c_str(), 1);
    setenv("NY_TEST_UDEV_RULES", (g_root + "/rules.d").c_str(), 1);
    setenv("NY_TEST_UDEVADM", QUILLET_SOURCE_DIR "/tests/fakes/fake_udevadm.sh", 1);
    setenv("FAKE_UDEVADM_LOG", (g_root + "/udevadm.log").c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace

const std::string& PrivateRoot() {
    return g_root;
}

}  // namespace testsupport

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::SetUpEnvironment();
    if (ReadAdbServerPortFromEnvironment != nullptr) ReadAdbServerPortFromEnvironment();
    if (curl_global_init != nullptr) curl_global_init(3 /* CURL_GLOBAL_ALL */);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
