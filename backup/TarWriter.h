#pragma once

#include <cstddef>
#include <cstdint>

#include "backup/SharedString.h"

// Output of one full-backup file. After the first failed write every later
// write does nothing; `status` keeps that first error number.
class BackupStreamWriter {
public:
    explicit BackupStreamWriter(int fd) : fd_(fd) {}

    // Writes every byte (looping over short writes) unless the status is set.
    void write(const void* buffer, size_t length);

    int fd() const { return fd_; }
    int status() const { return status_; }
    uint64_t count() const { return count_; }

    // Used only by the keyed-record functions.
    int entityCount = 0;
    SharedString keyPrefix;

private:
    int fd_;
    int status_ = 0;
    uint64_t count_ = 0;
};

// Writes all `length` bytes to `fd`; 0, or the error number (ENOSPC when the
// system accepts nothing).
int WriteAll(int fd, const void* buffer, size_t length);

// The error number's English description ("Is a directory").
const char* ErrnoText(int error);

struct TarFileStat {
    uint32_t mode = 0;  // 0x4000 folder or 0x8000 file, | 0660
    uint64_t size = 0;  // 0 for a folder
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t mtime = 0;
};

constexpr size_t kTarBlock = 512;
constexpr size_t kTarTransferBuffer = 32768;
// Largest content size the 11 octal digits of the size field hold.
constexpr uint64_t kTarMaxSize = (uint64_t{1} << 33) - 1;

// Status of a folder or a regular file, without following links, with the
// fixed owner, permissions and time of every entry. 0, or -1 after an ERROR
// line with errno set (EINVAL for anything but a folder or a regular file).
int statPath(const char* path, TarFileStat* out);

// Writes one entry for the regular file `filePath` below `rootPath`, named
// "apps/<package>/<domain>/<path below the root>", preceded by a pax header
// when the name needs one. 0, or an error number (5 the file ended early,
// 12 out of memory). Write errors show only in the writer's status.
int writeTarEntry(const SharedString& packageName, BackupStreamWriter* writer,
                  const SharedString& domain, const SharedString& rootPath,
                  const SharedString& filePath);

// Copies `size` bytes of `fd` in 512-byte blocks through `buffer`
// (kTarTransferBuffer bytes). When the file ends early or a read fails, the
// rest up to `size` is written as zeros so the archive stays aligned. 0, 5
// (early end) or the read's error number; `path` names the file in the log.
int CopyTarContent(int fd, const char* path, uint64_t size, BackupStreamWriter* writer, char* buffer);

// Fills the checksum field of a 512-byte header.
void computeTarChecksum(unsigned char* header);

// Writes one pax record "<length> <key>=<value>\n" to `out` (which must hold
// it) and returns its length.
int formatPaxRecord(const char* key, const char* value, char* out);
