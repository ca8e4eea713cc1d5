/*
 * Draws and drives the concrete widgets: picture buttons, frame animations, a progress bar, text
 * and the title bar. Setters load pictures or store values, and OnDraw picks what to show from
 * that state. A completed click or a finished one-shot animation climbs the parents as a command
 * with the widget's id; the title bar turns the commands of its two buttons into view messages for
 * the root. An animation holds a timer id from the shared pool only while it runs.
 */
#include "ui/view/Widgets.h"

#include "platform/window/AppWindow.h"

// ---- ButtonView

ButtonView::ButtonView() {
    transparent = true;
}

void ButtonView::SetPressedImage(int pngId, bool premultiply) {
    pressed_.LoadFromResource(pngId, premultiply);
}
void ButtonView::SetHoverImage(int pngId, bool premultiply) {
    hover_.LoadFromResource(pngId, premultiply);
}
void ButtonView::SetNormalImage(int pngId, bool premultiply) {
    normal_.LoadFromResource(pngId, premultiply);
}
void ButtonView::SetDisabledImage(int pngId, bool premultiply) {
    disabled_.LoadFromResource(pngId, premultiply);
}

void ButtonView::OnSetCursor() {
    platform::SetPointerShape(platform::PointerShape::Hand);
}

bool ButtonView::OnMouseEnter(int, int) {
    state_ = BUTTON_HOVER;
    // A press counts only while the pointer stays on the button: pressing, leaving and coming back
    // clears the flag, so the release sends no command.
    armed_ = false;
    if (!hover_.IsNull()) Invalidate(nullptr, false);
    return false;
}

bool ButtonView::OnMouseMove(int, int) {
    state_ = BUTTON_HOVER;
    return false;
}

bool ButtonView::OnLButtonDown(int, int) {
    state_ = BUTTON_PRESSED;
    armed_ = true;
    Invalidate(nullptr, false);
    return true;
}

bool ButtonView::OnLButtonUp(int, int) {
    state_ = BUTTON_NORMAL;
    Invalidate(nullptr, false);
    // State and flag are settled before the command goes out, because a handler may replace the
    // screen and delete this button; nothing after the call touches it.
    if (armed_) {
        armed_ = false;
        BubbleCommand(id, 0, 0);
    }
    return false;
}

bool ButtonView::OnMouseLeave(int, int) {
    state_ = BUTTON_NORMAL;
    Invalidate(nullptr, false);
    return false;
}

void ButtonView::OnDraw(Canvas* canvas) {
    WinImage* picture = &disabled_;
    if (enabled) {
        if (state_ == BUTTON_PRESSED)
            picture = &pressed_;
        else if (state_ == BUTTON_HOVER && !hover_.IsNull())
            picture = &hover_;
        else
            picture = &normal_;
    }
    canvas->DrawImage(0, 0, width, height, picture);
}

// ---- ImageView

ImageView::ImageView(int capacity) : capacity_(capacity) {
    transparent = true;
}

ImageView::~ImageView() {
    // Without this the id would stay taken in the 20-id pool after the view is gone.
    if (IsAnimating()) StopRunning();
}

bool ImageView::AddFrame(int pngId, bool premultiply) {
    if (static_cast<int>(frames_.size()) >= capacity_) return false;
    auto frame = std::make_unique<WinImage>();
    if (!frame->LoadFromResource(pngId, premultiply)) return false;
    frames_.push_back(std::move(frame));
    return true;
}

void ImageView::SetFrame(int index) {
    if (index == FRAME_FIRST)
        current_ = 0;
    else if (index == FRAME_LAST)
        current_ = FrameCount() - 1;
    else if (index >= 0)
        current_ = index;
    Invalidate(nullptr, false);
}

