/*
 * Checks the static helpers of the downloader and its handling of files on disk, without starting
 * a transfer. A missing span is cut into chunks, a chunk becomes a curl command, and what curl
 * left in a range file named after the chunk is merged into the target and struck from the record.
 * Ranges are half-open, from included and to excluded, so a chunk's length is to minus from. The
 * merge and resume tests build target, record and range files by hand in a temporary folder, as an
 * interrupted run would leave them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/CPFileDownloader.h"
#include "Foundation/FileUtils.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uint64_t MiB = 1048576;

// A tail longer than a third of 10 MiB, 3495253.33 bytes, stands as its own chunk; a shorter one
// is added to the chunk before it. So 25 MiB leaves 5 MiB as a third chunk, while the 3 MiB left
// over from 23 MiB make the second chunk 13 MiB long.
TEST(CPFileDownloaderTest, SplitRangesCutsChunksOfTenMiB) {
    struct Case {
        const char* name;
        std::vector<DownloadRange> ranges;
        std::vector<uint64_t> lengths;
    } cases[] = {
        {"25 MiB: a remainder above a third is a chunk", {{0, 25 * MiB}}, {10 * MiB, 10 * MiB, 5 * MiB}},
        {"23 MiB: a small remainder joins the last chunk", {{0, 23 * MiB}}, {10 * MiB, 13 * MiB}},
        {"one byte", {{7, 8}}, {1}},
        {"remainder 3495253 joins", {{0, 10 * MiB + 3495253}}, {10 * MiB + 3495253}},
        {"remainder 3495254 stands alone", {{0, 10 * MiB + 3495254}}, {10 * MiB, 3495254}},
        {"empty and reversed ranges skipped", {{5, 5}, {9, 3}, {0, 4}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<DownloadRange> chunks = CPFileDownloader::SplitRanges(c.ranges);
        ASSERT_EQ(chunks.size(), c.lengths.size());
        // front() needs at least one chunk; the size check above ends the test first if there is
        // none, as no case expects zero. Each case holds one usable range, so every chunk must
        // start where the one before it ended.
        uint64_t expectedFrom = chunks.front().from;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].from, expectedFrom);
            EXPECT_EQ(chunks[i].to - chunks[i].from, c.lengths[i]);
            expectedFrom = chunks[i].to;
        }
    }

    // Offsets must stay 64-bit: chunk 205 starts at 2050 MiB, above the signed 32-bit limit, and
    // chunk 410 at 4100 MiB, above the unsigned one. The 5120 MiB make exactly 512 chunks with no
    // tail.
    const uint64_t GiB = 1024 * MiB;
    std::deque<DownloadRange> big = CPFileDownloader::SplitRanges({{0, 5 * GiB}});
    ASSERT_EQ(big.size(), 512u);
    EXPECT_EQ(big[205].from, 205 * 10 * MiB);  // past 2 GiB
    EXPECT_EQ(big[410].from, 410 * 10 * MiB);  // past 4 GiB
    EXPECT_EQ(big.back().to, 5 * GiB);
}

TEST(CPFileDownloaderTest, CurlCommandLine) {
    CurlCommand cmd =
        CPFileDownloader::BuildCurlCommand("/t/orvane_curl", "http://127.0.0.1:8/rom.zip", {0, 10485760},
                                           "/d/rom.zip.dl.ranges/0-10485760");
    // HTTP byte ranges include their last byte, so the half-open {0, 10485760} is asked for as
    // 0-10485759, while --max-filesize gets the full length of 10485760.
    EXPECT_EQ(
        cmd.text,
        "/t/orvane_curl -q --url \"http://127.0.0.1:8/rom.zip\" --range 0-10485759 --speed-time 120"
        " --speed-limit 1 --location  --max-redirs 50 -# --output \"/d/rom.zip.dl.ranges/0-10485760\""
        " --fail --proto =http,https --proto-redir =http,https --max-filesize 10485760"
        " --write-out %{http_code}");
    // The same command as a list of arguments. The quotes around the url and the output path
    // belong to the text form alone.
    std::vector<std::string> argv = {"/t/orvane_curl",
                                     "-q",
                                     "--url",
                                     "http://127.0.0.1:8/rom.zip",
                                     "--range",
                                     "0-10485759",
                                     "--speed-time",
                                     "120",
                                     "--speed-limit",
                                     "1",
                                     "--location",
                                     "--max-redirs",
                                     "50",
                                     "-#",
                                     "--output",
                                     "/d/rom.zip.dl.ranges/0-10485760",
                                     "--fail",
                                     "--proto",
                                     "=http,https",
                                     "--proto-redir",
                                     "=http,https",
                                     "--max-filesize",
                                     "10485760",
                                     "--write-out",
                                     "%{http_code}"};
    EXPECT_EQ(cmd.argv, argv);

    // Nothing in a url can end its argument.
    CurlCommand odd =
        CPFileDownloader::BuildCurlCommand("c", "http://h/a b\"$(touch x)\"\t\x7f.zip", {20, 30}, "r");
    // Blank, double quote, tab and 0x7F become percent escapes, whereas the dollar sign and the
    // parentheses stay as they are. In the literal above, the hex escape ends at the dot because a
    // dot is no hex digit.
    EXPECT_EQ(odd.argv[3], "http://h/a%20b%22$(touch%20x)%22%09%7F.zip");
    EXPECT_NE(odd.text.find("--url \"http://h/a%20b%22$(touch%20x)%22%09%7F.zip\" --range 20-29 "),
              std::string::npos);
    // {20, 30} is ten bytes: the limit follows the chunk's length, not its end offset.
    EXPECT_NE(odd.text.find("--max-filesize 10 "), std::string::npos);
}

TEST(CPFileDownloaderTest, ProgressBarAndRangeFileNames) {
    float pct = -1;
    // curl redraws its bar after a carriage return, so one piece of output can hold several
    // states; the last one, 17.0, counts. A figure without a decimal, such as 5%, is not accepted.
    EXPECT_TRUE(CPFileDownloader::ParseCurlPercent("\r####    12.5%\r#####   17.0%", &pct));
    EXPECT_FLOAT_EQ(pct, 17.0f);
    EXPECT_FALSE(CPFileDownloader::ParseCurlPercent("\r##  5%", &pct));
    EXPECT_FALSE(CPFileDownloader::ParseCurlPercent("no bar", &pct));

    DownloadRange r;
    EXPECT_TRUE(CPFileDownloader::ParseRangeFileName("10485760-20971520", &r));
    EXPECT_EQ(r, (DownloadRange{10485760, 20971520}));
    // The whole name must be two unsigned numbers joined by one dash. A leading blank or a
    // trailing letter is refused, not skipped.
    for (const char* bad : {"abc", "-10", "10-", "1-2-3", "10-20x", " 1-2"}) {
        EXPECT_FALSE(CPFileDownloader::ParseRangeFileName(bad, &r)) << bad;
    }
}

// Of the six range files one gives bytes: 10000-20000 holds 4000, so 10000 to 14000 is copied and
// the record splits around it. The others are a name that is no range, an empty file, a reversed
// range, a range past the size of 100000 and a file with 20 bytes for a 10-byte chunk. They add
// nothing to the target but are deleted as well.
TEST(CPFileDownloaderTest, MergeRangeFilesCommitsOnlyUsableFiles) {
    testsupport::TempDir dir;
    std::string target = dir.file("t.bin");
    std::string source = dir.file("src.bin");
    testsupport::WriteOffsetFile(source, 100000);
    // The target exists at full size before the merge, so parts not filled yet read as zero bytes,
    // which the checks below rely on.
    ASSERT_TRUE(CreateFileWithSize(target.c_str(), 100000));
    std::string src = testsupport::ReadFile(source);
    std::string ranges = CPFileDownloader::GetRangesDir(target);
    testsupport::WriteFile(ranges + "/abc", "x");
    testsupport::WriteFile(ranges + "/40000-50000", "");
    testsupport::WriteFile(ranges + "/20-10", "y");
    testsupport::WriteFile(ranges + "/90000-200000", "z");
    testsupport::WriteFile(ranges + "/10000-20000", src.substr(10000, 4000));  // partial
    testsupport::WriteFile(ranges + "/60000-60010", src.substr(60000, 20));    // longer than its chunk

    CPFileDownloader downloader;
    downloader.m_DownloadCfg = DownloadCfg(target);
    downloader.m_DownloadCfg.url = "http://h/t.bin";
    downloader.m_DownloadCfg.fileSize = 100000;
    downloader.m_DownloadCfg.ranges = {{0, 100000}};
    downloader.MergeRangeFiles();

    std::vector<std::string> left;
    ListFiles(ranges, left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(downloader.m_DownloadCfg.ranges,
              (std::vector<DownloadRange>{{0, 10000}, {14000, 100000}}));
    std::string merged = testsupport::ReadFile(target);
    EXPECT_EQ(merged.substr(10000, 4000), src.substr(10000, 4000));
    EXPECT_EQ(merged.substr(14000, 100), std::string(100, '\0'));
    EXPECT_EQ(merged.substr(60000, 20), std::string(20, '\0'));
    // A second object reads the record from disk, which shows that the merge saved the shorter
    // ranges and did not just change them in memory.
    DownloadCfg saved(target);
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.ranges, downloader.m_DownloadCfg.ranges);
}

// Resuming takes both a record and a target of exactly the recorded size. When the record exists
// but the target does not fit, the check itself removes target, record and range files, so calling
// it can change the disk.
TEST(CPFileDownloaderTest, CanResumeNeedsTheRecordAndATargetOfItsSize) {
    struct Case {
        const char* name;
        int64_t targetSize;  // -1: no target
        bool record;
        bool resumable;
    } cases[] = {
        {"target of the record's size", 1000, true, true},
        {"target of another size", 999, true, false},
        {"no target", -1, true, false},
        {"no record", 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string target = dir.file("t.bin");
        std::string ranges = CPFileDownloader::GetRangesDir(target);
        if (c.targetSize >= 0)
            testsupport::WriteFile(target, std::string(static_cast<size_t>(c.targetSize), 'x'));
        // The record's lines are url, target path, size, number of ranges and then one range per
        // line.
        if (c.record)
            testsupport::WriteFile(target + ".dl.cfg",
                                   "http://h/t.bin\n" + target + "\n1000\n1\n0-1000\n");
        testsupport::WriteFile(ranges + "/0-1000", "x");
        EXPECT_EQ(CPFileDownloader::CanResume(target), c.resumable);
        // Without a record nothing ties the target to a download, so a file of that name must
        // survive the check.
        if (!c.record) {
            EXPECT_TRUE(FileExists(target));  // nothing deleted
            EXPECT_TRUE(FileExists(ranges + "/0-1000"));
        } else {
            EXPECT_EQ(FileExists(target), c.resumable);
            EXPECT_EQ(FileExists(target + ".dl.cfg"), c.resumable);
            EXPECT_EQ(FileExists(ranges + "/0-1000"), c.resumable);
        }
    }
}

}  // namespace
