/*
 * Keeps the tree behind the window: mouse input goes down from a group to the child under the
 * pointer, while commands, timers and canvas requests climb the parent links. A group holds its
 * children in a fixed table whose slot order decides who receives keys and messages first and who
 * is painted on top. A repaint gets its canvas from the root, then draws what lies behind the
 * view, the view itself and the siblings covering it. A view must be created before it paints, and
 * a group before it accepts children.
 */
#include "ui/view/View.h"

#include <algorithm>

#include "platform/window/AppWindow.h"

namespace {

constexpr int kTimerIds = 20;

struct TimerIdPool {
    bool initialised = false;
    bool used[kTimerIds] = {};
};

TimerIdPool& Pool() {
    static TimerIdPool pool;
    return pool;
}

}  // namespace

View::View() {
    TimerIdPool& pool = Pool();
    if (!pool.initialised) {
        std::fill(std::begin(pool.used), std::end(pool.used), false);
        pool.initialised = true;
    }
}

View::~View() = default;

void View::OnSetCursor() {
    platform::SetPointerShape(platform::PointerShape::Arrow);
}
bool View::OnTimer(int) {
    return false;
}
bool View::OnKeyDown(int) {
    return false;
}
bool View::OnKeyUp(int) {
    return false;
}
bool View::OnLButtonDown(int, int) {
    return false;
}
bool View::OnLButtonUp(int, int) {
    return false;
}
bool View::OnMouseEnter(int, int) {
    return false;
}
bool View::OnMouseLeave(int, int) {
    return false;
}
bool View::OnMouseMove(int, int) {
    return false;
}
void View::OnDraw(Canvas*) {}

void View::Paint(Canvas* canvas) {
    if (!canvas || !created || !visible || !painting) return;
    canvas->SetOrigin(x, y);
    OnDraw(canvas);
}

void View::SendViewMessage(short id, short param, std::intptr_t arg) {
    View* root = GetRoot();
    if (root != this) root->SendViewMessage(id, param, arg);
}

void View::PostViewMessage(short id, short param, std::intptr_t arg) {
    View* root = GetRoot();
    if (root != this) root->PostViewMessage(id, param, arg);
}

bool View::OnViewMessage(short, short, std::intptr_t) {
    return false;
}
void View::OnDestroy() {}
bool View::SetTimer(View*, int, int) {
    return false;
}
void View::KillTimer(int) {}

Canvas* View::BeginPaint(int x, int y, int width, int height) {
    return parent ? parent->BeginPaint(x, y, width, height) : nullptr;
}

bool View::OnCommand(int, int, int) {
    return false;
}
void View::OnCreate(void*) {}
void View::PaintSiblingsBelow(View*, Canvas*) {}
void View::PaintSiblingsAbove(View*, Canvas*) {}

void View::Create(int width, int height, int id, void* arg) {
    this->width = width;
    this->height = height;
    this->id = id;
    // Set before OnCreate runs, so code there can already repaint through Invalidate.
    created = true;
    OnCreate(arg);
}

void View::Invalidate(const RECT* part, bool withBackground) {
    // Visibility is not tested here, because hiding a view needs this path to redraw what was
    // behind it; Paint then skips the hidden view.
    if (!created || !painting) return;
    int rx = x, ry = y, rw = width, rh = height;
    if (part) {
        rx = x + part->left;
        ry = y + part->top;
        // Both edges belong to the part, hence the + 1: left 0 and right 9 give a width of 10.
        rw = part->right - part->left + 1;
        rh = part->bottom - part->top + 1;
    }
    Canvas* canvas = BeginPaint(rx, ry, rw, rh);
    if (!canvas) return;
    // An opaque view covers its own area, so the parent and the siblings beneath are redrawn only
    // when they can show through.
    if (parent && (transparent || withBackground)) {
        canvas->SetOrigin(parent->x, parent->y);
        parent->OnDraw(canvas);
        parent->PaintSiblingsBelow(this, canvas);
    }
    Paint(canvas);
    if (parent) parent->PaintSiblingsAbove(this, canvas);
    canvas->End();
}

