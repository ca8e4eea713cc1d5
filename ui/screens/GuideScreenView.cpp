/*
 * Shows one picture across the width of the screen with a single button below it, and posts a
 * switch to the main screen when that button is pressed.
 */
#include "ui/screens/GuideScreenView.h"

#include <vector>

#include "ui/screens/ScreenWidgets.h"

namespace {

// The screen's children in drawing order.
std::vector<screens::ChildLayout<GuideScreenView>> Layout() {
    using V = GuideScreenView;
    using screens::Button;
    using screens::Image;
    return {
        Image(&V::guidePicture, {.x = 0, .y = 0, .width = 800, .height = 406}, {.frames = {286}}),
        Button(&V::okButton, {.x = 317, .y = 426, .width = 166, .height = 44},
               {.pressed = 291, .normal = 292, .command = 1}),
    };
}

}  // namespace

void GuideScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    screens::AddChildren(*this, Layout());
}

bool GuideScreenView::OnCommand(int commandId, int, int) {
    // The button sends command 1; any other id is reported as not handled and leaves the screen
    // alone.
    if (commandId != 1) return false;
    PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    return true;
}
