#pragma once

#include "platform/window/AppWindow.h"

class WinScreenManager;

// Feeds the window's events to the screen manager; every call is skipped
// while there is no manager. Owns the manager.
class WindowHost : public platform::WindowEvents {
public:
    explicit WindowHost(platform::AppWindow& window) : window_(window) {}
    ~WindowHost() override;

    // Takes ownership; the manager is created by the caller.
    void SetManager(WinScreenManager* manager) { manager_ = manager; }
    WinScreenManager* Manager() const { return manager_; }

    void OnExposed() override;
    void OnSetCursor() override;
    void OnMouseMove(int x, int y) override;
    void OnLeftButtonDown(int x, int y) override;
    void OnLeftButtonUp(int x, int y) override;
    void OnKeyDown(int virtualKey) override;
    void OnKeyUp(int virtualKey) override;
    void OnActivate(bool ctrlDown, bool shiftDown) override;
    void OnTimer(int timerId) override;
    void OnViewEvent(short id, short param, std::intptr_t arg) override;
    void OnCloseRequest() override { OnClose(); }
    // Destroys the manager, hides the window and ends the loop.
    void OnDestroyRequest() override;

protected:
    // By default ends the loop when the manager allows closing.
    virtual void OnClose();
    // The manager's OnDestroy, then its deletion.
    void DestroyManager();

    platform::AppWindow& window_;
    WinScreenManager* manager_ = nullptr;
};
