#include "ui/screens/UpdateScreenView.h"

#include "Foundation/Log.h"
#include "services/ServiceUrl.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
using screens::NewButton;
using screens::NewImage;
using screens::NewText;

void UpdateScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    percent_ = 0.0f;

    downloadPicture = Add(NewImage(145, 145, {321}), 317, 70);
    downloadPicture->visible = false;
    downloadingLabel = Add(NewImage(210, 35, {330}), 295, 234);
    downloadingLabel->visible = false;
    offerPicture = Add(NewImage(145, 145, {322}), 317, 70);
    offerLabel = Add(NewImage(390, 35, {331}), 205, 269);

    okButton = Add(NewButton(1, 325, 324), 167, 426);
    okButton->SetDisabledImage(326, true);
    cancelButton = Add(NewButton(2, 323, 327), 467, 426);
    stopButton = Add(NewButton(3, 328, 329), 317, 426);
    stopButton->visible = false;

    progressText = Add(NewText(400, 40, RGB(0, 0, 0), 150, ALIGN_CENTER), 200, 298);
    progressText->SetText(screens::FormatText(161, 0).c_str(), false);
    progressText->visible = false;

    progressBar = Add(screens::NewProgress(662, 15, 332, 333, 100), 70, 346);
    progressBar->visible = false;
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
    if (!checkOnly_) return;
    needUpdate_ = needUpdate;
    {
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
        update_.End();
        LogPrint(LOG_DEBUG, "Click Cancel Update Button");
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
    checkOnly_ = false;
    update_.Start(UpdateCheckUrl(), this, false);
}

void UpdateScreenView::StartCheck() {
    // The updater's own check-begin report posts this message again.
    if (checkOnly_) return;
    LogPrint(LOG_DEBUG, "Detect Quillet version");
    checkOnly_ = true;
    update_.Start(UpdateCheckUrl(), this, true);
}

void UpdateScreenView::ShowCheckResult() {
    checkOnly_ = false;
    if (needUpdate_) {
        LogPrint(LOG_DEBUG, "There are Quillet version exist");
        okButton->SetEnabled(true);
        offerPicture->SetVisible(true);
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
    const int value = static_cast<int>(percent_.Get());
    progressText->SetText(screens::FormatText(161, value).c_str(), true);
    progressBar->SetValue(value);
}

void UpdateScreenView::FinishUpdate() {
    if (QuilletUpdate::ApplyUpdate()) {
        LogPrint(LOG_DEBUG, "Update Sueccess and Restart.");
        PostViewMessage(MSG_CLOSE, 0, 0);
    } else {
        LogPrint(LOG_ERROR, "Update Fail! Turn to main_screen!");
        PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    }
}
