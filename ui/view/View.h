#pragma once

// The retained-mode view tree: views, groups, screens, view messages and
// the process-wide timer-id pool.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui/view/Canvas.h"
#include "ui/view/WinImage.h"
#include "ui/view/WinTypes.h"

class ScreenManager;

enum ViewMessage : short {
    MSG_DRAG_WINDOW = 1,
    MSG_MINIMIZE = 2,
    MSG_APP_START = 3,
    MSG_APP_EXIT = 4,
    MSG_SWITCH_SCREEN = 5,
    MSG_DESTROY_WINDOW = 6,
    MSG_ENABLE_CLOSE = 7,
    MSG_DISABLE_CLOSE = 8,
    MSG_CLOSE = 9,
    MSG_DEVICE_READY = 200,
    MSG_DRIVER_INSTALL_END = 201,
    MSG_DRIVER_INSTALL_BEGIN = 202,
    MSG_NO_DEVICE = 203,
    MSG_DEVICE_CONNECTING = 204,
    MSG_MULTIPLE_DEVICES = 205,
    MSG_TASK_BEGIN = 206,
    MSG_FLASH_BEGIN = 207,
    MSG_FLASH_PROGRESS = 208,
    MSG_FLASH_END = 209,
    MSG_FLASH_PROMPT = 210,
    MSG_TASK_END = 211,
    MSG_BACKUP_BEGIN = 212,
    MSG_BACKUP_END = 213,
    MSG_BACKUP_PROGRESS = 214,
    MSG_RESTORE_BEGIN = 215,
    MSG_RESTORE_END = 216,
    MSG_RESTORE_PROGRESS = 217,
    MSG_PREPARE_BEGIN = 218,
    MSG_PREPARE_PROGRESS = 219,
    MSG_PREPARE_END = 220,
    MSG_REMOTE_ROM_INFO = 221,
    MSG_UPDATE_CHECK = 222,
    MSG_UPDATE_CHECKED = 223,
    MSG_UPDATE_DOWNLOAD_BEGIN = 224,
    MSG_UPDATE_PROGRESS = 225,
    MSG_UPDATE_DOWNLOADED = 226,
};

enum ScreenId : int {
    MAIN_SCREEN = 1,
    FLASH_SCREEN = 2,
    GUIDE_SCREEN = 3,
    RESULT_SCREEN = 4,
    UPDATE_SCREEN = 5,
};

class View {
public:
    View();
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    virtual void OnSetCursor();
    virtual bool OnTimer(int timerId);
    virtual bool OnKeyDown(int virtualKey);
    virtual bool OnKeyUp(int virtualKey);
    virtual bool OnLButtonDown(int x, int y);
    virtual bool OnLButtonUp(int x, int y);
    virtual bool OnMouseEnter(int x, int y);
    virtual bool OnMouseLeave(int x, int y);
    virtual bool OnMouseMove(int x, int y);
    virtual void OnDraw(Canvas* canvas);
    virtual void Paint(Canvas* canvas);
    virtual void SendViewMessage(short id, short param, std::intptr_t arg);
    virtual void PostViewMessage(short id, short param, std::intptr_t arg);
    virtual bool OnViewMessage(short id, short param, std::intptr_t arg);
    virtual void OnDestroy();
    virtual bool SetTimer(View* owner, int timerId, int ms);
    virtual void KillTimer(int timerId);
    // The canvas to draw (x, y, width, height) into; null without one.
    virtual Canvas* BeginPaint(int x, int y, int width, int height);
    virtual bool OnCommand(int commandId, int a, int b);
    virtual void OnCreate(void* arg);
    virtual void PaintSiblingsBelow(View* child, Canvas* canvas);
    virtual void PaintSiblingsAbove(View* child, Canvas* canvas);

    // Stores size and id, marks the view created and runs OnCreate(arg).
    void Create(int width, int height, int id, void* arg);
    // Repaints the view, or `part` (view coordinates, right and bottom inclusive).
    void Invalidate(const RECT* part, bool withBackground);
    // OnCommand on the view and then up the parents until one answers true.
    bool BubbleCommand(int commandId, int a, int b);
    View* GetRoot();
    void SetEnabled(bool enabled);
    void SetVisible(bool visible);
    void SetPainting(bool painting);
    bool Intersects(const View* other) const;
    bool StartTimer(int timerId, int ms);
    void StopTimer(int timerId);

    // The lowest free id of the 20-id pool, marked used; -1 when all are taken.
    static int AllocTimerId();
    static void FreeTimerId(int id);
    // Number of pool ids in use.
    static int TimerIdsInUse();
    // Clears the pool as at the first view of the process (tests only).
    static void ResetTimerPoolForTest();

    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int id = 0;
    View* parent = nullptr;
    bool created = false;
    bool enabled = true;
    bool visible = true;
    bool painting = true;
    bool transparent = false;
};

class GroupView : public View {
public:
    struct ChildEntry {
        std::unique_ptr<View> view;
        int x = 0;
        int y = 0;
    };

    GroupView() = default;

    void OnSetCursor() override;
    bool OnKeyDown(int virtualKey) override;
    bool OnKeyUp(int virtualKey) override;
    bool OnLButtonDown(int x, int y) override;
    bool OnLButtonUp(int x, int y) override;
    bool OnMouseEnter(int x, int y) override;
    bool OnMouseLeave(int x, int y) override;
    bool OnMouseMove(int x, int y) override;
    void Paint(Canvas* canvas) override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    void OnDestroy() override;
    void OnCreate(void* arg) override;
    void PaintSiblingsBelow(View* child, Canvas* canvas) override;
    void PaintSiblingsAbove(View* child, Canvas* canvas) override;

    // Adds `view` at (x, y), the group owning it from then on; false (and
    // the view destroyed) for a null view or a full table. Positions are
    // fixed now.
    bool AddChild(std::unique_ptr<View> view, int x, int y);
    // AddChild of `view`; the view, which the group keeps owning, or null
    // when the table is full.
    template <class T>
    T* Add(std::unique_ptr<T> view, int x, int y) {
        T* added = view.get();
        return AddChild(std::move(view), x, y) ? added : nullptr;
    }
    // AddChild of a new T(args...); as above.
    template <class T, class... Args>
    T* Add(int x, int y, Args&&... args) {
        return Add(std::make_unique<T>(std::forward<Args>(args)...), x, y);
    }
    // False when the view is not a child; else OnDestroy, deletion, entry emptied.
    bool RemoveChild(View* view);
    // The hit at group-relative (x, y), with hover tracking; null for none.
    ChildEntry* FindChildAt(int x, int y);

    int ChildCount() const { return childCount_; }
    View* HoveredChild() const { return hovered_ ? hovered_->view.get() : nullptr; }

protected:
    int capacity_ = 10;
    std::vector<ChildEntry> children_;
    int childCount_ = 0;
    ChildEntry* hovered_ = nullptr;
};

class ScreenView : public GroupView {
public:
    ScreenView() = default;
    // The background becomes PNG `pngId` (not premultiplied); repaints.
    void SetBackground(int pngId);
    void OnDraw(Canvas* canvas) override;

    ScreenManager* manager = nullptr;
    bool isLocalScreen = false;

protected:
    WinImage background_;
};

// The base of every screen body: background 202 and the separator line.
class BodyScreenView : public ScreenView {
public:
    void OnCreate(void* arg) override;
    void OnDraw(Canvas* canvas) override;
};
