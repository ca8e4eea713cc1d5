#pragma once

#include "ui/view/View.h"

class UpdateScreenView : public BodyScreenView {
public:
    UpdateScreenView() = default;
};
