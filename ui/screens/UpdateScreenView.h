#pragma once

#include <mutex>
#include <string>

#include "services/QuilletUpdate.h"
#include "ui/view/View.h"
#include "ui/view/Widgets.h"
#include "runstate/SharedValue.h"

// Offers a newer version of the program; on yes downloads it with its own
// updater, shows the progress and applies it, which ends the program; on
// no, stop or a failed apply goes to the main screen.
class UpdateScreenView : public BodyScreenView, public IUpdateListener {
public:
    UpdateScreenView() = default;

    void OnCreate(void* arg) override;
    void OnDestroy() override;
    bool OnCommand(int commandId, int a, int b) override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;

    void OnUpdateCheckBegin() override;
    void OnUpdateCheckFinished(bool needUpdate, std::string localVersion,
                               std::string remoteVersion) override;
    void OnUpdateDownloadBegin() override;
    void OnUpdateDownloadFinished(bool ok) override;
    void OnUpdateDownloadProgress(uint64_t downloaded, uint64_t total) override;

    // Read by tests.
    ImageView* downloadPicture = nullptr;
    ImageView* downloadingLabel = nullptr;
    ImageView* offerPicture = nullptr;
    ImageView* offerLabel = nullptr;
    ButtonView* okButton = nullptr;
    ButtonView* cancelButton = nullptr;
    ButtonView* stopButton = nullptr;
    TextView* progressText = nullptr;
    ProgressView* progressBar = nullptr;

private:
    void StartDownload();
    void StartCheck();
    void ShowCheckResult();
    void ShowProgress();
    void FinishUpdate();

    std::mutex versionMutex_;  // the two version texts
    std::string localVersion_;
    std::string remoteVersion_;
    RelaxedValue<bool> checkOnly_{false};  // the updater runs a check-only query
    RelaxedValue<bool> needUpdate_{false};
    RelaxedValue<bool> downloadOk_{false};
    RelaxedValue<float> percent_{0.0f};
    QuilletUpdate update_;  // last: destroyed first, which ends its threads
};
