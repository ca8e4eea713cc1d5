#pragma once

#include <cstdint>

#include "backup/SharedString.h"
#include "backup/TarWriter.h"

// Keyed data records: a 12-byte header ("Data", the key length and the data
// size as 32-bit little-endian numbers), then the key and the data, each
// padded to a multiple of 4 bytes with 0xBC.
namespace BackupEntityFunctions {

// Writes a record header for writer->keyPrefix + key; returns the writer's status.
int WriteEntityHeader(BackupStreamWriter* writer, const SharedString& key, uint32_t dataSize);
// Writes the record's data with its padding; returns the writer's status.
int WriteEntityData(BackupStreamWriter* writer, const void* data, uint32_t size);

// Reads the next record header from `fd`: 0 with the key and data size, 1 at
// a clean end of input, or an error number (EINVAL for a bad tag or a key
// longer than 64 KiB, EIO for a short stream); the key is empty on an error.
int ReadEntityHeader(int fd, SharedString* key, uint32_t* dataSize);
// Reads `size` data bytes and skips their padding; 0 or an error number.
int ReadEntityData(int fd, void* data, uint32_t size);

}  // namespace BackupEntityFunctions
