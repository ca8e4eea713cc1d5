#pragma once

#include <string>

namespace platform {

// The separator the program writes into the paths it builds.
inline constexpr char kPathSeparator = '/';

// True for "/" and "\": both separate components when a path is taken apart.
// Names from outside (the phone, archives, services) are never rewritten
// from "\" to "/".
inline constexpr bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The running program's file (readlink of /proc/self/exe); "" on failure.
std::string ProgramPath();

}  // namespace platform
