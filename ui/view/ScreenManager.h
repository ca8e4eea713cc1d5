#pragma once

// The root of the view tree: title bar, current screen, canvas, timers,
// screen factories and the application hook.

#include <memory>
#include <utility>

#include "ui/view/View.h"
#include "ui/view/Widgets.h"

// Sees every view message first and the commands no view handled.
class App {
public:
    virtual ~App() = default;
    // True ends the handling of the message.
    virtual bool OnViewMessage(short id, short param, std::intptr_t arg);
    virtual bool OnCommand(int commandId, int a, int b);
};

class IScreenFactory {
public:
    virtual ~IScreenFactory() = default;
    virtual int GetScreenId() = 0;
    // A new screen, not yet created, that the caller (the manager) owns
    // from then on.
    virtual ScreenView* CreateScreen() = 0;
};

class ScreenManager : public ScreenView {
public:
    static constexpr int kMaxFactories = 10;
    static constexpr int kMaxTimers = 5;

    ScreenManager() = default;
    ~ScreenManager() override;

    bool OnTimer(int timerId) override;
    void SendViewMessage(short id, short param, std::intptr_t arg) override;
    bool OnViewMessage(short id, short param, std::intptr_t arg) override;
    Canvas* BeginPaint(int x, int y, int width, int height) override;
    bool OnCommand(int commandId, int a, int b) override;
    void OnCreate(void* arg) override;

    using View::Create;
    // Stores the title height, then View::Create(width, height, 0, null).
    virtual void Create(int width, int height, int titleHeight);
    // The folder the user picked, without a trailing "/"; empty when cancelled.
    virtual CString BrowseFolder(const char* title, const char* initialFolder);
    virtual void OnReserved();
    // Registers the factories; returns the ScreenId of the first screen.
    virtual int RegisterScreens() = 0;
    // Creates the App and stores it in the manager (KeepApp); an App that
    // is only returned is taken over by the manager.
    virtual App* CreateApp() = 0;

    // Appends `factory`, which the manager owns from then on; false (and
    // the factory destroyed) for a null one or when 10 are registered.
    bool AddScreenFactory(std::unique_ptr<IScreenFactory> factory);
    // AddScreenFactory of a new F; false (and none made) when 10 are registered.
    template <class F>
    bool AddScreenFactory() {
        return factoryCount_ < kMaxFactories && AddScreenFactory(std::make_unique<F>());
    }
    // Constructs the new screen, removes the old, adds and creates the new
    // one with `arg`; an id that no factory reports changes nothing.
    void SwitchScreen(int screenId, void* arg, bool repaint);
    // Whether the title bar's close button is enabled; false without a title bar.
    bool CanClose() const;

    ScreenView* CurrentScreen() const { return current_; }
    TitleView* Title() const { return title_; }
    Canvas* GetCanvas() const { return canvas_.get(); }
    App* GetApp() const { return app_.get(); }
    int RunningTimers() const { return timerCount_; }

protected:
    struct TimerEntry {
        View* owner = nullptr;
        int timerId = 0;
    };

    // Stores `app` as the manager's App, which the manager owns; the App.
    App* KeepApp(std::unique_ptr<App> app) {
        app_ = std::move(app);
        return app_.get();
    }
    // Records {owner, timerId} (an id already held is taken over);
    // false when 5 timers run.
    bool AddTimerEntry(View* owner, int timerId);
    void RemoveTimerEntry(int timerId);

    std::unique_ptr<IScreenFactory> factories_[kMaxFactories];
    int factoryCount_ = 0;
    TitleView* title_ = nullptr;     // the first child, when there is a title bar
    ScreenView* current_ = nullptr;  // a child
    std::unique_ptr<Canvas> canvas_;
    int titleHeight_ = 0;
    TimerEntry timers_[kMaxTimers];
    int timerCount_ = 0;
    bool nativeChildren_ = false;
    std::unique_ptr<App> app_;
};

class LocalView;

class LocalScreenManager : public ScreenManager {
public:
    LocalScreenManager() { nativeChildren_ = true; }
    // Moves the view's native window into place; false without one.
    virtual bool PlaceNativeView(LocalView* view, int x, int y) = 0;
    virtual void DestroyNativeView(LocalView* view) = 0;
    // Hands a native control's command to the current screen when it is a LocalScreenView.
    void RouteNativeCommand(int id, int code, std::intptr_t lParam);
    bool AllowsNativeChildren() const { return nativeChildren_; }
};

class LocalScreenView : public BodyScreenView {
public:
    static constexpr int kMaxNativeViews = 5;

    LocalScreenView() { isLocalScreen = true; }
    virtual bool OnNativeCommand(int id, int code, std::intptr_t lParam);

    // False (and the view destroyed) when the manager takes no native
    // children, 5 are held or the table is full; otherwise adds the view,
    // which the screen owns from then on, and answers the manager's placement.
    bool AddNativeView(std::unique_ptr<LocalView> view, int x, int y);
    void RemoveNativeView(LocalView* view);

private:
    LocalView* native_[kMaxNativeViews] = {};
    int nativeCount_ = 0;
};
