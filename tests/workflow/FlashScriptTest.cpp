/*
 * Checks how ParseFlashScript turns the text of a flash script into two parallel lists, partitions
 * and images. The result is the number of entries, or -1 when a single line is unacceptable; in
 * that case both lists are empty and the offending line is handed back. The tests cover a
 * realistic script, lines too short to be commands, and the limits on names and on the number of
 * entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "workflow/FlashScript.h"

namespace {

// A flash script as the ROM ships it: CR LF line ends, quoted Windows paths.
const char kScript[] =
    "@echo off\r\n"
    "fastboot %* flash boot \"%~dp0images\\boot.img\"\r\n"
    "fastboot %* flash system system.img.ext4\r\n"
    "fastboot %* erase cache\r\n"
    "\r\n"
    "fastboot %* flash aboot \"%~dp0images\\emmc_appsboot.mbn\" fastboot %* flash rpm "
    "\"%~dp0images\\rpm.mbn\"\r\n"
    "pause\r\n"
    "fastboot %* flash modem \"%~dp0images\\NON-HLOS.bin\"\r\n"
    "fastboot %* reboot\r\n";

// Four lines give five entries, because the aboot line holds a second command for rpm. The erase,
// reboot, pause and echo lines add nothing, and quoted paths are cut down to the file name.
TEST(FlashScriptTest, ReadsEveryFlashLineOfACrLfScript) {
    FlashScriptTable table;
    std::string badLine;
    ASSERT_EQ(ParseFlashScript(kScript, table, badLine), 5);
    const std::vector<std::string> partitions = {"boot", "system", "aboot", "rpm", "modem"};
    const std::vector<std::string> images = {"boot.img", "system.img.ext4", "emmc_appsboot.mbn",
                                             "rpm.mbn", "NON-HLOS.bin"};
    EXPECT_EQ(table.partitions, partitions);
    EXPECT_EQ(table.images, images);
    EXPECT_TRUE(badLine.empty());
}

TEST(FlashScriptTest, AShortLineNeverTakesWordsFromTheNextLine) {
    // "@echo off" and "pause" have fewer than three words; the flash lines
    // right after them must still count.
    FlashScriptTable table;
    std::string badLine;
    ASSERT_EQ(ParseFlashScript("pause\nfastboot -i flash tz tz.mbn\n@echo off\nfastboot x flash "
                               "rpm rpm.mbn",
                               table, badLine),
              2);
    EXPECT_EQ(table.partitions, (std::vector<std::string>{"tz", "rpm"}));
}

TEST(FlashScriptTest, RejectsTheWholeScriptForOneUnsafeOrBrokenLine) {
    // One byte over the limit of 49 for a name.
    std::string fifty(50, 'p');
    std::string entries49;
    for (int i = 0; i < 49; ++i) entries49 += "fastboot %* flash p" + std::to_string(i) + " i.img\n";
    struct Case {
        std::string line;
        const char* why;
    } cases[] = {
        {"fastboot %* flash -w \"%~dp0images\\userdata.img\"", "a partition read as an option"},
        {"fastboot %* flash boot ../x", "an image outside the ROM folder"},
        {"fastboot %* flash boot \"%~dp0images\\-w\"", "an image read as an option"},
        {"fastboot %* flash boot a/b.img", "an image with a slash"},
        {"fastboot %* flash " + fifty + " boot.img", "a partition name over 49 bytes"},
        {"fastboot %* flash boot " + fifty + ".img", "an image name over 49 bytes"},
        {"fastboot %* flash boot", "flash without an image"},
        {"fastboot %* flash", "flash without partition and image"},
        {entries49 + "fastboot %* flash last last.img", "a 50th entry"},
    };
    for (const Case& c : cases) {
        FlashScriptTable table;
        std::string badLine;
        // A good line comes first, so the empty lists below show that entries already read are
        // dropped too.
        const std::string text = "fastboot %* flash tz tz.mbn\r\n" + c.line + "\r\n";
        EXPECT_EQ(ParseFlashScript(text, table, badLine), -1) << c.why;
        EXPECT_TRUE(table.images.empty() && table.partitions.empty()) << c.why;
        EXPECT_FALSE(badLine.empty()) << c.why;
    }

    FlashScriptTable table;
    std::string badLine;
    // The same 49 entries are accepted on their own.
    EXPECT_EQ(ParseFlashScript(entries49, table, badLine), 49);
}

}  // namespace
