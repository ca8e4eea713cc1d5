/*
 * Runs one upgrade task and shows its way through prepare, backup, flash and restore. OnCreate
 * registers the screen as the controller's listener, settles the options and starts the task. From
 * then on the callbacks run on the task thread: they store values in fields and in the
 * controller's error record, then post a message. OnViewMessage picks the matching step on the UI
 * thread, where the views are changed. A prompt replaces the progress views until the user
 * continues, and the end of the task switches to the result screen.
 */
#include "ui/screens/FlashScreenView.h"

#include <ctime>
#include <initializer_list>
#include <vector>

#include "Foundation/Log.h"
#include "services/RomStore.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
#include "workflow/QuilletHelper.h"

using screens::FormatText;
using screens::Helper;

namespace {

constexpr int kPrepareTickMs = 1000;
constexpr int kPromptCheckMs = 500;
constexpr int kBannerSlideMs = 8000;
// Counted in prepare ticks: 5 ticks of 1000 ms, so about five seconds without a progress callback
// bring the shown speed to zero.
constexpr int kIdleTicksForZeroSpeed = 5;

// The screen's children in drawing order.
std::vector<screens::ChildLayout<FlashScreenView>> Layout(int maximum) {
    using V = FlashScreenView;
    using screens::Button;
    using screens::Image;
    using screens::Progress;
    using screens::Text;
    const std::vector<int> banner = {204, 206, 207, 208, 209};
    // Each entry names the view member it belongs to, so those members can be used only after
    // AddChildren has run. The step labels have two frames: prepareLabel starts on the second, the
    // others change to it when their step begins.
    return {
        Image(&V::bannerView, {.x = 0, .y = 0, .width = 800, .height = 269},
              {.frames = banner, .premultiply = false}),
        Image(&V::promptView, {.x = 140, .y = 0, .width = 520, .height = 360},
              {.frames = {310, 318}, .visible = false}),
        Button(&V::continueButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 289, .normal = 290, .disabled = 288, .command = 1, .visible = false}),
        Image(&V::warningView, {.x = 208, .y = 438, .width = 380, .height = 25}, {.frames = {236}}),
        Progress(&V::progressBar, {.x = 70, .y = 346, .width = 662, .height = 15},
                 {.background = 225, .fill = 226, .maximum = maximum}),
        Image(&V::prepareLabel, {.x = 129, .y = 368, .width = 50, .height = 15},
              {.frames = {235, 234}, .frame = 1}),
        Image(&V::backupLabel, {.x = 294, .y = 368, .width = 50, .height = 15}, {.frames = {211, 210}}),
        Image(&V::flashLabel, {.x = 459, .y = 368, .width = 60, .height = 15}, {.frames = {222, 221}}),
        Image(&V::restoreLabel, {.x = 622, .y = 368, .width = 50, .height = 15}, {.frames = {230, 229}}),
        Text(&V::statusText, {.x = 200, .y = 298, .width = 400, .height = 40},
             {.stringId = 141, .colour = RGB(0, 0, 0), .fontSize = 150, .align = ALIGN_CENTER}),
    };
}

}  // namespace

// The error record belongs to the controller and is shared: the callbacks here write it, and the
// crash report writes its type and code too.
FlashScreenView::FlashScreenView() : errorInfo(&Helper().GetErrorInfo()) {
    errorInfo->type = NoError;
}

void FlashScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    // params points at the caller's or the controller's own object, not at a copy, so the flags
    // changed below stay changed for whoever reads that object later.
    params = arg != nullptr ? static_cast<TaskParams*>(arg) : &Helper().GetTaskParams();
    screens::AddChildren(*this, Layout(maximum));

    bannerView->StartAnimation(kBannerSlideMs, ANIM_PINGPONG, true);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    backupFolder_ = screens::BackupFolderName(local);

    QuilletHelper& helper = Helper();
    helper.SetDeviceListener(this);
    helper.SetFlashListener(this);
    helper.SetBackupParams("tools", backupFolder_.c_str(), this);

    // Chosen before the check below may clear bBackup. That check clears bRestore along with it,
    // so params then ask for neither and the folder chosen here does not matter.
    restoreFolder_ = params->bBackup ? backupFolder_ : params->restoreDir;
    helper.SetRestoreParams(restoreFolder_.c_str(), this);

    if (screens::DropsBackupAndRestore(params->androidVersion, params->bBackup, params->bFlash)) {
        params->bBackup = false;
        params->bRestore = false;
    }

    helper.SetPrepareListener(this);
    // The close button shows the write gate, which decides every close.
    QuilletHelper::SetCloseWatcher(
        [this](bool allowed) { PostViewMessage(allowed ? MSG_ENABLE_CLOSE : MSG_DISABLE_CLOSE, 0, 0); });

    // Taken only now, so that the options see the flags as the check above left them.
    TaskOptions options = TaskOptions::From(*params);

    // Flashing needs a package. When the caller asked for no prepare step but the local store is
    // empty, the step is switched on, in params as well because the options were already derived
    // from them.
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

    // Last on purpose: the task's callbacks can arrive as soon as it starts, and by now the views,
    // listeners, folders and close watcher are in place.
    helper.DoTask(options);
}

void FlashScreenView::OnDestroy() {
    // The watcher's lambda holds this screen's pointer, so it has to be gone before the screen is.
    QuilletHelper::SetCloseWatcher(nullptr);
    QuilletHelper& helper = Helper();
    helper.SetDeviceListener(nullptr);
    helper.SetFlashListener(nullptr);
    helper.SetPrepareListener(nullptr);
    // The folders are passed again unchanged; only the listener is taken away.
    helper.SetBackupParams("tools", backupFolder_.c_str(), nullptr);
    helper.SetRestoreParams(restoreFolder_.c_str(), nullptr);
    // The manager's timer table must not keep this screen as an owner.
    StopOwnTimer(prepareTimer);
    StopOwnTimer(promptTimer);
    BodyScreenView::OnDestroy();
}

// A negative id means that no timer is held. A second call while the timer runs keeps the running
// one, and when no id can be allocated nothing is started.
void FlashScreenView::StartOwnTimer(int& timerId, int ms) {
    if (timerId >= 0) return;
    timerId = AllocTimerId();
    if (timerId >= 0) StartTimer(timerId, ms);
}

// Puts the id back to -1, so a repeated call does nothing. OnDestroy relies on this for a timer
// that has already been stopped.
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
    // Abort stands until a step's end or OnTaskEnd writes another type, so a run that is cut short
    // reads as aborted.
    errorInfo->type = Abort;
    PostViewMessage(MSG_TASK_BEGIN, 0, 0);
}

void FlashScreenView::OnPrepareBegin() {
    errorInfo->step = TASK_STEP_PREPARE;
    PostViewMessage(MSG_PREPARE_BEGIN, 0, 0);
}

// Restarts the idle count that OnTimer raises. The values are stored before the message is posted,
// so its handler finds them.
void FlashScreenView::OnPrepareProgress(double fraction, double bytesPerSecond) {
    idleTicks = 0;
    stepValue = screens::StepValue(fraction);
    speed = bytesPerSecond;
    PostViewMessage(MSG_PREPARE_PROGRESS, 0, 0);
}

// As in the other step ends, the type is written only while InProgress() holds, so an earlier
// failure keeps its type.
void FlashScreenView::OnPrepareEnd(bool ok) {
    if (!ok && InProgress()) errorInfo->type = ReadyError;
    PostViewMessage(MSG_PREPARE_END, 0, 0);
}

