/*
 * Checks the rules behind the screens as plain function calls, without creating a window or a
 * screen. The inputs are literal speeds, progress counts, error codes, Android version strings and
 * paths, and each expectation pins the exact result. Cases with several inputs sit in local row
 * tables that a loop feeds to the rule. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runstate/RunRecord.h"
#include "ui/screens/ScreenRules.h"
#include "ui/view/View.h"

namespace {

using namespace screens;

TEST(ScreenRules, SpeedTextPicksTheUnitByMagnitude) {
    struct Row {
        double speed;
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, and 1023.999 then rounds to 1024.00.
        const char* text;
    } rows[] = {
        {2.5 * 1048576, "2.50MB/s"}, {1048576, "1.00MB/s"}, {1048575, "1024.00KB/s"},
        {500 * 1024, "500.00KB/s"},  {1024, "1.00KB/s"},    {1023, "1023.00B/s"},
        {1000, "1000.00B/s"},        {0, "0.00B/s"},
    };
    for (const Row& row : rows) EXPECT_EQ(SpeedText(row.speed), row.text) << row.speed;
}

TEST(ScreenRules, StepValuesTruncateAndSurviveAnEmptyTotal) {
    EXPECT_EQ(StepValue(0.0), 0);
    EXPECT_EQ(StepValue(0.999), 99);
    EXPECT_EQ(StepValue(1.0), 100);
    // 12.5 percent becomes 12, so fractions are cut off, not rounded.
    EXPECT_EQ(StepValue(0.125), 12);
    EXPECT_EQ(FlashStepValue(1, 3), 33);
    EXPECT_EQ(FlashStepValue(3, 3), 100);
    // A zero total must give 0 instead of dividing by it.
    EXPECT_EQ(FlashStepValue(5, 0), 0);
    EXPECT_EQ(FlashStepValue(4, 3), 100);  // more done than the total: clamped
    // INT_MAX times 100 does not fit in an int, so the clamp has to hold for extreme counts too.
    EXPECT_EQ(FlashStepValue(INT_MAX, 1), 100);
    EXPECT_EQ(static_cast<int>(DownloadPercent(12345678, 98765432)), 12);
    EXPECT_EQ(DownloadPercent(10, 0), 0.0f);
}

TEST(ScreenRules, RetryPlanRestartsFromTheFailedStep) {
    struct Row {
        int type;
        int code;
        int countedType;
        // The flags set are those of the steps before the failed one: a flash error clears prepare
        // and backup but keeps flash.
        bool clearPrepare, clearBackup, clearFlash;
        int screen;
    } rows[] = {
        {ReadyError, 0, ReadyError, false, false, false, FLASH_SCREEN},
        {BackupError, 2, BackupError, true, false, false, FLASH_SCREEN},
        {FlashError, 0, FlashError, true, true, false, FLASH_SCREEN},
        {RestoreError, 0, RestoreError, true, true, true, FLASH_SCREEN},
        {RestoreError, 1, NoError, false, false, false, MAIN_SCREEN},
        {NetError, 404, NetError, false, false, false, MAIN_SCREEN},
        {UnknownError, 0, UnknownError, false, false, false, MAIN_SCREEN},
    };
    for (const Row& row : rows) {
        // The expectations below print no row data, so this trace names the failing row, such as
        // "5/1" for type 5 and code 1.
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.code));
        const RetryPlan plan = PlanRetry(row.type, row.code);
        EXPECT_EQ(plan.type, row.countedType);
        EXPECT_TRUE(plan.count);
        EXPECT_EQ(plan.clearPrepare, row.clearPrepare);
        EXPECT_EQ(plan.clearBackup, row.clearBackup);
        EXPECT_EQ(plan.clearFlash, row.clearFlash);
        EXPECT_EQ(plan.screen, row.screen);
    }
    EXPECT_FALSE(PlanRetry(12, 0).count);
}

TEST(ScreenRules, ModeConditions) {
    // Shift: a newer ROM, or the same one with its package stored.
    struct ShiftRow {
        // The sign of cmp decides alone, except at 0, where bPrepare must be false.
        int cmp;
        bool bPrepare;
        bool allowed;
    } shiftRows[] = {{-1, false, false}, {-1, true, false}, {0, false, true},
                     {0, true, false},   {1, false, true},  {1, true, true}};
    for (const ShiftRow& row : shiftRows)
        EXPECT_EQ(QuickModeAllowed(row.cmp, row.bPrepare), row.allowed)
            << row.cmp << " " << row.bPrepare;

    // Ctrl: one first-family phone not on Android 2, while starting is possible.
    EXPECT_TRUE(RestoreModeAllowed(true, 1, "4.0.4", PHONE_TYPE_PEMBA));
    // An empty version passes here, while DropsBackupAndRestore refuses one below.
    EXPECT_TRUE(RestoreModeAllowed(true, 1, "", PHONE_TYPE_PEMBA_AL));
    EXPECT_FALSE(RestoreModeAllowed(true, 1, "2.3.7", PHONE_TYPE_PEMBA));
    EXPECT_FALSE(RestoreModeAllowed(true, 1, "4.0.4", PHONE_TYPE_KORVO));
    EXPECT_FALSE(RestoreModeAllowed(false, 1, "4.0.4", PHONE_TYPE_PEMBA));
    EXPECT_FALSE(RestoreModeAllowed(true, 2, "4.0.4", PHONE_TYPE_PEMBA));

    // The flash screen's Android rule is a character compare.
    EXPECT_TRUE(DropsBackupAndRestore("4.4.2", true, true));
    EXPECT_TRUE(DropsBackupAndRestore("9", true, true));
    EXPECT_FALSE(DropsBackupAndRestore("3.9", true, true));
    EXPECT_FALSE(DropsBackupAndRestore("", true, true));
    // Both flags must be true; a matching version is not enough.
    EXPECT_FALSE(DropsBackupAndRestore("4.4.2", false, true));
    EXPECT_FALSE(DropsBackupAndRestore("4.4.2", true, false));

    EXPECT_EQ(OfferTextId("2.3.7"), 133);
    EXPECT_EQ(OfferTextId("4.4.2"), 167);
    EXPECT_EQ(OfferTextId(""), 167);
    EXPECT_EQ(PhoneBannerFrame(PHONE_TYPE_PEMBA), 1);
    EXPECT_EQ(PhoneBannerFrame(PHONE_TYPE_PEMBA_AL), 2);
    EXPECT_EQ(PhoneBannerFrame(PHONE_TYPE_KORVO), 3);
    EXPECT_EQ(PhoneBannerFrame(PHONE_TYPE_UNKNOWN), 0);
}

TEST(ScreenRules, FolderNames) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(BackupFolderName(t), "backup/2026-01-02_03-04-05");

    EXPECT_EQ(RestoreDirFromPicked("/home/u/backup/2026-01-02_03-04-05"), "backup/2026-01-02_03-04-05");
    // Only the last path component is kept and put under "backup/", wherever the picked folder
    // lies.
    EXPECT_EQ(RestoreDirFromPicked("/elsewhere/mine"), "backup/mine");
    EXPECT_EQ(RestoreDirFromPicked(""), "");
    // With no last component the result is empty, not a bare "backup/".
    EXPECT_EQ(RestoreDirFromPicked("/"), "");
}

}  // namespace
