#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes [from, to) of a file.
struct DownloadRange {
    uint64_t from = 0;
    uint64_t to = 0;

    bool operator==(const DownloadRange&) const = default;
};

// The resume record of one download: what is fetched, where to, and which
// ranges are still missing from the target. Kept beside the target P as the
// text file P + ".dl.cfg": url, path, file size, the number N of ranges, then
// N lines "from-to" (decimal, to exclusive), each line ended by LF.
class DownloadCfg {
public:
    DownloadCfg() = default;
    explicit DownloadCfg(const std::string& targetPath) : path(targetPath) {}

    // Reads the resume file of `path`, filling url, fileSize and ranges (the
    // path stays as set). False when the file does not hold a usable record.
    bool Load();
    // Replaces the resume file: written whole into GetCfgPath() + ".tmp", then
    // renamed over it. False with errno set when any write failed; the old
    // resume file is then left untouched.
    bool Save() const;

    // Removes the written span [from, to) from the missing ranges. A span
    // that is not wholly inside one range changes nothing.
    void RemoveDone(uint64_t from, uint64_t to);

    // fileSize minus the bytes still missing (0 when the ranges claim more).
    uint64_t GetDownloadedSize() const;
    uint64_t GetFileSize() const { return fileSize; }
    std::string GetCfgPath() const { return path + ".dl.cfg"; }

    // The record as the lines of its resume file.
    std::vector<std::string> ToLines() const;
    // Fills url, fileSize and ranges from the lines of a resume file (a CR
    // before the line end is ignored). False when they hold no usable record
    // (no non-empty range, a range past fileSize, or two that overlap); `out`
    // may then be partly filled.
    static bool Parse(const std::vector<std::string>& lines, DownloadCfg& out);

    std::string url;
    std::string path;
    uint64_t fileSize = 0;
    std::vector<DownloadRange> ranges;  // sorted by from, not overlapping
};

// Decimal digits after leading blanks, up to the first other character; no
// sign. Saturates at UINT64_MAX; 0 without digits.
uint64_t ParseUnsignedDecimal(const std::string& text);

// As ParseUnsignedDecimal with an optional "+" or "-" after the blanks;
// saturates at INT64_MIN and INT64_MAX.
int64_t ParseSignedDecimal(const std::string& text);
