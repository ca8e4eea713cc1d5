/*
 * Takes the program's own update from the offer to its end, across two kinds of thread. The
 * updater's callbacks store what they learn in shared values, or under versionMutex_ for the
 * texts, and post a message; OnViewMessage then changes the widgets on the UI thread. checkOnly_
 * separates the two uses of the updater: reports about the version check are ignored while it is
 * false, as it is during a download. The screen leaves by closing the program or by switching to
 * the main screen.
 */
#include "ui/screens/UpdateScreenView.h"

#include <vector>

#include "Foundation/Log.h"
#include "services/ServiceUrl.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"

namespace {

// The screen's children in drawing order.
std::vector<screens::ChildLayout<UpdateScreenView>> Layout() {
    using V = UpdateScreenView;
    using screens::Button;
    using screens::Image;
    using screens::Progress;
    using screens::Text;
    // The rows hold the offer and, hidden, the download display; StartDownload swaps them. Both
    // pictures share the square at (317, 70). The stop button spans x 317 to 483 and so overlaps
    // ok (167 to 333) and cancel (467 to 633), which is why it must not be visible together with
    // them.
    return {
        Image(&V::downloadPicture, {.x = 317, .y = 70, .width = 145, .height = 145},
              {.frames = {321}, .visible = false}),
        Image(&V::downloadingLabel, {.x = 295, .y = 234, .width = 210, .height = 35},
              {.frames = {330}, .visible = false}),
        Image(&V::offerPicture, {.x = 317, .y = 70, .width = 145, .height = 145}, {.frames = {322}}),
        Image(&V::offerLabel, {.x = 205, .y = 269, .width = 390, .height = 35}, {.frames = {331}}),
        Button(&V::okButton, {.x = 167, .y = 426, .width = 166, .height = 44},
               {.pressed = 325, .normal = 324, .disabled = 326, .command = 1}),
        Button(&V::cancelButton, {.x = 467, .y = 426, .width = 166, .height = 44},
               {.pressed = 323, .normal = 327, .command = 2}),
        Button(&V::stopButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 328, .normal = 329, .command = 3, .visible = false}),
        Text(&V::progressText, {.x = 200, .y = 298, .width = 400, .height = 40},
             {.colour = RGB(0, 0, 0), .fontSize = 150, .align = ALIGN_CENTER, .visible = false}),
        Progress(&V::progressBar, {.x = 70, .y = 346, .width = 662, .height = 15},
                 {.background = 332, .fill = 333, .maximum = 100, .visible = false}),
    };
}

}  // namespace

void UpdateScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    percent_ = 0.0f;

    screens::AddChildren(*this, Layout());
    // Must follow AddChildren, which fills progressText and the other child pointers.
    progressText->SetText(screens::FormatText(161, 0).c_str(), false);
}

void UpdateScreenView::OnDestroy() {
    // No callback may reach the screen once its children go.
    update_.End();
    BodyScreenView::OnDestroy();
}

// ---- listener callbacks (updater threads) ----

void UpdateScreenView::OnUpdateCheckBegin() {
    if (checkOnly_) PostViewMessage(MSG_UPDATE_CHECK, 0, 0);
}

void UpdateScreenView::OnUpdateCheckFinished(bool needUpdate, std::string localVersion,
                                             std::string remoteVersion) {
    // A download run also starts from the check address, but its check result must not bring the
    // offer back.
    if (!checkOnly_) return;
    needUpdate_ = needUpdate;
    {
        // The strings are moved in on an updater thread while the UI thread may be formatting
        // them. The lock ends before the message is posted, so the UI thread does not have to wait
        // for it.
        std::lock_guard<std::mutex> guard(versionMutex_);
        localVersion_ = std::move(localVersion);
        remoteVersion_ = std::move(remoteVersion);
    }
    PostViewMessage(MSG_UPDATE_CHECKED, 0, 0);
}

void UpdateScreenView::OnUpdateDownloadBegin() {
    PostViewMessage(MSG_UPDATE_DOWNLOAD_BEGIN, 0, 0);
}

void UpdateScreenView::OnUpdateDownloadProgress(uint64_t downloaded, uint64_t total) {
    // The message carries no number; the handler reads percent_ when it runs. If several progress
    // messages are queued, each shows the newest value, so a late one cannot move the bar back to
    // an older percentage.
    percent_ = screens::DownloadPercent(downloaded, total);
    PostViewMessage(MSG_UPDATE_PROGRESS, 0, 0);
}

