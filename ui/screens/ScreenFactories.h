#pragma once

// The five screen factories; each creates a new screen of its kind, which
// the screen manager owns from then on.

#include "ui/view/ScreenManager.h"

class MainScreenFactory : public IScreenFactory {
public:
    int GetScreenId() override { return MAIN_SCREEN; }
    ScreenView* CreateScreen() override;
};

class FlashScreenFactory : public IScreenFactory {
public:
    int GetScreenId() override { return FLASH_SCREEN; }
    ScreenView* CreateScreen() override;
};

class GuideScreenFactory : public IScreenFactory {
public:
    int GetScreenId() override { return GUIDE_SCREEN; }
    ScreenView* CreateScreen() override;
};

class ResultScreenFactory : public IScreenFactory {
public:
    int GetScreenId() override { return RESULT_SCREEN; }
    ScreenView* CreateScreen() override;
};

class UpdateScreenFactory : public IScreenFactory {
public:
    int GetScreenId() override { return UPDATE_SCREEN; }
    ScreenView* CreateScreen() override;
};
