#pragma once

#include <cstdio>
#include <dirent.h>
#include <memory>

#include "platform/SystemError.h"

namespace platform {

// Owners of C library handles; closing keeps errno for the caller.
struct DirDeleter {
    void operator()(DIR* d) const {
        ErrnoSaver keep;
        closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirDeleter>;

// For streams whose close result does not count: a writer that must see it
// calls fclose(ptr.release()) itself.
struct FileDeleter {
    void operator()(FILE* f) const {
        ErrnoSaver keep;
        fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileDeleter>;

}  // namespace platform
