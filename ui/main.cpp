#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"

namespace {

constexpr int64_t kLogSizeLimit = 10485760;

// Changes to the program's own folder, so every working file lands there.
bool ChangeToProgramFolder() {
    std::string folder;
    GetModuleDirectory(folder);
    return !folder.empty() && chdir(folder.c_str()) == 0;
}

}  // namespace

int main() {
    if (!ChangeToProgramFolder()) {
        perror("quillet: cannot change to the program folder");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    ReadAdbServerPortFromEnvironment();

    if (GetFileLength(kLogFilePath) > kLogSizeLimit) RemoveFile(kLogFilePath);
    LogInit(kLogFilePath, LOG_DEBUG);
    LogPrint(LOG_INFO, "===== Quillet started =====");

    LogClose();
    return 0;
}
