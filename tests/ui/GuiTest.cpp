// Window tests: each runs under its own xvfb-run and drives the demo
// screens with xdotool, reading pixels from screenshots.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/TestSupport.h"
#include "ui/resources/SkinTable.h"
#include "ui/view/WinImage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Sh(const std::string& command) {
    int status = 0;
    std::string out = testsupport::RunShell(command + " 2>/dev/null", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child started through the spawn layer, stdout read through a pipe.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool captureOutput) {
        platform::SpawnRequest request;
        request.argv = argv;
        request.stdinMode = platform::StreamMode::Null;
        request.stdoutMode = captureOutput ? platform::StreamMode::Pipe : platform::StreamMode::Null;
        request.stderrMode = platform::StreamMode::Null;
        platform::SpawnResult started = platform::Spawn(request);
        EXPECT_TRUE(started.Ok()) << argv[0] << ": error " << started.error;
        process_ = std::move(started.process);
        out_ = std::move(started.stdoutRead);
    }
    ~Child() {
        if (process_.IsRunning()) process_.Terminate();
        process_.Wait(5000);
    }

    // The next line that starts with `prefix` (earlier lines are kept in
    // `lines`); "" after `ms` or at end of output.
    std::string WaitLine(const std::string& prefix, int ms = 10000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (next_ < lines.size()) {
                const std::string& line = lines[next_++];
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0 || !ReadSome(left)) return "";
        }
    }
    // Everything printed until now (waits `ms` for more).
    void Drain(int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0 || !ReadSome(left)) return;
        }
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // The exit code, or -1 when the child is still running after `ms`.
    int WaitExit(int ms) {
        int code = process_.Wait(ms);
        return code == platform::kWaitTimedOut ? -1 : code;
    }

    std::vector<std::string> lines;