bool ImageView::StartAnimation(int intervalMs, int mode, bool repeat) {
    // A second start would orphan the first timer: stop it first.
    if (IsAnimating()) StopAnimation(FRAME_KEEP);
    repeat_ = repeat;
    int timerId = AllocTimerId();
    if (timerId < 0) return false;
    timerId_ = timerId;
    // OnTimer advances before it draws, so starting one short makes the first tick show
    // firstFrame.
    current_ = firstFrame - 1;
    forward_ = true;
    mode_ = mode;
    StartTimer(timerId_, intervalMs);
    return true;
}

void ImageView::StopRunning() {
    mode_ = ANIM_NONE;
    // The timer is stopped before its id is freed, so no other view can be given an id that is
    // still ticking.
    StopTimer(timerId_);
    FreeTimerId(timerId_);
    timerId_ = -1;
}

void ImageView::StopAnimation(int frame) {
    if (!IsAnimating()) return;
    StopRunning();
    if (frame != FRAME_KEEP) SetFrame(frame);
}

void ImageView::OnDraw(Canvas* canvas) {
    if (frames_.empty() || current_ >= FrameCount()) return;
    // With firstFrame 0 the index is -1 until the first tick; a repaint in that time shows frame
    // 0, and the tick then moves on to 1.
    if (current_ < 0) current_ = 0;
    canvas->DrawImage(0, 0, width, height, frames_[static_cast<std::size_t>(current_)].get());
}

void ImageView::FinishOnce() {
    // Stopping first leaves the view idle, so a handler of the command can start a new animation.
    // The argument 1 tells the end of an animation from a button click, which passes 0. The view
    // must survive the command, as it is repainted afterwards.
    StopRunning();
    current_ = FrameCount() - 1;
    Invalidate(nullptr, false);
    BubbleCommand(id, 1, 0);
    Invalidate(nullptr, false);
}

bool ImageView::OnTimer(int timerId) {
    if (mode_ == ANIM_NONE) return false;
    if (timerId != timerId_) return true;
    // The first index that is not played: in a loop from 0, 5 frames with endSkip 1 play 0 to 3,
    // and a run without repeat then rests on frame 4.
    const int last = FrameCount() - endSkip;
    if (mode_ == ANIM_LOOP) {
        if (++current_ < last) {
            Invalidate(nullptr, false);
        } else if (repeat_) {
            current_ = firstFrame;
            Invalidate(nullptr, false);
        } else {
            FinishOnce();
        }
    } else if (mode_ == ANIM_PINGPONG && forward_) {
        if (++current_ < last) {
            Invalidate(nullptr, false);
        } else if (repeat_) {
            // Turns around without showing the end frame twice: with 5 frames and no endSkip, 5
            // becomes 3 after 4 was shown.
            current_ -= 2;
            forward_ = false;
            Invalidate(nullptr, false);
        } else {
            FinishOnce();
        }
    } else if (mode_ == ANIM_PINGPONG) {
        if (--current_ >= firstFrame) {
            Invalidate(nullptr, false);
        } else if (repeat_) {
            // The same turn at the start: with firstFrame 0, -1 becomes 1.
            current_ += 2;
            forward_ = true;
            Invalidate(nullptr, false);
        } else {
            FinishOnce();
        }
    } else {
        Invalidate(nullptr, false);
    }
    return true;
}

// ---- ProgressView

void ProgressView::SetBackgroundImage(int pngId, bool premultiply) {
    background_ = std::make_unique<WinImage>();
    background_->LoadFromResource(pngId, premultiply);
}

void ProgressView::SetFillImage(int pngId, bool premultiply) {
    fill_ = std::make_unique<WinImage>();
    fill_->LoadFromResource(pngId, premultiply);
}

void ProgressView::SetValue(int value) {
    // Clamping comes before the comparison, so setting 120 on a bar already at its maximum of 100
    // repaints nothing. A negative value is kept and draws no fill.
    if (value > maximum_) value = maximum_;
    if (value == value_) return;
    value_ = value;
    Invalidate(nullptr, false);
}