void FlashScreenView::OnBackupBegin() {
    errorInfo->step = TASK_STEP_BACKUP;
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

// Stored before the post, because OpenPrompt chooses the picture by this code and OnTimer the
// condition for continuing.
void FlashScreenView::OnPrompt(int code) {
    promptCode = code;
    PostViewMessage(MSG_FLASH_PROMPT, 0, 0);
}

void FlashScreenView::OnRestoreBegin() {
    errorInfo->step = TASK_STEP_RESTORE;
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
    // The order matters: a failure that no step has typed becomes UnknownError first, and only
    // what is still in progress after that counts as Success. This relies on InProgress() turning
    // false once a type is set.
    if (!ok && InProgress()) errorInfo->type = UnknownError;
    if (InProgress()) errorInfo->type = Success;
    PostViewMessage(MSG_TASK_END, 0, 0);
}

// Posts nothing: while the device prompt is open, its timer reads this field every 500 ms.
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
    // The task's messages and their steps; a null step only takes the message.
    struct Step {
        short message;
        void (FlashScreenView::*run)();
    };
    static constexpr Step kSteps[] = {
        {MSG_NO_DEVICE, nullptr},
        {MSG_TASK_BEGIN, &FlashScreenView::ReportTaskBegin},
        {MSG_PREPARE_BEGIN, &FlashScreenView::ShowPrepareBegin},
        {MSG_PREPARE_PROGRESS, &FlashScreenView::ShowPrepareProgress},
        {MSG_PREPARE_END, &FlashScreenView::ShowPrepareEnd},
        {MSG_BACKUP_BEGIN, &FlashScreenView::ShowBackupBegin},
        {MSG_BACKUP_PROGRESS, &FlashScreenView::ShowBackupProgress},
        {MSG_BACKUP_END, &FlashScreenView::ShowBackupEnd},
        {MSG_FLASH_BEGIN, &FlashScreenView::ShowFlashBegin},
        {MSG_FLASH_PROGRESS, &FlashScreenView::ShowFlashProgress},
        {MSG_FLASH_END, &FlashScreenView::ShowFlashEnd},
        {MSG_RESTORE_BEGIN, &FlashScreenView::ShowRestoreBegin},
        {MSG_RESTORE_PROGRESS, &FlashScreenView::ShowRestoreProgress},
        {MSG_RESTORE_END, &FlashScreenView::ShowRestoreEnd},
        {MSG_FLASH_PROMPT, &FlashScreenView::OpenPrompt},
        {MSG_TASK_END, &FlashScreenView::ReportTaskEnd},
    };
    // An id without a row, such as the MSG_ENABLE_CLOSE posted by the close watcher, goes to the
    // base class. A new task message therefore needs its own row.
    for (const Step& step : kSteps) {
        if (step.message != id) continue;
        if (step.run != nullptr) (this->*step.run)();
        return true;
    }
    return BodyScreenView::OnViewMessage(id, param, arg);
}

void FlashScreenView::ReportTaskBegin() {
    QuilletHelper& helper = Helper();
    if (params->bReportPageView) helper.ReportPageView();
    // The final category's start is sent only if it has not been reported yet, the intermediate
    // one for every task. RunMainDialog sends its closing report only when that start was
    // reported.
    if (!helper.IsStartReported()) helper.ReportTrack(REPORT_CATEGORY_FINAL, TRACK_ACTION_START);
    helper.ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_START);
}

void FlashScreenView::ShowPrepareBegin() {
    SetStatus(LoadString(141));
    prepareLabel->SetFrame(FRAME_LAST);
    StartOwnTimer(prepareTimer, kPrepareTickMs);
}

void FlashScreenView::ShowPrepareProgress() {
    // Read once, so that text and bar show the same number even if the task thread stores a new
    // one meanwhile. A queued message shows the latest value, not the one current when it was
    // posted.
    const int value = stepValue;
    SetStatus(FormatText(153, value, screens::SpeedText(speed).c_str()));
    progressBar->SetValue(value);
}

void FlashScreenView::ShowPrepareEnd() {
    SetStatus(LoadString(156));
    progressBar->SetValue(100);
    StopOwnTimer(prepareTimer);
}

void FlashScreenView::ShowBackupBegin() {
    SetStatus(FormatText(150, 0));
    // The bar gives each of the four steps 100 units. Backup starts at 100 even when no prepare
    // step has filled the first part.
    progressBar->SetValue(100);
    backupLabel->SetFrame(FRAME_LAST);
}

void FlashScreenView::ShowBackupProgress() {
    const int value = stepValue;
    SetStatus(FormatText(150, value));
    // Backup fills 100 to 200: a step value of 37 puts the bar at 137.
    progressBar->SetValue(100 + value);
}

void FlashScreenView::ShowBackupEnd() {
    SetStatus(FormatText(150, 100));
    progressBar->SetValue(200);
}