bool View::BubbleCommand(int commandId, int a, int b) {
    for (View* v = this; v; v = v->parent)
        if (v->OnCommand(commandId, a, b)) return true;
    return false;
}

View* View::GetRoot() {
    View* v = this;
    while (v->parent) v = v->parent;
    return v;
}

void View::SetEnabled(bool enabled) {
    this->enabled = enabled;
    Invalidate(nullptr, false);
}

void View::SetVisible(bool visible) {
    this->visible = visible;
    Invalidate(nullptr, !visible);
}

void View::SetPainting(bool painting) {
    this->painting = painting;
    if (painting) Invalidate(nullptr, false);
}

bool View::Intersects(const View* other) const {
    // Touching edges are no overlap: with widths of 10, views at x 0 and x 10 compare 10 < 10,
    // which is false.
    return std::max(x, other->x) < std::min(x + width, other->x + other->width) &&
           std::max(y, other->y) < std::min(y + height, other->y + other->height);
}

bool View::StartTimer(int timerId, int ms) {
    return GetRoot()->SetTimer(this, timerId, ms);
}
void View::StopTimer(int timerId) {
    // The timer is found through the current root, so stop it while the view is still attached; a
    // plain view without a parent is its own root, where KillTimer does nothing.
    GetRoot()->KillTimer(timerId);
}

int View::AllocTimerId() {
    TimerIdPool& pool = Pool();
    for (int i = 0; i < kTimerIds; ++i) {
        if (!pool.used[i]) {
            pool.used[i] = true;
            return i;
        }
    }
    return -1;
}

void View::FreeTimerId(int id) {
    if (id >= 0 && id < kTimerIds) Pool().used[id] = false;
}

int View::TimerIdsInUse() {
    TimerIdPool& pool = Pool();
    return static_cast<int>(std::count(std::begin(pool.used), std::end(pool.used), true));
}

void View::ResetTimerPoolForTest() {
    Pool() = TimerIdPool{};
}

// ---- GroupView

void GroupView::OnCreate(void*) {
    children_.clear();
    // The table gets its full size here and AddChild does not grow it, which keeps hovered_, a
    // pointer into it, valid. Until this has run the size is 0 and AddChild refuses every view.
    children_.resize(static_cast<std::size_t>(capacity_));
    childCount_ = 0;
    hovered_ = nullptr;
}

bool GroupView::AddChild(std::unique_ptr<View> view, int x, int y) {
    if (!view || childCount_ >= static_cast<int>(children_.size())) return false;
    // The first empty slot is reused, so a child added after a removal may land beneath older
    // ones.
    for (ChildEntry& e : children_) {
        if (e.view) continue;
        // Uses the group's position at this moment: a group at (0, 50) puts a child at (20, 10) on
        // (20, 60). Moving the group later leaves the child behind, so place the group first.
        view->x = this->x + x;
        view->y = this->y + y;
        view->parent = this;
        e = ChildEntry{std::move(view), x, y};
        ++childCount_;
        return true;
    }
    return false;
}

bool GroupView::RemoveChild(View* view) {
    if (!view) return false;
    for (ChildEntry& e : children_) {
        if (e.view.get() != view) continue;
        // OnDestroy runs while the view still has its parent. The assignment then deletes it and
        // empties the slot in place, so the other entries keep their addresses.
        view->OnDestroy();
        e = ChildEntry{};
        if (hovered_ == &e) hovered_ = nullptr;
        --childCount_;
        return true;
    }
    return false;
}

GroupView::ChildEntry* GroupView::FindChildAt(int x, int y) {
    ChildEntry* hit = nullptr;
    if (childCount_ > 0) {
        for (ChildEntry& e : children_) {
            View* v = e.view.get();
            // Both bounds count as inside, so a child 16 wide at x 734 is hit from 734 to 750.
            // Where children overlap, the lowest slot wins.
            if (v && v->enabled && v->visible && e.x <= x && x <= e.x + v->width && e.y <= y &&
                y <= e.y + v->height) {
                hit = &e;
                break;
            }
        }
    }
    // Leave is sent before enter, and hovered_ changes only after both, so HoveredChild still
    // answers the old child during these calls.
    if (hit != hovered_) {
        if (hovered_ && hovered_->view && hovered_->view->visible) hovered_->view->OnMouseLeave(x, y);
        if (hit) hit->view->OnMouseEnter(x, y);
    }
    hovered_ = hit;
    return hit;
}

