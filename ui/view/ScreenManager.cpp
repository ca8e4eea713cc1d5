/*
 * Holds one current screen below an optional title bar and routes messages, commands and timers.
 * OnCreate sets up the title and the app, then opens the screen whose id RegisterScreens returns;
 * later switches arrive as MSG_SWITCH_SCREEN. The app sees each message first and can swallow it,
 * even a switch. A local screen can also host native views, kept both as children and in a fixed
 * slot table, provided its manager is a LocalScreenManager that allows them.
 */
#include "ui/view/ScreenManager.h"

bool App::OnViewMessage(short, short, std::intptr_t) {
    return false;
}
bool App::OnCommand(int, int, int) {
    return false;
}

ScreenManager::~ScreenManager() {
    for (TimerEntry& t : timers_) t = TimerEntry{};
    timerCount_ = 0;
}

void ScreenManager::Create(int width, int height, int titleHeight) {
    titleHeight_ = titleHeight;
    View::Create(width, height, 0, nullptr);
}

CString ScreenManager::BrowseFolder(const char*, const char*) {
    return {};
}
void ScreenManager::OnReserved() {}

void ScreenManager::OnCreate(void* arg) {
    GroupView::OnCreate(arg);
    if (titleHeight_ > 0) {
        title_ = Add<TitleView>(0, 0);
        if (title_) title_->Create(width, titleHeight_, 0, nullptr);
    }
    App* app = CreateApp();
    if (!app_) app_.reset(app);
    // The app hears of the start before RegisterScreens runs. That call is an argument of
    // SwitchScreen, so factories it adds are in the table before the lookup.
    SendViewMessage(MSG_APP_START, 0, 0);
    SwitchScreen(RegisterScreens(), nullptr, true);
}

bool ScreenManager::AddScreenFactory(std::unique_ptr<IScreenFactory> factory) {
    // A refused factory is destroyed with the parameter. Equal ids are not refused, but
    // SwitchScreen takes the first match, so the earlier one wins.
    if (!factory || factoryCount_ >= kMaxFactories) return false;
    factories_[factoryCount_++] = std::move(factory);
    return true;
}

void ScreenManager::SwitchScreen(int screenId, void* arg, bool repaint) {
    IScreenFactory* factory = nullptr;
    for (int i = 0; i < factoryCount_ && !factory; ++i)
        if (factories_[i]->GetScreenId() == screenId) factory = factories_[i].get();
    // An unknown id, like a factory that returns null, leaves the current screen in place, because
    // the old one is removed only once its successor exists.
    if (!factory) return;
    std::unique_ptr<ScreenView> screen(factory->CreateScreen());
    if (!screen) return;
    if (current_) RemoveChild(current_);
    current_ = Add(std::move(screen), 0, titleHeight_);
    if (!current_) return;
    // Set before Create so that the new screen can already reach its manager while it builds
    // itself.
    current_->manager = this;
    // The screen gets what the title bar leaves: a manager of 800 by 600 with a title of 40 gives
    // a screen of 800 by 560 at y 40.
    current_->Create(width, height - titleHeight_, 0, arg);
    if (repaint) current_->Invalidate(nullptr, false);
}

bool ScreenManager::CanClose() const {
    // Without a title bar there is no close button to ask, and the answer is false.
    return title_ && title_->IsCloseButtonEnabled();
}

void ScreenManager::SendViewMessage(short id, short param, std::intptr_t arg) {
    OnViewMessage(id, param, arg);
}

bool ScreenManager::OnViewMessage(short id, short param, std::intptr_t arg) {
    if (app_ && app_->OnViewMessage(id, param, arg)) return true;
    // id is a signed short, so a message number above 0x7FFF arrives negative: 0x8001 comes in as
    // -32767 and matches its constant only after the cast.
    if (static_cast<unsigned short>(id) == MSG_SWITCH_SCREEN) {
        SwitchScreen(param, reinterpret_cast<void*>(arg), true);
        return true;
    }
    return GroupView::OnViewMessage(id, param, arg);
}

Canvas* ScreenManager::BeginPaint(int x, int y, int width, int height) {
    // Callers must expect null here, as long as no canvas has been set.
    if (!canvas_) return nullptr;
    canvas_->SetDirtyRect(x, y, width, height);
    canvas_->Begin();
    return canvas_.get();
}

bool ScreenManager::OnCommand(int commandId, int a, int b) {
    return app_ ? app_->OnCommand(commandId, a, b) : false;
}

bool ScreenManager::OnTimer(int timerId) {
    for (TimerEntry& t : timers_) {
        // An entry owned by the manager itself is answered with false, since calling its OnTimer
        // would lead straight back here without end.
        if (t.owner && t.timerId == timerId) return t.owner == this ? false : t.owner->OnTimer(timerId);
    }
    return false;
}

bool ScreenManager::AddTimerEntry(View* owner, int timerId) {
    // Timer ids are unique across owners: adding a known id hands it to the new owner and takes no
    // further slot, so this works even when the table is full.
    for (TimerEntry& t : timers_) {
        if (t.owner && t.timerId == timerId) {
            t.owner = owner;
            return true;
        }
    }
    if (timerCount_ >= kMaxTimers) return false;
    for (TimerEntry& t : timers_) {
        if (!t.owner) {
            t = TimerEntry{owner, timerId};
            ++timerCount_;
            return true;
        }
    }
    return false;
}

void ScreenManager::RemoveTimerEntry(int timerId) {
    for (TimerEntry& t : timers_) {
        if (t.owner && t.timerId == timerId) {
            t = TimerEntry{};
            // timerCount_ must match the number of occupied slots, so it drops only when an entry
            // was really cleared; an unknown id changes nothing.
            --timerCount_;
            return;
        }
    }
}

void LocalScreenManager::RouteNativeCommand(int id, int code, std::intptr_t lParam) {
    // The flag is what makes the static_cast valid, so only classes derived from LocalScreenView
    // may set isLocalScreen.
    if (current_ && current_->isLocalScreen)
        static_cast<LocalScreenView*>(current_)->OnNativeCommand(id, code, lParam);
}

bool LocalScreenView::OnNativeCommand(int, int, std::intptr_t) {
    return false;
}

bool LocalScreenView::AddNativeView(std::unique_ptr<LocalView> owned, int x, int y) {
    auto* local = dynamic_cast<LocalScreenManager*>(manager);
    // A refused view is destroyed with the parameter. A screen whose manager is not set yet is
    // refused as well, because dynamic_cast of a null pointer gives null.
    if (!owned || !local || !local->AllowsNativeChildren() || nativeCount_ >= kMaxNativeViews)
        return false;
    LocalView* view = Add(std::move(owned), x, y);
    if (!view) return false;
    // The count check above guarantees a free slot here, as long as nativeCount_ equals the number
    // of filled slots.
    for (LocalView*& slot : native_) {
        if (!slot) {
            slot = view;
            break;
        }
    }
    ++nativeCount_;
    return local->PlaceNativeView(view, x, y);
}

void LocalScreenView::RemoveNativeView(LocalView* view) {
    if (!view) return;
    for (LocalView*& slot : native_) {
        if (slot != view) continue;
        // The native side is destroyed while the view still exists; RemoveChild must come last
        // because it takes the view out of the children that own it.
        if (auto* local = dynamic_cast<LocalScreenManager*>(manager)) local->DestroyNativeView(view);
        slot = nullptr;
        --nativeCount_;
        RemoveChild(view);
        return;
    }
}
