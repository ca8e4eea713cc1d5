// Runs one backup of a phone into a folder of the current directory and
// prints how long BackupRestoreUtils::Backup took.
//   backup_driver SERIAL BACKUP_DIR APPS
// The current directory is the program folder: tools/ holds vexabox and 7za.
// The adb server port comes from ANDROID_ADB_SERVER_PORT. Exit 0 when the
// backup succeeded and wrote APPS app files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "backup/BackupRestoreUtils.h"
#include "phonelink/Device.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SERIAL BACKUP_DIR APPS\n", argv[0]);
        return 2;
    }
    ReadAdbServerPortFromEnvironment();
    SetToolsFolder(GetAbsolutePath("tools"));
    Device device(argv[1], "device");
    BackupRestoreUtils utils;
    auto start = std::chrono::steady_clock::now();
    bool ok = utils.Backup(&device, "tools", argv[2], nullptr);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::vector<std::string> apps;
    ListFiles(std::string(argv[2]) + "/app", apps);
    if (!ok || static_cast<int>(apps.size()) != atoi(argv[3])) {
        fprintf(stderr, "%s: backup %s with %zu app files\n", argv[0], ok ? "succeeded" : "failed",
                apps.size());
        return 1;
    }
    printf("%lld\n", static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}
