/*
 * Turns phone data, run results and progress numbers into the values the screens show or act on.
 * Apart from Helper, which reaches the shared controller, and FormatText, which reads the string
 * table, the conversions and decisions depend on their arguments alone. ShowText and ShowFrame are
 * the two functions that touch a view.
 */
#include "ui/screens/ScreenRules.h"

#include <cstdarg>
#include <cstdio>

#include "Foundation/FileUtils.h"
#include "resources/StringTable.h"
#include "ui/view/View.h"
#include "ui/view/Widgets.h"
#include "workflow/QuilletHelper.h"
#include "runstate/Listeners.h"
#include "runstate/RunRecord.h"

namespace screens {

QuilletHelper& Helper() {
    return *QuilletHelper::GetInstance();
}

std::string FormatText(int stringId, ...) {
    const std::string format = LoadString(stringId);
    va_list args;
    va_start(args, stringId);
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses up the copy, because a va_list cannot be read twice; args stays
    // fresh for the pass that writes.
    const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    // An empty result (0) or a format error (negative) skips the second pass and returns an empty
    // string.
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format.c_str(), args);
    }
    va_end(args);
    return out;
}

std::string SpeedText(double bytesPerSecond) {
    char text[64];
    if (bytesPerSecond >= 1048576.0)
        std::snprintf(text, sizeof text, "%.2fMB/s", bytesPerSecond / 1048576.0);
    else if (bytesPerSecond >= 1024.0)
        std::snprintf(text, sizeof text, "%.2fKB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.2fB/s", bytesPerSecond);
    return text;
}

int StepValue(double fraction) {
    // 0.5 gives 400 * 0.5 * 0.25 = 50. Nothing is clamped, so the caller must keep the fraction
    // within 0 to 1.
    return static_cast<int>(400 * fraction * 0.25);
}

int FlashStepValue(int done, int total) {
    if (total <= 0) return 0;
    // 100.0 comes first so that the whole sum is done in double: 1 of 3 gives 33 after truncation,
    // and 5 of 4 gives 125, which is cut to 100.
    const double value = 100.0 * done / total;
    if (!(value > 0.0)) return 0;
    return value < 100.0 ? static_cast<int>(value) : 100;
}

float DownloadPercent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total));
}

std::string BackupFolderName(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "backup/%4d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

std::string RestoreDirFromPicked(const std::string& picked) {
    // An answer without a slash counts as a cancelled picker; "D:/old/run1" becomes "backup/run1",
    // whatever folder it was picked in.
    if (picked.find('/') == std::string::npos) return {};
    const std::string name = GetFileName(picked);
    // "." and ".." would name the backup folder itself or the program folder.
    if (name.empty() || name == "." || name == "..") return {};
    return "backup/" + name;
}

bool DropsBackupAndRestore(const std::string& androidVersion, bool bBackup, bool bFlash) {
    return !androidVersion.empty() && androidVersion[0] >= '4' && bBackup && bFlash;
}

bool QuickModeAllowed(int cmp, bool bPrepare) {
    return !(cmp < 0 || (cmp == 0 && bPrepare));
}

bool RestoreModeAllowed(bool canStart, std::size_t phones, const std::string& androidVersion,
                        int phoneType) {
    if (!canStart || phones != 1) return false;
    // An empty release string passes this test, so a phone whose release is unknown is judged by
    // its type alone.
    if (!androidVersion.empty() && androidVersion[0] == '2') return false;
    return phoneType == PHONE_TYPE_PEMBA || phoneType == PHONE_TYPE_PEMBA_AL;
}

int PhoneBannerFrame(int phoneType) {
    switch (phoneType) {
    case PHONE_TYPE_PEMBA:
        return 1;
    case PHONE_TYPE_PEMBA_AL:
        return 2;
    case PHONE_TYPE_KORVO:
        return 3;
    default:
        return 0;
    }
}

int OfferTextId(const std::string& androidVersion) {
    return !androidVersion.empty() && androidVersion[0] == '2' ? 133 : 167;
}

RetryPlan PlanRetry(int type, int code) {
    RetryPlan plan;
    // A RestoreError with code 1 is planned as NoError, so it leaves the finished steps alone and
    // goes to the main screen.
    plan.type = type == RestoreError && code == 1 ? NoError : type;
    // plan.type is used as an index into the retry counters, so a type outside the table must not
    // be counted.
    plan.count = plan.type >= 0 && plan.type < kErrorTypeCount;
    plan.screen = FLASH_SCREEN;
    // The later the failed step, the more is cleared: nothing for ReadyError, prepare for
    // BackupError, prepare and backup for FlashError, all three for RestoreError. These four go
    // back to the flash screen.
    switch (plan.type) {
    case ReadyError:
        break;
    case BackupError:
        plan.clearPrepare = true;
        break;
    case FlashError:
        plan.clearPrepare = plan.clearBackup = true;
        break;
    case RestoreError:
        plan.clearPrepare = plan.clearBackup = plan.clearFlash = true;
        break;
    default:
        plan.screen = MAIN_SCREEN;
        break;
    }
    return plan;
}

void ShowText(TextView* view, const std::string& text) {
    // Painting stays off through both changes and comes back last; turning it on earlier would let
    // a half-made change be drawn.
    view->SetPainting(false);
    view->SetText(text.c_str(), false);
    view->SetVisible(true);
    view->SetPainting(true);
}

void ShowFrame(ImageView* view, int frame) {
    if (view->IsAnimating())
        view->StopAnimation(frame);
    else
        view->SetFrame(frame);
}

}  // namespace screens
