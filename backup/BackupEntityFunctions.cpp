/*
 * Writes and reads the keyed records of a backup stream, one after another. On the writing side
 * the header and its key go out first and then exactly the announced number of data bytes, and
 * errors are left to the writer's own status. On the reading side the caller alternates
 * ReadEntityHeader and ReadEntityData on the same descriptor, since each call leaves it at the
 * start of the next part.
 */
#include "backup/BackupEntityFunctions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FdIo.h"

namespace BackupEntityFunctions {
namespace {

constexpr unsigned char kTag[4] = {0x44, 0x61, 0x74, 0x61};
constexpr unsigned char kPad = 0xBC;
// Keys are package-relative paths; a header claiming a longer one is refused.
constexpr uint32_t kMaxKeyLength = 64 * 1024;

// The outer remainder turns 4 into 0 for lengths that are already aligned: 5 gives 3, 8 gives 0.
uint32_t Padding(uint32_t n) {
    return (4 - n % 4) % 4;
}

void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WritePadding(BackupStreamWriter* writer, uint32_t n) {
    static const unsigned char pad[4] = {kPad, kPad, kPad, kPad};
    writer->write(pad, Padding(n));
}

// 0, 1 when nothing at all could be read, EIO for a partial read, or errno.
int ReadFull(int fd, void* buffer, size_t length) {
    ssize_t n = platform::ReadFully(fd, buffer, length);
    if (n < 0) return errno;
    // Tested before the end-of-input case, so a request for 0 bytes, such as the padding of an
    // aligned length, succeeds even at the end of the stream.
    if (static_cast<size_t>(n) == length) return 0;
    return n == 0 ? 1 : EIO;
}

int SkipPadding(int fd, uint32_t n) {
    unsigned char pad[4];
    int rc = ReadFull(fd, pad, Padding(n));
    // Input that ends where padding is due is a cut record, not a clean end, so 1 becomes EIO.
    return rc == 1 ? EIO : rc;
}

}  // namespace

int WriteEntityHeader(BackupStreamWriter* writer, const SharedString& key, uint32_t dataSize) {
    SharedString fullKey(writer->keyPrefix);
    if (fullKey.appendString(key) != 0) return 12;
    unsigned char header[12];
    std::memcpy(header, kTag, 4);
    // The stored length counts the prefix too, and it covers the unpadded key.
    PutLe32(header + 4, static_cast<uint32_t>(fullKey.length()));
    PutLe32(header + 8, dataSize);
    writer->write(header, sizeof header);
    writer->write(fullKey.c_str(), fullKey.length());
    WritePadding(writer, static_cast<uint32_t>(fullKey.length()));
    ++writer->entityCount;
    return writer->status();
}

int WriteEntityData(BackupStreamWriter* writer, const void* data, uint32_t size) {
    writer->write(data, size);
    WritePadding(writer, size);
    return writer->status();
}

int ReadEntityHeader(int fd, SharedString* key, uint32_t* dataSize) {
    key->setBytes("", 0);
    unsigned char header[12];
    int rc = ReadFull(fd, header, sizeof header);
    if (rc != 0) return rc;
    if (std::memcmp(header, kTag, 4) != 0) return EINVAL;
    uint32_t keyLength = GetLe32(header + 4);
    // Checked before any key byte is read, so a damaged length cannot make the key grow without
    // bound.
    if (keyLength > kMaxKeyLength) return EINVAL;
    // In pieces, so that a short stream never leaves room it did not fill.
    char piece[4096];
    // A key of 5000 bytes is read as 4096 and then 904.
    for (uint32_t done = 0; done < keyLength;) {
        const uint32_t n = std::min<uint32_t>(keyLength - done, sizeof piece);
        rc = ReadFull(fd, piece, n);
        if (rc == 0 && key->appendBytes(piece, n) != 0) rc = 12;
        if (rc != 0) {
            key->setBytes("", 0);
            return rc == 1 ? EIO : rc;
        }
        done += n;
    }
    rc = SkipPadding(fd, keyLength);
    if (rc != 0) {
        key->setBytes("", 0);
        return rc;
    }
    *dataSize = GetLe32(header + 8);
    return 0;
}

int ReadEntityData(int fd, void* data, uint32_t size) {
    int rc = ReadFull(fd, data, size);
    if (rc != 0) return rc == 1 ? EIO : rc;
    return SkipPadding(fd, size);
}

}  // namespace BackupEntityFunctions
