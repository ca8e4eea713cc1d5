#pragma once

#include <string>

namespace platform {

// Finds the first top-level window (or a child of a window manager's frame)
// that carries the X property `property` and brings it to the front,
// restoring it when iconified.
enum class RaiseResult { Raised, NoWindow, NoDisplay };
RaiseResult RaiseMarkedWindow(const std::string& property);

}  // namespace platform
