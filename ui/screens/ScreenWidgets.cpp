#include "ui/screens/ScreenWidgets.h"

#include "ui/resources/StringTable.h"

namespace screens {

ImageView* NewImage(int width, int height, std::initializer_list<int> frames, bool premultiply) {
    auto* view = new ImageView(static_cast<int>(frames.size()));
    for (int frame : frames) view->AddFrame(frame, premultiply);
    view->Create(width, height, 0, nullptr);
    return view;
}

ButtonView* NewButton(int id, int pressed, int normal) {
    auto* button = new ButtonView;
    button->SetPressedImage(pressed, true);
    button->SetNormalImage(normal, true);
    button->Create(166, 44, id, nullptr);
    return button;
}

TextView* NewText(int width, int height, COLORREF colour, int size) {
    auto* text = new TextView;
    text->SetTextColor(colour);
    text->SetFont(size, LoadString(145).c_str());
    text->Create(width, height, 0, nullptr);
    return text;
}

}  // namespace screens
