/*
 * Checks how FastbootFlash fills its two parallel tables, image names and partition names, from a
 * flash script or from the built-in list, and what it works out from them: entry count, last
 * unpolled index and total size. The images are real files in a RomStore under a temporary folder,
 * so a size or a missing file is met as in a real ROM. The estimate tests at the end use plain
 * numbers and need neither files nor a phone.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "runstate/RunRecord.h"
#include "runstate/RunState.h"
#include "services/RomStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "workflow/FastbootFlash.h"
#include "workflow/TaskState.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

const char kScriptName[] = "flash_all_except_data_storage.bat";

class FastbootFlashTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rom.Init(dir.file("rom"), "korvo")); }
    // The task state lives outside the fixture, so it does not go away with the members and has to
    // be reset after each test.
    void TearDown() override { ResetTaskState(); }

    void PutImage(const std::string& name, const std::string& bytes) {
        testsupport::WriteFile(rom.GetImagesDir() + "/" + name, bytes);
    }

    TempDir dir;
    RomStore rom;
    LogCapture log;
};

TEST_F(FastbootFlashTest, TheSecondFamilyFlashesWhatItsScriptSays) {
    // The script mixes a quoted path below %~dp0 with a bare file name, both with CRLF line ends.
    // Both must end up as bare names, and the erase and reboot lines must add no entry.
    PutImage(kScriptName,
             "@echo off\r\n"
             "fastboot %* flash boot \"%~dp0images\\boot.img\"\r\n"
             "fastboot %* erase cache\r\n"
             "fastboot %* flash system system.img\r\n"
             "fastboot %* reboot\r\n");
    SetPhoneType(PHONE_TYPE_KORVO);
    FastbootFlash flash;
    flash.LoadPartitionTable(&rom);
    EXPECT_EQ(flash.partitionTable, (std::vector<std::string>{"boot", "system"}));
    EXPECT_EQ(flash.imageTable, (std::vector<std::string>{"boot.img", "system.img"}));
    EXPECT_EQ(flash.CountEntries(), 2);
    EXPECT_EQ(flash.GetLastUnpolledIndex(), 1);
}

TEST_F(FastbootFlashTest, AnUnsafeScriptLeavesNoTable) {
    // The first line is valid and the second has an option where the partition belongs. One such
    // line voids the whole script, including the boot entry before it.
    PutImage(kScriptName,
             "fastboot %* flash boot boot.img\r\n"
             "fastboot %* flash -w \"%~dp0images\\userdata.img\"\r\n");
    FastbootFlash flash;
    // Filled beforehand to show that a failed parse empties the tables instead of leaving old
    // entries to be flashed.
    flash.imageTable = kImageTable;
    flash.partitionTable = kPartitionTable;
    EXPECT_EQ(flash.ParseFlashAllScript(&rom), -1);
    EXPECT_TRUE(flash.imageTable.empty());
    EXPECT_TRUE(flash.partitionTable.empty());
    EXPECT_TRUE(log.Contains("fastboot %* flash -w"));
    EXPECT_EQ(flash.GetTotalSize(&rom, true), 0);
}

TEST_F(FastbootFlashTest, AMissingScriptCannotBeOpened) {
    SetPhoneType(PHONE_TYPE_KORVO);
    FastbootFlash flash;
    EXPECT_EQ(flash.ParseFlashAllScript(&rom), -1);
    EXPECT_TRUE(log.Contains("Can't open: "));
    flash.LoadPartitionTable(&rom);
    EXPECT_EQ(flash.CountEntries(), 0);
    // Empty tables give a total of 0; -1 is kept for errors such as an image that cannot be
    // opened.
    EXPECT_EQ(flash.GetTotalSize(&rom, true), 0);
}

TEST_F(FastbootFlashTest, BuiltInTableAndItsUnpolledPart) {
    SetPhoneType(PHONE_TYPE_PEMBA);
    FastbootFlash flash;
    flash.LoadPartitionTable(&rom);
    EXPECT_EQ(flash.CountEntries(), 15);
    // The expected indices fit a table whose last three entries are polled: 15 - 4 = 11 here, and
    // 3 - 4 = -1 below, where nothing is left unpolled. The single entry further down counts as
    // unpolled, so its index is 0.
    EXPECT_EQ(flash.GetLastUnpolledIndex(), 11);
    EXPECT_EQ(flash.imageTable[11], "boot.img");
    EXPECT_EQ(flash.partitionTable[11], "boot1");
    EXPECT_EQ(flash.imageTable[13], "system.img.ext4");
    EXPECT_EQ(flash.partitionTable[13], "system1");

    FastbootFlash script;
    script.imageTable = {"system.img", "boot.img", "cache.img"};
    script.partitionTable = {"system", "boot", "cache"};
    EXPECT_EQ(script.GetLastUnpolledIndex(), -1);
    script.imageTable = {"boot.img"};
    script.partitionTable = {"boot"};
    EXPECT_EQ(script.GetLastUnpolledIndex(), 0);
}

TEST_F(FastbootFlashTest, TotalSizeCountsEveryEntryAndUserdataOnlyWhenFlashed) {
    FastbootFlash flash;
    flash.imageTable = kImageTable;
    flash.partitionTable = kPartitionTable;
    long long all = 0;
    int n = 1;
    for (const char* name : {"tz.mbn", "sbl2.mbn", "rpm.mbn", "emmc_appsboot.mbn", "sbl3.mbn",
                             "sbl1.mbn", "cache.img.ext4", "misc.img", "NON-HLOS.bin", "boot.img",
                             "recovery.img", "system.img.ext4", "userdata.img.ext4"}) {
        // Each file gets its own size, 100 to 1300 bytes, so a skipped or doubled entry shows in
        // the sum. The 13 files make 9100; boot.img (1000) and system.img.ext4 (1200) count again,
        // which gives 11300, or 10000 without userdata.
        PutImage(name, std::string(static_cast<size_t>(100 * n), 'x'));
        all += 100 * n;
        // boot.img and system.img.ext4 are flashed twice.
        if (name == std::string("boot.img") || name == std::string("system.img.ext4")) all += 100 * n;
        ++n;
    }
    const long long userdata = 100 * 13;
    flash.isVersion2 = false;
    EXPECT_EQ(flash.GetTotalSize(&rom, true), all);
    EXPECT_EQ(flash.GetTotalSize(&rom, false), all - userdata);
    // With isVersion2 set, userdata is counted even though the argument is false.
    flash.isVersion2 = true;
    EXPECT_EQ(flash.GetTotalSize(&rom, false), all);

    // One missing image turns the result into -1, not into a sum of the others.
    unlink((rom.GetImagesDir() + "/misc.img").c_str());
    EXPECT_EQ(flash.GetTotalSize(&rom, true), -1);
    EXPECT_TRUE(log.Contains("Cannot open "));
}

TEST_F(FastbootFlashTest, ImagesOver2GiBAreAnErrorNotAWrappedTotal) {
    FastbootFlash flash;
    flash.imageTable = {"boot.img", "system.img.ext4", "system.img.ext4"};
    flash.partitionTable = {"boot", "system", "system1"};
    // The single byte makes the sum 1 + 2 * 1342177280 = 2684354561. Each image alone fits in 32
    // signed bits; the sum, above 2147483647, does not.
    PutImage("boot.img", "b");
    PutImage("system.img.ext4", "");
    // Sparse: 1.25 GiB flashed twice.
    ASSERT_EQ(truncate((rom.GetImagesDir() + "/system.img.ext4").c_str(), 1342177280LL), 0);
    EXPECT_EQ(flash.GetTotalSize(&rom, true), -1);
    EXPECT_TRUE(log.Contains("ROM images too large: 2684354561"));
}

}  // namespace

// The tick is the number of bytes expected per step: done * step / ms. For 3 bytes in 2 ms and a
// step of 500 that is 750, while an integer 3 / 2 taken first would give 500. Zero time yields 0
// instead of a division by zero.
TEST(FlashEstimateTest, TickFromTheUnpolledRuns) {
    struct Case {
        int64_t done, ms;
        int step;
        int64_t tick;
    } cases[] = {
        {1000, 0, 500, 0},  // no time measured
        {0, 100, 500, 0},
        {4000000, 500, 500, 4000000},
        {3, 2, 500, 750},                       // truncated
        {int64_t{1} << 31, 1, 500, INT32_MAX},  // clamped, not overflowed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EstimateFlashTick(c.done, c.ms, c.step), c.tick)
            << c.done << " bytes in " << c.ms << " ms";
    }
}

TEST(FlashEstimateTest, PolledProgressStaysInsideTheImage) {
    const int64_t size = int64_t{1} << 30;
    const int64_t done = 500000000;
    int64_t estimate = 0;
    int64_t previous = done;
    int reports = 0;
    for (int step = 0; step < 600; ++step) {
        int64_t reported = -1;
        if (PolledFlashProgress(&estimate, 4000000, size, done, &reported)) {
            ++reports;
            EXPECT_GT(reported, previous);
            EXPECT_LE(reported, done + size);
            previous = reported;
        }
    }
    // 2^30 / 4000000 is 268.4, so 268 steps report. Step 269 would stand at 1076000000, beyond the
    // image, and is held back, while the estimate itself keeps growing to 2400000000.
    EXPECT_EQ(reports, static_cast<int>(size / 4000000));
    EXPECT_EQ(estimate, int64_t{600} * 4000000);  // past 2^31 without wrapping
}
