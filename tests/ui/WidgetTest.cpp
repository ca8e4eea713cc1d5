/*
 * Drives progress bars, buttons, image animations, text views and the title bar through a whole
 * manager. Input and timer ticks go in at the manager, and results come back as surface pixels,
 * draw counts, journal lines and the number of timers in use. Widgets are placed in screen
 * coordinates, while mouse points and pixels use the surface, where the screen starts 60 rows
 * lower: a button at y 426 is pressed from y 486 on.
 */
#include "tests/ui/ToolkitFixture.h"

namespace toolkit_test {
namespace {

// Wraps a widget without changing how it draws, so a test can tell a skipped repaint from one that
// gave the same pixels.
template <class Base>
class Counted : public Base {
public:
    using Base::Base;
    void OnDraw(Canvas* canvas) override {
        ++draws;
        Base::OnDraw(canvas);
    }
    // Receives the widget's own commands. The first argument after the id tells them apart: a
    // click on id 7 logs "command 7 0", the end of an animation with id 9 logs "command 9 1".
    bool OnCommand(int commandId, int a, int) override {
        Journal().push_back("command " + std::to_string(commandId) + " " + std::to_string(a));
        return true;
    }
    int draws = 0;
};

using WidgetTest = ToolkitTest;

TEST_F(WidgetTest, ProgressFillWidthIsIntegerArithmetic) {
    TestManager* m = MakeManager();
    auto* bar = m->CurrentScreen()->Add<Counted<ProgressView>>(69, 100);
    bar->Create(662, 15, 0, nullptr);
    bar->SetBackgroundImage(225, true);
    bar->SetFillImage(226, true);
    bar->SetMaximum(400);
    // 662 * 100 / 400 is 165.5 and is cut to 165; a value above the maximum, such as 900, fills
    // the full 662.
    for (auto [value, width] : {std::pair{100, 165}, {0, 0}, {400, 662}, {900, 662}}) {
        bar->SetValue(value);
        EXPECT_EQ(bar->FillWidth(), width) << value;
    }
    bar->SetValue(100);
    // Column 200 is past the 165 wide fill. The bar was full just before, so the background must
    // have been painted again over the old fill.
    EXPECT_EQ(m->Surface()->PixelAt(69 + 200, 160 + 7), skins::FindSkin(225)->fill);
    int draws = bar->draws;
    // Setting the value it already has must not repaint.
    bar->SetValue(100);
    EXPECT_EQ(bar->draws, draws);
}

TEST_F(WidgetTest, AClickNeedsPressAndReleaseWithoutLeaving) {
    TestManager* m = MakeManager();
    auto* button = m->CurrentScreen()->Add<Counted<ButtonView>>(317, 426);
    button->Create(166, 44, 7, nullptr);
    button->SetNormalImage(233, true);
    button->SetPressedImage(232, true);
    Journal().clear();
    m->OnMouseMove(400, 508);
    int draws = button->draws;  // no hover picture: entering does not repaint
    EXPECT_EQ(draws, 0);
    m->OnLButtonDown(400, 508);
    // Leaving cancels the press, so the release that follows gives no command and the click has to
    // start again.
    m->OnMouseMove(10, 100);  // leaves
    m->OnLButtonUp(10, 100);
    EXPECT_TRUE(Journal().empty());
    m->OnMouseMove(400, 508);
    m->OnLButtonDown(400, 508);
    m->OnLButtonUp(400, 508);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"command 7 0"}));
    EXPECT_EQ(button->State(), BUTTON_NORMAL);
    EXPECT_EQ(m->Surface()->PixelAt(317 + 8, 486 + 22), skins::FindSkin(233)->fill);
    m->OnLButtonDown(400, 508);
    EXPECT_EQ(m->Surface()->PixelAt(317 + 8, 486 + 22), skins::FindSkin(232)->fill);
}

TEST_F(WidgetTest, HoverPictureRepaintsOnEnter) {
    TestManager* m = MakeManager();
    auto* button = m->CurrentScreen()->Add<Counted<ButtonView>>(317, 426);
    button->Create(166, 44, 1, nullptr);
    button->SetNormalImage(294, true);
    button->SetHoverImage(293, true);
    m->OnMouseMove(400, 508);
    EXPECT_EQ(button->draws, 1);
    EXPECT_EQ(m->Surface()->PixelAt(325, 508), skins::FindSkin(293)->fill);
}

// One animation run: `shown` holds the frame expected after each tick, so its length also sets the
// number of ticks. With seven frames and an endSkip of 1 the last frame used is 5. Ping-pong shows
// its turning frames once: 4, 5, 4 and 2, 1, 2.
struct Sequence {
    int mode;
    int firstFrame;
    int endSkip;
    std::vector<int> shown;
};

TEST_F(WidgetTest, AnimationSequences) {
    const Sequence cases[] = {
        {ANIM_LOOP, 2, 1, {2, 3, 4, 5, 2, 3, 4}},
        {ANIM_PINGPONG, 1, 1, {1, 2, 3, 4, 5, 4, 3, 2, 1, 2, 3}},
    };
    for (const Sequence& c : cases) {
        TestManager* m = MakeManager();
        auto* view = m->CurrentScreen()->Add<ImageView>(0, 0, 10);
        view->Create(35, 63, 0, nullptr);
        for (int id : {227, 313, 314, 315, 316, 317, 228}) ASSERT_TRUE(view->AddFrame(id, true));
        view->firstFrame = c.firstFrame;
        view->endSkip = c.endSkip;
        ASSERT_TRUE(view->StartAnimation(500, c.mode, true));
        std::vector<int> shown;
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_TRUE(m->OnTimer(view->TimerId()));
            shown.push_back(view->CurrentFrame());
        }
        EXPECT_EQ(shown, c.shown) << c.mode;
    }
}

