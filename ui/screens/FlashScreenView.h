#pragma once

#include <string>

#include "ui/view/View.h"
#include "ui/view/Widgets.h"
#include "runstate/Listeners.h"
#include "runstate/RunRecord.h"
#include "runstate/SharedValue.h"

// Runs one upgrade task and shows it: one bar over the four steps, a status
// line, the step labels and, when the phone needs the user, a prompt with a
// continue button. The callbacks run on the task thread and only store
// single values and post; the UI thread turns the posts into the display.
class FlashScreenView : public BodyScreenView,
                        public IFlashListener,
                        public IDeviceListener,
                        public IBackupProgress,
                        public IRestoreProgress,
                        public IPrepareListener {
public:
    FlashScreenView();

    void OnCreate(void* arg) override;
    void OnDestroy() override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    bool OnTimer(int timerId) override;
    bool OnCommand(int commandId, int a, int b) override;

    void OnTaskBegin() override;
    void OnFlashBegin() override;
    void OnFlashProgress(int done, int total) override;
    void OnFlashEnd(bool ok) override;
    void OnPrompt(int code) override;
    void OnTaskEnd(bool ok) override;

    void OnInstallDriverBegin() override {}
    void OnInstallDriverEnd(bool) override {}
    void OnDeviceConnecting() override {}
    void OnDeviceConnected(IDevice* device, const char* productDevice, const char* androidVersion,
                           const char* vexaVersion) override;
    void OnDeviceDisconnected(IDevice* device) override;

    void OnBackupBegin() override;
    // The backup's and the restore's detail code before they fail.
    void SetErrorCode(int code) override;
    void OnBackupEnd(bool ok) override;
    void OnBackupProgress(double fraction) override;

    void OnRestoreBegin() override;
    void OnRestoreEnd(bool ok) override;
    void OnRestoreProgress(double fraction) override;

    void OnPrepareProgress(double fraction, double bytesPerSecond) override;
    void OnPrepareEnd(bool ok) override;
    void OnPrepareBegin() override;

    // Read by tests.
    ImageView* bannerView = nullptr;
    ImageView* promptView = nullptr;
    ButtonView* continueButton = nullptr;
    ImageView* warningView = nullptr;
    ProgressView* progressBar = nullptr;
    ImageView* prepareLabel = nullptr;
    ImageView* backupLabel = nullptr;
    ImageView* flashLabel = nullptr;
    ImageView* restoreLabel = nullptr;
    TextView* statusText = nullptr;

    int prepareTimer = -1;
    int promptTimer = -1;
    const std::string& BackupFolder() const { return backupFolder_; }
    double Speed() const { return speed; }

private:
    void ShowPrompt();
    void HidePrompt();
    void SetStatus(const std::string& text);
    // A pool id started at `ms` unless `timerId` holds one already.
    void StartOwnTimer(int& timerId, int ms);
    void StopOwnTimer(int& timerId);

    // The steps of the task's view messages.
    void ReportTaskBegin();
    void ShowPrepareBegin();
    void ShowPrepareProgress();
    void ShowPrepareEnd();
    void ShowBackupBegin();
    void ShowBackupProgress();
    void ShowBackupEnd();
    void ShowFlashBegin();
    void ShowFlashProgress();
    void ShowFlashEnd();
    void ShowRestoreBegin();
    void ShowRestoreProgress();
    void ShowRestoreEnd();
    void OpenPrompt();
    void ReportTaskEnd();
    bool InProgress() const { return errorInfo->type == Abort; }

    RelaxedValue<int> idleTicks{0};
    RelaxedValue<int> stepValue{0};
    int maximum = 400;
    RelaxedValue<double> speed{0.0};
    TaskParams* params = nullptr;
    ErrorInfo* errorInfo = nullptr;
    RelaxedValue<int> promptCode{0};
    PublishedPointer<IDevice> device;

    std::string backupFolder_;
    std::string restoreFolder_;
};
