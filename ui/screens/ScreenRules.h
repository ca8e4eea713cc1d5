#pragma once

// The screens' decision tables and value conversions, free of views and
// threads so that tests can call them directly.

#include <cstdint>
#include <ctime>
#include <string>

class QuilletHelper;
class ImageView;
class TextView;

namespace screens {

// The controller the screens report to; main constructs it before the window.
QuilletHelper& Helper();

// A string-table format filled printf-style (the arguments are never formats).
std::string FormatText(int stringId, ...);

// "%.2fMB/s", "%.2fKB/s" or "%.2fB/s" of a download speed in bytes per second.
std::string SpeedText(double bytesPerSecond);

// Progress of a backup, restore or download step, 0 to 100: a quarter of the
// 400-wide bar times the fraction, truncated.
int StepValue(double fraction);
// Progress of the flash step, 0 to 100, from images flashed of all, clamped
// to that range; 0 when the total is not positive.
int FlashStepValue(int done, int total);
// The download percentage of an update package; 0 when the total is unknown.
float DownloadPercent(std::uint64_t downloaded, std::uint64_t total);

// "backup/YYYY-MM-DD_hh-mm-ss" of a local time.
std::string BackupFolderName(const std::tm& local);

// The restore folder for a folder the picker answered: "backup/" and its last
// component; "" when the picker was cancelled or the answer has no name, or
// "." or ".." as its name.
std::string RestoreDirFromPicked(const std::string& picked);

// Phones on an Android release from "4" on (a character compare) are flashed
// without backup and restore when both backup and flash were asked for.
bool DropsBackupAndRestore(const std::string& androidVersion, bool bBackup, bool bFlash);

// Shift offers the quick upgrade for a newer ROM, and for the same version
// only when its package is already stored (`bPrepare` false).
bool QuickModeAllowed(int cmp, bool bPrepare);
// Ctrl offers the restore for one phone of the first family whose Android
// release does not begin with '2', while starting is possible.
bool RestoreModeAllowed(bool canStart, std::size_t phones, const std::string& androidVersion,
                        int phoneType);

// The main screen's banner frame of a phone type.
int PhoneBannerFrame(int phoneType);
// The offer's text: 133 for a release beginning with '2', else 167.
int OfferTextId(const std::string& androidVersion);

// What a retry of a failed run does, from the run record's type and code.
struct RetryPlan {
    int type = 0;        // the type after a wrong restore folder was turned into 0
    bool count = false;  // whether retries[type] grows
    bool clearPrepare = false;
    bool clearBackup = false;
    bool clearFlash = false;
    int screen = 0;  // ScreenId switched to
};
RetryPlan PlanRetry(int type, int code);

// Shows `text` in a text view so that the change is drawn once.
void ShowText(TextView* view, const std::string& text);
// Puts an image view on `frame` (an index or FRAME_LAST), ending an animation.
void ShowFrame(ImageView* view, int frame);

}  // namespace screens