void GroupView::OnSetCursor() {
    if (hovered_ && hovered_->view)
        hovered_->view->OnSetCursor();
    else
        View::OnSetCursor();
}

bool GroupView::OnKeyDown(int virtualKey) {
    for (ChildEntry& e : children_)
        if (e.view && e.view->enabled && e.view->OnKeyDown(virtualKey)) return true;
    return false;
}

bool GroupView::OnKeyUp(int virtualKey) {
    for (ChildEntry& e : children_)
        if (e.view && e.view->enabled && e.view->OnKeyUp(virtualKey)) return true;
    return false;
}

bool GroupView::OnLButtonDown(int x, int y) {
    ChildEntry* e = FindChildAt(x, y);
    return e ? e->view->OnLButtonDown(x - e->x, y - e->y) : false;
}

bool GroupView::OnLButtonUp(int x, int y) {
    ChildEntry* e = FindChildAt(x, y);
    return e ? e->view->OnLButtonUp(x - e->x, y - e->y) : false;
}

bool GroupView::OnMouseEnter(int, int) {
    return false;
}
bool GroupView::OnMouseLeave(int, int) {
    return false;
}

bool GroupView::OnMouseMove(int x, int y) {
    ChildEntry* e = FindChildAt(x, y);
    return e ? e->view->OnMouseMove(x - e->x, y - e->y) : true;
}

void GroupView::Paint(Canvas* canvas) {
    // Repeats the test of View::Paint because that one returns nothing, and the children of a
    // hidden group would otherwise still be drawn.
    if (!canvas || !created || !visible || !painting) return;
    View::Paint(canvas);
    for (ChildEntry& e : children_)
        if (e.view) e.view->Paint(canvas);
}

bool GroupView::OnViewMessage(short id, short param, std::intptr_t arg) {
    for (ChildEntry& e : children_)
        if (e.view && e.view->enabled && e.view->OnViewMessage(id, param, arg)) return true;
    return false;
}

void GroupView::OnDestroy() {
    for (ChildEntry& e : children_)
        if (e.view) e.view->OnDestroy();
}

void GroupView::PaintSiblingsBelow(View* child, Canvas* canvas) {
    for (ChildEntry& e : children_) {
        if (e.view.get() == child) return;
        if (e.view && e.view->visible && e.view->Intersects(child)) e.view->Paint(canvas);
    }
}

void GroupView::PaintSiblingsAbove(View* child, Canvas* canvas) {
    // Later slots lie on top of the child, so those overlapping it must be drawn again after it.
    bool after = false;
    for (ChildEntry& e : children_) {
        if (e.view.get() == child) {
            after = true;
            continue;
        }
        if (after && e.view && e.view->visible && e.view->Intersects(child)) e.view->Paint(canvas);
    }
}

// ---- ScreenView, BodyScreenView

void ScreenView::SetBackground(int pngId) {
    background_.LoadFromResource(pngId, false);
    Invalidate(nullptr, false);
}

void ScreenView::OnDraw(Canvas* canvas) {
    if (!background_.IsNull()) canvas->DrawImage(0, 0, width, height, &background_);
}

void BodyScreenView::OnCreate(void* arg) {
    // Has to come first, since it clears the child table and would drop children added earlier.
    GroupView::OnCreate(arg);
    background_.LoadFromResource(202, false);
}

void BodyScreenView::OnDraw(Canvas* canvas) {
    ScreenView::OnDraw(canvas);
    canvas->SetPen(RGB(213, 213, 213), 1, PS_SOLID);
    canvas->DrawLine(20, 407, width - 20, 407);
}
