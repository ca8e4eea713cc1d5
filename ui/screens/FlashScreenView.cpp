#include "ui/screens/FlashScreenView.h"

#include <ctime>
#include <initializer_list>

#include "Foundation/Log.h"
#include "services/RomStore.h"
#include "ui/resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
#include "workflow/QuilletHelper.h"

using screens::FormatText;
using screens::Helper;
using screens::NewImage;

namespace {

constexpr int kPrepareTickMs = 1000;
constexpr int kPromptCheckMs = 500;
constexpr int kBannerSlideMs = 8000;
constexpr int kIdleTicksForZeroSpeed = 5;

}  // namespace

FlashScreenView::FlashScreenView() : errorInfo(&Helper().GetErrorInfo()) {
    errorInfo->type = NoError;
}

void FlashScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    params = arg != nullptr ? static_cast<TaskParams*>(arg) : &Helper().GetTaskParams();

    bannerView = NewImage(800, 269, {204, 206, 207, 208, 209}, false);
    AddChild(bannerView, 0, 0);

    promptView = NewImage(520, 360, {310, 318}, true);
    promptView->visible = false;
    AddChild(promptView, 140, 0);

    continueButton = new ButtonView;
    continueButton->SetPressedImage(289, true);
    continueButton->SetNormalImage(290, true);
    continueButton->SetDisabledImage(288, true);
    continueButton->Create(166, 44, 1, nullptr);
    continueButton->visible = false;
    AddChild(continueButton, 317, 426);

    warningView = NewImage(380, 25, {236}, true);
    AddChild(warningView, 208, 438);

    progressBar = new ProgressView;
    progressBar->SetBackgroundImage(225, true);
    progressBar->SetFillImage(226, true);
    progressBar->SetMaximum(maximum);
    progressBar->Create(662, 15, 0, nullptr);
    progressBar->SetValue(0);
    AddChild(progressBar, 70, 346);

    prepareLabel = NewImage(50, 15, {235, 234}, true);
    prepareLabel->SetFrame(1);
    AddChild(prepareLabel, 129, 368);
    backupLabel = NewImage(50, 15, {211, 210}, true);
    AddChild(backupLabel, 294, 368);
    flashLabel = NewImage(60, 15, {222, 221}, true);
    AddChild(flashLabel, 459, 368);
    restoreLabel = NewImage(50, 15, {230, 229}, true);
    AddChild(restoreLabel, 622, 368);

    statusText = new TextView;
    statusText->SetTextColor(RGB(0, 0, 0));
    statusText->SetAlign(ALIGN_CENTER);
    statusText->SetFont(150, LoadString(145).c_str());
    statusText->Create(400, 40, 0, nullptr);
    statusText->SetText(LoadString(141).c_str(), false);
    AddChild(statusText, 200, 298);

    bannerView->StartAnimation(kBannerSlideMs, ANIM_PINGPONG, true);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    backupFolder_ = screens::BackupFolderName(local);

    QuilletHelper& helper = Helper();
    helper.SetDeviceListener(this);
    helper.SetFlashListener(this);
    helper.SetBackupParams("tools", backupFolder_.c_str(), this);

    restoreFolder_ = params->bBackup ? backupFolder_ : params->restoreDir;
    helper.SetRestoreParams(restoreFolder_.c_str(), this);

    if (screens::DropsBackupAndRestore(params->androidVersion, params->bBackup, params->bFlash)) {
        params->bBackup = false;
        params->bRestore = false;
    }

    helper.SetPrepareListener(this);

    TaskOptions options;
    options.device = params->device;
    options.androidVersion = params->androidVersion;
    options.vexaVersion = params->vexaVersion;
    options.bBackup = params->bBackup;
    options.bFlash = params->bFlash;
    options.bRestore = params->bRestore;
    options.bPrepare = params->bPrepare;

    if (options.bFlash && !options.bPrepare) {
        LogPrint(LOG_INFO, "Check prepare condition if flashing.");
        RomStore store;
        QuilletHelper::GetLocalRomStore(store);
        if (store.IsEmpty()) {
            LogPrint(LOG_INFO, "Do prepare for no local rom.");
            options.bPrepare = true;
            params->bPrepare = true;
        }
    }

    helper.DoTask(options);
}

void FlashScreenView::OnDestroy() {
    QuilletHelper& helper = Helper();
    helper.SetDeviceListener(nullptr);
    helper.SetFlashListener(nullptr);
    helper.SetPrepareListener(nullptr);
    helper.SetBackupParams("tools", backupFolder_.c_str(), nullptr);
    helper.SetRestoreParams(restoreFolder_.c_str(), nullptr);
    // The manager's timer table must not keep this screen as an owner.
    StopOwnTimer(prepareTimer);
    StopOwnTimer(promptTimer);
    BodyScreenView::OnDestroy();
}

