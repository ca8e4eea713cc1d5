// Window tests: each runs on an Xvfb server of its own and drives the demo
// screens with xdotool, reading pixels from screenshots.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"
#include "tests/ui/GuiDriver.h"
#include "tests/ui/ScreenBoxes.h"
#include "resources/SkinTable.h"
#include "ui/view/WinImage.h"

namespace {

using guidriver::Child;
using guidriver::Sh;
using guidriver::Xdo;
using screenboxes::kButton;
using screenboxes::kButtonClick;
using screenboxes::kClose;
using screenboxes::kMinimise;

class Gui : public ::testing::Test {
protected:
    // Starts the demo and waits until its window is up and drawn; false,
    // with a failure that says why, when it is not.
    [[nodiscard]] bool Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), UI_DEMO_PATH);
        demo_ = std::make_unique<Child>(args, true);
        if (!demo_->Started()) return false;  // the spawn failure is reported
        // As generous as the wait for the window manager: on a loaded
        // machine the window may take a good while to come up.
        constexpr auto kLimit = std::chrono::seconds(60);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        auto msLeft = [&] {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<long long>(left.count(), 1));
        };
        auto startFailed = [&](const char* awaited) {
            // An end of output may come just before the exit itself.
            const int code = demo_->WaitExit(1000);
            if (code == -1) {
                ADD_FAILURE() << "no \"" << awaited << "\" line from the demo within " << kLimit.count()
                              << " s";
            } else {
                ADD_FAILURE() << "the demo ended with " << code << " before its \"" << awaited
                              << "\" line";
            }
            return false;
        };
        std::string ready = demo_->WaitLine("ready ", msLeft());
        if (ready.empty()) return startFailed("ready");
        window_ = ready.substr(6);
        win_ = guidriver::Window(window_);
        if (!demo_->Saw("painted", msLeft())) return startFailed("painted");
        // The window is found by its process as well.
        EXPECT_EQ(guidriver::Window::OfProcess(demo_->Pid()).Id(), window_);
        return true;
    }
    // Moves the pointer and waits until the demo has handled the move.
    void Move(int x, int y) {
        if (x == pointerX_ && y == pointerY_) return;
        win_.Move(x, y);
        EXPECT_TRUE(demo_->Saw("handled move " + Pos(x, y))) << "move to " << Pos(x, y);
        pointerX_ = x;
        pointerY_ = y;
    }
    // Presses and releases the left button at x, y and waits until the demo
    // has handled both (only the press when a window drag swallows the release).
    void Click(int x, int y, bool releaseSeen = true) {
        Move(x, y);
        Press(x, y);
        win_.Release();
        if (releaseSeen) {
            EXPECT_TRUE(demo_->Saw("handled up " + Pos(x, y))) << "release at " << Pos(x, y);
        }
    }
    void Click(guidriver::Point at, bool releaseSeen = true) { Click(at.x, at.y, releaseSeen); }
    // A click that waits for nothing: the folder chooser's modal loop drops
    // input, and the release that opens it is handled only once it closes.
    void ClickUnderModal(int x, int y) {
        Xdo("mousemove --window " + window_ + " " + Pos(x, y) + " click 1");
        pointerX_ = pointerY_ = -1;
    }
    void Press(int x, int y) {
        win_.Press();
        EXPECT_TRUE(demo_->Saw("handled down " + Pos(x, y))) << "press at " << Pos(x, y);
    }
    // A screenshot of the demo window, decoded.
    void Shot(WinImage* image) {
        std::string path = dir_.file("shot" + std::to_string(shots_++) + ".png");
        ASSERT_TRUE(win_.Shot(image, path));
    }
    std::uint32_t ShotPixel(int x, int y) {
        WinImage image;
        Shot(&image);
        return image.GetPixel(x, y) & 0xFFFFFF;
    }
    // Opens the real zenity through the demo's picker button; its window id.
    std::string OpenPicker() {
        // The pointer is over the button, as the demo has seen, before the
        // click: a press that comes with the pointer's entry may be lost.
        // (It may rest there from the last picker: a move there alone would
        // be no motion.)
        Move(616, 508);
        Move(617, 508);
        ClickUnderModal(617, 508);
        EXPECT_NE(demo_->WaitLine("command ", 20000), "") << "the click did not reach the picker button";
        const std::string picker = guidriver::WaitFolderPicker();
        if (picker.empty()) return picker;
        // Off the demo's buttons: without a window manager it covers the
        // screen (GTK then grows it to its smallest size, still clear of them).
        Xdo("windowsize --sync " + picker + " 400 300");
        Xdo("windowmove --sync " + picker + " 0 0");
        return picker;
    }
    static std::string Pos(int x, int y, const char* separator = " ") {
        return std::to_string(x) + separator + std::to_string(y);
    }
    // "X,Y" of the window's top-left corner.
    std::string Geometry() {
        std::string g = Xdo("getwindowgeometry " + window_);
        auto at = g.find("Position: ");
        return at == std::string::npos ? "" : g.substr(at + 10, g.find(' ', at + 10) - at - 10);
    }

    testsupport::TempDir dir_;
    std::unique_ptr<Child> demo_;
    std::string window_;
    guidriver::Window win_;
    int shots_ = 0;
    int pointerX_ = -1;
    int pointerY_ = -1;
};

