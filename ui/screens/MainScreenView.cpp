/*
 * Turns news about phones, drivers, fastboot and ROM versions into the opening screen's pictures,
 * texts and buttons. A callback stores what it learned under `mutex_` and posts, and OnViewMessage
 * picks the display for it. A ready phone leads to RequestRemoteRomInfo, whose answer arrives in
 * OnRemoteRomInfoRecv and ends in UpdateState, which chooses between up to date, low battery and
 * the offer. Holding Shift or Ctrl narrows the mode flags until the key is released. Start copies
 * the selection and the flags into the helper's TaskParams and posts the switch to the flash
 * screen.
 */
#include "ui/screens/MainScreenView.h"

#include <initializer_list>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "platform/window/AppWindow.h"
#include "services/RomStore.h"
#include "services/ServiceUrl.h"
#include "resources/StringTable.h"
#include "ui/screens/ScreenRules.h"
#include "ui/screens/ScreenWidgets.h"
#include "ui/view/ScreenManager.h"
#include "workflow/QuilletHelper.h"
#include "runstate/SharedValue.h"

using screens::Helper;
using screens::ShowFrame;
using screens::ShowText;

namespace {

// A level equal to this is enough: 20 gets the offer, 19 does not. UpdateState also takes it as
// the level when no device is selected.
constexpr int kLowBatteryLevel = 20;
// How often the battery is looked at again while it is too low, so the offer appears without the
// phone being plugged in anew.
constexpr int kBusyCheckMs = 5000;
constexpr int kAnimationMs = 500;
// Warns that data is neither backed up nor restored, which matches Start(): it turns both steps
// off when there is no device.
constexpr const char kFastbootHint[] = "Fastboot模式数据将不会被备份和还原，您有可能丢失您的数据";

// Set by the first fastboot answer of the process that reached the decision.
RelaxedValue<bool>& FirstFastbootAnswerSeen() {
    // A function-local static, so the answer is remembered when the screen is destroyed and
    // created again within one process.
    static RelaxedValue<bool> seen{false};
    return seen;
}

RelaxedValue<bool>& StartsController() {
    static RelaxedValue<bool> starts{true};
    return starts;
}

// In normal mode only these types lead to a ROM query; a phone seen only through fastboot is asked
// for without this test.
bool IsKnownFamily(int type) {
    return type == PHONE_TYPE_PEMBA || type == PHONE_TYPE_PEMBA_AL || type == PHONE_TYPE_KORVO;
}

// The screen's children in drawing order.
std::vector<screens::ChildLayout<MainScreenView>> Layout() {
    using V = MainScreenView;
    using screens::Button;
    using screens::Image;
    using screens::Text;
    const COLORREF white = RGB(255, 255, 255);
    const std::vector<int> link = {215, 216, 217, 218, 219, 220, 300};
    const std::vector<int> phone = {227, 313, 314, 315, 316, 317, 228};
    const std::vector<int> status = {237, 238, 281, 282, 283, 301, 302, 308, 309};
    // The four bottom buttons share one rectangle, so one at a time may be visible;
    // ShowOnlyButton() sees to that. Quick, restore and start all send command 1, and the mode
    // flags decide what it does. `statusView` and `messageText` overlap in the same way, so
    // showing one means hiding the other.
    return {
        Image(&V::bannerView, {.x = 0, .y = 0, .width = 800, .height = 269},
              {.frames = {204, 205, 335, 336}, .premultiply = false, .frame = 0}),
        Image(&V::pcView, {.x = 63, .y = 307, .width = 75, .height = 63}, {.frames = {203}}),
        Image(&V::linkView, {.x = 143, .y = 337, .width = 33, .height = 3},
              {.frames = link, .frame = 0, .firstFrame = 1, .endSkip = 1}),
        Image(&V::phoneView, {.x = 181, .y = 307, .width = 35, .height = 63},
              {.frames = phone, .frame = 0, .firstFrame = 2, .endSkip = 1}),
        Button(&V::guideButton, {.x = 425, .y = 350, .width = 76, .height = 27},
               {.pressed = 284, .normal = 285, .command = 2}),
        Image(&V::statusView, {.x = 241, .y = 311, .width = 500, .height = 44},
              {.frames = status, .frame = 0}),
        Button(&V::exitButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 293, .normal = 294, .command = 3, .visible = false}),
        Button(&V::quickButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 304, .normal = 305, .command = 1, .visible = false}),
        Button(&V::restoreButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 306, .normal = 307, .command = 1, .visible = false}),
        Button(&V::startButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 232,
                .normal = 233,
                .disabled = 231,
                .hover = 233,
                .command = 1,
                .enabled = false}),
        Text(&V::hintText, {.x = 246, .y = 355, .width = 450, .height = 14},
             {.stringId = 134, .colour = RGB(100, 100, 100), .fontSize = 80}),
        Text(&V::messageText, {.x = 241, .y = 311, .width = 500, .height = 44},
             {.colour = RGB(0, 0, 0), .fontSize = 220}),
        Text(&V::modelText, {.x = 322, .y = 117, .width = 300, .height = 40},
             {.colour = white, .fontSize = 250, .visible = false}),
        Text(&V::noteText, {.x = 321, .y = 176, .width = 200, .height = 30},
             {.stringId = 140, .colour = white, .fontSize = 150, .visible = false}),
    };
}

}  // namespace