int ProgressView::FillWidth() const {
    // Multiplying first keeps the fraction: 1 of 100 on a width of 300 gives 3, where dividing
    // first would give 0. A maximum of 0 yields an empty bar instead of a division by zero.
    return maximum_ > 0 ? value_ * width / maximum_ : 0;
}

void ProgressView::OnDraw(Canvas* canvas) {
    if (background_) canvas->DrawImage(0, 0, width, height, background_.get());
    int fillWidth = FillWidth();
    if (fillWidth > 0 && fill_) canvas->DrawImage(0, 0, fillWidth, height, fill_.get());
}

// ---- TextView

TextView::TextView() {
    transparent = true;
}

void TextView::SetFont(int sizeInTenths, const char* face) {
    size_ = sizeInTenths;
    face_ = face ? face : "";
}

void TextView::SetText(const char* text, bool repaint) {
    text_ = text ? text : "";
    if (repaint) Invalidate(nullptr, false);
}

void TextView::OnDraw(Canvas* canvas) {
    if (colour_ >= 0) canvas->SetTextColor(static_cast<COLORREF>(colour_));
    if (size_ >= 0 && !face_.empty()) canvas->SetFont(size_, face_.c_str(), false, false);
    canvas->DrawText(0, 0, width, height, align_, text_.c_str());
}

// ---- TitleView

namespace {

// A created 16 x 16 button of the title bar with premultiplied pictures.
std::unique_ptr<ButtonView> TitleButton(int id, int pressed, int normal) {
    auto button = std::make_unique<ButtonView>();
    button->Create(16, 16, id, nullptr);
    button->SetPressedImage(pressed, true);
    button->SetNormalImage(normal, true);
    return button;
}

}  // namespace

void TitleView::OnCreate(void* arg) {
    GroupView::OnCreate(arg);
    background_.LoadFromResource(201, true);
    // The ids 0 and 1 come back in OnCommand when a button is clicked, so both places must agree.
    minimize_ = Add(TitleButton(0, 223, 224), 734, 22);
    close_ = Add(TitleButton(1, 213, 214), 766, 22);
}

void TitleView::OnDraw(Canvas* canvas) {
    ScreenView::OnDraw(canvas);
}

bool TitleView::OnLButtonDown(int x, int y) {
    bool handled = GroupView::OnLButtonDown(x, y);
    // The base call has just updated hovered_, so null means the press hit no enabled button and
    // may drag the window.
    if (!hovered_) SendViewMessage(MSG_DRAG_WINDOW, 0, 0);
    return handled;
}

bool TitleView::OnCommand(int commandId, int, int) {
    if (commandId == 0)
        SendViewMessage(MSG_MINIMIZE, 0, 0);
    else if (commandId == 1)
        SendViewMessage(MSG_CLOSE, 0, 0);
    return true;
}

bool TitleView::EnableCloseButton(bool enable) {
    if (!close_) return false;
    close_->SetEnabled(enable);
    return true;
}

bool TitleView::IsCloseButtonEnabled() const {
    return !close_ || close_->enabled;
}

// ---- Native child views

namespace {
// One window for the whole process, null until SetParentWindow is called.
void*& ParentWindowSlot() {
    static void* window = nullptr;
    return window;
}
}  // namespace

void WinLocalView::SetParentWindow(void* window) {
    ParentWindowSlot() = window;
}
void* WinLocalView::ParentWindow() {
    return ParentWindowSlot();
}

bool WinLocalView::CreateNativeWindow(const char*, const char*, unsigned, unsigned) {
    return false;
}

void WinButton::OnCreate(void*) {
    CreateNativeWindow("BUTTON", "button", 0, 0);
}
void WinButton::SetText(const char*) {}

void WinListView::OnCreate(void*) {
    CreateNativeWindow("SysListView32", "", 0, 0);
}
void WinListView::InsertColumn(std::intptr_t, std::intptr_t) {}
void WinListView::InsertItem(std::intptr_t) {}
void WinListView::SetItem(std::intptr_t) {}