// The demo answers once the picker has ended: as long a wait as for its
// start on a loaded machine.
constexpr int kPickerMs = static_cast<int>(std::chrono::milliseconds(guidriver::kPickerLimit).count());

std::uint32_t Fill(int id) {
    return skins::FindSkin(id)->fill;
}

TEST_F(Gui, ButtonShowsItsStatesAndClicksOnce) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(ShotPixel(kButton.x + 8, kButton.y + 22), Fill(233));
    EXPECT_EQ(ShotPixel(534 + 8, 486 + 22), Fill(307));
    Move(600, 508);
    EXPECT_EQ(ShotPixel(534 + 8, 486 + 22), Fill(305));  // hover picture
    Click(kButtonClick);
    EXPECT_EQ(demo_->Count("command"), 1);
    EXPECT_EQ(demo_->Count("command 1"), 1);
    Press(kButtonClick.x, kButtonClick.y);
    EXPECT_EQ(ShotPixel(kButton.x + 8, kButton.y + 22), Fill(232));
    Move(400, 300);
    Xdo("mouseup 1");
    EXPECT_TRUE(demo_->Saw("handled up 400 300"));
    EXPECT_EQ(demo_->Count("command"), 1);
}

// The demo's notice and start button equal their composed renders; a
// different text does not.
TEST_F(Gui, RegionsEqualTheirComposedRenders) {
    ASSERT_TRUE(Start());
    const char notice[] =
        "这是演示界面的第一行说明文字\n第二行：请点击下方的按钮\n第三行：窗口测试使用这些文字";
    guidriver::Screen screen(win_, dir_.path());
    auto text =
        guidriver::Expected::Text(800, 60, RGB(100, 100, 100), 150, "SimHei", ALIGN_CENTER, notice);
    EXPECT_TRUE(screen.WaitRegion(0, 372, text))
        << screen.LastDiffering(0, 372, text) << " pixels differ";
    EXPECT_EQ(screen.LastDiffering(0, 372, text), 0);
    auto start = guidriver::Expected::Picture(233, true);
    EXPECT_EQ(screen.LastDiffering(kButton.x, kButton.y, start), 0);
    EXPECT_TRUE(guidriver::ShowsButton(screen.last, kButton.x, kButton.y, 233));
    EXPECT_TRUE(guidriver::CloseEnabled(screen.last));
    auto other =
        guidriver::Expected::Text(800, 60, RGB(100, 100, 100), 150, "SimHei", ALIGN_CENTER, "第二行");
    EXPECT_GT(screen.LastDiffering(0, 372, other), guidriver::kMaxDifferingPixels);
    // The left end of the box, clear of the centred text, is the body colour.
    EXPECT_TRUE(
        guidriver::Matches(screen.last, 0, 372, guidriver::Expected::Body(800, 60), {0, 0, 40, 60}));
}

