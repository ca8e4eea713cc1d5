/*
 * Reads the wall clock, cut down to whole milliseconds; clock adjustments can move it backwards.
 */
#include "Foundation/SystemUtility/Time.h"

#include <ctime>

namespace SystemUtility {

Time Time::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return MilliSeconds(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace SystemUtility
