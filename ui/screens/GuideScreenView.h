#pragma once

#include "ui/view/View.h"

class GuideScreenView : public BodyScreenView {
public:
    GuideScreenView() = default;
};
