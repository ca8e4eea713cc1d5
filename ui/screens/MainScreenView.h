#pragma once

#include "ui/view/View.h"

class MainScreenView : public BodyScreenView {
public:
    MainScreenView() = default;
};
