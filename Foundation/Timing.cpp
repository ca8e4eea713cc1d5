/*
 * Keeps the process's delays in one static table and sets them by name through a linear search
 * over pointers to its members.
 */
#include "Foundation/Timing.h"

#include <chrono>
#include <thread>

TimingTable& Timing() {
    static TimingTable table;
    return table;
}

const std::vector<TimingName>& TimingNames() {
// Turns each list entry into its spelled name and member pointer; ms is unused here.
#define QUILLET_TIMING_NAME(name, ms) {#name, &TimingTable::name},
    static const std::vector<TimingName> names = {QUILLET_TIMING_ENTRIES(QUILLET_TIMING_NAME)};
#undef QUILLET_TIMING_NAME
    return names;
}

bool SetTimingByName(const std::string& name, int ms) {
    for (const TimingName& entry : TimingNames()) {
        if (name == entry.name) {
            (Timing().*entry.entry).store(ms);
            return true;
        }
    }
    return false;
}

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
