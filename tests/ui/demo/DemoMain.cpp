// A stand-in screen set for the window tests and the benchmark.
//   ui_demo [--workers N] [--worker-gap-ms MS] [--block-ms MS] [--block-times K] [--picker-folder DIR]
//           [--repaint-bench N] [--idle-bench SECONDS] [--switch-during-picker]
// Prints one line per command, view message, tick and picker answer, and
// "handled <input> ..." once an input and the repaint it caused are done
// ("painted" after an exposure).

#include <sys/resource.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/window/AppWindow.h"
#include "ui/view/WinScreenManager.h"
#include "ui/view/WindowHost.h"

namespace {

// Filled once by ParseOptions before the window opens and read from then on. Zero leaves a numeric
// option off.
struct Options {
    // The number of messages one worker thread posts, not a number of threads.
    int workers = 0;
    int blockMs = 0;
    // How many ticks sleep for blockMs; later ticks just print.
    int blockTimes = 0;
    std::string pickerFolder = "/tmp";
    int repaintBench = 0;
    int workerGapMs = 0;
    int idleBench = 0;
    bool switchDuringPicker = false;
};

Options g_options;
const auto g_start = std::chrono::steady_clock::now();

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reading process would get the
    // lines late.
    std::fflush(stdout);
}

// Uses the steady clock, so a change of the system time cannot bend the tick times.
long long MsSinceStart() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_start)
        .count();
}

// A worker of the picker run; joined before the program ends.
std::thread g_pickerWorker;

const char kNotice[] =
    "这是演示界面的第一行说明文字\n第二行：请点击下方的按钮\n第三行：窗口测试使用这些文字";

// These ids are given to the buttons in Create and come back in OnCommand.
enum DemoCommand { CMD_START = 1, CMD_TOGGLE_CLOSE = 2, CMD_PICKER = 3 };

// The main demo screen: three buttons, a running animation, a progress bar and a notice. Its
// buttons exercise a repaint, a posted message and a modal picker, and its optional timer can hold
// up the message loop on purpose.
class DemoScreen : public BodyScreenView {
public:
    void OnCreate(void* arg) override {
        BodyScreenView::OnCreate(arg);
        auto* start = Add<ButtonView>(317, 426);
        start->Create(166, 44, CMD_START, nullptr);
        start->SetDisabledImage(231, true);
        start->SetPressedImage(232, true);
        start->SetNormalImage(233, true);
        start->SetHoverImage(233, true);

        // This button has no hover picture, so moving onto it causes no repaint, unlike the other
        // two.
        auto* toggle = Add<ButtonView>(100, 426);
        toggle->Create(166, 44, CMD_TOGGLE_CLOSE, nullptr);
        toggle->SetPressedImage(293, true);
        toggle->SetNormalImage(294, true);

        auto* picker = Add<ButtonView>(534, 426);
        picker->Create(166, 44, CMD_PICKER, nullptr);
        picker->SetPressedImage(306, true);
        picker->SetNormalImage(307, true);
        picker->SetHoverImage(305, true);

        link_ = Add<ImageView>(383, 250, 10);
        link_->Create(33, 3, 0, nullptr);
        for (int id : {215, 216, 217, 218, 219, 220, 300}) link_->AddFrame(id, true);
        // Seven frames with one left out at each end: the animation runs 1 to 5 and back, one step
        // per 500 ms.
        link_->firstFrame = 1;
        link_->endSkip = 1;
        link_->StartAnimation(500, ANIM_PINGPONG, true);

        progress_ = Add<ProgressView>(69, 280);
        progress_->Create(662, 15, 0, nullptr);
        progress_->SetBackgroundImage(225, true);
        progress_->SetFillImage(226, true);
        progress_->SetMaximum(400);
        // A quarter of the maximum: 662 * 100 / 400 gives a fill 165 wide.
        progress_->SetValue(100);

        auto* notice = Add<TextView>(0, 312);
        notice->Create(800, 60, 0, nullptr);
        notice->SetTextColor(RGB(100, 100, 100));
        notice->SetAlign(ALIGN_CENTER);
        notice->SetFont(150, "SimHei");
        notice->SetText(kNotice, false);

        // Without --block-ms no timer is taken and blockTimer_ stays -1, which OnDestroy and
        // OnTimer rely on.
        if (g_options.blockMs > 0) {
            blockTimer_ = AllocTimerId();
            StartTimer(blockTimer_, 500);
        }
    }

