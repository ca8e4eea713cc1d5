#include "ui/screens/ResultScreenView.h"

#include "platform/window/AppWindow.h"
#include "services/ErrorReport.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
#include "workflow/QuilletHelper.h"

using screens::Helper;
using screens::NewButton;
using screens::NewImage;
using screens::NewText;

namespace {

constexpr int kCannotBackUpText = 168;

}  // namespace

void ResultScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    QuilletHelper& helper = Helper();
    const ErrorInfo& info = helper.GetErrorInfo();
    const bool success = info.type == Success;
    const std::string detail = info.GetDetailText();
    const bool cannotBackUp = detail == LoadString(kCannotBackUpText);

    resultPicture = Add(NewImage(145, 145, {success ? 297 : 295}), 324, 63);

    successPicture = Add(NewImage(410, 30, {296}), 197, 263);
    successPicture->visible = success;

    restoreNote = Add(NewImage(360, 25, {334}), 220, 320);
    restoreNote->visible = success && helper.GetTaskParams().bRestore;

    closeButton = Add(NewButton(1, 293, 294), 317, 426);
    closeButton->visible = success || cannotBackUp;

    retryButton = Add(NewButton(2, 289, 290), 317, 426);
    retryButton->SetDisabledImage(288, true);
    retryButton->visible = !success && !cannotBackUp;

    flashOnlyButton = Add(NewButton(3, 304, 305), 317, 426);
    flashOnlyButton->visible = false;

    countText = Add(NewText(400, 40, RGB(180, 180, 180), 150), 280, 312);
    countText->SetText(LoadString(146).c_str(), false);
    countText->visible = false;

    titleText = Add(NewText(450, 40, RGB(0, 0, 0), 200), 340, 263);
    titleText->SetText(info.GetTitleText().c_str(), false);

    detailText = Add(NewText(width, 60, RGB(100, 100, 100), 150, ALIGN_CENTER), 0, 312);
    if (!detail.empty()) detailText->SetText(detail.c_str(), false);
    detailText->visible = !success;

    if (!success) SetUploadErrorLog(true);
}

bool ResultScreenView::CannotBackUp() const {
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

void ResultScreenView::Retry() {
    QuilletHelper& helper = Helper();
    ErrorInfo& info = helper.GetErrorInfo();
    TaskParams& params = helper.GetTaskParams();
    if (info.type == RestoreError) {
        if (IDevice* current = helper.GetCurrentDevice()) params.device = current;
    }
    const screens::RetryPlan plan = screens::PlanRetry(info.type, info.code);
    info.type = plan.type;
    if (plan.count) info.retries[plan.type] += 1;
    if (plan.clearPrepare) params.bPrepare = false;
    if (plan.clearBackup) params.bBackup = false;
    if (plan.clearFlash) params.bFlash = false;
    const std::intptr_t arg = plan.screen == FLASH_SCREEN ? reinterpret_cast<std::intptr_t>(&params) : 0;
    PostViewMessage(MSG_SWITCH_SCREEN, static_cast<short>(plan.screen), arg);
}

bool ResultScreenView::OnKeyDown(int virtualKey) {
    if (virtualKey != platform::VKEY_SHIFT) return BodyScreenView::OnKeyDown(virtualKey);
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
        retryButton->SetVisible(false);
        flashOnlyButton->SetVisible(false);
        closeButton->SetVisible(true);
    }
    return true;
}
