/*
 * Keeps the resume record of a download: reads and writes it as text lines and tracks which byte
 * ranges are still missing. The lines hold the address, the path, the file size, the number of
 * ranges and then one "from-to" line per range. Parse delivers the ranges sorted, without overlap
 * and inside the file; RemoveDone relies on that order and keeps it as finished bytes are taken
 * out, and Save replaces the file on disk.
 */
#include "Foundation/DownloadCfg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <limits>

#include "Foundation/FileUtils.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "platform/SystemError.h"

namespace {

size_t SkipBlanks(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
}

uint64_t DigitsFrom(const std::string& text, size_t i) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checked before multiplying, since the product could wrap. After 1844674407370955161 a
        // digit 5 still fits exactly, while a 6 yields the maximum.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

uint64_t ParseUnsignedDecimal(const std::string& text) {
    return DigitsFrom(text, SkipBlanks(text));
}

int64_t ParseSignedDecimal(const std::string& text) {
    size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t magnitude = DigitsFrom(text, i);
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > kMaxPositive) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(magnitude);
    }
    return magnitude > kMaxPositive ? std::numeric_limits<int64_t>::max()
                                    : static_cast<int64_t>(magnitude);
}

// The path line must not be blank but is not stored, so out.path keeps its value. A false result
// can leave `out` partly changed.
bool DownloadCfg::Parse(const std::vector<std::string>& input, DownloadCfg& out) {
    std::vector<std::string> lines = input;
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (lines.size() < 4) return false;
    std::string url = SystemUtility::Trim(lines[0]);
    if (url.empty() || SystemUtility::Trim(lines[1]).empty()) return false;
    out.url = url;
    out.fileSize = ParseUnsignedDecimal(lines[2]);
    int64_t count = ParseSignedDecimal(lines[3]);
    // The count may not promise more lines than exist, which keeps lines[i] in bounds.
    if (count < 0 || static_cast<uint64_t>(count) > lines.size() - 4) return false;

    out.ranges.clear();
    for (size_t i = 4; i < 4 + static_cast<size_t>(count); ++i) {
        std::string line = SystemUtility::Trim(lines[i]);
        size_t dash = line.find('-');
        if (dash == std::string::npos || line.find('-', dash + 1) != std::string::npos) continue;
        DownloadRange r{ParseUnsignedDecimal(line.substr(0, dash)),
                        ParseUnsignedDecimal(line.substr(dash + 1))};
        if (r.from < r.to) out.ranges.push_back(r);
    }
    if (out.ranges.empty()) return false;
    std::stable_sort(out.ranges.begin(), out.ranges.end(),
                     [](const DownloadRange& a, const DownloadRange& b) { return a.from < b.from; });
    // Every range inside the file, none overlapping the next.
    for (size_t i = 0; i < out.ranges.size(); ++i) {
        if (out.ranges[i].to > out.fileSize) return false;
        if (i > 0 && out.ranges[i].from < out.ranges[i - 1].to) return false;
    }
    return true;
}

bool DownloadCfg::Load() {
    std::vector<std::string> lines;
    ReadLines(GetCfgPath(), lines);
    return Parse(lines, *this);
}

std::vector<std::string> DownloadCfg::ToLines() const {
    std::vector<std::string> lines{url, path, std::to_string(fileSize), std::to_string(ranges.size())};
    for (const DownloadRange& r : ranges) {
        lines.push_back(std::to_string(r.from) + "-" + std::to_string(r.to));
    }
    return lines;
}

bool DownloadCfg::Save() const {
    std::vector<std::string> lines = ToLines();
    std::string cfgPath = GetCfgPath();
    std::string tmpPath = cfgPath + ".tmp";
    // Written to a second file and renamed over the old one, so an interruption during writing
    // leaves the previous record whole. ErrnoSaver keeps the cause of the failure while the
    // temporary file is removed.
    if (WriteLines(tmpPath, lines, false) != static_cast<int>(lines.size()) ||
        std::rename(tmpPath.c_str(), cfgPath.c_str()) != 0) {
        platform::ErrnoSaver keep;
        RemoveFile(tmpPath);
        return false;
    }
    return true;
}

// Works inside a single missing range: with 0-100 missing, removing 20-50 leaves 0-20 and 50-100,
// and removing 0-50 leaves 50-100. A span not wholly inside one range changes nothing, so removing
// the same bytes twice has no further effect.
void DownloadCfg::RemoveDone(uint64_t from, uint64_t to) {
    if (from >= to) return;
    auto next = std::upper_bound(ranges.begin(), ranges.end(), from,
                                 [](uint64_t v, const DownloadRange& r) { return v < r.from; });
    if (next == ranges.begin()) return;
    auto it = std::prev(next);
    if (it->to < to) return;
    if (it->from == from && it->to == to) {
        ranges.erase(it);
    } else if (it->from == from) {
        it->from = to;
    } else if (it->to == to) {
        it->to = from;
    } else {
        DownloadRange tail{to, it->to};
        it->to = from;
        ranges.insert(std::next(it), tail);
    }
}

uint64_t DownloadCfg::GetDownloadedSize() const {
    uint64_t missing = 0;
    for (const DownloadRange& r : ranges) missing += r.to - r.from;
    // Guards the unsigned subtraction: missing ranges that add up to the file size or more count
    // as 0 downloaded.
    return missing >= fileSize ? 0 : fileSize - missing;
}
