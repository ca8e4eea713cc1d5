#pragma once

// A window-less screen manager with two recording screens, for toolkit tests,
// and one with the program's five screens whose posts wait in a queue.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "resources/SkinTable.h"
#include "ui/screens/ScreenFactories.h"
#include "ui/view/WinCanvas.h"
#include "ui/view/WinScreenManager.h"

namespace toolkit_test {

// Everything the fixture's views, screens and app saw, in order.
inline std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

class RecordingApp : public App {
public:
    bool OnViewMessage(short id, short param, std::intptr_t) override {
        Journal().push_back("app " + std::to_string(id) + " " + std::to_string(param));
        return id == swallow;
    }
    bool OnCommand(int commandId, int, int) override {
        Journal().push_back("app command " + std::to_string(commandId));
        return false;
    }
    short swallow = -100;
};

// A body screen whose OnCreate runs a hook; records create, destroy and messages.
class HookScreen : public BodyScreenView {
public:
    explicit HookScreen(int screenId) : screenId_(screenId) {}
    void OnCreate(void* arg) override {
        BodyScreenView::OnCreate(arg);
        Journal().push_back("create " + std::to_string(screenId_) +
                            (canvasSeen() ? " canvas" : " nocanvas"));
        if (onCreate) onCreate(this, arg);
    }
    void OnDestroy() override {
        Journal().push_back("destroy " + std::to_string(screenId_));
        BodyScreenView::OnDestroy();
    }
    bool OnViewMessage(short id, short param, std::intptr_t arg) override {
        Journal().push_back("screen " + std::to_string(id));
        return GroupView::OnViewMessage(id, param, arg);
    }
    static inline std::function<void(HookScreen*, void*)> onCreate;

private:
    bool canvasSeen() {
        auto* m = dynamic_cast<ScreenManager*>(GetRoot());
        return m && m->GetCanvas();
    }
    int screenId_;
};

class HookFactory : public IScreenFactory {
public:
    explicit HookFactory(int id) : id_(id) {}
    int GetScreenId() override { return id_; }
    ScreenView* CreateScreen() override { return new HookScreen(id_); }

private:
    int id_;
};

class TestManager : public WinScreenManager {
public:
    int RegisterScreens() override {
        AddScreenFactory(std::make_unique<HookFactory>(1));
        AddScreenFactory(std::make_unique<HookFactory>(2));
        Journal().push_back("register");
        return 1;
    }
    App* CreateApp() override {
        Journal().push_back("create app");
        return KeepApp(std::make_unique<RecordingApp>());
    }
    RecordingApp* Recorder() { return static_cast<RecordingApp*>(GetApp()); }
    WinCanvas* Surface() { return static_cast<WinCanvas*>(GetCanvas()); }
};

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        View::ResetTimerPoolForTest();
        Journal().clear();
        HookScreen::onCreate = nullptr;
    }
    void TearDown() override { HookScreen::onCreate = nullptr; }

    // A manager of 800 x 549 with a 60-pixel title bar, or `titleHeight`.
    TestManager* MakeManager(int titleHeight = 60) {
        manager_ = std::make_unique<TestManager>();
        manager_->Create(800, 549, titleHeight);
        return manager_.get();
    }

    std::unique_ptr<TestManager> manager_;
};

// The five screens, starting at `first`. Posted view messages from any
// thread wait in a locked queue until the test thread delivers them.
class ScreensManager : public WinScreenManager {
public:
    struct Posted {
        short id;
        short param;
        std::intptr_t arg;
    };

    explicit ScreensManager(int first) : first_(first) {}

    int RegisterScreens() override {
        AddScreenFactory<MainScreenFactory>();
        AddScreenFactory<FlashScreenFactory>();
        AddScreenFactory<GuideScreenFactory>();
        AddScreenFactory<ResultScreenFactory>();
        AddScreenFactory<UpdateScreenFactory>();
        return first_;
    }
    App* CreateApp() override { return KeepApp(std::make_unique<App>()); }

    void PostViewMessage(short id, short param, std::intptr_t arg) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back({id, param, arg});
    }

    // Handles the waiting messages, and those posted meanwhile, on this
    // thread, in order; each one's id goes to `delivered`.
    void DeliverPosted() {
        for (;;) {
            Posted next{};
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (queue_.empty()) return;
                next = queue_.front();
                queue_.pop_front();
            }
            SendViewMessage(next.id, next.param, next.arg);
            delivered.push_back(next.id);
        }
    }
    // The waiting messages, left in the queue.
    std::vector<Posted> Pending() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return {queue_.begin(), queue_.end()};
    }
    // Whether a message `id` waits.
    bool HasPosted(short id) const {
        for (const Posted& p : Pending())
            if (p.id == id) return true;
        return false;
    }
    // The waiting messages' ids; the queue is emptied without handling them.
    std::vector<short> TakePosted() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<short> ids;
        for (const Posted& p : queue_) ids.push_back(p.id);
        queue_.clear();
        return ids;
    }

    // The folder picker answers `pickerAnswer` and records what it was asked.
    CString BrowseFolder(const char* title, const char* initialFolder) override {
        pickerTitle = title ? title : "";
        pickerFolder = initialFolder ? initialFolder : "";
        ++pickerCalls;
        return pickerAnswer;
    }
    std::string pickerAnswer;
    std::string pickerTitle;
    std::string pickerFolder;
    int pickerCalls = 0;
    std::vector<short> delivered;

private:
    int first_;
    mutable std::mutex mutex_;
    std::deque<Posted> queue_;
};

}  // namespace toolkit_test
