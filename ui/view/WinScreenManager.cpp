/*
 * Connects the screen manager to the window: it makes the canvas, mirrors the timer table in
 * window timers and turns view messages into window commands. SetWindow must come before OnCreate,
 * since only OnCreate attaches the canvas to the window. Messages go to the base class first,
 * except screen switches that arrive while the folder picker is open.
 */
#include "ui/view/WinScreenManager.h"

#include <memory>
#include <utility>

#include "Foundation/Log.h"
#include "platform/window/AppWindow.h"
#include "platform/window/FolderPicker.h"
#include "ui/view/WinCanvas.h"

WinScreenManager::~WinScreenManager() {
    if (!window_) return;
    for (const TimerEntry& t : timers_)
        if (t.owner) window_->KillTimer(t.timerId);
}

void WinScreenManager::SetWindow(platform::AppWindow* window) {
    window_ = window;
    WinLocalView::SetParentWindow(window);
}

void WinScreenManager::OnCreate(void* arg) {
    ScreenManager::OnCreate(arg);
    auto canvas = std::make_unique<WinCanvas>(width, height);
    canvas->AttachWindow(window_);
    canvas_ = std::move(canvas);
}

// A refused message is only logged; the caller does not learn of it.
void WinScreenManager::PostViewMessage(short id, short param, std::intptr_t arg) {
    if (platform::AppWindow::PostViewEvent(id, param, arg) == platform::AppWindow::PostResult::Refused)
        LogPrint(LOG_ERROR, "View message %d dropped: the event queue is full", id);
}

bool WinScreenManager::OnViewMessage(short id, short param, std::intptr_t arg) {
    // Held before the base class sees it, as the handler that opened the picker is still running.
    // The cast compares the id as unsigned, since a short with its top bit set is negative.
    if (browsing_ > 0 && static_cast<unsigned short>(id) == MSG_SWITCH_SCREEN) {
        heldSwitches_.emplace_back(param, arg);
        return true;
    }
    if (ScreenManager::OnViewMessage(id, param, arg)) return true;
    switch (id) {
    case MSG_DRAG_WINDOW:
        if (window_) window_->BeginDrag();
        return true;
    case MSG_MINIMIZE:
        if (window_) window_->Minimize();
        return true;
    case MSG_APP_EXIT:
        return true;
    case MSG_DESTROY_WINDOW:
        // Carried out by the loop once this call has returned: the destroy
        // deletes this manager.
        if (window_) window_->RequestDestroy();
        return true;
    case MSG_ENABLE_CLOSE:
    case MSG_DISABLE_CLOSE:
        if (title_) title_->EnableCloseButton(id == MSG_ENABLE_CLOSE);
        return true;
    case MSG_CLOSE:
        // With the button disabled or no title bar, the message counts as not handled and no close
        // is requested.
        if (!title_ || !title_->IsCloseButtonEnabled()) return false;
        if (window_) window_->RequestClose();
        return true;
    default:
        return false;
    }
}

bool WinScreenManager::SetTimer(View* owner, int timerId, int ms) {
    // The table entry comes first: when it is refused, no window timer starts without an owner.
    if (!AddTimerEntry(owner, timerId)) return false;
    if (window_) window_->SetTimer(timerId, ms);
    return true;
}

void WinScreenManager::KillTimer(int timerId) {
    if (window_) window_->KillTimer(timerId);
    RemoveTimerEntry(timerId);
}

CString WinScreenManager::BrowseFolder(const char* title, const char* initialFolder) {
    // A count, not a flag, so that with nested pickers the switches wait for the outermost one to
    // close.
    ++browsing_;
    CString folder = PickFolder(title, initialFolder);
    if (--browsing_ == 0) {
        std::vector<std::pair<short, std::intptr_t>> held;
        // Empties the member before posting, so the loop runs over a list that no new held switch
        // can change.
        held.swap(heldSwitches_);
        for (const auto& [param, arg] : held) PostViewMessage(MSG_SWITCH_SCREEN, param, arg);
    }
    return folder;
}

// Cancelling and a failed start both give an empty path; only the failure is logged.
CString WinScreenManager::PickFolder(const char* title, const char* initialFolder) {
    std::string folder;
    int error = 0;
    switch (platform::PickFolder(window_, title ? title : "", initialFolder ? initialFolder : "",
                                 &folder, &error)) {
    case platform::PickResult::Chosen:
        return folder;
    case platform::PickResult::NotStarted:
        LogPrint(LOG_ERROR, "The folder picker did not start, error %d", error);
        return {};
    case platform::PickResult::Cancelled:
        break;
    }
    return {};
}

// Places nothing: it only answers whether the view has a native handle, and false for a null view.
bool WinScreenManager::PlaceNativeView(LocalView* view, int, int) {
    return view && view->NativeHandle() != nullptr;
}

void WinScreenManager::DestroyNativeView(LocalView*) {}