void FlashScreenView::ShowFlashBegin() {
    // The restart text stays until the first flash progress replaces it; the bar is left where it
    // was until then.
    SetStatus(LoadString(157));
    flashLabel->SetFrame(FRAME_LAST);
}

void FlashScreenView::ShowFlashProgress() {
    const int value = stepValue;
    SetStatus(FormatText(151, value));
    // Flash fills 200 to 300, so 37 gives 237; restore continues from 300 in the same way.
    progressBar->SetValue(200 + value);
}

void FlashScreenView::ShowFlashEnd() {
    SetStatus(LoadString(158));
    progressBar->SetValue(300);
}

void FlashScreenView::ShowRestoreBegin() {
    SetStatus(FormatText(152, 0));
    restoreLabel->SetFrame(FRAME_LAST);
}

void FlashScreenView::ShowRestoreProgress() {
    const int value = stepValue;
    SetStatus(FormatText(152, value));
    progressBar->SetValue(300 + value);
}

void FlashScreenView::ShowRestoreEnd() {
    progressBar->SetValue(400);
}

void FlashScreenView::OpenPrompt() {
    ShowPrompt();
    StartOwnTimer(promptTimer, kPromptCheckMs);
}

void FlashScreenView::ReportTaskEnd() {
    QuilletHelper& helper = Helper();
    helper.ReportEvent(REPORT_CATEGORY_INTERMEDIATE);
    helper.ReportTrack(REPORT_CATEGORY_INTERMEDIATE, TRACK_ACTION_FROM_RECORD);
    // The type was settled in OnTaskEnd before its message was posted, so the result screen gets
    // the final outcome.
    PostViewMessage(MSG_SWITCH_SCREEN, RESULT_SCREEN, errorInfo->type);
}

bool FlashScreenView::OnTimer(int timerId) {
    // The test for a non-negative id keeps a stopped timer, whose id is -1, from matching.
    if (timerId == prepareTimer && prepareTimer >= 0) {
        // The count is not reset here, so after the fifth tick each further one shows zero again
        // until OnPrepareProgress resets it.
        if ((idleTicks += 1) >= kIdleTicksForZeroSpeed) {
            speed = 0.0;
            PostViewMessage(MSG_PREPARE_PROGRESS, 0, 0);
        }
    } else if (timerId == promptTimer && promptTimer >= 0) {
        // The button follows the phone in both directions: it is enabled while the device this
        // prompt needs is found and disabled again when it goes. For other codes it stays
        // disabled, as ShowPrompt left it.
        if (promptCode == PROMPT_EMERGENCY_FIX)
            continueButton->SetEnabled(QuilletHelper::CheckFastbootDeviceOnce());
        else if (promptCode == PROMPT_WAIT_DEVICE)
            continueButton->SetEnabled(device.Get() != nullptr);
    }
    return true;
}

bool FlashScreenView::OnCommand(int commandId, int, int) {
    if (commandId != 1) return false;
    // Through the write gate, not a posted message: a close handled after
    // this click is refused when the task goes on writing.
    if (!QuilletHelper::SetContinueEvent()) return true;
    StopOwnTimer(promptTimer);
    HidePrompt();
    return true;
}

void FlashScreenView::ShowPrompt() {
    // Disabled before it is shown, so a click has no effect until a timer check has found the
    // device.
    continueButton->enabled = false;
    continueButton->SetVisible(true);
    warningView->SetVisible(false);
    for (View* view : std::initializer_list<View*>{bannerView, progressBar, prepareLabel, backupLabel,
                                                   flashLabel, restoreLabel, statusText})
        view->SetVisible(false);
    // Frame 1 is for waiting on a device, frame 0 for every other code.
    promptView->SetFrame(promptCode == PROMPT_WAIT_DEVICE ? 1 : 0);
    promptView->SetVisible(true);
}

// Mirrors ShowPrompt: a view hidden there but missing from this list would stay hidden for the
// rest of the task.
void FlashScreenView::HidePrompt() {
    continueButton->SetVisible(false);
    promptView->SetVisible(false);
    for (View* view : std::initializer_list<View*>{warningView, bannerView, progressBar, prepareLabel,
                                                   backupLabel, flashLabel, restoreLabel, statusText})
        view->SetVisible(true);
}
