/*
 * Moves whole buffers through descriptors, repeating calls that were interrupted or transferred
 * only a part. The positioned variants carry their own offset and leave the file position alone.
 * ReadWholeFile opens a path and hands it to ReadToEnd, which enforces the size limit, while
 * OpenRegularFile checks what kind of file it opened before giving out the descriptor.
 */
#include "platform/FdIo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool WriteFully(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    // A size of 0 succeeds without a system call. If 4 of 10 bytes are taken, the next round
    // writes the other 6.
    while (size > 0) {
        ssize_t n = RetryOnEintr([&] { return write(fd, p, size); });
        if (n < 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFullyAt(int fd, const void* data, size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = RetryOnEintr([&] { return pwrite(fd, p, size, offset); });
        if (n < 0) return false;
        p += n;
        // pwrite does not advance anything itself, so the offset must move together with p.
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t ReadFully(int fd, void* buf, size_t size) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = RetryOnEintr([&] { return read(fd, p + done, size - done); });
        // An error after a partial read still returns -1, so the count read so far is lost to the
        // caller.
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t ReadFullyAt(int fd, void* buf, size_t size, off_t offset) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = RetryOnEintr(
            [&] { return pread(fd, p + done, size - done, offset + static_cast<off_t>(done)); });
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool ReadToEnd(int fd, std::string* out, size_t maxBytes) {
    out->clear();
    struct stat st;
    // The size is just a hint for the reservation, capped by maxBytes; /proc files report 0 and
    // are read all the same.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out->reserve(std::min(static_cast<size_t>(st.st_size), maxBytes));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = RetryOnEintr([&] { return read(fd, buf, sizeof buf); });
        if (n < 0) return false;
        if (n == 0) return true;
        // Subtracting avoids an overflowing sum, and out never exceeds maxBytes. With a limit of
        // 100 and 90 held, 10 more bytes pass and 11 fail without being appended.
        if (static_cast<size_t>(n) > maxBytes - out->size()) {
            errno = EFBIG;
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

bool ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes) {
    out->clear();
    UniqueFd fd(RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return false;
    return ReadToEnd(fd.get(), out, maxBytes);
}

UniqueFd OpenRegularFile(const std::string& path) {
    UniqueFd fd(RetryOnEintr(
        [&] { return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd) return fd;
    // The opened descriptor is examined, not the path, so the file cannot be swapped between check
    // and use.
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        // Closed before errno is set, so that close cannot overwrite EINVAL.
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

bool SeekToStart(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace platform
