#pragma once

#include "ui/view/WinScreenManager.h"

// The program's screen manager: its five screens, the first one chosen by a
// synchronous check for a newer program version, and QuilletApp.
class QuilletScreenManager : public WinScreenManager {
public:
    QuilletScreenManager() = default;
    ~QuilletScreenManager() override = default;

    // Registers the factories and returns UPDATE_SCREEN when a newer version
    // answered within 2000 ms, else MAIN_SCREEN.
    int RegisterScreens() override;
    App* CreateApp() override;
};
