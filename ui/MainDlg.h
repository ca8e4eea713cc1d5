#pragma once

// The program's one window: it hands every input, paint, timer and view
// message to the program's screen manager and carries the property that a
// second instance looks for.

#include "platform/window/AppWindow.h"
#include "ui/view/WindowHost.h"

// Names the single-instance lock and the property that marks the main window.
inline constexpr char kInstanceGuid[] = "{5F84C224-0D31-4186-A301-6B9180EDABDD}";

class CMainDlg : public WindowHost {
public:
    CMainDlg() : WindowHost(ownWindow_) {}
    ~CMainDlg() override;

    // Opens the hidden window and builds the screen manager with its first
    // screen; false (the reason logged) when the window cannot be opened.
    bool Create();
    // Shows the window and runs its loop until the window closes.
    void Run();
    // Destroys what is left of the manager and closes the window.
    void Close();

protected:
    // Refused unless the controller's write gate accepts it (without a
    // controller: unless the manager allows it); else removes the instance
    // mark, hides the window, hands MSG_APP_EXIT to the manager, destroys it
    // and ends the loop.
    void OnClose() override;
    void OnDestroyRequest() override;

private:
    platform::AppWindow ownWindow_;
};

// Creates, shows and runs the main dialog, then sends the closing tracking
// report when the start was reported; 0.
int RunMainDialog();