void FlashScreenView::StopOwnTimer(int& timerId) {
    if (timerId < 0) return;
    StopTimer(timerId);
    FreeTimerId(timerId);
    timerId = -1;
}

// ---- listener callbacks (task thread) ----

void FlashScreenView::OnTaskBegin() {
    errorInfo->step = TASK_STEP_STARTED;
    // A code of an earlier run would give this one its text and its retry.
    errorInfo->code = 0;
    errorInfo->type = Abort;
    PostViewMessage(MSG_TASK_BEGIN, 0, 0);
}

void FlashScreenView::OnPrepareBegin() {
    errorInfo->step = TASK_STEP_PREPARE;
    PostViewMessage(MSG_PREPARE_BEGIN, 0, 0);
}

void FlashScreenView::OnPrepareProgress(double fraction, double bytesPerSecond) {
    idleTicks = 0;
    stepValue = screens::StepValue(fraction);
    speed = bytesPerSecond;
    PostViewMessage(MSG_PREPARE_PROGRESS, 0, 0);
}

void FlashScreenView::OnPrepareEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = ReadyError;
    PostViewMessage(MSG_PREPARE_END, 0, 0);
}

void FlashScreenView::OnBackupBegin() {
    errorInfo->step = TASK_STEP_BACKUP;
    PostViewMessage(MSG_DISABLE_CLOSE, 0, 0);
    PostViewMessage(MSG_BACKUP_BEGIN, 0, 0);
}

void FlashScreenView::OnBackupProgress(double fraction) {
    stepValue = screens::StepValue(fraction);
    PostViewMessage(MSG_BACKUP_PROGRESS, 0, 0);
}

void FlashScreenView::SetErrorCode(int code) {
    errorInfo->code = code;
}

void FlashScreenView::OnBackupEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = BackupError;
    PostViewMessage(MSG_BACKUP_END, 0, 0);
}

void FlashScreenView::OnFlashBegin() {
    errorInfo->step = TASK_STEP_FLASH;
    PostViewMessage(MSG_DISABLE_CLOSE, 0, 0);
    PostViewMessage(MSG_FLASH_BEGIN, 0, 0);
}

void FlashScreenView::OnFlashProgress(int done, int total) {
    stepValue = screens::FlashStepValue(done, total);
    PostViewMessage(MSG_FLASH_PROGRESS, 0, 0);
}

void FlashScreenView::OnFlashEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = FlashError;
    PostViewMessage(MSG_FLASH_END, 0, 0);
}

void FlashScreenView::OnPrompt(int code) {
    promptCode = code;
    PostViewMessage(MSG_FLASH_PROMPT, 0, 0);
}

void FlashScreenView::OnRestoreBegin() {
    errorInfo->step = TASK_STEP_RESTORE;
    PostViewMessage(MSG_DISABLE_CLOSE, 0, 0);
    PostViewMessage(MSG_RESTORE_BEGIN, 0, 0);
}

void FlashScreenView::OnRestoreProgress(double fraction) {
    stepValue = screens::StepValue(fraction);
    PostViewMessage(MSG_RESTORE_PROGRESS, 0, 0);
}

void FlashScreenView::OnRestoreEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = RestoreError;
    PostViewMessage(MSG_RESTORE_END, 0, 0);
}

void FlashScreenView::OnTaskEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = UnknownError;
    if (InProgress()) errorInfo->type = Success;
    PostViewMessage(MSG_ENABLE_CLOSE, 0, 0);
    PostViewMessage(MSG_TASK_END, 0, 0);
}

void FlashScreenView::OnDeviceConnected(IDevice* connected, const char*, const char*, const char*) {
    device = connected;
}

void FlashScreenView::OnDeviceDisconnected(IDevice*) {
    device = nullptr;
    PostViewMessage(MSG_NO_DEVICE, 0, 0);
}

// ---- UI thread ----

void FlashScreenView::SetStatus(const std::string& text) {
    statusText->SetText(text.c_str(), true);
}

