#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock cut to 32 bits: wraps about every 49.7
// days, like a Windows tick count.
uint32_t TickCountMs();

}  // namespace platform
