#pragma once

#include <string>
#include <vector>

#include "platform/UsbSysfs.h"

// The hardware IDs of a node in the INF's form, most specific first:
// "USB\VID_%04X&PID_%04X&REV_%04X", then "USB\VID_%04X&PID_%04X"; an interface
// of a composite device appends "&MI_%02X" to both. Empty for an interface of
// a single-interface device and for a node whose numbers cannot be read.
std::vector<std::string> HardwareIdsOf(const platform::UsbNode& node,
                                       const std::vector<platform::UsbNode>& nodes);
