#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "services/RemoteRomStore.h"
#include "services/RomInfo.h"
#include "ui/view/View.h"
#include "ui/view/Widgets.h"
#include "runstate/Listeners.h"
#include "runstate/RunRecord.h"

// The screen the program opens on: follows the phone, asks for the newest
// ROM of its family, checks the battery and offers the upgrade in one of
// four modes (normal, quick with Shift, restore with Ctrl, fastboot).
//
// The listener callbacks run on the controller's, the fastboot check's and
// the page download's threads; they update the fields under `mutex_` (the
// innermost lock), release it and post. The UI thread reads them under it
// and never holds it across a call into the controller, the ROM query or
// the folder picker.
class MainScreenView : public BodyScreenView,
                       public IDeviceListener,
                       public IServerListener,
                       public IRemoteRomInfoRecvListener,
                       public IFastbootDeviceListener {
public:
    MainScreenView();
    ~MainScreenView() override;

    void OnCreate(void* arg) override;
    void OnDestroy() override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    bool OnKeyDown(int virtualKey) override;
    bool OnKeyUp(int virtualKey) override;
    bool OnTimer(int timerId) override;
    bool OnCommand(int commandId, int a, int b) override;

    void OnInstallDriverBegin() override;
    void OnInstallDriverEnd(bool ok) override;
    void OnDeviceConnecting() override;
    void OnDeviceConnected(IDevice* device, const char* productDevice, const char* androidVersion,
                           const char* vexaVersion) override;
    void OnDeviceDisconnected(IDevice* device) override;
    void OnServerStarted() override {}
    void OnServerReserved() override {}
    void OnRemoteRomInfoRecv(bool ok, RomInfo* info, int errorCode) override;
    void OnFastbootDeviceChecked(bool found) override;

    // Tests: the process's first fastboot answer is to come again.
    static void ResetFirstFastbootAnswerForTest();
    // Tests: OnCreate registers the listeners but leaves the controller
    // unstarted while this is false.
    static void SetStartsControllerForTest(bool starts);

    // Read by tests.
    ImageView* bannerView = nullptr;
    ImageView* pcView = nullptr;
    ImageView* linkView = nullptr;
    ImageView* phoneView = nullptr;
    ButtonView* guideButton = nullptr;
    ImageView* statusView = nullptr;
    ButtonView* exitButton = nullptr;
    ButtonView* quickButton = nullptr;
    ButtonView* restoreButton = nullptr;
    ButtonView* startButton = nullptr;
    TextView* hintText = nullptr;
    TextView* messageText = nullptr;
    TextView* modelText = nullptr;
    TextView* noteText = nullptr;

    bool bBackup = true;
    bool bFlash = true;
    bool bRestore = true;
    bool remoteInfoArrived = false;
    bool deviceReady = false;
    int busyTimer = -1;
    bool canStart = true;

    bool Prepare() const;
    IDevice* SelectedDevice() const;

private:
    // What the UI thread reads of the shared fields for one decision.
    struct Snapshot {
        std::size_t phones = 0;
        bool fastbootFound = false;
        IDevice* selectedDevice = nullptr;
        std::string productDevice;
        std::string androidVersion;  // of the selected phone's entry
        RomInfo phoneRomInfo;
        RomInfo remoteRomInfo;
        bool remoteInfoOk = true;
        bool bPrepare = false;
    };
    Snapshot Take() const;
    // Under mutex_: the selected phone becomes `device` with the entry's texts.
    void SelectLocked(IDevice* device, const TaskParams& entry);

    void RequestRemoteRomInfo();
    void UpdateState();
    void SetBusy(bool on);
    void ShowPhoneBanner(int type);
    void ShowNoDevice();
    void ShowConnecting();
    void ShowInstallingDriver();
    void OnDriverInstalled(bool ok);
    void ShowMultipleDevices();
    void ShowUpToDate();
    void ShowRestoreMode();
    void ShowQuickMode();
    // Every state but the offer: busy animation off, phone outline.
    void LeaveBusy();
    // The four bottom buttons: only `shown` visible.
    void ShowOnlyButton(ButtonView* shown);
    // The states without an offer: start disabled, banner 0, busy stopped.
    void ShowWaiting(bool linkMoving, int statusFrame, int hintId, bool guide);
    bool Start();

    mutable std::mutex mutex_;
    std::string productDevice_;
    std::string androidVersion_;
    RomInfo phoneRomInfo_;
    bool bPrepare_ = false;
    bool remoteInfoOk_ = true;
    IDevice* selectedDevice_ = nullptr;
    RomInfo remoteRomInfo_;
    std::map<IDevice*, TaskParams> deviceMap_;
    bool fastbootFound_ = false;

    std::unique_ptr<RemoteRomStore> remoteStore_;  // UI thread only
};
