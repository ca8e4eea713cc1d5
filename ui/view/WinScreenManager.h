#pragma once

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
    CString BrowseFolder(const char* title, const char* initialFolder) override;
    bool PlaceNativeView(LocalView* view, int x, int y) override;
    void DestroyNativeView(LocalView* view) override;

private:
    platform::AppWindow* window_ = nullptr;
};
