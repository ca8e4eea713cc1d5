/*
 * Checks hit testing, mouse routing, repaint order, timer ids and message bubbling by comparing
 * what views report with an exact expected sequence. Recording views and a recording root append
 * lines to the shared Journal() for input, draws and paint rectangles. Most tests build a tree,
 * clear the journal to drop what setup wrote, drive the root or a manager, and compare the journal
 * whole, so order counts as much as content.
 */
#include "tests/ui/ToolkitFixture.h"

namespace toolkit_test {
namespace {

class RecordingView : public View {
public:
    explicit RecordingView(std::string name, bool transparentView = false) : name_(std::move(name)) {
        transparent = transparentView;
    }
    bool OnMouseEnter(int x, int y) override { return Note("enter", x, y, false); }
    bool OnMouseLeave(int x, int y) override { return Note("leave", x, y, false); }
    bool OnLButtonDown(int x, int y) override { return Note("down", x, y, true); }
    bool OnLButtonUp(int x, int y) override { return Note("up", x, y, true); }
    bool OnMouseMove(int x, int y) override { return Note("move", x, y, false); }
    void OnDraw(Canvas*) override { Journal().push_back("draw " + name_); }

private:
    // Presses answer true and hover events false, so a test can tell a child's answer from the
    // root's own.
    bool Note(const char* what, int x, int y, bool answer) {
        Journal().push_back(name_ + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
        return answer;
    }
    std::string name_;
};

// A root group that paints into its own canvas and records dirty rectangles.
class PaintRoot : public GroupView {
public:
    PaintRoot() : canvas(800, 600) {}
    Canvas* BeginPaint(int x, int y, int w, int h) override {
        Journal().push_back("begin " + std::to_string(x) + "," + std::to_string(y) + "," +
                            std::to_string(w) + "," + std::to_string(h));
        canvas.SetDirtyRect(x, y, w, h);
        return &canvas;
    }
    void OnDraw(Canvas*) override { Journal().push_back("draw root"); }
    WinCanvas canvas;
};

using ViewTest = ToolkitTest;

TEST_F(ViewTest, BodySeparatorRunsFromTwentyToWidthMinusTwenty) {
    TestManager* m = MakeManager();
    m->Invalidate(nullptr, false);
    const std::uint32_t grey = 0xD5D5D5, body = skins::FindSkin(202)->fill;
    // The line covers x 20 to 779 with both ends included, 760 pixels in all; its neighbours 19
    // and 780 must still show the body fill.
    EXPECT_EQ(m->Surface()->PixelAt(20, 467), grey);
    EXPECT_EQ(m->Surface()->PixelAt(779, 467), grey);
    EXPECT_EQ(m->Surface()->PixelAt(780, 467), body);
    EXPECT_EQ(m->Surface()->PixelAt(19, 467), body);
    EXPECT_EQ(m->Surface()->PixelAt(400, 466), body);
    EXPECT_EQ(m->Surface()->PixelAt(400, 30), skins::FindSkin(201)->fill);
}

TEST_F(ViewTest, HitEdgesAreInclusiveAndTheEarlierEntryWins) {
    PaintRoot root;
    root.Create(800, 600, 0, nullptr);
    auto* a = root.Add<RecordingView>(100, 100, "a");
    auto* b = root.Add<RecordingView>(200, 120, "b");  // overlaps a's right part
    a->Create(166, 44, 0, nullptr);
    b->Create(100, 50, 0, nullptr);
    int hits = 0;
    // The row y 110 lies above b, which starts at 120, so this measures a alone: x 100 to 266 with
    // both ends included gives 166 + 1 = 167.
    for (int x = 90; x < 280; ++x)
        if (root.FindChildAt(x, 110) && root.FindChildAt(x, 110)->view.get() == a) ++hits;
    EXPECT_EQ(hits, 167);
    Journal().clear();
    EXPECT_TRUE(root.OnLButtonDown(266, 144));  // a's corner, inside b too
    EXPECT_TRUE(root.OnLButtonDown(267, 144));  // b only
    EXPECT_FALSE(root.OnLButtonDown(10, 10));
    EXPECT_TRUE(root.OnMouseMove(10, 10));
    // Enter and leave carry the root's coordinates, while a press is made relative to the child:
    // 266 - 100 = 166 for a, 267 - 200 = 67 for b. A press moves the hover by itself, as no mouse
    // move comes before b's enter.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"a enter 266,144", "a down 166,44", "a leave 267,144",
                                                   "b enter 267,144", "b down 67,24", "b leave 10,10"}));
}

TEST_F(ViewTest, HiddenOrDisabledChildrenAreNotHitAndAHiddenHoverGetsNoLeave) {
    PaintRoot root;
    root.Create(800, 600, 0, nullptr);
    auto* a = root.Add<RecordingView>(0, 0, "a");
    a->Create(10, 10, 0, nullptr);
    root.OnMouseMove(5, 5);
    // Hidden while it holds the hover, so the next move finds no child and still sends no leave.
    a->visible = false;
    Journal().clear();
    EXPECT_TRUE(root.OnMouseMove(5, 5));
    EXPECT_TRUE(Journal().empty());
    a->visible = true;
    a->enabled = false;
    EXPECT_EQ(root.FindChildAt(5, 5), nullptr);
}

TEST_F(ViewTest, RepaintDrawsParentSiblingsBelowViewAboveThenEnds) {
    PaintRoot root;
    root.Create(800, 600, 0, nullptr);
    auto add = [&](const char* name, int x, bool transparentView) {
        auto* v = root.Add<RecordingView>(x, 0, name, transparentView);
        v->Create(100, 100, 0, nullptr);
        return v;
    };
    // The target spans x 50 to 150. The siblings at 0, 120 and 60 overlap it and the one at 500
    // does not; the one at 60 is hidden, which leaves two to draw.
    add("below", 0, false);
    add("apart", 500, false);
    View* target = add("target", 50, true);
    add("above", 120, false);
    add("hidden", 60, false)->visible = false;
    Journal().clear();
    target->Invalidate(nullptr, false);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"begin 50,0,100,100", "draw root", "draw below",
                                                   "draw target", "draw above"}));
    Journal().clear();
    // Right and bottom belong to the rectangle: 19 - 10 + 1 = 10 wide, 39 - 20 + 1 = 20 high, with
    // x moved by the view's 50.
    RECT part{10, 20, 19, 39};
    target->Invalidate(&part, false);
    EXPECT_EQ(Journal().front(), "begin 60,20,10,20");
    target->painting = false;
    Journal().clear();
    target->Invalidate(nullptr, true);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(ViewTest, TheTwentyFirstTimerIdIsRefused) {
    // Expects ids from 0 up, so no id may be in use when the test starts.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(View::AllocTimerId(), i);
    EXPECT_EQ(View::AllocTimerId(), -1);
    View::FreeTimerId(7);
    EXPECT_EQ(View::AllocTimerId(), 7);
}

TEST_F(ViewTest, UnhandledCommandsAndMessagesEndAtTheRoot) {
    TestManager* m = MakeManager();
    auto* v = m->CurrentScreen()->Add<RecordingView>(0, 0, "v");
    v->Create(10, 10, 0, nullptr);
    Journal().clear();
    EXPECT_FALSE(v->BubbleCommand(42, 0, 0));
    EXPECT_FALSE(m->OnViewMessage(1234, 0, 0));
    // The app sees an unhandled message before the screen does.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"app command 42", "app 1234 0", "screen 1234"}));
}

}  // namespace
}  // namespace toolkit_test
