#pragma once

#include <utility>
#include <vector>

#include "ui/view/ScreenManager.h"

namespace platform {
class AppWindow;
}

// The screen manager bound to the program's window: canvas, timers,
// posted view messages, the window commands and the folder picker.
class WinScreenManager : public LocalScreenManager {
public:
    WinScreenManager() = default;
    // Stops the window timers still in the table.
    ~WinScreenManager() override;

    // The window the manager draws into and commands; may stay null (the
    // canvas then shows nothing and timers only fill the table).
    void SetWindow(platform::AppWindow* window);
    platform::AppWindow* Window() const { return window_; }

    void PostViewMessage(short id, short param, std::intptr_t arg) override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    // False when 5 timers run.
    bool SetTimer(View* owner, int timerId, int ms) override;
    void KillTimer(int timerId) override;
    void OnCreate(void* arg) override;
    // Screen switches asked for while the picker is open wait until it has
    // closed and are then posted again in order, so that the handler that
    // opened it returns before its screen goes.
    CString BrowseFolder(const char* title, const char* initialFolder) override;
    bool PlaceNativeView(LocalView* view, int x, int y) override;
    void DestroyNativeView(LocalView* view) override;

private:
    CString PickFolder(const char* title, const char* initialFolder);

    platform::AppWindow* window_ = nullptr;
    int browsing_ = 0;
    std::vector<std::pair<short, std::intptr_t>> heldSwitches_;
};