MainScreenView::MainScreenView() {
    // Equals the number of children Layout() lists; the two have to change together.
    capacity_ = 14;
}

MainScreenView::~MainScreenView() = default;

void MainScreenView::ResetFirstFastbootAnswerForTest() {
    FirstFastbootAnswerSeen() = false;
}

void MainScreenView::SetStartsControllerForTest(bool starts) {
    StartsController() = starts;
}

bool MainScreenView::Prepare() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bPrepare_;
}

IDevice* MainScreenView::SelectedDevice() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return selectedDevice_;
}

// ---- creation and destruction ----

void MainScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    screens::AddChildren(*this, Layout());

    remoteStore_.reset();
    {
        // Cleared before the listeners are registered, because a callback could otherwise store a
        // phone that this block then wipes.
        std::lock_guard<std::mutex> guard(mutex_);
        selectedDevice_ = nullptr;
        fastbootFound_ = false;
    }
    QuilletHelper& helper = Helper();
    helper.SetDeviceListener(this);
    helper.SetFastbootDeviceListener(this);
    helper.SetServerListener(this);
    // Started after the listeners are in place, so the first events it reports find this screen.
    if (StartsController()) helper.Start();
}

void MainScreenView::OnDestroy() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fastbootFound_ = false;
    }
    // Stops the recheck timer and gives its id back.
    SetBusy(false);
    if (remoteStore_ != nullptr) {
        // The query was given this view as its receiver, so it is cancelled before the store is
        // released.
        remoteStore_->CancelQuery();
        remoteStore_.reset();
    }
    QuilletHelper& helper = Helper();
    // Detached before the base class takes the view down, so the helper keeps no pointer to this
    // screen.
    helper.SetDeviceListener(nullptr);
    helper.SetFastbootDeviceListener(nullptr);
    helper.SetServerListener(nullptr);
    BodyScreenView::OnDestroy();
}

// ---- listener callbacks (worker threads) ----

void MainScreenView::OnInstallDriverBegin() {
    PostViewMessage(MSG_DRIVER_INSTALL_BEGIN, 0, 0);
}

void MainScreenView::OnInstallDriverEnd(bool ok) {
    PostViewMessage(MSG_DRIVER_INSTALL_END, ok ? 1 : 0, 0);
}

void MainScreenView::OnDeviceConnecting() {
    PostViewMessage(MSG_DEVICE_CONNECTING, 0, 0);
}

void MainScreenView::SelectLocked(IDevice* device, const TaskParams& entry) {
    selectedDevice_ = device;
    productDevice_ = entry.productDevice;
    androidVersion_ = entry.androidVersion;
    phoneRomInfo_.version = entry.vexaVersion;
    // The entry carries no device code; it is derived from the phone type the helper reports at
    // this moment.
    phoneRomInfo_.device = GetDeviceCode(QuilletHelper::GetPhoneType());
}

