#pragma once

#include "ui/view/View.h"

class ResultScreenView : public BodyScreenView {
public:
    ResultScreenView() = default;
};
