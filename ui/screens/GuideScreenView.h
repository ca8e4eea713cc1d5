#pragma once

#include "ui/view/View.h"
#include "ui/view/Widgets.h"

// One picture on preparing the phone, and the way back to the main screen.
class GuideScreenView : public BodyScreenView {
public:
    GuideScreenView() = default;

    void OnCreate(void* arg) override;
    bool OnCommand(int commandId, int a, int b) override;

    ImageView* guidePicture = nullptr;
    ButtonView* okButton = nullptr;
};
