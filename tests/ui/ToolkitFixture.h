#pragma once

// A window-less screen manager with two recording screens, for toolkit tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/resources/SkinTable.h"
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
        Journal().push_back("create " + std::to_string(screenId_) + (canvasSeen() ? " canvas" : " nocanvas"));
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
        AddScreenFactory(new HookFactory(1));
        AddScreenFactory(new HookFactory(2));
        Journal().push_back("register");
        return 1;
    }
    App* CreateApp() override {
        Journal().push_back("create app");
        app_ = new RecordingApp;
        return app_;
    }
    RecordingApp* Recorder() { return static_cast<RecordingApp*>(app_); }
    WinCanvas* Surface() { return static_cast<WinCanvas*>(canvas_); }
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

}  // namespace toolkit_test