    void OnDestroy() override {
        if (blockTimer_ >= 0) {
            // Stop before freeing: a freed id can be handed out again, and a timer still running
            // would then tick under its new owner's id.
            StopTimer(blockTimer_);
            FreeTimerId(blockTimer_);
            blockTimer_ = -1;
        }
        BodyScreenView::OnDestroy();
    }

    bool OnTimer(int timerId) override {
        if (timerId != blockTimer_) return false;
        Say("tick %lld", MsSinceStart());
        // Sleeps on the thread that runs the window loop, so input and posted messages wait
        // meanwhile. With --block-ms 2000 --block-times 2 the first two ticks hold the loop for
        // two seconds each. The tick line is printed before the sleep.
        if (blocksLeft_ > 0) {
            --blocksLeft_;
            std::this_thread::sleep_for(std::chrono::milliseconds(g_options.blockMs));
        }
        return true;
    }

    bool OnKeyDown(int key) override {
        Say("key down %d", key);
        if (key == 'D') SendViewMessage(MSG_DESTROY_WINDOW, 0, 0);
        return true;
    }
    bool OnKeyUp(int key) override {
        Say("key up %d", key);
        return true;
    }

    bool OnCommand(int commandId, int a, int) override {
        if (a != 0) return true;  // animation ends
        Say("command %d", commandId);
        if (commandId == CMD_TOGGLE_CLOSE) {
            closeEnabled_ = !closeEnabled_;
            // Posted rather than sent, so the close button changes from the message loop and not
            // inside this click. The flag is flipped first, so the first click disables closing.
            PostViewMessage(closeEnabled_ ? MSG_ENABLE_CLOSE : MSG_DISABLE_CLOSE, 0, 0);
        } else if (commandId == CMD_PICKER) {
            // The joinable test limits this to one thread per run; assigning to a std::thread that
            // is still joinable would end the program.
            if (g_options.switchDuringPicker && !g_pickerWorker.joinable()) {
                // The switch can only be served by the picker's own loop.
                ScreenManager* target = manager;
                // Captures the manager and not this screen, because the switch it posts replaces
                // the screen. The string is handed over with the message, and PointerScreen
                // deletes it.
                g_pickerWorker = std::thread([target] {
                    target->PostViewMessage(
                        MSG_SWITCH_SCREEN, 2,
                        reinterpret_cast<std::intptr_t>(new std::string("after picker")));
                    Say("switch posted");
                });
            }
            // Returns once the picker is done; until then the picker runs its own loop. The
            // brackets in the printed line make an empty answer visible as [].
            pickerAnswer_ = manager->BrowseFolder("选择文件夹", g_options.pickerFolder.c_str());
            Say("picker [%s]", pickerAnswer_.c_str());
        } else if (commandId == CMD_START) {
            // Starts from 100, so three presses reach the maximum of 400; beyond that the bar
            // stays full.
            progress_->SetValue(progress_->Value() + 100);
        }
        return true;
    }

private:
    ImageView* link_ = nullptr;
    ProgressView* progress_ = nullptr;
    int blockTimer_ = -1;
    // Read when the screen is built, so a DemoScreen created again starts with the full count.
    int blocksLeft_ = g_options.blockTimes;
    bool closeEnabled_ = true;
    CString pickerAnswer_;
};

// Shows the text its argument points to.
class PointerScreen : public BodyScreenView {
public:
    void OnCreate(void* arg) override {
        BodyScreenView::OnCreate(arg);
        // Takes ownership of the argument and deletes it when OnCreate ends. A sender must
        // therefore pass a std::string made with new, or null, which shows as empty text.
        const std::unique_ptr<std::string> text(static_cast<std::string*>(arg));
        Say("screen 2 [%s]", text ? text->c_str() : "");
        auto* view = Add<TextView>(0, 200);
        view->Create(800, 40, 0, nullptr);
        view->SetTextColor(RGB(0, 0, 0));
        view->SetAlign(ALIGN_CENTER | ALIGN_VCENTER);
        view->SetFont(220, "SimHei");
        view->SetText(text ? text->c_str() : "", false);
    }
};

// Ties a screen class to its id at compile time. CreateScreen returns a new object that the
// factory does not keep or delete.
template <class Screen, int Id>
class Factory : public IScreenFactory {
public:
    int GetScreenId() override { return Id; }
    ScreenView* CreateScreen() override { return new Screen; }
};

