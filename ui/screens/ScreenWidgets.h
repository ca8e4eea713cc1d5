#pragma once

// Builders of the screens' children: each returns a created widget that the
// caller hands to its screen (GroupView::Add), which owns it from then on;
// and the layout tables that build a screen's children in drawing order.

#include <memory>
#include <variant>
#include <vector>

#include "ui/view/Widgets.h"

namespace screens {

// An image view holding `frames` (PNG ids) in order.
std::unique_ptr<ImageView> NewImage(int width, int height, const std::vector<int>& frames,
                                    bool premultiply = true);
// A button (166 x 44 unless told) with premultiplied pressed and normal pictures.
std::unique_ptr<ButtonView> NewButton(int id, int pressed, int normal, int width = 166, int height = 44);
// A text view in the screens' face (string 145) at `size` tenths of a point.
std::unique_ptr<TextView> NewText(int width, int height, COLORREF colour, int size,
                                  int align = ALIGN_LEFT);
// A bar of premultiplied pictures `background` and `fill` up to `maximum`.
std::unique_ptr<ProgressView> NewProgress(int width, int height, int background, int fill, int maximum);

// The less common parts of a child's look.
struct ChildOptions {
    bool premultiply = true;  // an image's frames
    int frame = FRAME_KEEP;   // an image's frame shown first; FRAME_KEEP sets none
    int firstFrame = 0;       // an image's animation
    int endSkip = 0;          // an image's animation
    bool visible = true;
    bool enabled = true;
    COLORREF colour = 0;     // a text's colour
    int fontSize = 0;        // a text's size in tenths of a point
    int align = ALIGN_LEFT;  // a text's alignment
    int maximum = 0;         // a bar's maximum
};

// How one child of a layout table looks when it is made.
struct ChildLook {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // An image's frames; a button's pressed, normal and optionally disabled
    // and hover pictures; a bar's background and fill.
    std::vector<int> pictures{};
    int id = 0;  // a button's command; a text's string (0 for none)
    ChildOptions options{};
};

std::unique_ptr<ImageView> MakeChild(const ChildLook& look, ImageView*);
std::unique_ptr<ButtonView> MakeChild(const ChildLook& look, ButtonView*);
std::unique_ptr<TextView> MakeChild(const ChildLook& look, TextView*);
std::unique_ptr<ProgressView> MakeChild(const ChildLook& look, ProgressView*);

// One row of a screen's layout table: the member that keeps the child (its
// kind) and its look.
template <class Screen>
struct ChildLayout {
    std::variant<ImageView * Screen::*, ButtonView * Screen::*, TextView * Screen::*,
                 ProgressView * Screen::*>
        field;
    ChildLook look;
};

// Makes each row's child, adds it to `screen` at its place and keeps it in
// the row's member, in table order.
template <class Screen>
void AddChildren(Screen& screen, const std::vector<ChildLayout<Screen>>& rows) {
    for (const ChildLayout<Screen>& row : rows) {
        std::visit(
            [&](auto field) {
                screen.*field = screen.Add(MakeChild(row.look, screen.*field), row.look.x, row.look.y);
            },
            row.field);
    }
}

}  // namespace screens
