#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "platform/UniqueFd.h"

namespace platform {

// Calls f() again while it fails with -1 and errno EINTR; returns its last result.
template <class F>
auto RetryOnEintr(F&& f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

// Writes all `size` bytes, over short writes and EINTR. False with errno kept.
bool WriteFully(int fd, const void* data, size_t size);

// Writes all `size` bytes at `offset` (pwrite; the file position stays). False with errno kept.
bool WriteFullyAt(int fd, const void* data, size_t size, off_t offset);

// Reads until `size` bytes or end of file. Returns the count (less than size
// only at end of file), -1 on error with errno kept.
ssize_t ReadFully(int fd, void* buf, size_t size);

// As ReadFully, at `offset` (pread; the file position stays).
ssize_t ReadFullyAt(int fd, void* buf, size_t size, off_t offset);

// Reads `fd` to its end into *out (replacing it). False with errno kept on a
// read error, and (EFBIG) once more than maxBytes arrived; *out then keeps the
// bytes read before the failure.
bool ReadToEnd(int fd, std::string* out, size_t maxBytes);

// Reads the whole file into *out (replacing it). False with errno kept when it
// cannot be opened or read, and (EFBIG) when it holds more than maxBytes; *out
// then keeps the bytes read before the failure.
bool ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes);

// Opens `path` for reading without following a link in its last component
// and without blocking (on a FIFO or device); the descriptor only when it is
// a regular file. Otherwise an empty one with errno kept: ELOOP for a link,
// EINVAL for any other kind of file.
UniqueFd OpenRegularFile(const std::string& path);

// Moves the file position back to the start. False with errno kept (ESPIPE
// for a pipe).
bool SeekToStart(int fd);

}  // namespace platform
