#pragma once

// Builders of the screens' children: each returns a created widget that the
// caller adds to its screen, which owns it from then on.

#include <initializer_list>

#include "ui/view/Widgets.h"

namespace screens {

// An image view holding `frames` (PNG ids) in order.
ImageView* NewImage(int width, int height, std::initializer_list<int> frames, bool premultiply = true);
// A 166 x 44 button with premultiplied pressed and normal pictures.
ButtonView* NewButton(int id, int pressed, int normal);
// A text view in the screens' face (string 145) at `size` tenths of a point.
TextView* NewText(int width, int height, COLORREF colour, int size);

}  // namespace screens
