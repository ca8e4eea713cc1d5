/*
 * Checks the text record that lets a download continue later: its missing ranges are loaded, cut
 * as spans are finished, and saved again. Loading turns the text into ranges that are sorted, do
 * not overlap and end within the file size, or fails. The cutting cases start from such a list,
 * and the downloaded size is the file size less what the ranges still hold.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Foundation/DownloadCfg.h"
#include "Foundation/FileUtils.h"
#include "tests/support/TestSupport.h"

namespace {

using Ranges = std::vector<DownloadRange>;

struct LoadCase {
    const char* name;
    std::string text;
    bool loads;
    uint64_t fileSize;
    Ranges ranges;
};

// A part that cannot be read as a range is skipped, while readable ranges that overlap or pass the
// size make the whole record fail: 10-41 and 40-60 share byte 40. Their order in the text does not
// matter, since they come back sorted. Numbers too large for 64 bits are held at UINT64_MAX
// instead of wrapping.
TEST(DownloadCfgTest, LoadAcceptsOnlyUsableRecords) {
    const std::string head = "http://h/f.zip\n/tmp/f.zip\n100\n";
    const LoadCase cases[] = {
        {"three lines", head, false, 0, {}},
        {"negative count", head + "-1\n10-20\n", false, 0, {}},
        {"count beyond the lines", head + "3\n10-20\n30-40\n", false, 0, {}},
        {"every range empty or reversed", head + "2\n5-5\n9-3\n", false, 0, {}},
        {"empty url", "  \n/tmp/f.zip\n100\n1\n0-100\n", false, 0, {}},
        {"trailing blank", head + "1\n10-20 \n", true, 100, {{10, 20}}},
        {"CR LF lines",
         "http://h/f.zip\r\n/tmp/f.zip\r\n100\r\n2\r\n50-60\r\n0-10\r\n",
         true,
         100,
         {{0, 10}, {50, 60}}},
        {"signed and malformed parts skipped",
         head + "4\n-5-10\n20-\n30-40\n7-8-9\n",
         true,
         100,
         {{30, 40}}},
        {"size without sign reads 0, so a range lies past it", "u\np\n-5\n1\n0-1\n", false, 0, {}},
        {"range past the size", head + "2\n0-10\n0-18446744073709551615\n", false, 0, {}},
        {"range one byte past the size", head + "1\n90-101\n", false, 0, {}},
        {"ranges overlap", head + "2\n40-60\n10-41\n", false, 0, {}},
        {"ranges touch, the last ends at the size",
         head + "2\n50-100\n0-50\n",
         true,
         100,
         {{0, 50}, {50, 100}}},
        {"huge numbers saturate",
         "u\np\n99999999999999999999999\n1\n1-99999999999999999999\n",
         true,
         UINT64_MAX,
         {{1, UINT64_MAX}}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        DownloadCfg cfg(dir.file("f.zip"));
        testsupport::WriteFile(cfg.GetCfgPath(), c.text);
        ASSERT_EQ(cfg.Load(), c.loads);
        if (!c.loads) continue;
        EXPECT_EQ(cfg.fileSize, c.fileSize);
        EXPECT_EQ(cfg.ranges, c.ranges);
        // The path stays the one given to the constructor, although the record's second line names
        // another.
        EXPECT_EQ(cfg.path, dir.file("f.zip"));
    }
}

// A span is cut only when it lies within one missing range. Cutting 120 to 180 out of 100-200
// leaves 100-120 and 180-200, but 150 to 250 runs past the end of that range and changes nothing,
// not even the part that overlaps.
TEST(DownloadCfgTest, RemoveDoneCutsTheMatchingRange) {
    struct Case {
        const char* name;
        uint64_t from, to;
        Ranges after;
    } cases[] = {
        {"equal", 100, 200, {{0, 50}, {300, 400}}},
        {"front", 100, 150, {{0, 50}, {150, 200}, {300, 400}}},
        {"back", 150, 200, {{0, 50}, {100, 150}, {300, 400}}},
        {"middle split", 120, 180, {{0, 50}, {100, 120}, {180, 200}, {300, 400}}},
        {"beyond the range", 150, 250, {{0, 50}, {100, 200}, {300, 400}}},
        {"in a gap", 60, 80, {{0, 50}, {100, 200}, {300, 400}}},
        {"empty span", 120, 120, {{0, 50}, {100, 200}, {300, 400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadCfg cfg("p");
        cfg.fileSize = 400;
        cfg.ranges = {{0, 50}, {100, 200}, {300, 400}};
        cfg.RemoveDone(c.from, c.to);
        EXPECT_EQ(cfg.ranges, c.after);
    }
}

TEST(DownloadCfgTest, SaveWritesLfLinesThatLoadBack) {
    testsupport::TempDir dir;
    DownloadCfg cfg(dir.file("rom.zip"));
    cfg.url = "http://127.0.0.1/rom.zip";
    cfg.fileSize = 5368709120;
    // Offsets from 4 GiB up show that nothing is narrowed to 32 bits on the way to the file and
    // back. 10 and 1073741824 bytes are missing, so 4294967286 count as downloaded.
    cfg.ranges = {{0, 10}, {4294967296, 5368709120}};
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(testsupport::ReadFile(cfg.GetCfgPath()),
              "http://127.0.0.1/rom.zip\n" + dir.file("rom.zip") +
                  "\n5368709120\n2\n0-10\n4294967296-5368709120\n");
    // The text goes to a .tmp file first, and none may remain after a successful save.
    EXPECT_FALSE(FileExists(cfg.GetCfgPath() + ".tmp"));
    EXPECT_EQ(cfg.GetDownloadedSize(), 5368709120u - 10 - 1073741824);

    DownloadCfg back(dir.file("rom.zip"));
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.url, cfg.url);
    EXPECT_EQ(back.fileSize, cfg.fileSize);
    EXPECT_EQ(back.ranges, cfg.ranges);
}

// A failed write must not touch the record in place: the file must still say 0-100, although the
// object in memory already holds 50-100.
TEST(DownloadCfgTest, FailedSaveKeepsTheOldRecord) {
    testsupport::TempDir dir;
    DownloadCfg cfg(dir.file("rom.zip"));
    cfg.url = "http://h/rom.zip";
    cfg.fileSize = 100;
    cfg.ranges = {{0, 100}};
    ASSERT_TRUE(cfg.Save());
    std::string before = testsupport::ReadFile(cfg.GetCfgPath());

    // A folder where the temporary file belongs makes the write fail.
    ASSERT_EQ(mkdir((cfg.GetCfgPath() + ".tmp").c_str(), 0755), 0);
    cfg.ranges = {{50, 100}};
    EXPECT_FALSE(cfg.Save());
    EXPECT_EQ(testsupport::ReadFile(cfg.GetCfgPath()), before);
}

}  // namespace
