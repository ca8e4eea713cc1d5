/*
 * Reads the /proc/self/exe link into a buffer that grows until the answer fits.
 */
#include "platform/Paths.h"

#include <unistd.h>

namespace platform {

std::string ProgramPath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return "";
        // readlink truncates silently, so a result filling all 256 bytes is tried again with 512.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace platform
