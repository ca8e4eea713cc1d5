#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Foundation/Settings.h"

namespace {

// Changes to the program's own folder, so every working file lands there.
bool ChangeToProgramFolder() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.rfind('/') + 1);
    return chdir(path.c_str()) == 0;
}

}  // namespace

int main() {
    if (!ChangeToProgramFolder()) {
        perror("quillet: cannot change to the program folder");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    ReadAdbServerPortFromEnvironment();
    return 0;
}
