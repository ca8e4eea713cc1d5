#pragma once

#include <memory>

#include "platform/window/AppWindow.h"

class WinScreenManager;

// Feeds the window's events to the screen manager; every call is skipped
// while there is no manager. Owns the manager.
class WindowHost : public platform::WindowEvents {
public:
    explicit WindowHost(platform::AppWindow& window);
    ~WindowHost() override;

    // The host owns `manager` from then on.
    void SetManager(std::unique_ptr<WinScreenManager> manager);
    WinScreenManager* Manager() const { return manager_.get(); }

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
    std::unique_ptr<WinScreenManager> manager_;
};
