#pragma once

// The layout tables that build a screen's children in drawing order: one
// row per child, made by Image, Button, Text or Progress from the member
// that keeps the child, its place and its look, each field named where the
// row is written.

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "ui/view/Widgets.h"

namespace screens {

// Where a child sits in its screen, and its size.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// An image view.
struct ImageLook {
    std::vector<int> frames{};  // PNG ids, in order
    bool premultiply = true;
    int frame = FRAME_KEEP;  // the frame shown first; FRAME_KEEP sets none
    int firstFrame = 0;      // the animation's first frame
    int endSkip = 0;         // frames the animation leaves out at the end
    bool visible = true;
};

// A button with premultiplied pictures; a picture of 0 is none.
struct ButtonLook {
    int pressed = 0;
    int normal = 0;
    int disabled = 0;
    int hover = 0;
    int command = 0;  // the id a click reports
    bool visible = true;
    bool enabled = true;
};

// A text view in the screens' face (string 145).
struct TextLook {
    int stringId = 0;  // the text shown first; 0 for none
    COLORREF colour = 0;
    int fontSize = 0;  // tenths of a point
    int align = ALIGN_LEFT;
    bool visible = true;
};

// A bar of premultiplied pictures.
struct ProgressLook {
    int background = 0;
    int fill = 0;
    int maximum = 0;
    bool visible = true;
};

// A new child of the look, created with the place's size.
std::unique_ptr<ImageView> MakeChild(const Place& place, const ImageLook& look);
std::unique_ptr<ButtonView> MakeChild(const Place& place, const ButtonLook& look);
std::unique_ptr<TextView> MakeChild(const Place& place, const TextLook& look);
std::unique_ptr<ProgressView> MakeChild(const Place& place, const ProgressLook& look);

// The member of `Screen` that keeps a child of kind `Widget`, its place and its look.
template <class Screen, class Widget, class Look>
struct ChildRow {
    Widget* Screen::*field;
    Place place;
    Look look;
};

// One row of a screen's layout table.
template <class Screen>
using ChildLayout =
    std::variant<ChildRow<Screen, ImageView, ImageLook>, ChildRow<Screen, ButtonView, ButtonLook>,
                 ChildRow<Screen, TextView, TextLook>, ChildRow<Screen, ProgressView, ProgressLook>>;

template <class Screen>
ChildLayout<Screen> Image(ImageView* Screen::*field, Place place, ImageLook look) {
    return ChildRow<Screen, ImageView, ImageLook>{field, place, std::move(look)};
}
template <class Screen>
ChildLayout<Screen> Button(ButtonView* Screen::*field, Place place, ButtonLook look) {
    return ChildRow<Screen, ButtonView, ButtonLook>{field, place, look};
}
template <class Screen>
ChildLayout<Screen> Text(TextView* Screen::*field, Place place, TextLook look) {
    return ChildRow<Screen, TextView, TextLook>{field, place, look};
}
template <class Screen>
ChildLayout<Screen> Progress(ProgressView* Screen::*field, Place place, ProgressLook look) {
    return ChildRow<Screen, ProgressView, ProgressLook>{field, place, look};
}

// Makes each row's child, adds it to `screen` at its place and keeps it in
// the row's member, in table order.
template <class Screen>
void AddChildren(Screen& screen, const std::vector<ChildLayout<Screen>>& rows) {
    for (const ChildLayout<Screen>& row : rows) {
        std::visit(
            [&](const auto& child) {
                screen.*child.field =
                    screen.Add(MakeChild(child.place, child.look), child.place.x, child.place.y);
            },
            row);
    }
}

}  // namespace screens
