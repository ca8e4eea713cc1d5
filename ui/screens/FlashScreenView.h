#pragma once

#include "ui/view/View.h"

class FlashScreenView : public BodyScreenView {
public:
    FlashScreenView() = default;
};
