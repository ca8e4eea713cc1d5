#pragma once

// The widgets the screens are made of.

#include <memory>
#include <vector>

#include "ui/view/View.h"

enum ButtonState : int {
    BUTTON_NORMAL = 0,
    BUTTON_HOVER = 1,
    BUTTON_PRESSED = 2,
};

// A four-picture button; a press and a release without leaving it in
// between report `BubbleCommand(id, 0, 0)`.
class ButtonView : public View {
public:
    ButtonView();
    void SetPressedImage(int pngId, bool premultiply);
    void SetHoverImage(int pngId, bool premultiply);
    void SetNormalImage(int pngId, bool premultiply);
    void SetDisabledImage(int pngId, bool premultiply);

    void OnSetCursor() override;
    bool OnLButtonDown(int x, int y) override;
    bool OnLButtonUp(int x, int y) override;
    bool OnMouseEnter(int x, int y) override;
    bool OnMouseLeave(int x, int y) override;
    bool OnMouseMove(int x, int y) override;
    void OnDraw(Canvas* canvas) override;

    int State() const { return state_; }
    bool Armed() const { return armed_; }

private:
    WinImage pressed_;
    WinImage hover_;
    WinImage normal_;
    WinImage disabled_;
    int state_ = BUTTON_NORMAL;
    bool armed_ = false;
};

enum FrameIndex : int {
    FRAME_FIRST = -1,
    FRAME_LAST = -2,
    FRAME_KEEP = -3,
};

enum AnimationMode : int {
    ANIM_NONE = 0,
    ANIM_LOOP = 1,
    ANIM_PINGPONG = 2,
};

// One of several frames, with frame animation on a timer of the root.
class ImageView : public View {
public:
    explicit ImageView(int capacity);
    ~ImageView() override;

    // False when the list is full or the picture is missing.
    bool AddFrame(int pngId, bool premultiply);
    void SetFrame(int index);
    // False when no timer id is free. A running animation is stopped first.
    bool StartAnimation(int intervalMs, int mode, bool repeat);
    void StopAnimation(int frame);
    bool IsAnimating() const { return mode_ != ANIM_NONE; }

    void OnDraw(Canvas* canvas) override;
    bool OnTimer(int timerId) override;

    int CurrentFrame() const { return current_; }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int TimerId() const { return timerId_; }

    int firstFrame = 0;
    int endSkip = 0;

private:
    void StopRunning();
    void FinishOnce();

    std::vector<std::unique_ptr<WinImage>> frames_;
    int capacity_;
    int current_ = 0;
    int mode_ = ANIM_NONE;
    bool forward_ = true;
    int timerId_ = -1;
    bool repeat_ = true;
};

// A bar of two pictures: the fill covers value / maximum of the width.
class ProgressView : public View {
public:
    void SetBackgroundImage(int pngId, bool premultiply);
    void SetFillImage(int pngId, bool premultiply);
    void SetMaximum(int maximum) { maximum_ = maximum; }
    // Values above the maximum become the maximum; repaints only on change.
    void SetValue(int value);
    int Value() const { return value_; }
    // The fill's width in pixels for the current value.
    int FillWidth() const;
    void OnDraw(Canvas* canvas) override;

private:
    std::unique_ptr<WinImage> background_;
    std::unique_ptr<WinImage> fill_;
    int maximum_ = 0;
    int value_ = 0;
};

class TextView : public View {
public:
    TextView();
    void SetTextColor(COLORREF colour) { colour_ = static_cast<long long>(colour); }
    void SetAlign(int flags) { align_ = flags; }
    void SetFont(int sizeInTenths, const char* face);
    void SetText(const char* text, bool repaint);
    const CString& GetText() const { return text_; }
    void OnDraw(Canvas* canvas) override;

private:
    CString text_;
    long long colour_ = -1;
    int size_ = -1;
    CString face_;
    int align_ = ALIGN_LEFT;
};

// The bar across the top of the window, with minimise (id 0) and close (id 1).
class TitleView : public ScreenView {
public:
    void OnCreate(void* arg) override;
    void OnDraw(Canvas* canvas) override;
    bool OnLButtonDown(int x, int y) override;
    bool OnCommand(int commandId, int a, int b) override;

    // False when there is no close button.
    bool EnableCloseButton(bool enable);
    bool IsCloseButtonEnabled() const;

private:
    ButtonView* minimize_ = nullptr;
    ButtonView* close_ = nullptr;
};

// Views backed by a native child window. No screen makes one and the
// window layer creates none: the handle stays null.
class LocalView : public View {
public:
    void* NativeHandle() const { return handle_; }

protected:
    void* handle_ = nullptr;
};

class WinLocalView : public LocalView {
public:
    static void SetParentWindow(void* window);
    static void* ParentWindow();
    // Native child windows are not available here: answers false.
    bool CreateNativeWindow(const char* className, const char* title, unsigned style, unsigned exStyle);
};

class WinButton : public WinLocalView {
public:
    void OnCreate(void* arg) override;
    void SetText(const char* text);
};

class WinListView : public WinLocalView {
public:
    void OnCreate(void* arg) override;
    void InsertColumn(std::intptr_t wParam, std::intptr_t lParam);
    void InsertItem(std::intptr_t lParam);
    void SetItem(std::intptr_t lParam);
};
