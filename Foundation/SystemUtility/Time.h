/*
 * Keeps a time as one integer: the second and millisecond factories multiply on the way in, and
 * the accessors divide on the way out.
 */
#pragma once

#include <cstdint>

namespace SystemUtility {

// A signed count of microseconds.
class Time {
public:
    constexpr Time() = default;

    // Wall-clock time since the Unix epoch (UTC), to the millisecond.
    static Time Now();
    static constexpr Time Seconds(int64_t s) { return Time(s * 1000000); }
    static constexpr Time MilliSeconds(int64_t ms) { return Time(ms * 1000); }
    static constexpr Time MicroSeconds(int64_t us) { return Time(us); }

    // Integer division truncates toward zero: 1999999 microseconds give 1 second, and -1500000
    // give -1.
    constexpr int64_t ToSeconds() const { return usec_ / 1000000; }
    constexpr int64_t ToMilliSeconds() const { return usec_ / 1000; }
    constexpr int64_t ToMicroSeconds() const { return usec_; }
    constexpr double ToSecondsDouble() const { return usec_ / 1000000.0; }
    constexpr double ToMilliSecondsDouble() const { return usec_ / 1000.0; }
    constexpr double ToMicroSecondsDouble() const { return static_cast<double>(usec_); }

private:
    // Private and explicit, so callers must name a unit through a factory.
    constexpr explicit Time(int64_t usec) : usec_(usec) {}

    int64_t usec_ = 0;
};

}  // namespace SystemUtility
