#pragma once

#include <string>
#include <vector>

// The partition table read from a ROM's flash script.
struct FlashScriptTable {
    std::vector<std::string> images;      // image file names
    std::vector<std::string> partitions;  // entry i flashes images[i] to partitions[i]
};

// At most this many entries, and names of at most kMaxFlashNameLength bytes.
inline constexpr int kMaxFlashEntries = 49;
inline constexpr size_t kMaxFlashNameLength = 49;

// Reads a flash script's text line by line (a CR before LF is dropped). In
// each line, records of words A B C follow one another: when C is "flash",
// two more words D (the partition) and E (the image: the text after its last
// backslash, one trailing double quote removed) make an entry, and the next
// record starts with the word after E; any other C ends the line. Returns
// the number of entries, or -1 for an invalid script: a "flash" without D
// and E, a partition or image name that could be read as an option or a
// path, or more than kMaxFlashEntries entries. `table` is left empty then,
// and `badLine` holds the offending line.
int ParseFlashScript(const std::string& text, FlashScriptTable& table, std::string& badLine);

// Whether a name can go into fastboot's arguments as it stands.
bool IsValidPartitionName(const std::string& name);
bool IsValidImageName(const std::string& name);