void UpdateScreenView::OnUpdateDownloadFinished(bool ok) {
    downloadOk_ = ok;
    PostViewMessage(MSG_UPDATE_DOWNLOADED, 0, 0);
}

// ---- UI thread ----

bool UpdateScreenView::OnCommand(int commandId, int, int) {
    switch (commandId) {
    case 1:
        StartDownload();
        return true;
    case 2:
    case 3:
        // The updater is ended before the switch is asked for. OnDestroy calls End again, so End
        // has to bear a second call.
        update_.End();
        LogPrint(LOG_DEBUG, "Click Cancel Update Button");
        // Posted and not sent: the switch removes this screen from the manager, which must not
        // happen while one of its own methods is still running.
        PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
        return true;
    default:
        return false;
    }
}

bool UpdateScreenView::OnViewMessage(short id, short param, std::intptr_t arg) {
    switch (id) {
    case MSG_UPDATE_CHECK:
        StartCheck();
        return true;
    case MSG_UPDATE_CHECKED:
        ShowCheckResult();
        return true;
    // The begin message carries no figures either; it shows percent_ as it stands, which OnCreate
    // set to 0.
    case MSG_UPDATE_DOWNLOAD_BEGIN:
    case MSG_UPDATE_PROGRESS:
        ShowProgress();
        return true;
    case MSG_UPDATE_DOWNLOADED:
        FinishUpdate();
        return true;
    default:
        return BodyScreenView::OnViewMessage(id, param, arg);
    }
}

void UpdateScreenView::StartDownload() {
    LogPrint(LOG_DEBUG, "Click OK Update Button");
    downloadPicture->SetVisible(true);
    downloadingLabel->SetVisible(true);
    offerPicture->SetVisible(false);
    offerLabel->SetVisible(false);
    progressBar->SetVisible(true);
    okButton->SetVisible(false);
    cancelButton->SetVisible(false);
    stopButton->SetVisible(true);
    progressText->SetVisible(true);
    // Must be false before Start, because the updater's threads may report at once and their
    // callbacks read it to tell a download from a check.
    checkOnly_ = false;
    update_.Start(UpdateCheckUrl(), this, false);
}

void UpdateScreenView::StartCheck() {
    // The updater's own check-begin report posts this message again.
    if (checkOnly_) return;
    LogPrint(LOG_DEBUG, "Detect Quillet version");
    // Set before Start so that the first reports already count as those of a check. It also makes
    // a repeated MSG_UPDATE_CHECK do nothing until ShowCheckResult clears it.
    checkOnly_ = true;
    update_.Start(UpdateCheckUrl(), this, true);
}

void UpdateScreenView::ShowCheckResult() {
    // The check is over, so a later MSG_UPDATE_CHECK may start a new one.
    checkOnly_ = false;
    if (needUpdate_) {
        LogPrint(LOG_DEBUG, "There are Quillet version exist");
        okButton->SetEnabled(true);
        offerPicture->SetVisible(true);
        // The text is built under the lock and shown after it, so no view call runs while an
        // updater thread waits for the mutex.
        std::string text;
        {
            std::lock_guard<std::mutex> guard(versionMutex_);
            text = screens::FormatText(160, localVersion_.c_str(), remoteVersion_.c_str());
        }
        progressText->SetText(text.c_str(), true);
    } else {
        LogPrint(LOG_DEBUG, "Local Quillet version is the newest, need update");
        PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    }
}

void UpdateScreenView::ShowProgress() {
    // Truncated, so 99.9 still reads 99; the text and the bar use the same whole number. An
    // unknown total has already become 0 in DownloadPercent.
    const int value = static_cast<int>(percent_.Get());
    progressText->SetText(screens::FormatText(161, value).c_str(), true);
    progressBar->SetValue(value);
}

void UpdateScreenView::FinishUpdate() {
    // ApplyUpdate's answer picks the way out: true closes the program, false returns to the main
    // screen.
    if (QuilletUpdate::ApplyUpdate()) {
        LogPrint(LOG_DEBUG, "Update Sueccess and Restart.");
        PostViewMessage(MSG_CLOSE, 0, 0);
    } else {
        LogPrint(LOG_ERROR, "Update Fail! Turn to main_screen!");
        PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    }
}