// Set in main before the loop starts, so that DemoApp can end the loop after the idle measurement.
platform::AppWindow* g_window = nullptr;

// Message ids private to the idle measurement; they must stay different from the toolkit's own
// MSG_ ids.
constexpr short kIdleBegin = 100;
constexpr short kIdleEnd = 101;

// User plus system time in seconds: 1 s 250000 us of user and 0 s 500000 us of system time give
// 1.75.
double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class DemoApp : public App {
public:
    // Takes both idle readings as messages arrive and prints the difference at the second one,
    // then ends the loop. Other messages are printed and answered with false, so they go on to the
    // screen.
    bool OnViewMessage(short id, short param, std::intptr_t arg) override {
        if (id == kIdleBegin || id == kIdleEnd) {
            rusage now{};
            getrusage(RUSAGE_SELF, &now);
            auto t = std::chrono::steady_clock::now();
            if (id == kIdleBegin) {
                idleStart_ = now;
                idleAt_ = t;
                return true;
            }
            double seconds = std::chrono::duration<double>(t - idleAt_).count();
            // A share of one core over the whole process: 0.05 s of CPU time in 10 s prints
            // 0.500%.
            double cpu = 100.0 * (CpuSeconds(now) - CpuSeconds(idleStart_)) / seconds;
            // Voluntary switches count the times a thread gave up the CPU to wait, so they show
            // how often an idle program wakes.
            double switches = static_cast<double>(now.ru_nvcsw - idleStart_.ru_nvcsw) / seconds;
            Say("idle cpu %.3f%% switches %.1f/s over %.1f s", cpu, switches, seconds);
            g_window->EndLoop();
            return true;
        }
        Say("message %d %d %lld", id, param, static_cast<long long>(arg));
        return false;
    }

private:
    rusage idleStart_{};
    std::chrono::steady_clock::time_point idleAt_;
};

// Runs on a worker thread. The first second keeps the start-up work out of the measurement, and
// both ends are posted so that the readings are taken in the message loop.
void IdleBench(WinScreenManager* manager, int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    manager->PostViewMessage(kIdleBegin, 0, 0);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    manager->PostViewMessage(kIdleEnd, 0, 0);
}

class DemoManager : public WinScreenManager {
public:
    // Id 2 must stay with PointerScreen: PostWork and the picker thread send it a string pointer
    // as the argument.
    int RegisterScreens() override {
        AddScreenFactory<Factory<DemoScreen, 1>>();
        AddScreenFactory<Factory<PointerScreen, 2>>();
        return 1;
    }
    App* CreateApp() override { return KeepApp(std::make_unique<DemoApp>()); }
};

// Passes window events to WindowHost and then prints a line. The base call has to come first, as a
// test reading the line takes it to mean that the input has been dealt with.
class DemoHost : public WindowHost {
public:
    using WindowHost::WindowHost;
    void OnExposed() override {
        WindowHost::OnExposed();
        if (!exposed_) Say("exposed");
        exposed_ = true;
        if (!benchDone_ && g_options.repaintBench > 0 && manager_) {
            // Set before the run, so an exposure during the benchmark cannot start it again.
            benchDone_ = true;
            RepaintBench();
        }
        Say("painted");
    }
    void OnMouseMove(int x, int y) override {
        WindowHost::OnMouseMove(x, y);
        Say("handled move %d %d", x, y);
    }
    void OnLeftButtonDown(int x, int y) override {
        WindowHost::OnLeftButtonDown(x, y);
        Say("handled down %d %d", x, y);
    }
    void OnLeftButtonUp(int x, int y) override {
        WindowHost::OnLeftButtonUp(x, y);
        Say("handled up %d %d", x, y);
    }
    void OnKeyDown(int virtualKey) override {
        WindowHost::OnKeyDown(virtualKey);
        Say("handled key down %d", virtualKey);
    }
    void OnKeyUp(int virtualKey) override {
        WindowHost::OnKeyUp(virtualKey);
        Say("handled key up %d", virtualKey);
    }
    void OnActivate(bool ctrlDown, bool shiftDown) override {
        WindowHost::OnActivate(ctrlDown, shiftDown);
        Say("handled activate %d %d", ctrlDown ? 1 : 0, shiftDown ? 1 : 0);
    }

private:
    // Times full repaints one by one and prints mean and worst in milliseconds. The caller has
    // checked that the count is above zero, which the division needs.
    void RepaintBench() {
        double total = 0, worst = 0;
        for (int i = 0; i < g_options.repaintBench; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            manager_->Invalidate(nullptr, false);
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            total += ms;
            if (ms > worst) worst = ms;
        }
        Say("repaint mean %.3f max %.3f", total / g_options.repaintBench, worst);
    }
    bool benchDone_ = false;
    bool exposed_ = false;
};