TEST_F(Gui, TitleCloseFollowsTheCloseToggle) {
    ASSERT_TRUE(Start());
    Click(183, 508);
    EXPECT_TRUE(demo_->Saw("message 8 0 0"));
    guidriver::Screen screen(win_, dir_.path());
    EXPECT_TRUE(screen.WaitFor(guidriver::CloseDisabled));
    Click(kClose, false);  // a disabled close button: the title bar drags
    Click(183, 508);
    EXPECT_EQ(demo_->WaitExit(0), -1) << "closed while the close button was disabled";
    EXPECT_TRUE(demo_->Saw("message 7 0 0"));
    Click(kClose);
    EXPECT_EQ(demo_->WaitExit(10000), 0);
}

TEST_F(Gui, DragMovesTheWindowByThePointerDelta) {
    ASSERT_TRUE(Start());
    std::string before = Geometry();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(before.c_str(), "%d,%d", &x0, &y0), 2) << before;
    Move(100, 30);
    Press(100, 30);
    auto movedTo = [&](int dx, int dy) {
        return testsupport::WaitUntil([&] { return Geometry() == Pos(x0 + dx, y0 + dy, ","); });
    };
    Xdo("mousemove_relative -- 10 10");
    EXPECT_TRUE(movedTo(10, 10)) << Geometry();
    Xdo("mousemove_relative -- 40 30");
    EXPECT_TRUE(movedTo(50, 40)) << Geometry();
    Xdo("mouseup 1");
    std::string after = Geometry();
    ASSERT_EQ(std::sscanf(after.c_str(), "%d,%d", &x1, &y1), 2) << after;
    EXPECT_EQ(x1 - x0, 50);
    EXPECT_EQ(y1 - y0, 40);
    Move(400, 300);  // handled after the release, which the drag swallowed
    EXPECT_EQ(demo_->Count("handled up"), 0);
    EXPECT_EQ(demo_->Count("command"), 0);
}

TEST_F(Gui, MinimiseAndActivateWithAWindowManager) {
    Child openbox({"/usr/bin/openbox", "--sm-disable"}, false);
    // The window manager is up once it has marked the root window.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            return Sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(Start());
    Xdo("windowactivate --sync " + window_);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Xdo("getactivewindow") == window_; }));
    WinImage before;
    Shot(&before);
    auto state = [&](const char* name) {
        return testsupport::WaitUntil(
            [&] { return Sh("xprop -id " + window_ + " WM_STATE").find(name) != std::string::npos; });
    };
    Click(kMinimise);
    EXPECT_TRUE(state("Iconic"));
    Xdo("windowactivate --sync " + window_);
    EXPECT_TRUE(state("Normal"));
    EXPECT_TRUE(demo_->Saw("painted")) << "no repaint after the restore";
    WinImage after;
    Shot(&after);
    ASSERT_EQ(after.GetWidth(), 800);
    for (auto [x, y] :
         {std::pair{400, 5}, {10, 100}, {700, 450}, {kButton.x + 8, kButton.y + 22}, {100 + 8, 508}})
        EXPECT_EQ(after.GetPixel(x, y), before.GetPixel(x, y)) << x << "," << y;
}

TEST_F(Gui, PostedMessagesKeepOrderAndArgsWhileTimersCoalesce) {
    ASSERT_TRUE(Start(
        {"--workers", "1000", "--worker-gap-ms", "5", "--block-ms", "1200", "--block-times", "2"}));
    std::string screen2 = demo_->WaitLine("screen 2", 20000);
    EXPECT_EQ(screen2, "screen 2 [worker text 1000]");
    int expected = 0;
    bool ordered = true;
    std::vector<long long> ticks;
    for (const std::string& line : demo_->lines) {
        long long t;
        if (std::sscanf(line.c_str(), "tick %lld", &t) == 1) ticks.push_back(t);
        int param;
        long long arg;
        if (std::sscanf(line.c_str(), "message 200 %d %lld", &param, &arg) != 2) continue;
        long long want = expected % 3 == 0   ? expected
                         : expected % 3 == 1 ? (1LL << 33) + expected
                                             : -expected;
        if (param != expected || arg != want) ordered = false;
        ++expected;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(expected, 1000);
    ASSERT_GE(ticks.size(), 4u);
    for (std::size_t i = 2; i + 1 < ticks.size(); ++i) EXPECT_GE(ticks[i + 1] - ticks[i], 450) << i;
    // The line comes as screen 2 is made, before it is drawn: its text is
    // waited for.
    int ink = 0;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        WinImage shot;
        Shot(&shot);
        ink = 0;
        for (int x = 0; x < 800; ++x) ink += (shot.GetPixel(x, 280) & 0xFFFFFF) < 0x404040;
        return ink > 10;
    })) << "dark pixels in row 280: "
        << ink;
}

