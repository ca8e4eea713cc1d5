#include "ui/screens/GuideScreenView.h"

void GuideScreenView::OnCreate(void* arg) {
    BodyScreenView::OnCreate(arg);
    guidePicture = new ImageView(1);
    guidePicture->AddFrame(286, true);
    guidePicture->Create(800, 406, 0, nullptr);
    AddChild(guidePicture, 0, 0);

    okButton = new ButtonView;
    okButton->SetPressedImage(291, true);
    okButton->SetNormalImage(292, true);
    okButton->Create(166, 44, 1, nullptr);
    AddChild(okButton, 317, 426);
}

bool GuideScreenView::OnCommand(int commandId, int, int) {
    if (commandId != 1) return false;
    PostViewMessage(MSG_SWITCH_SCREEN, MAIN_SCREEN, 0);
    return true;
}
