#pragma once

// The program's one window: an SDL2 window on X11 with its event loop,
// coalescing timers, cross-thread view events, drag and cursors.
// Nothing outside platform/window sees SDL.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;
struct SDL_WindowEvent;
struct SDL_MouseMotionEvent;
struct SDL_MouseButtonEvent;

namespace platform {

enum class PointerShape { Arrow, Hand };

// Sets the pointer shape of the window; does nothing when the shape is
// already set or no window layer is up.
void SetPointerShape(PointerShape shape);

// Virtual-key numbers handed to `WindowEvents::OnKeyDown`/`OnKeyUp`.
enum VirtualKey : int {
    VKEY_BACK = 8,
    VKEY_TAB = 9,
    VKEY_RETURN = 13,
    VKEY_SHIFT = 16,
    VKEY_CONTROL = 17,
    VKEY_MENU = 18,
    VKEY_ESCAPE = 27,
    VKEY_SPACE = 32,
};

// What the loop hands on, always on the thread that runs it.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void OnExposed() = 0;
    virtual void OnSetCursor() = 0;
    virtual void OnMouseMove(int x, int y) = 0;
    virtual void OnLeftButtonDown(int x, int y) = 0;
    virtual void OnLeftButtonUp(int x, int y) = 0;
    virtual void OnKeyDown(int virtualKey) = 0;
    virtual void OnKeyUp(int virtualKey) = 0;
    // Focus gained or lost, with Ctrl and Shift as they are held now.
    virtual void OnActivate(bool ctrlDown, bool shiftDown) = 0;
    virtual void OnTimer(int timerId) = 0;
    virtual void OnViewEvent(short id, short param, std::intptr_t arg) = 0;
    // Window-manager close, SIGINT/SIGTERM, or `RequestClose`.
    virtual void OnCloseRequest() = 0;
    // `RequestDestroy`, carried out by the loop after the requesting call.
    virtual void OnDestroyRequest() = 0;
};

class AppWindow {
public:
    AppWindow() = default;
    // Closes the window if it is open.
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Starts SDL video on the X11 driver, whatever the environment asks for,
    // and makes the window (borderless, hidden) with its surface. False with
    // a reason in *error (no X display included).
    bool Open(int width, int height, const std::string& title, std::string* error);
    // Destroys the window and stops SDL; posts made later are dropped.
    void Close();
    bool IsOpen() const { return window_ != nullptr; }

    void Show();
    void Hide();
    void Center();
    void SetTitle(const std::string& title);
    // `bgra`: width * height pixels, straight alpha.
    void SetIcon(const std::uint8_t* bgra, int width, int height);
    void SetPosition(int x, int y);
    void GetPosition(int* x, int* y) const;
    void Raise();
    void Minimize();
    void Restore();
    // A named 32-bit property on the X window; false when it cannot be set.
    bool SetProperty(const std::string& name, long value);
    void RemoveProperty(const std::string& name);
    // The X window id (0 when closed).
    unsigned long NativeId() const;

    // The drawing's memory (ARGB8888, premultiplied, `stride` bytes a row),
    // wrapped once; `Present` copies a rectangle of it to the window.
    void AttachBackBuffer(void* pixels, int width, int height, int stride);
    void Present(int x, int y, int width, int height);

    // Starts (or restarts) timer `id`; its ticks reach `OnTimer` only when
    // no event waits, the next one an interval after the handler returns.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    int TimerCount() const { return static_cast<int>(timers_.size()); }

    // Moves the window with the pointer while the left button stays down;
    // the button's release is swallowed.
    void BeginDrag();

    // Runs the loop until `EndLoop`.
    void Run(WindowEvents& events);
    void EndLoop() { endLoop_ = true; }
    // A nested loop of the running `Run` until `done` is set (and `Wake`
    // called): expose, timers and view events are served, input to the
    // window is dropped, close requests wait for the outer loop. False at
    // once when no loop runs.
    bool RunModal(const std::atomic<bool>& done);
    // Queued for the loop, which calls `OnCloseRequest`/`OnDestroyRequest`.
    void RequestClose() { closeRequested_ = true; }
    void RequestDestroy() { destroyRequested_ = true; }

    enum class PostResult { Posted, NoWindow, Refused };
    // Thread-safe, FIFO. Nothing is queued when no window layer is up or
    // the queue refuses the event (full).
    static PostResult PostViewEvent(short id, short param, std::intptr_t arg);
    // Wakes the loop from any thread.
    static void Wake();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        int id;
        int intervalMs;
        Clock::time_point due;
        unsigned generation;
    };

    void Loop(WindowEvents& events, const std::atomic<bool>* modalDone);
    void Dispatch(const SDL_Event& e, WindowEvents& events, bool modal);
    void DispatchWindowEvent(const SDL_WindowEvent& e, WindowEvents& events, bool modal);
    // Moves the window while a title drag runs, else reports the pointer.
    void DispatchMouseMotion(const SDL_MouseMotionEvent& e, WindowEvents& events, bool modal);
    // Left button only; a release ends a title drag without a report.
    void DispatchMouseButton(const SDL_MouseButtonEvent& e, WindowEvents& events, bool modal);
    int MsUntilNextTimer() const;
    void FireDueTimer(WindowEvents& events);

    SDL_Window* window_ = nullptr;
    WindowEvents* running_ = nullptr;
    SDL_Surface* backBuffer_ = nullptr;
    std::vector<Timer> timers_;
    unsigned timerGeneration_ = 0;
    bool endLoop_ = false;
    bool closeRequested_ = false;
    bool destroyRequested_ = false;
    bool quitPending_ = false;
    bool leftDown_ = false;
    bool dragging_ = false;
    int pressX_ = 0, pressY_ = 0;
    int dragPointerX_ = 0, dragPointerY_ = 0, dragWindowX_ = 0, dragWindowY_ = 0;
};

}  // namespace platform