// Records the phone and selects it only if it is the sole one. With one entry the message is
// MSG_DEVICE_READY; with two or more the earlier selection stays in the fields, but the user is
// told about several devices instead. Missing texts are stored as empty strings.
void MainScreenView::OnDeviceConnected(IDevice* device, const char* productDevice,
                                       const char* androidVersion, const char* vexaVersion) {
    bool several = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        TaskParams entry;
        entry.device = device;
        entry.productDevice = productDevice != nullptr ? productDevice : "";
        entry.androidVersion = androidVersion != nullptr ? androidVersion : "";
        entry.vexaVersion = vexaVersion != nullptr ? vexaVersion : "";
        // An assignment by key, so a device reported twice replaces its own entry and does not
        // count as a second phone.
        deviceMap_[device] = entry;
        several = deviceMap_.size() >= 2;
        if (!several) SelectLocked(device, entry);
    }
    PostViewMessage(several ? MSG_MULTIPLE_DEVICES : MSG_DEVICE_READY, 0, 0);
}

// Going from two phones to one selects the one left and offers it as if newly connected; losing
// the last one clears the selection. Going from three to two posts nothing, since the display for
// several devices still applies.
void MainScreenView::OnDeviceDisconnected(IDevice* device) {
    short message = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        deviceMap_.erase(device);
        if (deviceMap_.empty()) {
            selectedDevice_ = nullptr;
            message = MSG_NO_DEVICE;
        } else if (deviceMap_.size() == 1) {
            const auto& [left, entry] = *deviceMap_.begin();
            SelectLocked(left, entry);
            message = MSG_DEVICE_READY;
        }
    }
    if (message != 0) PostViewMessage(message, 0, 0);
}

void MainScreenView::OnFastbootDeviceChecked(bool found) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const bool changed = found != fastbootFound_;
        fastbootFound_ = found;
        // An attached phone takes precedence: the answer is stored for later snapshots, but the
        // display stays with the phone.
        if (!deviceMap_.empty()) return;
        // Repeated answers are dropped so that the screen is not redrawn for each check. The first
        // one is let through even when it is `false` and so equals the initial value.
        if (!changed && FirstFastbootAnswerSeen()) return;
    }
    FirstFastbootAnswerSeen() = true;
    PostViewMessage(found ? MSG_DEVICE_READY : MSG_NO_DEVICE, 0, 0);
}

void MainScreenView::OnRemoteRomInfoRecv(bool ok, RomInfo* info, int errorCode) {
    // The local ROM is loaded before the lock is taken, so the UI thread's Take() does not wait
    // for it.
    RomStore store;
    RomInfo local;
    const bool localOk = InitLocalRomStore(store, GetDeviceCode(QuilletHelper::GetPhoneType())) &&
                         store.LoadRomInfo(local);
    bool netError = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        remoteInfoOk_ = ok;
        if (ok && info != nullptr) {
            remoteRomInfo_ = *info;
            // Preparing is skipped only when a local ROM exists and is at least as new: an equal
            // version gives a comparison of 0 and `false`, while a newer remote one or no local
            // ROM gives `true`.
            bPrepare_ = !(localOk && CompareRomInfo(remoteRomInfo_, local) <= 0);
        } else if (localOk) {
            // Without an answer the local ROM stands in for the remote one, so UpdateState() can
            // compare and offer it as usual. Nothing has to be prepared for it.
            remoteInfoOk_ = false;
            bPrepare_ = false;
            remoteRomInfo_ = local;
        } else {
            // Neither source has a ROM, so there is nothing to offer and the result screen takes
            // over.
            remoteInfoOk_ = false;
            bPrepare_ = false;
            remoteRomInfo_.Clear();
            netError = true;
        }
    }
    if (netError) {
        // Filled in before the post, because the result screen reads this record when it is
        // created.
        ErrorInfo& record = Helper().GetErrorInfo();
        record.type = NetError;
        record.code = errorCode;
        PostViewMessage(MSG_SWITCH_SCREEN, RESULT_SCREEN, NetError);
        return;
    }
    PostViewMessage(MSG_REMOTE_ROM_INFO, ok && info != nullptr ? 1 : 0, 0);
}

// ---- view operations ----

