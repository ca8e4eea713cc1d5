/*
 * Builds single widgets from the rows of a layout table. AddChildren visits a row, and the type of
 * its look picks the MakeChild overload. The widget comes back created at its size but without a
 * parent or position, which it gets from the Add call that takes it over.
 */
#include "ui/screens/ScreenWidgets.h"

#include "resources/StringTable.h"

namespace screens {

std::unique_ptr<ImageView> MakeChild(const Place& place, const ImageLook& look) {
    // The frame count is fixed from the list here, so the view is made for exactly the pictures
    // added below.
    auto view = std::make_unique<ImageView>(static_cast<int>(look.frames.size()));
    for (int frame : look.frames) view->AddFrame(frame, look.premultiply);
    view->Create(place.width, place.height, 0, nullptr);
    view->firstFrame = look.firstFrame;
    view->endSkip = look.endSkip;
    // FRAME_KEEP is a marker and not an index, so it must not reach SetFrame.
    if (look.frame != FRAME_KEEP) view->SetFrame(look.frame);
    view->visible = look.visible;
    return view;
}

std::unique_ptr<ButtonView> MakeChild(const Place& place, const ButtonLook& look) {
    auto button = std::make_unique<ButtonView>();
    button->SetPressedImage(look.pressed, true);
    button->SetNormalImage(look.normal, true);
    button->Create(place.width, place.height, look.command, nullptr);
    // A picture id of 0 means none, so the optional pictures are set only when the row names them.
    if (look.disabled != 0) button->SetDisabledImage(look.disabled, true);
    if (look.hover != 0) button->SetHoverImage(look.hover, true);
    button->visible = look.visible;
    button->enabled = look.enabled;
    return button;
}

std::unique_ptr<TextView> MakeChild(const Place& place, const TextLook& look) {
    auto text = std::make_unique<TextView>();
    text->SetTextColor(look.colour);
    text->SetAlign(look.align);
    text->SetFont(look.fontSize, LoadString(145).c_str());
    text->Create(place.width, place.height, 0, nullptr);
    if (look.stringId != 0) text->SetText(LoadString(look.stringId).c_str(), false);
    text->visible = look.visible;
    return text;
}

std::unique_ptr<ProgressView> MakeChild(const Place& place, const ProgressLook& look) {
    auto bar = std::make_unique<ProgressView>();
    bar->SetBackgroundImage(look.background, true);
    bar->SetFillImage(look.fill, true);
    bar->SetMaximum(look.maximum);
    bar->Create(place.width, place.height, 0, nullptr);
    bar->visible = look.visible;
    return bar;
}

}  // namespace screens
