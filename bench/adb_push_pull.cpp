// Moves one file to or from a phone with Device::pushFile / pullFile.
//   adb_push_pull push SERIAL LOCAL REMOTE
//   adb_push_pull pull SERIAL REMOTE LOCAL
// The adb server port comes from ANDROID_ADB_SERVER_PORT. Exit 0 on success.
#include <cstdio>
#include <cstring>

#include "Foundation/Settings.h"
#include "phonelink/Device.h"

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "push") != 0 && strcmp(argv[1], "pull") != 0)) {
        fprintf(stderr, "usage: %s push|pull SERIAL FROM TO\n", argv[0]);
        return 2;
    }
    ReadAdbServerPortFromEnvironment();
    Device device(argv[2], "device");
    bool ok = strcmp(argv[1], "push") == 0 ? device.pushFile(argv[3], argv[4], "0644")
                                           : device.pullFile(argv[3], argv[4]);
    if (!ok) fprintf(stderr, "%s: %s failed\n", argv[0], argv[1]);
    return ok ? 0 : 1;
}