bool MainScreenView::OnViewMessage(short id, short param, std::intptr_t arg) {
    switch (id) {
    case MSG_DEVICE_READY:
        RequestRemoteRomInfo();
        return true;
    case MSG_DRIVER_INSTALL_END:
        OnDriverInstalled(param != 0);
        return true;
    case MSG_DRIVER_INSTALL_BEGIN:
        ShowInstallingDriver();
        return true;
    case MSG_NO_DEVICE:
        ShowNoDevice();
        return true;
    case MSG_DEVICE_CONNECTING:
        ShowConnecting();
        return true;
    case MSG_MULTIPLE_DEVICES:
        ShowMultipleDevices();
        return true;
    case MSG_REMOTE_ROM_INFO:
        // Set before the call, as UpdateState() does nothing for a connected phone until both this
        // flag and `deviceReady` are set.
        remoteInfoArrived = true;
        UpdateState();
        return true;
    default:
        return BodyScreenView::OnViewMessage(id, param, arg);
    }
}

// Copies everything under a single lock, so one decision never mixes the fields of two callbacks.
// The result is a value, so callers can go on to slow calls with the lock already released.
MainScreenView::Snapshot MainScreenView::Take() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Snapshot s;
    s.phones = deviceMap_.size();
    s.fastbootFound = fastbootFound_;
    s.selectedDevice = selectedDevice_;
    s.productDevice = productDevice_;
    // The entry of the selected phone is preferred. Without one, as in fastboot, the text left by
    // the last selection is used.
    if (auto it = deviceMap_.find(selectedDevice_); it != deviceMap_.end())
        s.androidVersion = it->second.androidVersion;
    else
        s.androidVersion = androidVersion_;
    s.phoneRomInfo = phoneRomInfo_;
    s.remoteRomInfo = remoteRomInfo_;
    s.remoteInfoOk = remoteInfoOk_;
    s.bPrepare = bPrepare_;
    return s;
}

void MainScreenView::RequestRemoteRomInfo() {
    deviceReady = true;
    // Refreshes at once with the information already held; a query started below brings a second
    // refresh when it answers.
    UpdateState();
    const Snapshot s = Take();
    const bool fastbootOnly = s.phones == 0 && s.fastbootFound;
    const int type = QuilletHelper::GetPhoneType();
    // An unknown family ends here unless the phone is in fastboot with no other attached. The log
    // line is limited to a real selection, so an empty screen does not report an unknown device.
    if (!fastbootOnly && !IsKnownFamily(type)) {
        if (s.selectedDevice != nullptr) LogPrint(LOG_DEBUG, "The Remote Device Rom Info is Unknown");
        return;
    }
    const std::string url = RomInfoQueryUrl(GetDeviceCode(type));
    // A store that counts as fresh for the same address is kept, so reconnecting the same kind of
    // phone does not start another query.
    if (remoteStore_ != nullptr && remoteStore_->IsFresh(url.c_str())) return;
    if (remoteStore_ != nullptr) {
        LogPrint(LOG_DEBUG, "Delete Old RmoteRomInfo");
        // The old query would still report to this view, so it is cancelled before a new one takes
        // its place.
        remoteStore_->CancelQuery();
        remoteStore_.reset();
    }
    LogPrint(LOG_DEBUG, "Get New RmoteRomInfo, %s", url.c_str());
    remoteStore_ = std::make_unique<RemoteRomStore>(url.c_str());
    remoteStore_->BeginQuery(this);
}