private:
    bool ReadSome(int ms) {
        pollfd p{out_.get(), POLLIN, 0};
        if (out_.get() < 0 || poll(&p, 1, ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(out_.get(), buffer, sizeof buffer);
        if (n <= 0) return false;
        partial_.append(buffer, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    platform::Process process_;
    platform::UniqueFd out_;
    std::string partial_;
    std::size_t next_ = 0;
};

class Gui : public ::testing::Test {
protected:
    void Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), UI_DEMO_PATH);
        demo_ = std::make_unique<Child>(args, true);
        std::string ready = demo_->WaitLine("ready ", 20000);
        ASSERT_FALSE(ready.empty());
        window_ = ready.substr(6);
        ASSERT_EQ(demo_->WaitLine("exposed", 20000), "exposed");
        Pause(200);
    }
    std::string Xdo(const std::string& args) { return Sh("xdotool " + args); }
    void Click(int x, int y) { Xdo("mousemove --window " + window_ + " " + Pos(x, y) + " click 1"); }
    void Move(int x, int y) { Xdo("mousemove --window " + window_ + " " + Pos(x, y)); }
    // A screenshot of the demo window, decoded.
    void Shot(WinImage* image) {
        std::string path = dir_.file("shot" + std::to_string(shots_++) + ".png");
        Sh("import -window " + window_ + " " + path);
        ASSERT_TRUE(image->LoadFromFile(path, false));
    }
    std::uint32_t ShotPixel(int x, int y) {
        WinImage image;
        Shot(&image);
        return image.GetPixel(x, y) & 0xFFFFFF;
    }
    // Opens the real zenity through the demo's picker button; its window id.
    std::string OpenPicker() {
        Click(617, 508);
        std::string picker;
        for (int i = 0; i < 200 && picker.empty(); ++i) {
            picker = Xdo("search --onlyvisible --class zenity");
            if (picker.empty()) Pause(100);
        }
        picker = picker.substr(0, picker.find('\n'));
        EXPECT_FALSE(picker.empty()) << "no zenity window within 20 s";
        Pause(500);
        // Off the demo's buttons: without a window manager it covers the screen.
        Xdo("windowsize --sync " + picker + " 400 300");
        Xdo("windowmove --sync " + picker + " 0 0");
        Xdo("windowfocus --sync " + picker);
        Pause(300);
        return picker;
    }
    static std::string Pos(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
    // "X,Y" of the window's top-left corner.
    std::string Geometry() {
        std::string g = Xdo("getwindowgeometry " + window_);
        auto at = g.find("Position: ");
        return at == std::string::npos ? "" : g.substr(at + 10, g.find(' ', at + 10) - at - 10);
    }

    testsupport::TempDir dir_;
    std::unique_ptr<Child> demo_;
    std::string window_;
    int shots_ = 0;
};

std::uint32_t Fill(int id) { return skins::FindSkin(id)->fill; }

TEST_F(Gui, ButtonShowsItsStatesAndClicksOnce) {
    Start();
    EXPECT_EQ(ShotPixel(317 + 8, 486 + 22), Fill(233));
    EXPECT_EQ(ShotPixel(534 + 8, 486 + 22), Fill(307));
    Move(600, 508);
    Pause(200);
    EXPECT_EQ(ShotPixel(534 + 8, 486 + 22), Fill(305));  // hover picture
    Click(400, 508);
    EXPECT_EQ(demo_->WaitLine("command"), "command 1");
    Move(400, 508);
    Xdo("mousedown 1");
    Pause(100);
    EXPECT_EQ(ShotPixel(317 + 8, 486 + 22), Fill(232));
    Move(400, 300);
    Xdo("mouseup 1");
    demo_->Drain(400);
    EXPECT_EQ(demo_->Count("command"), 1);
}

TEST_F(Gui, TitleCloseFollowsTheCloseToggle) {
    Start();
    Click(183, 508);
    EXPECT_EQ(demo_->WaitLine("message 8"), "message 8 0 0");
    Pause(200);
    Click(774, 30);
    EXPECT_EQ(demo_->WaitExit(800), -1);
    Click(183, 508);
    EXPECT_EQ(demo_->WaitLine("message 7"), "message 7 0 0");
    Pause(200);
    Click(774, 30);
    EXPECT_EQ(demo_->WaitExit(5000), 0);
}

TEST_F(Gui, DragMovesTheWindowByThePointerDelta) {
    Start();
    std::string before = Geometry();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(before.c_str(), "%d,%d", &x0, &y0), 2) << before;
    Move(100, 30);
    Xdo("mousedown 1");
    Pause(100);
    Xdo("mousemove_relative -- 10 10");
    Pause(100);
    Xdo("mousemove_relative -- 40 30");
    Pause(100);
    Xdo("mouseup 1");
    Pause(300);
    std::string after = Geometry();
    ASSERT_EQ(std::sscanf(after.c_str(), "%d,%d", &x1, &y1), 2) << after;
    EXPECT_EQ(x1 - x0, 50);
    EXPECT_EQ(y1 - y0, 40);
    demo_->Drain(100);
    EXPECT_EQ(demo_->Count("command"), 0);
}

TEST_F(Gui, MinimiseAndActivateWithAWindowManager) {
    Child openbox({"/usr/bin/openbox", "--sm-disable"}, false);
    Pause(700);
    Start();
    Xdo("windowactivate --sync " + window_);
    Pause(300);
    WinImage before;
    Shot(&before);
    Click(742, 30);
    Pause(500);
    EXPECT_NE(Sh("xprop -id " + window_ + " WM_STATE").find("Iconic"), std::string::npos);
    Xdo("windowactivate --sync " + window_);
    Pause(500);
    EXPECT_NE(Sh("xprop -id " + window_ + " WM_STATE").find("Normal"), std::string::npos);
    WinImage after;
    Shot(&after);
    ASSERT_EQ(after.GetWidth(), 800);
    for (auto [x, y] : {std::pair{400, 5}, {10, 100}, {700, 450}, {317 + 8, 486 + 22}, {100 + 8, 508}})
        EXPECT_EQ(after.GetPixel(x, y), before.GetPixel(x, y)) << x << "," << y;
}