bool FlashScreenView::OnViewMessage(short id, short param, std::intptr_t arg) {
    QuilletHelper& helper = Helper();
    switch (id) {
    case MSG_NO_DEVICE:
        return true;
    case MSG_TASK_BEGIN:
        if (params->bReportPageView) helper.ReportPageView();
        if (!helper.IsStartReported()) helper.ReportTrack(REPORT_CATEGORY_FINAL, TRACK_ACTION_START);
        helper.ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_START);
        return true;
    case MSG_PREPARE_BEGIN:
        SetStatus(LoadString(141));
        prepareLabel->SetFrame(FRAME_LAST);
        if (prepareTimer < 0) {
            prepareTimer = AllocTimerId();
            if (prepareTimer >= 0) StartTimer(prepareTimer, kPrepareTickMs);
        }
        return true;
    case MSG_PREPARE_PROGRESS: {
        const int value = stepValue;
        SetStatus(FormatText(153, value, screens::SpeedText(speed).c_str()));
        progressBar->SetValue(value);
        return true;
    }
    case MSG_PREPARE_END:
        SetStatus(LoadString(156));
        progressBar->SetValue(100);
        StopOwnTimer(prepareTimer);
        return true;
    case MSG_BACKUP_BEGIN:
        SetStatus(FormatText(150, 0));
        progressBar->SetValue(100);
        backupLabel->SetFrame(FRAME_LAST);
        return true;
    case MSG_BACKUP_PROGRESS: {
        const int value = stepValue;
        SetStatus(FormatText(150, value));
        progressBar->SetValue(100 + value);
        return true;
    }
    case MSG_BACKUP_END:
        SetStatus(FormatText(150, 100));
        progressBar->SetValue(200);
        return true;
    case MSG_FLASH_BEGIN:
        SetStatus(LoadString(157));
        flashLabel->SetFrame(FRAME_LAST);
        return true;
    case MSG_FLASH_PROGRESS: {
        const int value = stepValue;
        SetStatus(FormatText(151, value));
        progressBar->SetValue(200 + value);
        return true;
    }
    case MSG_FLASH_END:
        SetStatus(LoadString(158));
        progressBar->SetValue(300);
        return true;
    case MSG_RESTORE_BEGIN:
        SetStatus(FormatText(152, 0));
        restoreLabel->SetFrame(FRAME_LAST);
        return true;
    case MSG_RESTORE_PROGRESS: {
        const int value = stepValue;
        SetStatus(FormatText(152, value));
        progressBar->SetValue(300 + value);
        return true;
    }
    case MSG_RESTORE_END:
        progressBar->SetValue(400);
        return true;
    case MSG_FLASH_PROMPT:
        if (errorInfo->step != TASK_STEP_FLASH) PostViewMessage(MSG_ENABLE_CLOSE, 0, 0);
        ShowPrompt();
        if (promptTimer < 0) {
            promptTimer = AllocTimerId();
            if (promptTimer >= 0) StartTimer(promptTimer, kPromptCheckMs);
        }
        return true;
    case MSG_TASK_END:
        helper.ReportEvent(REPORT_CATEGORY_INTERMEDIATE);
        helper.ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_FROM_RECORD);
        PostViewMessage(MSG_SWITCH_SCREEN, RESULT_SCREEN, errorInfo->type);
        return true;
    default:
        return BodyScreenView::OnViewMessage(id, param, arg);
    }
}

bool FlashScreenView::OnTimer(int timerId) {
    if (timerId == prepareTimer && prepareTimer >= 0) {
        if ((idleTicks += 1) >= kIdleTicksForZeroSpeed) {
            speed = 0.0;
            PostViewMessage(MSG_PREPARE_PROGRESS, 0, 0);
        }
    } else if (timerId == promptTimer && promptTimer >= 0) {
        if (promptCode == PROMPT_EMERGENCY_FIX)
            continueButton->SetEnabled(QuilletHelper::CheckFastbootDeviceOnce());
        else if (promptCode == PROMPT_WAIT_DEVICE)
            continueButton->SetEnabled(device.Get() != nullptr);
    }
    return true;
}

bool FlashScreenView::OnCommand(int commandId, int, int) {
    if (commandId != 1) return false;
    const int step = errorInfo->step;
    if (step == TASK_STEP_BACKUP || step == TASK_STEP_FLASH || step == TASK_STEP_RESTORE)
        PostViewMessage(MSG_DISABLE_CLOSE, 0, 0);
    QuilletHelper::SetContinueEvent();
    StopOwnTimer(promptTimer);
    HidePrompt();
    return true;
}

void FlashScreenView::ShowPrompt() {
    continueButton->enabled = false;
    continueButton->SetVisible(true);
    warningView->SetVisible(false);
    for (View* view : std::initializer_list<View*>{bannerView, progressBar, prepareLabel, backupLabel,
                                                   flashLabel, restoreLabel, statusText})
        view->SetVisible(false);
    promptView->SetFrame(promptCode == PROMPT_WAIT_DEVICE ? 1 : 0);
    promptView->SetVisible(true);
}

void FlashScreenView::HidePrompt() {
    continueButton->SetVisible(false);
    promptView->SetVisible(false);
    for (View* view : std::initializer_list<View*>{warningView, bannerView, progressBar, prepareLabel,
                                                   backupLabel, flashLabel, restoreLabel, statusText})
        view->SetVisible(true);
}
