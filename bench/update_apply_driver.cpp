// Times QuilletUpdate::ApplyUpdate on a prepared program folder until the
// package's update program has started (it creates the file RECORD).
//   update_apply_driver FOLDER PUBLIC_KEY RECORD
// Prints the seconds taken; exit 1 when the update is not applied.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Foundation/Settings.h"
#include "services/QuilletUpdate.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: update_apply_driver FOLDER PUBLIC_KEY RECORD\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string key = argv[2];
    const char* record = argv[3];
    SetToolsFolder(folder + "/tools");
    UpdateSettings([&](Settings& s) { s.updatePublicKey = key; });

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (!QuilletUpdate::ApplyUpdate()) {
        fprintf(stderr, "update_apply_driver: the update was not applied\n");
        return 1;
    }
    const auto limit = start + std::chrono::seconds(120);
    while (access(record, F_OK) != 0) {
        if (Clock::now() > limit) {
            fprintf(stderr, "update_apply_driver: the update program did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::chrono::duration<double> took = Clock::now() - start;
    printf("%.3f\n", took.count());
    return 0;
}