TEST_F(Gui, PostedMessagesKeepOrderAndArgsWhileTimersCoalesce) {
    Start({"--workers", "1000", "--worker-gap-ms", "5", "--block-ms", "1200", "--block-times", "2"});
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
        long long want = expected % 3 == 0 ? expected : expected % 3 == 1 ? (1LL << 33) + expected : -expected;
        if (param != expected || arg != want) ordered = false;
        ++expected;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(expected, 1000);
    ASSERT_GE(ticks.size(), 4u);
    for (std::size_t i = 2; i + 1 < ticks.size(); ++i) EXPECT_GE(ticks[i + 1] - ticks[i], 450) << i;
    WinImage shot;
    Shot(&shot);
    int ink = 0;
    for (int x = 0; x < 800; ++x) ink += (shot.GetPixel(x, 280) & 0xFFFFFF) < 0x404040;
    EXPECT_GT(ink, 10);
}

TEST_F(Gui, ActivationReplaysCtrlThenShiftAsHeld) {
    Start();
    Xdo("windowfocus --sync " + window_);
    Pause(200);
    Xdo("windowfocus " + Sh("xwininfo -root | awk '/Window id/{print $4}'"));
    Pause(200);
    Xdo("keydown shift");
    Pause(200);
    demo_->Drain(100);
    std::size_t before = demo_->lines.size();
    Xdo("windowfocus --sync " + window_);
    Pause(300);
    Xdo("keyup shift");
    demo_->Drain(300);
    std::vector<std::string> after(demo_->lines.begin() + static_cast<long>(before), demo_->lines.end());
    auto ctrl = std::find(after.begin(), after.end(), "key up 17");
    ASSERT_NE(ctrl, after.end());
    ASSERT_NE(ctrl + 1, after.end());
    EXPECT_EQ(*(ctrl + 1), "key down 16");
    EXPECT_EQ(after.back(), "key up 16");
}

TEST_F(Gui, FolderPickerAnswersAndKeepsTheWindowLiveButModal) {
    std::string base = dir_.file("chosen");
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
    Start({"--picker-folder", base, "--block-ms", "1"});
    std::string picker = OpenPicker();
    ASSERT_FALSE(picker.empty());
    demo_->Drain(100);
    int ticks = demo_->Count("tick");
    Click(400, 508);  // the start button, under the open chooser's modal loop
    Pause(1200);
    WinImage shot;
    Shot(&shot);
    EXPECT_EQ(shot.GetPixel(317 + 8, 486 + 22) & 0xFFFFFF, Fill(233));  // not pressed
    demo_->Drain(100);
    EXPECT_GE(demo_->Count("tick"), ticks + 2);
    Xdo("windowfocus --sync " + picker);
    Xdo("key Escape");
    EXPECT_EQ(demo_->WaitLine("picker", 10000), "picker []");
    EXPECT_EQ(demo_->Count("command 1"), 0);

    picker = OpenPicker();
    Xdo("key Return");
    EXPECT_EQ(demo_->WaitLine("picker", 10000), "picker [" + base + "]");

    picker = OpenPicker();
    Xdo("key ctrl+l");
    Pause(300);
    Xdo("type '" + base + "/sub/'");
    Pause(300);
    Xdo("key Return");
    EXPECT_EQ(demo_->WaitLine("picker", 10000), "picker [" + base + "/sub]");
}

TEST_F(Gui, DestroyRequestIsCarriedOutAfterTheMessage) {
    Start();
    Xdo("windowfocus --sync " + window_);
    Xdo("key --window " + window_ + " d");
    EXPECT_EQ(demo_->WaitExit(5000), 0);
}

}  // namespace
