#include "ui/screens/GuideScreenView.h"

#include "ui/screens/ScreenWidgets.h"

void GuideScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    guidePicture = Add(screens::NewImage(800, 406, {286}), 0, 0);
    okButton = Add(screens::NewButton(1, 291, 292), 317, 426);
}

bool GuideScreenView::OnCommand(int commandId, int, int) {
    if (commandId != 1) return false;
    PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    return true;
}