// Chooses the display from one snapshot and may be called at any time on the UI thread: when
// information is still missing it returns and leaves the screen as it is. The battery timer, a
// released key and a cancelled folder choice all come back through here.
void MainScreenView::UpdateState() {
    const Snapshot s = Take();
    // A connected phone needs both its own arrival and the ROM answer, in either order. A fastboot
    // phone passes without the answer.
    if (!((remoteInfoArrived && deviceReady) || s.fastbootFound)) return;
    if (s.phones > 1) {
        LogPrint(LOG_ERROR, "Multiple Devices!!!");
        return;
    }
    const bool fastbootMode = s.phones == 0;
    if (fastbootMode && !s.fastbootFound) {
        LogPrint(LOG_ERROR, "No Device!!!");
        return;
    }
    // An equal version counts as up to date. In fastboot there is no connected phone whose version
    // could be compared, so the offer is made regardless.
    if (!fastbootMode && CompareRomInfo(s.remoteRomInfo, s.phoneRomInfo) <= 0) {
        ShowUpToDate();
        return;
    }
    // Starts at the limit itself, so a fastboot phone, whose battery is not read, passes the test
    // below.
    int level = kLowBatteryLevel;
    if (s.selectedDevice != nullptr) {
        level = Helper().GetBatteryLevel(s.selectedDevice);
        LogPrint(LOG_DEBUG, "Current Battery Level is %d", level);
    }
    if (level < kLowBatteryLevel) {
        // Blocks the Shift and Ctrl modes too, as their key handlers test this flag.
        canStart = false;
        startButton->SetEnabled(false);
        // Starts the timer that brings control back here; if it is already running, the call
        // changes nothing.
        SetBusy(true);
        statusView->SetVisible(false);
        ShowText(hintText, screens::FormatText(142, kLowBatteryLevel));
        ShowText(messageText, screens::FormatText(143, level));
    } else {
        // Ends the recheck if an earlier pass found the battery too low.
        SetBusy(false);
        canStart = true;
        ShowFrame(phoneView, FRAME_LAST);
        startButton->SetEnabled(true);
        if (fastbootMode) {
            ShowText(hintText, kFastbootHint);
        } else {
            messageText->SetVisible(false);
            statusView->SetFrame(1);
            statusView->SetVisible(true);
            ShowText(hintText, screens::FormatText(screens::OfferTextId(s.androidVersion),
                                                   s.remoteRomInfo.version.c_str()));
        }
    }
    ShowFrame(linkView, FRAME_LAST);
    ShowOnlyButton(startButton);
    guideButton->SetVisible(false);
    ShowPhoneBanner(QuilletHelper::GetPhoneType());
    modelText->SetText(s.productDevice.c_str(), false);
}

void MainScreenView::SetBusy(bool on) {
    if (on) {
        // `busyTimer` doubles as the on/off state: a negative value means off. Returning early
        // keeps a repeated call from restarting the animation and the interval.
        if (busyTimer >= 0) return;
        phoneView->StartAnimation(kAnimationMs, ANIM_LOOP, true);
        startButton->SetEnabled(false);
        busyTimer = AllocTimerId();
        // If no id was available the animation runs without a recheck, and since the value stays
        // negative the next call tries again.
        if (busyTimer >= 0) StartTimer(busyTimer, kBusyCheckMs);
    } else {
        if (busyTimer < 0) return;
        // Stopped before the id is given back, so that whoever receives the id next does not
        // inherit a running timer.
        StopTimer(busyTimer);
        FreeTimerId(busyTimer);
        busyTimer = -1;
        phoneView->StopAnimation(FRAME_LAST);
    }
}

void MainScreenView::ShowPhoneBanner(int type) {
    bannerView->SetFrame(screens::PhoneBannerFrame(type));
}

void MainScreenView::LeaveBusy() {
    SetBusy(false);
    // Needed after SetBusy(false), which leaves the phone on its last frame when it ends an
    // animation and does not touch it otherwise.
    ShowFrame(phoneView, 0);
}

void MainScreenView::ShowOnlyButton(ButtonView* shown) {
    // The others go first because all four lie on the same spot.
    for (ButtonView* button : {exitButton, quickButton, restoreButton, startButton})
        if (button != shown && button->visible) button->SetVisible(false);
    if (!shown->visible) shown->SetVisible(true);
}

void MainScreenView::ShowWaiting(bool linkMoving, int statusFrame, int hintId, bool guide) {
    // Also ends the battery timer, whose next tick could otherwise draw over the waiting state.
    LeaveBusy();
    if (linkMoving)
        linkView->StartAnimation(kAnimationMs, ANIM_PINGPONG, true);
    else
        ShowFrame(linkView, 0);
    messageText->SetVisible(false);
    statusView->SetFrame(statusFrame);
    statusView->SetVisible(true);
    ShowText(hintText, LoadString(hintId));
    ShowOnlyButton(startButton);
    startButton->SetEnabled(false);
    guideButton->SetVisible(guide);
    bannerView->SetFrame(0);
}

void MainScreenView::ShowNoDevice() {
    ShowWaiting(false, 0, 134, true);
}

