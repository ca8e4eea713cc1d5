#pragma once

#include <string>

// One full ROM package: its phone family, versions, download address and
// checksum. The same JSON shape is the ROM-information service's reply and
// the content of a store's ".rominfo" file.
struct RomInfo {
    std::string device;  // phone family code, compared exactly
    std::string name;
    std::string codebase;
    std::string version;
    std::string baseVersion;  // counts as this against a phone on a developer version
    std::string url;
    std::string md5;  // 32 hexadecimal characters
    std::string filename;
    std::string description;

    void Clear();
};

// Reads the JSON form into `out`; false for anything that is not a complete
// record (fields read before a missing required member keep their new values).
// Never throws.
bool ParseRomInfo(const std::string& json, RomInfo& out);

// Writes the JSON form (url as the one mirror); always true.
bool SerializeRomInfo(const RomInfo& info, std::string& out);

// ParseRomInfo of a whole file; false for a missing or unreadable file.
bool LoadRomInfoFile(const std::string& path, RomInfo& out);

// True when the text holds a character other than digits and dots.
bool IsStableVersion(const std::string& version);

// 1 when the server's ROM counts as newer than `clientVersion`, -1 when the
// client's is newer, 0 when they count as the same.
int CompareRomVersion(const RomInfo& server, const std::string& clientVersion);

// 1 when the device codes differ in any byte, else
// CompareRomVersion(server, local.version).
int CompareRomInfo(const RomInfo& server, const RomInfo& local);
