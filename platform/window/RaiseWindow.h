#pragma once

#include <string>

namespace platform {

// Finds a window that carries the X property `property`, at any depth below
// the root (window managers put clients in frames and wrappers), and brings
// it to the front, restoring it when iconified.
enum class RaiseResult { Raised, NoWindow, NoDisplay };
RaiseResult RaiseMarkedWindow(const std::string& property);

}  // namespace platform