void MainScreenView::ShowConnecting() {
    {
        // A phone in the bootloader arrives on USB too, but the fastboot
        // check reports it only once: connecting would hide its offer for good.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!deviceMap_.empty() || fastbootFound_) return;
    }
    ShowWaiting(true, 5, 134, true);
}

void MainScreenView::ShowInstallingDriver() {
    ShowWaiting(true, 2, 136, false);
}

void MainScreenView::OnDriverInstalled(bool ok) {
    if (!ok) {
        ShowNoDevice();
        return;
    }
    // A selected phone has its own messages that drive the display, so a late driver result must
    // not cover them.
    if (SelectedDevice() != nullptr) return;
    ShowWaiting(false, 3, 135, false);
}

void MainScreenView::ShowMultipleDevices() {
    ShowWaiting(false, 6, 130, false);
}

void MainScreenView::ShowUpToDate() {
    const Snapshot s = Take();
    SetBusy(false);
    // Only the exit button is offered, but the key handlers test this flag, so it has to be set
    // for Shift and Ctrl to work from here.
    canStart = true;
    ShowFrame(phoneView, FRAME_LAST);
    ShowFrame(linkView, FRAME_LAST);
    messageText->SetVisible(false);
    statusView->SetFrame(4);
    statusView->SetVisible(true);
    ShowText(hintText, screens::FormatText(155, s.phoneRomInfo.version.c_str()));
    ShowOnlyButton(exitButton);
    guideButton->SetVisible(false);
    ShowPhoneBanner(QuilletHelper::GetPhoneType());
}

// Changes the display only; the flags were already set by the key handler, and the button shown
// sends the same command as start.
void MainScreenView::ShowRestoreMode() {
    LeaveBusy();
    messageText->SetVisible(false);
    statusView->SetFrame(7);
    statusView->SetVisible(true);
    ShowText(hintText, LoadString(131));
    ShowOnlyButton(restoreButton);
}

void MainScreenView::ShowQuickMode() {
    LeaveBusy();
    messageText->SetVisible(false);
    statusView->SetFrame(8);
    statusView->SetVisible(true);
    ShowText(hintText, LoadString(132));
    ShowOnlyButton(quickButton);
}

// ---- keys, timer, commands ----

bool MainScreenView::OnKeyDown(int virtualKey) {
    if (virtualKey == platform::VKEY_SHIFT) {
        const Snapshot s = Take();
        // The key counts as handled even when the mode is refused. Requiring exactly one phone
        // leaves fastboot out, where Start() sets the steps itself.
        if (!canStart || s.phones != 1) return true;
        if (!screens::QuickModeAllowed(CompareRomInfo(s.remoteRomInfo, s.phoneRomInfo), s.bPrepare))
            return true;
        // Leaves flashing as the only flag still set; whether to prepare is decided from the
        // snapshot in Start().
        bBackup = false;
        bRestore = false;
        ShowQuickMode();
        return true;
    }
    if (virtualKey == platform::VKEY_CONTROL) {
        const Snapshot s = Take();
        if (!screens::RestoreModeAllowed(canStart, s.phones, s.androidVersion,
                                         QuilletHelper::GetPhoneType()))
            return true;
        // Leaves only the restore, the one combination for which Start() asks for a folder.
        bBackup = false;
        bFlash = false;
        ShowRestoreMode();
        return true;
    }
    return BodyScreenView::OnKeyDown(virtualKey);
}

bool MainScreenView::OnKeyUp(int virtualKey) {
    if (virtualKey != platform::VKEY_SHIFT && virtualKey != platform::VKEY_CONTROL)
        return BodyScreenView::OnKeyUp(virtualKey);
    const Snapshot s = Take();
    const int cmp = CompareRomInfo(s.remoteRomInfo, s.phoneRomInfo);
    if (virtualKey == platform::VKEY_SHIFT) {
        // The same test as on the press, so a release whose press was refused changes nothing.
        if (!canStart || s.phones != 1 || !screens::QuickModeAllowed(cmp, s.bPrepare)) return true;
        bBackup = true;
        bRestore = true;
    } else {
        if (!screens::RestoreModeAllowed(canStart, s.phones, s.androidVersion,
                                         QuilletHelper::GetPhoneType()))
            return true;
        // Each key sets back just the two flags that its own press cleared.
        bBackup = true;
        bFlash = true;
    }
    // With a newer ROM the offer is rebuilt, which also reads the battery again; otherwise the up
    // to date display returns.
    if (cmp > 0) {
        deviceReady = true;
        UpdateState();
    } else {
        ShowUpToDate();
    }
    return true;
}