TEST_F(Gui, ActivationReplaysCtrlThenShiftAsHeld) {
    ASSERT_TRUE(Start());
    Xdo("windowfocus --sync " + window_);
    Xdo("windowfocus --sync " + Sh("xwininfo -root | awk '/Window id/{print $4}'"));
    Xdo("keydown shift");
    std::size_t before = demo_->lines.size();
    Xdo("windowfocus --sync " + window_);
    EXPECT_TRUE(demo_->Saw("handled activate 0 1")) << "no activation with Shift held";
    Xdo("keyup shift");
    EXPECT_TRUE(demo_->Saw("handled key up 16"));
    // The key lines since, the last activation's replay among them.
    std::vector<std::string> after;
    for (std::size_t i = before; i < demo_->lines.size(); ++i) {
        if (demo_->lines[i].rfind("key ", 0) == 0) after.push_back(demo_->lines[i]);
    }
    auto last = std::find(after.rbegin(), after.rend(), "key up 17");
    ASSERT_NE(last, after.rend());
    auto ctrl = last.base() - 1;
    ASSERT_NE(ctrl + 1, after.end());
    EXPECT_EQ(*(ctrl + 1), "key down 16");
    EXPECT_EQ(after.back(), "key up 16");
}

TEST_F(Gui, FolderPickerAnswersAndKeepsTheWindowLiveButModal) {
    std::string base = dir_.file("chosen");
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(Start({"--picker-folder", base, "--block-ms", "1"}));
    std::string picker = OpenPicker();
    ASSERT_FALSE(picker.empty());
    demo_->Drain(100);
    int ticks = demo_->Count("tick");
    ClickUnderModal(kButtonClick.x,
                    kButtonClick.y);  // the start button, under the open chooser's modal loop
    // Two timer ticks prove the loop served the window after the click.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        demo_->Drain(50);
        return demo_->Count("tick") >= ticks + 2;
    }));
    WinImage shot;
    Shot(&shot);
    EXPECT_EQ(shot.GetPixel(kButton.x + 8, kButton.y + 22) & 0xFFFFFF, Fill(233));  // not pressed
    Xdo("windowfocus --sync " + picker);
    Xdo("key Escape");
    EXPECT_EQ(demo_->WaitLine("picker", kPickerMs), "picker []");
    EXPECT_EQ(demo_->Count("command 1"), 0);

    picker = OpenPicker();
    Xdo("key Return");
    EXPECT_EQ(demo_->WaitLine("picker", kPickerMs), "picker [" + base + "]");

    picker = OpenPicker();
    guidriver::PickFolder(picker, base + "/sub/");
    EXPECT_EQ(demo_->WaitLine("picker", kPickerMs), "picker [" + base + "/sub]");
}

// A switch that arrives while the picker is open waits for the handler that
// opened it: the old screen still answers, then the new one is made.
TEST_F(Gui, ScreenSwitchDuringThePickerWaitsForItsHandler) {
    ASSERT_TRUE(Start({"--switch-during-picker"}));
    std::string picker = OpenPicker();
    ASSERT_FALSE(picker.empty());
    EXPECT_TRUE(demo_->Saw("switch posted"));
    Xdo("windowfocus --sync " + picker);
    Xdo("key Escape");
    EXPECT_EQ(demo_->WaitLine("picker", kPickerMs), "picker []");
    EXPECT_EQ(demo_->WaitLine("screen 2", 10000), "screen 2 [after picker]");
    Click(kClose);
    EXPECT_EQ(demo_->WaitExit(10000), 0);
}

TEST_F(Gui, DestroyRequestIsCarriedOutAfterTheMessage) {
    ASSERT_TRUE(Start());
    Xdo("windowfocus --sync " + window_);
    Xdo("key --window " + window_ + " d");
    EXPECT_EQ(demo_->WaitExit(5000), 0);
}

}  // namespace
