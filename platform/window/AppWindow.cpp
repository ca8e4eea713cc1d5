/*
 * Runs a borderless SDL window on X11 and turns SDL events, timers and close signals into
 * WindowEvents calls. Open sets up SDL, the window, two event types of its own and the signal
 * watcher; Close takes them down. Run and RunModal share Loop, which waits for an event or the
 * next timer and passes events to Dispatch. PostViewEvent and Wake let other threads push events
 * while the types in PostState are set. Close requests are first noted in flags and delivered at
 * the top of a non-modal pass, never from inside Dispatch.
 */
#include "platform/window/AppWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/WakeFd.h"

namespace platform {

namespace {

// The state that other threads reach: the registered event types, valid
// between `Open` and `Close`.
struct PostState {
    std::mutex mutex;
    // Zero means that no window is open; SDL hands out registered types from SDL_USEREVENT up, so
    // zero is never one of them.
    Uint32 viewType = 0;
    Uint32 wakeType = 0;
};

PostState& Posts() {
    static PostState state;
    return state;
}

// SIGINT and SIGTERM ask the loop to close. SDL's own handlers only set a
// flag that its wait does not notice until some other event comes; ours
// wake a thread that posts a wake-up event, which ends the wait at once.
class CloseSignals {
public:
    // The first use of a function static runs its constructor under a guard, which must not happen
    // inside a signal handler.
    CloseSignals() {
        Wakes();  // made before a handler can reach them
        Pending();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls elsewhere resume instead of failing with EINTR. poll is not
        // restarted by this flag, so Watch copes with its failure itself.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~CloseSignals() {
        // The old handlers go back first, so no new signal enters OnSignal during the teardown.
        // stop_ is set before the wake-up so that the watcher sees it, and the join comes last
        // because the thread uses this object.
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        stop_ = true;
        // The watcher polls without a timeout; without this the join would wait for the next
        // signal.
        Wakes().Signal();
        watcher_.join();
    }
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    // Whether a signal came since the last call.
    static bool Take() { return Pending().exchange(false); }

private:
    // This and Pending are static because a signal handler gets no object to work on.
    static WakeFd& Wakes() {
        static WakeFd wakes;
        return wakes;
    }
    static std::atomic<bool>& Pending() {
        static std::atomic<bool> pending{false};
        return pending;
    }
    static void OnSignal(int) {
        // The write in Signal may change errno under the code that was interrupted.
        const int saved = errno;
        // Set before the wake-up, so that the woken watcher finds it.
        Pending() = true;
        Wakes().Signal();
        errno = saved;
    }
    // Wake locks a mutex and calls into SDL, which a signal handler must not do; this thread does
    // it in the handler's place.
    void Watch() {
        pollfd fd{Wakes().Fd(), POLLIN, 0};
        while (!stop_) {
            if (poll(&fd, 1, -1) <= 0) continue;
            // Drained before the flag is read: a signal that comes in between makes the descriptor
            // readable again and is not missed. The flag is only looked at here; Take clears it in
            // the loop.
            Wakes().Drain();
            if (Pending()) AppWindow::Wake();
        }
    }

    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

std::unique_ptr<CloseSignals>& TheCloseSignals() {
    static std::unique_ptr<CloseSignals> signals;
    return signals;
}

// `current` is one of the other two pointers or null, so it is not freed on its own.
struct CursorState {
    SDL_Cursor* arrow = nullptr;
    SDL_Cursor* hand = nullptr;
    SDL_Cursor* current = nullptr;
};

CursorState& Cursors() {
    static CursorState state;
    return state;
}

// Resetting `current` as well matters for a reopened window: a new cursor at the old address would
// otherwise pass for the one already set.
void FreeCursors() {
    CursorState& c = Cursors();
    if (c.arrow) SDL_FreeCursor(c.arrow);
    if (c.hand) SDL_FreeCursor(c.hand);
    c = CursorState{};
}

// Letters give their capital whatever the shift state, since SDL key codes name the unshifted key:
// SDLK_c gives 'A' + 2 = 'C', SDLK_F3 gives 112 + 2 = 114. Zero means no mapping, and Dispatch
// drops such keys.
int ToVirtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 112 + (key - SDLK_F1);
    switch (key) {
    case SDLK_BACKSPACE:
        return VKEY_BACK;
    case SDLK_TAB:
        return VKEY_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VKEY_RETURN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VKEY_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VKEY_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VKEY_MENU;
    case SDLK_ESCAPE:
        return VKEY_ESCAPE;
    case SDLK_SPACE:
        return VKEY_SPACE;
    case SDLK_LEFT:
        return 37;
    case SDLK_UP:
        return 38;
    case SDLK_RIGHT:
        return 39;
    case SDLK_DOWN:
        return 40;
    case SDLK_DELETE:
        return 46;
    default:
        return 0;
    }
}

// SDL wakes a waiting loop by sending an event to the window over a second
// connection. One that reaches the server after the window is destroyed
// fails with BadWindow, and Xlib's default handler would end the process
// with exit code 1; that error alone is ignored.
XErrorHandler g_previousXErrorHandler = nullptr;

int IgnoreLateWakeups(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return g_previousXErrorHandler ? g_previousXErrorHandler(display, error) : 0;
}

// Fills both outputs only when it returns true.
bool X11Handles(SDL_Window* window, Display** display, Window* xwindow) {
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the structure, so it must be set first.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

}  // namespace

void SetPointerShape(PointerShape shape) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    CursorState& c = Cursors();
    // A reference, so the cursor made on first use stays in its slot for later calls. If creation
    // fails, the slot stays null, the old pointer shape remains and the next call tries again.
    SDL_Cursor*& slot = shape == PointerShape::Hand ? c.hand : c.arrow;
    if (!slot)
        slot = SDL_CreateSystemCursor(shape == PointerShape::Hand ? SDL_SYSTEM_CURSOR_HAND
                                                                  : SDL_SYSTEM_CURSOR_ARROW);
    if (slot && slot != c.current) {
        SDL_SetCursor(slot);
        c.current = slot;
    }
}

AppWindow::~AppWindow() {
    Close();
}

bool AppWindow::Open(int width, int height, const std::string& title, std::string* error) {
    // A second Open keeps the existing window and ignores the new size and title.
    if (window_) return true;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Otherwise closing the window would also bring an SDL_QUIT, and one click would arrive as two
    // kinds of close request.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Leaves SIGINT and SIGTERM to CloseSignals; like the other hints it must be set before SDL
    // starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Before SDL's own handler, which calls the one it found and puts it
    // back as it closes its connections (where a late error may surface).
    static const bool handlerSet = [] {
        g_previousXErrorHandler = XSetErrorHandler(IgnoreLateWakeups);
        return true;
    }();
    (void)handlerSet;
    // X11 only, whatever SDL_VIDEODRIVER says: the window property that a
    // second instance looks for exists only there, and without a display
    // the open must fail rather than run on an invisible driver.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    // Asking for the surface now makes a window that can't be drawn to fail in Open rather than at
    // the first Present.
    if (!window_ || !SDL_GetWindowSurface(window_)) {
        // The text is copied before Close, whose SDL calls may replace it.
        if (error) *error = SDL_GetError();
        Close();
        return false;
    }
    // The two types are consecutive: if first is 32768, view events get 32768 and wake-ups 32769.
    Uint32 first = SDL_RegisterEvents(2);
    if (first == static_cast<Uint32>(-1)) {
        if (error) *error = "no SDL event type left";
        Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(Posts().mutex);
        Posts().viewType = first;
        Posts().wakeType = first + 1;
    }
    // Started after the types are published, so a signal it picks up can be posted at once.
    if (!TheCloseSignals()) TheCloseSignals() = std::make_unique<CloseSignals>();
    return true;
}

// Also runs after a half-finished Open and from the destructor, so each step allows for parts that
// were not made.
void AppWindow::Close() {
    // Must come before the lock below is taken: the join waits for the watcher, which may itself
    // be waiting for that mutex in Wake.
    TheCloseSignals().reset();
    {
        std::lock_guard<std::mutex> lock(Posts().mutex);
        // Cleared under the lock before SDL goes down; a posting thread has either finished its
        // push or finds zero and gives up.
        Posts().viewType = Posts().wakeType = 0;
    }
    if (backBuffer_) SDL_FreeSurface(backBuffer_);
    backBuffer_ = nullptr;
    timers_.clear();
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (dragging_) SDL_CaptureMouse(SDL_FALSE);
    dragging_ = false;
    // SDL frees remaining cursors when video shuts down, after which these pointers would dangle.
    FreeCursors();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

void AppWindow::Show() {
    if (window_) SDL_ShowWindow(window_);
}
void AppWindow::Hide() {
    if (window_) SDL_HideWindow(window_);
}
void AppWindow::Center() {
    if (window_) SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}
void AppWindow::SetTitle(const std::string& title) {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}
void AppWindow::SetIcon(const std::uint8_t* bgra, int width, int height) {
    if (!window_ || !bgra || width <= 0 || height <= 0) return;
    // The surface borrows the caller's pixels. Bytes in the order B, G, R, A form ARGB8888 words
    // on a little-endian machine.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(bgra), width, height, 32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!icon) return;
    SDL_SetWindowIcon(window_, icon);
    // SDL_SetWindowIcon keeps its own copy, so neither the surface nor the pixels are needed
    // afterwards.
    SDL_FreeSurface(icon);
}
void AppWindow::SetPosition(int x, int y) {
    if (window_) SDL_SetWindowPosition(window_, x, y);
}
// Both pointers must be non-null; without a window the position is 0, 0.
void AppWindow::GetPosition(int* x, int* y) const {
    *x = *y = 0;
    if (window_) SDL_GetWindowPosition(window_, x, y);
}
void AppWindow::Raise() {
    if (window_) SDL_RaiseWindow(window_);
}
void AppWindow::Minimize() {
    if (window_) SDL_MinimizeWindow(window_);
}
void AppWindow::Restore() {
    if (window_) SDL_RestoreWindow(window_);
}

bool AppWindow::SetProperty(const std::string& name, long value) {
    Display* display;
    Window xwindow;
    if (!X11Handles(window_, &display, &xwindow)) return false;
    Atom atom = XInternAtom(display, name.c_str(), False);
    // Xlib takes format 32 data as an array of C long, even where long has 64 bits, so the address
    // of value fits as it is.
    XChangeProperty(display, xwindow, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    // Sends the request now; it could otherwise sit in Xlib's buffer, unseen by other processes,
    // while the loop is idle.
    XFlush(display);
    return true;
}

void AppWindow::RemoveProperty(const std::string& name) {
    Display* display;
    Window xwindow;
    if (!X11Handles(window_, &display, &xwindow)) return;
    XDeleteProperty(display, xwindow, XInternAtom(display, name.c_str(), False));
    XFlush(display);
}

unsigned long AppWindow::NativeId() const {
    Display* display;
    Window xwindow;
    return X11Handles(window_, &display, &xwindow) ? xwindow : 0;
}

// The surface only wraps the pixels, so they must stay valid until another buffer is attached or
// Close runs.
void AppWindow::AttachBackBuffer(void* pixels, int width, int height, int stride) {
    if (backBuffer_) SDL_FreeSurface(backBuffer_);
    backBuffer_ =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, stride, SDL_PIXELFORMAT_ARGB8888);
    // The format has an alpha channel, for which SDL would blend by default; the pixels are to be
    // copied unchanged.
    if (backBuffer_) SDL_SetSurfaceBlendMode(backBuffer_, SDL_BLENDMODE_NONE);
}

void AppWindow::Present(int x, int y, int width, int height) {
    if (!window_ || !backBuffer_) return;
    // Fetched for each call because SDL drops the old surface when the window changes size.
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target) return;
    SDL_Rect r{x, y, width, height};
    SDL_Rect all{0, 0, std::min(backBuffer_->w, target->w), std::min(backBuffer_->h, target->h)};
    // Clips to what both surfaces cover: with both 300 by 200, a request for -10, 20, 50, 30
    // becomes 0, 20, 40, 30. Nothing left means nothing to draw.
    if (!SDL_IntersectRect(&r, &all, &r)) return;
    // The blit writes its clipped result into dest, so r stays intact for the update.
    SDL_Rect dest = r;
    SDL_BlitSurface(backBuffer_, &r, target, &dest);
    SDL_UpdateWindowSurfaceRects(window_, &r, 1);
}

void AppWindow::SetTimer(int id, int ms) {
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (Timer& t : timers_) {
        // An id occurs once at most in the list; setting it again restarts the timer under a new
        // generation.
        if (t.id == id) {
            t = Timer{id, ms, due, ++timerGeneration_};
            return;
        }
    }
    timers_.push_back(Timer{id, ms, due, ++timerGeneration_});
}

void AppWindow::KillTimer(int id) {
    timers_.erase(
        std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
        timers_.end());
}

// Gives Loop its wait: -1 for no timer, 0 for one already due.
int AppWindow::MsUntilNextTimer() const {
    if (timers_.empty()) return -1;
    Clock::time_point next = timers_.front().due;
    for (const Timer& t : timers_) next = std::min(next, t.due);
    // Rounded up, because 0.4 ms cut to 0 would keep the loop polling until the timer is due.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    // The cap of 1 << 30 ms, about 12 days, keeps the value within int; Loop simply works out the
    // rest after that wait.
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Fires one timer at most, the one longest due; others wait for a later pass, so queued events get
// their turn in between.
void AppWindow::FireDueTimer(WindowEvents& events) {
    Clock::time_point now = Clock::now();
    const Timer* earliest = nullptr;
    for (const Timer& t : timers_)
        if (t.due <= now && (!earliest || t.due < earliest->due)) earliest = &t;
    if (!earliest) return;
    // Copied out because the handler may set or kill timers, which can move or erase the entry
    // `earliest` points to.
    int id = earliest->id;
    // If the handler restarts its own id, the generation no longer matches and the due time set
    // there is kept.
    unsigned generation = earliest->generation;
    events.OnTimer(id);
    // Re-armed from the end of the handler, unless it was killed or restarted.
    for (Timer& t : timers_)
        if (t.id == id && t.generation == generation)
            t.due = Clock::now() + std::chrono::milliseconds(t.intervalMs);
}

void AppWindow::BeginDrag() {
    // A drag needs a held left button, since its release is what ends the drag.
    if (!window_ || !leftDown_ || dragging_) return;
    dragging_ = true;
    // Keeps motion and the release coming while the pointer is outside the window.
    SDL_CaptureMouse(SDL_TRUE);
    SDL_GetWindowPosition(window_, &dragWindowX_, &dragWindowY_);
    // Where the press happened, not where the pointer is by now: the
    // pointer may have moved on before the press was handled.
    dragPointerX_ = dragWindowX_ + pressX_;
    dragPointerY_ = dragWindowY_ + pressY_;
}

AppWindow::PostResult AppWindow::PostViewEvent(short id, short param, std::intptr_t arg) {
    PostState& posts = Posts();
    // Held across the push, so Close can't shut SDL down between the check and SDL_PushEvent.
    std::lock_guard<std::mutex> lock(posts.mutex);
    if (!posts.viewType) return PostResult::NoWindow;
    SDL_Event e;
    SDL_zero(e);
    e.type = posts.viewType;
    e.user.code = id;
    e.user.data1 = reinterpret_cast<void*>(static_cast<std::intptr_t>(param));
    // Passed through unread; if arg is a pointer, what it points to must live until OnViewEvent
    // has used it.
    e.user.data2 = reinterpret_cast<void*>(arg);
    // SDL returns 0 for a filtered event and a negative value for a failure such as a full queue;
    // both count as Refused.
    return SDL_PushEvent(&e) == 1 ? PostResult::Posted : PostResult::Refused;
}

// The event carries nothing: it ends the wait, Dispatch drops it, and Loop looks at its flags
// again.
void AppWindow::Wake() {
    PostState& posts = Posts();
    std::lock_guard<std::mutex> lock(posts.mutex);
    if (!posts.wakeType) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = posts.wakeType;
    SDL_PushEvent(&e);
}

void AppWindow::Run(WindowEvents& events) {
    endLoop_ = false;
    // Runs may nest. RunModal uses the innermost handler, and the outer one is put back
    // afterwards.
    WindowEvents* outer = running_;
    running_ = &events;
    Loop(events, nullptr);
    running_ = outer;
    // Otherwise the request that ended an inner run would end the outer one too.
    endLoop_ = false;
}

// `done` is read only between events. A thread that sets it should call Wake afterwards, or the
// loop may sleep on until the next event or timer.
bool AppWindow::RunModal(const std::atomic<bool>& done) {
    if (!running_) return false;
    Loop(*running_, &done);
    return true;
}

void AppWindow::Loop(WindowEvents& events, const std::atomic<bool>* modalDone) {
    const bool modal = modalDone != nullptr;
    for (;;) {
        if (modal ? modalDone->load() : endLoop_) return;
        if (!modal) {
            if (destroyRequested_) {
                destroyRequested_ = false;
                events.OnDestroyRequest();
                // Back to the top, as the handler may have ended the loop or closed the window.
                continue;
            }
            // Take reads and clears the flag in one step, so a signal arriving meanwhile counts
            // for the next pass.
            if (CloseSignals::Take()) quitPending_ = true;
            if (closeRequested_ || quitPending_) {
                // Cleared before the call: several requests make one OnCloseRequest, and one
                // raised inside the handler is kept.
                closeRequested_ = quitPending_ = false;
                events.OnCloseRequest();
                continue;
            }
        }
        // A handler may have called Close, after which there is no SDL left to wait on.
        if (!window_) return;
        SDL_Event e;
        int wait = MsUntilNextTimer();
        // With a timer due this still polls first, so a queued event goes ahead of the timer.
        int got = wait == 0  ? SDL_PollEvent(&e)
                  : wait < 0 ? SDL_WaitEvent(&e)
                             : SDL_WaitEventTimeout(&e, wait);
        if (got) {
            Dispatch(e, events, modal);
        } else {
            FireDueTimer(events);
        }
    }
}

void AppWindow::Dispatch(const SDL_Event& e, WindowEvents& events, bool modal) {
    Uint32 viewType, wakeType;
    {
        // The types are copied so that the lock is free while handlers run; a handler calling
        // PostViewEvent would otherwise block on its own mutex.
        std::lock_guard<std::mutex> lock(Posts().mutex);
        viewType = Posts().viewType;
        wakeType = Posts().wakeType;
    }
    // Delivered in modal loops too, unlike keys and clicks.
    if (viewType && e.type == viewType) {
        events.OnViewEvent(static_cast<short>(e.user.code),
                           static_cast<short>(reinterpret_cast<std::intptr_t>(e.user.data1)),
                           reinterpret_cast<std::intptr_t>(e.user.data2));
        return;
    }
    if (wakeType && e.type == wakeType) return;
    switch (e.type) {
    case SDL_QUIT:
        // Kept even in a modal loop; the enclosing Run delivers it once that loop has ended.
        quitPending_ = true;
        return;
    case SDL_WINDOWEVENT:
        DispatchWindowEvent(e.window, events, modal);
        return;
    case SDL_MOUSEMOTION:
        DispatchMouseMotion(e.motion, events, modal);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        DispatchMouseButton(e.button, events, modal);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (modal) return;
        if (int key = ToVirtualKey(e.key.keysym.sym)) {
            if (e.type == SDL_KEYDOWN)
                events.OnKeyDown(key);
            else
                events.OnKeyUp(key);
        }
        return;
    default:
        return;
    }
}

void AppWindow::DispatchWindowEvent(const SDL_WindowEvent& e, WindowEvents& events, bool modal) {
    switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
        // Not held back by a modal loop, so the window is still repainted.
        events.OnExposed();
        return;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (!modal) {
            // Gain and loss make the same call. Key events go elsewhere while the focus is away,
            // so the modifiers are read afresh.
            SDL_Keymod mod = SDL_GetModState();
            events.OnActivate((mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0);
        }
        return;
    case SDL_WINDOWEVENT_CLOSE:
        // Unlike SDL_QUIT, a close click during a modal loop is dropped, not postponed.
        if (!modal) closeRequested_ = true;
        return;
    default:
        return;
    }
}

void AppWindow::DispatchMouseMotion(const SDL_MouseMotionEvent& e, WindowEvents& events, bool modal) {
    // Comes before the modal check, so a drag under way goes on in a modal loop.
    if (dragging_) {
        int gx, gy;
        // Event coordinates are relative to the window, which is itself moving, so the drag goes
        // by screen coordinates.
        SDL_GetGlobalMouseState(&gx, &gy);
        // With the window at 100, 50 and the press at 20, 10 inside it, the drag starts from 120,
        // 60; a pointer now at 150, 65 puts the window at 130, 55.
        SDL_SetWindowPosition(window_, dragWindowX_ + gx - dragPointerX_,
                              dragWindowY_ + gy - dragPointerY_);
        return;
    }
    if (modal) return;
    events.OnSetCursor();
    events.OnMouseMove(e.x, e.y);
}

void AppWindow::DispatchMouseButton(const SDL_MouseButtonEvent& e, WindowEvents& events, bool modal) {
    if (e.button != SDL_BUTTON_LEFT) return;
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    // Tracked in modal loops too, so that BeginDrag sees the true button state afterwards.
    leftDown_ = down;
    if (down) {
        pressX_ = e.x;
        pressY_ = e.y;
    }
    // The release that ends a drag is used up here: the handler saw the press but gets no
    // OnLeftButtonUp.
    if (!down && dragging_) {
        dragging_ = false;
        SDL_CaptureMouse(SDL_FALSE);
        return;
    }
    if (modal) return;
    if (down)
        events.OnLeftButtonDown(e.x, e.y);
    else
        events.OnLeftButtonUp(e.x, e.y);
}

}  // namespace platform
