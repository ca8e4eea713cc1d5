/*
 * Hands window events to the screen manager it owns and carries out the end of the window. A close
 * request asks the manager and only ends the loop; a destroy request deletes the manager without
 * asking. An event may itself remove the manager, so manager_ is tested before each use.
 */
#include "ui/view/WindowHost.h"

#include <utility>

#include "ui/view/WinScreenManager.h"

WindowHost::WindowHost(platform::AppWindow& window) : window_(window) {}

WindowHost::~WindowHost() {
    DestroyManager();
}

void WindowHost::SetManager(std::unique_ptr<WinScreenManager> manager) {
    manager_ = std::move(manager);
}

void WindowHost::DestroyManager() {
    // The host has no manager while it goes: late events are skipped.
    std::unique_ptr<WinScreenManager> manager = std::move(manager_);
    // The local pointer deletes the manager on return, after its OnDestroy. A second call finds
    // nothing to do.
    if (manager) manager->OnDestroy();
}

void WindowHost::OnExposed() {
    if (manager_) manager_->Invalidate(nullptr, false);
}

void WindowHost::OnSetCursor() {
    if (manager_) manager_->OnSetCursor();
}

void WindowHost::OnMouseMove(int x, int y) {
    if (manager_) manager_->OnMouseMove(x, y);
}

void WindowHost::OnLeftButtonDown(int x, int y) {
    if (manager_) manager_->OnLButtonDown(x, y);
}

void WindowHost::OnLeftButtonUp(int x, int y) {
    if (manager_) manager_->OnLButtonUp(x, y);
}

void WindowHost::OnKeyDown(int virtualKey) {
    if (manager_) manager_->OnKeyDown(virtualKey);
}

void WindowHost::OnKeyUp(int virtualKey) {
    if (manager_) manager_->OnKeyUp(virtualKey);
}

// Sends the present state of both keys, since they may have changed while the window was inactive.
// Ctrl held alone gives a key down for Ctrl and a key up for Shift.
void WindowHost::OnActivate(bool ctrlDown, bool shiftDown) {
    if (!manager_) return;
    if (ctrlDown)
        manager_->OnKeyDown(platform::VKEY_CONTROL);
    else
        manager_->OnKeyUp(platform::VKEY_CONTROL);
    // Handling the first key may have destroyed the manager.
    if (!manager_) return;
    if (shiftDown)
        manager_->OnKeyDown(platform::VKEY_SHIFT);
    else
        manager_->OnKeyUp(platform::VKEY_SHIFT);
}

void WindowHost::OnTimer(int timerId) {
    if (manager_) manager_->OnTimer(timerId);
}

void WindowHost::OnViewEvent(short id, short param, std::intptr_t arg) {
    if (manager_) manager_->OnViewMessage(id, param, arg);
}

void WindowHost::OnClose() {
    if (manager_ && manager_->CanClose()) window_.EndLoop();
}

void WindowHost::OnDestroyRequest() {
    // The manager goes first, while the window still exists, because its destructor stops its
    // timers there.
    DestroyManager();
    window_.Hide();
    window_.EndLoop();
}