TEST_F(WidgetTest, StillAndOneShotAnimations) {
    TestManager* m = MakeManager();
    auto* view = m->CurrentScreen()->Add<Counted<ImageView>>(0, 0, 3);
    view->Create(33, 3, 9, nullptr);
    for (int id : {215, 216, 217}) ASSERT_TRUE(view->AddFrame(id, true));
    // The view was made with room for three frames, so further ones are refused.
    EXPECT_FALSE(view->AddFrame(218, true));
    EXPECT_FALSE(view->AddFrame(212, true));
    view->SetFrame(1);
    // With no animation running, the stop leaves frame 1 in place in spite of FRAME_LAST.
    view->StopAnimation(FRAME_LAST);
    EXPECT_EQ(view->CurrentFrame(), 1);
    EXPECT_FALSE(view->OnTimer(0));

    ASSERT_TRUE(view->StartAnimation(100, ANIM_LOOP, false));
    Journal().clear();
    // Five ticks for three frames: the run ends on frame 2, reports its end once and gives its
    // timer id back, and the ticks left over change nothing.
    for (int i = 0; i < 5; ++i) m->OnTimer(view->TimerId());
    EXPECT_FALSE(view->IsAnimating());
    EXPECT_EQ(view->CurrentFrame(), 2);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"command 9 1"}));
    EXPECT_EQ(View::TimerIdsInUse(), 0);
}

TEST_F(WidgetTest, DrawingANegativeFrameMovesTheNextTick) {
    TestManager* m = MakeManager();
    auto* view = m->CurrentScreen()->Add<ImageView>(0, 0, 10);
    view->Create(33, 3, 0, nullptr);
    for (int id : {215, 216, 217}) view->AddFrame(id, true);
    view->StartAnimation(100, ANIM_LOOP, true);
    EXPECT_EQ(view->CurrentFrame(), -1);
    // Drawing turns frame -1 into 0, so the next tick goes to 1, where an undrawn view would show
    // 0 first.
    view->Invalidate(nullptr, false);
    EXPECT_EQ(view->CurrentFrame(), 0);
    m->OnTimer(view->TimerId());
    EXPECT_EQ(view->CurrentFrame(), 1);
}

TEST_F(WidgetTest, SecondStartStopsTheFirstAnimation) {
    TestManager* m = MakeManager();
    HookScreen::onCreate = [](HookScreen* screen, void*) {
        auto* view = screen->Add<ImageView>(0, 0, 10);
        view->Create(33, 3, 0, nullptr);
        for (int id : {215, 216, 217}) view->AddFrame(id, true);
        view->StartAnimation(500, ANIM_PINGPONG, true);
        // The second start must give back the timer and id of the first, or the counts below would
        // be 2.
        view->StartAnimation(500, ANIM_PINGPONG, true);
    };
    m->SwitchScreen(2, nullptr, true);
    EXPECT_EQ(m->RunningTimers(), 1);
    EXPECT_EQ(View::TimerIdsInUse(), 1);
    HookScreen::onCreate = nullptr;
    m->SwitchScreen(1, nullptr, true);
    EXPECT_EQ(m->RunningTimers(), 0);
    EXPECT_EQ(View::TimerIdsInUse(), 0);
}

TEST_F(WidgetTest, TextViewKeepsTheCanvasStateWhenItSetsNone) {
    TestManager* m = MakeManager();
    auto* first = m->CurrentScreen()->Add<TextView>(0, 0);
    first->Create(200, 30, 0, nullptr);
    first->SetTextColor(RGB(255, 0, 0));
    first->SetFont(220, "SimHei");
    first->SetText("WWW", false);
    auto* second = m->CurrentScreen()->Add<TextView>(0, 100);
    second->Create(200, 30, 0, nullptr);
    // No colour or font is set here, so this text is drawn with what the first view, added and
    // drawn earlier, left on the canvas.
    second->SetText("WWW", false);
    m->Invalidate(nullptr, false);
    EXPECT_EQ(static_cast<WinCanvas*>(m->GetCanvas())->FontPixels(), 29);
    bool red = false;
    // Scans the second view's rows, 100 + 60 = 160 up to 189, for one pure red pixel.
    for (int y = 160; y < 190 && !red; ++y)
        for (int x = 0; x < 200 && !red; ++x) red = m->Surface()->PixelAt(x, y) == 0xFF0000u;
    EXPECT_TRUE(red);
}

TEST_F(WidgetTest, TitleBarPressesDragOutsideItsEnabledButtons) {
    TestManager* m = MakeManager();
    Journal().clear();
    m->OnLButtonDown(100, 30);
    m->OnLButtonDown(742, 30);  // minimise button: no drag
    m->OnLButtonUp(742, 30);
    m->SendViewMessage(MSG_DISABLE_CLOSE, 0, 0);
    EXPECT_FALSE(m->CanClose());
    m->OnLButtonDown(774, 30);  // disabled close is not hit
    // In order: the drag from the first press, the minimise click, the disable message, and a drag
    // from the press on the disabled close button, which now counts as plain title bar.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"app 1 0", "screen 1", "app 2 0", "screen 2",
                                                   "app 8 0", "screen 8", "app 1 0", "screen 1"}));
    EXPECT_EQ(m->Surface()->PixelAt(774, 30), skins::FindSkin(201)->fill);
}

}  // namespace
}  // namespace toolkit_test