void PostWork(WinScreenManager* manager, int count) {
    for (int i = 0; i < count; ++i) {
        // Cycles through small, wide and negative values: 0 gives 0, 1 gives 8589934593 and 2
        // gives -2. An argument cut to 32 bits or stripped of its sign would show in the printed
        // message line.
        std::intptr_t arg = i % 3 == 0 ? i : i % 3 == 1 ? (std::intptr_t{1} << 33) + i : -i;
        // The remainder keeps the counter within a short: 29999 is followed by 0.
        manager->PostViewMessage(MSG_DEVICE_READY, static_cast<short>(i % 30000), arg);
        if (g_options.workerGapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_options.workerGapMs));
    }
    // The last message switches to screen 2 and gives the string away; PointerScreen deletes it.
    auto* text = new std::string("worker text 1000");
    manager->PostViewMessage(MSG_SWITCH_SCREEN, 2, reinterpret_cast<std::intptr_t>(text));
}

// Returns false for an unknown name or a missing value, and main then prints the usage and exits
// with 2. Values go through atoi, so text that is not a number counts as 0.
bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--switch-during-picker") {
            g_options.switchDuringPicker = true;
            continue;
        }
        // From here on an option needs a value, so a name in last place is refused.
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--workers")
            g_options.workers = std::atoi(v);
        else if (a == "--block-ms")
            g_options.blockMs = std::atoi(v);
        else if (a == "--block-times")
            g_options.blockTimes = std::atoi(v);
        else if (a == "--picker-folder")
            g_options.pickerFolder = v;
        else if (a == "--worker-gap-ms")
            g_options.workerGapMs = std::atoi(v);
        else if (a == "--idle-bench")
            g_options.idleBench = std::atoi(v);
        else if (a == "--repaint-bench")
            g_options.repaintBench = std::atoi(v);

        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv)) {
        std::fprintf(
            stderr,
            "usage: ui_demo [--workers N] [--worker-gap-ms MS] [--block-ms MS] [--block-times K] "
            "[--picker-folder DIR] [--repaint-bench N] [--idle-bench SECONDS] "
            "[--switch-during-picker]\n");
        return 2;
    }
    platform::AppWindow window;
    g_window = &window;
    std::string error;
    if (!window.Open(800, 549, "Quillet Demo", &error)) {
        std::fprintf(stderr, "ui_demo: no window: %s\n", error.c_str());
        return 1;
    }
    {
        // The host and the manager it owns live in this inner block, so both are gone before
        // window.Close() below.
        DemoHost host(window);
        auto owned = std::make_unique<DemoManager>();
        // Kept because ownership moves to the host two steps later; the pointer stays good for the
        // workers while the host holds the manager.
        DemoManager* manager = owned.get();
        manager->SetWindow(&window);
        host.SetManager(std::move(owned));
        manager->Create(800, 549, 60);
        window.Center();
        window.SetProperty("QUILLET_DEMO_MARK", 1);
        // The icon is optional: if it does not load, the window opens without one.
        WinImage icon;
        if (icon.LoadFromResource(128, false))
            window.SetIcon(icon.Bits(), icon.GetWidth(), icon.GetHeight());
        window.Show();
        Say("ready %lu", window.NativeId());
        std::thread worker;
        if (g_options.workers > 0) worker = std::thread(PostWork, manager, g_options.workers);
        if (g_options.idleBench > 0) worker = std::thread(IdleBench, manager, g_options.idleBench);
        window.Run(host);
        // The workers post through the manager, so they must finish before the block destroys it.
        // Destroying a std::thread that is still joinable would also end the program.
        if (worker.joinable()) worker.join();
        if (g_pickerWorker.joinable()) g_pickerWorker.join();
    }
    window.Close();
    // Totals for the whole process, including the threads already joined.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Say("exit cpu %.3f switches %ld",
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
        usage.ru_nvcsw);
    return 0;
}