bool MainScreenView::OnTimer(int timerId) {
    if (timerId != busyTimer) return true;
    // The timer repeats until UpdateState() finds the battery sufficient or the phone up to date
    // and stops it through SetBusy(false).
    if (deviceReady) {
        UpdateState();
    } else {
        StopTimer(busyTimer);
        FreeTimerId(busyTimer);
        busyTimer = -1;
    }
    return true;
}

bool MainScreenView::OnCommand(int commandId, int, int) {
    switch (commandId) {
    // Sent by the start, quick and restore buttons alike.
    case 1:
        return Start();
    case 2:
        PostViewMessage(MSG_SWITCH_SCREEN, GUIDE_SCREEN, 0);
        return true;
    case 3:
        PostViewMessage(MSG_CLOSE, 0, 0);
        return true;
    default:
        return false;
    }
}

// Returns false, with TaskParams untouched, when there is neither a phone nor a fastboot answer.
// Otherwise it fills TaskParams and posts the switch, or goes back to the normal offer if no
// restore folder was chosen.
bool MainScreenView::Start() {
    const Snapshot s = Take();
    IDevice* device = s.selectedDevice;
    if (s.phones == 0) {
        if (!s.fastbootFound) {
            LogPrint(LOG_ERROR, "MainScreenView::OnCommand invalid state");
            return false;
        }
        device = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        selectedDevice_ = nullptr;
    }
    // The helper's object and not a local, because its address travels in the posted message and
    // is used after this method has returned.
    TaskParams& p = Helper().GetTaskParams();
    p.device = device;
    p.productDevice = s.productDevice;
    p.androidVersion = s.androidVersion;
    p.vexaVersion = s.phoneRomInfo.version;
    if (device == nullptr) {
        LogPrint(LOG_INFO, "Fastboot Mode Flash");
        p.bBackup = false;
        p.bFlash = true;
        p.bRestore = false;
        p.bPrepare = s.bPrepare;
    } else {
        LogPrint(LOG_INFO, "Normal Mode Flash");
        p.bBackup = bBackup;
        p.bFlash = bFlash;
        p.bRestore = bRestore;
        // Preparing serves the flash step, so a run without flashing skips it.
        p.bPrepare = p.bFlash ? s.bPrepare : false;
    }
    p.bReportPageView = s.remoteInfoOk;
    // Normal mode has a backup, and quick and fastboot have no restore, so all three leave here.
    // Backup off with restore on is restore mode, which continues to the folder picker.
    if (p.bBackup || !p.bRestore) {
        PostViewMessage(MSG_SWITCH_SCREEN, FLASH_SCREEN, reinterpret_cast<std::intptr_t>(&p));
        return true;
    }

    std::string moduleDir;
    GetModuleDirectory(moduleDir);
    const std::string picked =
        manager != nullptr
            ? manager->BrowseFolder(LoadString(129).c_str(), (moduleDir + "/backup").c_str())
            : std::string();
    const std::string restoreDir = screens::RestoreDirFromPicked(picked);
    // Covers a cancelled dialog, a missing manager and a picked folder that yields no restore
    // directory. The mode falls back to the full upgrade, and the next Start() writes the flags in
    // `p` again.
    if (restoreDir.empty()) {
        bBackup = bFlash = bRestore = true;
        {
            // The lock has to end with this block: UpdateState() takes the same mutex in Take(),
            // and a std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(mutex_);
            bPrepare_ = true;
        }
        deviceReady = true;
        UpdateState();
        return true;
    }
    p.restoreDir = restoreDir;
    LogPrint(LOG_DEBUG, "FlashScreen");
    PostViewMessage(MSG_SWITCH_SCREEN, FLASH_SCREEN, reinterpret_cast<std::intptr_t>(&p));
    return true;
}
