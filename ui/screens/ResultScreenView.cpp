/*
 * Shows how the run ended and offers the next step. OnCreate reads the helper's ErrorInfo and
 * TaskParams and derives the pictures, texts and the one visible button from them. Retry turns the
 * failure into a plan, changes the same shared objects and posts the screen to go to. When the
 * phone cannot be backed up, holding Shift swaps the close button for one that flashes without a
 * backup.
 */
#include "ui/screens/ResultScreenView.h"

#include <vector>

#include "platform/window/AppWindow.h"
#include "services/ErrorReport.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
#include "workflow/QuilletHelper.h"

using screens::Helper;

namespace {

// The text behind this id marks the case: the detail text is compared with it, so both must come
// from the same string table entry.
constexpr int kCannotBackUpText = 168;

// The screen's children in drawing order, for a run that ended in
// `success` (with a restore when `restored`) or, with `cannotBackUp`, on a
// phone that cannot be backed up.
std::vector<screens::ChildLayout<ResultScreenView>> Layout(int width, bool success, bool restored,
                                                           bool cannotBackUp) {
    using V = ResultScreenView;
    using screens::Button;
    using screens::Image;
    using screens::Text;
    // The three buttons share one rectangle, and exactly one starts out visible: close after a
    // success or when no backup is possible, retry after any other failure.
    const bool offersRetry = !success && !cannotBackUp;
    const COLORREF grey = RGB(100, 100, 100);
    return {
        Image(&V::resultPicture, {.x = 324, .y = 63, .width = 145, .height = 145},
              {.frames = {success ? 297 : 295}}),
        Image(&V::successPicture, {.x = 197, .y = 263, .width = 410, .height = 30},
              {.frames = {296}, .visible = success}),
        Image(&V::restoreNote, {.x = 220, .y = 320, .width = 360, .height = 25},
              {.frames = {334}, .visible = success && restored}),
        Button(&V::closeButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 293, .normal = 294, .command = 1, .visible = success || cannotBackUp}),
        Button(&V::retryButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 289, .normal = 290, .disabled = 288, .command = 2, .visible = offersRetry}),
        Button(&V::flashOnlyButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 304, .normal = 305, .command = 3, .visible = false}),
        Text(&V::countText, {.x = 280, .y = 312, .width = 400, .height = 40},
             {.stringId = 146, .colour = RGB(180, 180, 180), .fontSize = 150, .visible = false}),
        Text(&V::titleText, {.x = 340, .y = 263, .width = 450, .height = 40},
             {.colour = RGB(0, 0, 0), .fontSize = 200}),
        Text(&V::detailText, {.x = 0, .y = 312, .width = width, .height = 60},
             {.colour = grey, .fontSize = 150, .align = ALIGN_CENTER, .visible = !success}),
    };
}

}  // namespace

void ResultScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    QuilletHelper& helper = Helper();
    const ErrorInfo& info = helper.GetErrorInfo();
    const bool success = info.type == Success;
    const std::string detail = info.GetDetailText();
    const bool cannotBackUp = detail == LoadString(kCannotBackUpText);

    // Added after the record has been read, since the children's first visibility depends on the
    // outcome.
    screens::AddChildren(*this, Layout(width, success, helper.GetTaskParams().bRestore, cannotBackUp));
    titleText->SetText(info.GetTitleText().c_str(), false);
    if (!detail.empty()) detailText->SetText(detail.c_str(), false);

    if (!success) SetUploadErrorLog(true);
}

bool ResultScreenView::CannotBackUp() const {
    // Asks the displayed text and not the shared record, whose type Retry() overwrites.
    return detailText->GetText() == LoadString(kCannotBackUpText);
}

bool ResultScreenView::OnCommand(int commandId, int, int) {
    switch (commandId) {
    case 1:
        PostViewMessage(MSG_CLOSE, 0, 0);
        return true;
    case 2:
        Retry();
        return true;
    case 3: {
        TaskParams& params = Helper().GetTaskParams();
        // Only the flash step remains, whatever the failed run had switched on.
        params.bBackup = false;
        params.bFlash = true;
        params.bRestore = false;
        params.bPrepare = false;
        PostViewMessage(MSG_SWITCH_SCREEN, FLASH_SCREEN, reinterpret_cast<std::intptr_t>(&params));
        return true;
    }
    default:
        return false;
    }
}

// Steps are only ever switched off here, so one that was off in the failed run stays off in the
// retry.
void ResultScreenView::Retry() {
    QuilletHelper& helper = Helper();
    ErrorInfo& info = helper.GetErrorInfo();
    TaskParams& params = helper.GetTaskParams();
    if (info.type == RestoreError) {
        // The failed restore may have ended with a different device object than it began with. If
        // the helper has none at present, the old pointer is kept.
        if (IDevice* current = helper.GetCurrentDevice()) params.device = current;
    }
    // Planned from the failed type before the next line replaces it.
    const screens::RetryPlan plan = screens::PlanRetry(info.type, info.code);
    info.type = plan.type;
    // The attempt is counted under the plan's type, which need not be the one that failed.
    if (plan.count) info.retries[plan.type] += 1;
    if (plan.clearPrepare) params.bPrepare = false;
    if (plan.clearBackup) params.bBackup = false;
    if (plan.clearFlash) params.bFlash = false;
    // Only the flash screen is handed the parameters; any other screen gets 0.
    const std::intptr_t arg = plan.screen == FLASH_SCREEN ? reinterpret_cast<std::intptr_t>(&params) : 0;
    PostViewMessage(MSG_SWITCH_SCREEN, static_cast<short>(plan.screen), arg);
}

bool ResultScreenView::OnKeyDown(int virtualKey) {
    if (virtualKey != platform::VKEY_SHIFT) return BodyScreenView::OnKeyDown(virtualKey);
    // In every other outcome Shift is taken as handled but changes nothing.
    if (CannotBackUp()) {
        retryButton->SetVisible(false);
        closeButton->SetVisible(false);
        flashOnlyButton->SetVisible(true);
    }
    return true;
}

bool ResultScreenView::OnKeyUp(int virtualKey) {
    if (virtualKey != platform::VKEY_SHIFT) return BodyScreenView::OnKeyUp(virtualKey);
    if (CannotBackUp()) {
        // Retry stays hidden here, as it is not offered when a backup is impossible; releasing
        // Shift brings back close alone.
        retryButton->SetVisible(false);
        flashOnlyButton->SetVisible(false);
        closeButton->SetVisible(true);
    }
    return true;
}
