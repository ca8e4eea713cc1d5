#pragma once

#include <string>

namespace platform {

class AppWindow;

enum class PickResult { Chosen, Cancelled, NotStarted };

// Shows the desktop's folder chooser (zenity) with `title`, starting at
// `initialFolder`. While it is open, the loop running `window` keeps
// serving paint, timers and view events and drops the window's input.
// Chosen: *folder holds the path as printed, without the line end and a
// trailing "/". NotStarted: *error holds the errno of the failed start.
PickResult PickFolder(AppWindow* window, const std::string& title, const std::string& initialFolder,
                      std::string* folder, int* error);

}  // namespace platform
