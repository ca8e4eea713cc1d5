#pragma once

#include "ui/view/ScreenManager.h"

// Begins and ends the program's use of the phone tools: MSG_APP_START ends
// a left-over adb server, MSG_APP_EXIT sends the final event, ends the
// controller and the tools it started.
class QuilletApp : public App {
public:
    // True only for MSG_APP_START.
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    bool OnCommand(int commandId, int a, int b) override;
};
