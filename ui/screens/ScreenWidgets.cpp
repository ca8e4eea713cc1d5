#include "ui/screens/ScreenWidgets.h"

#include "resources/StringTable.h"

namespace screens {

std::unique_ptr<ImageView> NewImage(int width, int height, const std::vector<int>& frames,
                                    bool premultiply) {
    auto view = std::make_unique<ImageView>(static_cast<int>(frames.size()));
    for (int frame : frames) view->AddFrame(frame, premultiply);
    view->Create(width, height, 0, nullptr);
    return view;
}

std::unique_ptr<ButtonView> NewButton(int id, int pressed, int normal, int width, int height) {
    auto button = std::make_unique<ButtonView>();
    button->SetPressedImage(pressed, true);
    button->SetNormalImage(normal, true);
    button->Create(width, height, id, nullptr);
    return button;
}

std::unique_ptr<TextView> NewText(int width, int height, COLORREF colour, int size, int align) {
    auto text = std::make_unique<TextView>();
    text->SetTextColor(colour);
    text->SetAlign(align);
    text->SetFont(size, LoadString(145).c_str());
    text->Create(width, height, 0, nullptr);
    return text;
}

std::unique_ptr<ProgressView> NewProgress(int width, int height, int background, int fill, int maximum) {
    auto bar = std::make_unique<ProgressView>();
    bar->SetBackgroundImage(background, true);
    bar->SetFillImage(fill, true);
    bar->SetMaximum(maximum);
    bar->Create(width, height, 0, nullptr);
    return bar;
}

namespace {

int Picture(const ChildLook& look, std::size_t index) {
    return index < look.pictures.size() ? look.pictures[index] : 0;
}

void SetStates(View& view, const ChildOptions& options) {
    view.visible = options.visible;
    view.enabled = options.enabled;
}

}  // namespace

std::unique_ptr<ImageView> MakeChild(const ChildLook& look, ImageView*) {
    const ChildOptions& options = look.options;
    auto view = NewImage(look.width, look.height, look.pictures, options.premultiply);
    view->firstFrame = options.firstFrame;
    view->endSkip = options.endSkip;
    if (options.frame != FRAME_KEEP) view->SetFrame(options.frame);
    SetStates(*view, look.options);
    return view;
}

std::unique_ptr<ButtonView> MakeChild(const ChildLook& look, ButtonView*) {
    auto button = NewButton(look.id, Picture(look, 0), Picture(look, 1), look.width, look.height);
    if (const int disabled = Picture(look, 2); disabled != 0) button->SetDisabledImage(disabled, true);
    if (const int hover = Picture(look, 3); hover != 0) button->SetHoverImage(hover, true);
    SetStates(*button, look.options);
    return button;
}

std::unique_ptr<TextView> MakeChild(const ChildLook& look, TextView*) {
    const ChildOptions& options = look.options;
    auto text = NewText(look.width, look.height, options.colour, options.fontSize, options.align);
    if (look.id != 0) text->SetText(LoadString(look.id).c_str(), false);
    SetStates(*text, look.options);
    return text;
}

std::unique_ptr<ProgressView> MakeChild(const ChildLook& look, ProgressView*) {
    auto bar =
        NewProgress(look.width, look.height, Picture(look, 0), Picture(look, 1), look.options.maximum);
    SetStates(*bar, look.options);
    return bar;
}

}  // namespace screens
