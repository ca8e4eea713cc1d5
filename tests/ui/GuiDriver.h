#pragma once

// Drives a window of a program under test on the X server of the test:
// children started through the spawn layer, xdotool input, screenshots,
// and region checks against pixels composed with the toolkit itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "ui/view/WinCanvas.h"
#include "ui/view/WinImage.h"

namespace guidriver {

// The output of a shell command without its stderr and trailing blanks.
std::string Sh(const std::string& command);
// One xdotool call; its output.
std::string Xdo(const std::string& args);

// A child started through the spawn layer; stdout read line by line through a pipe.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool captureOutput,
          std::vector<std::string> environment = {});
    // Terminates a child still running.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process_.Valid(); }
    int Pid() const { return process_.Pid(); }
    // The next line that starts with `prefix` (earlier lines are kept in
    // `lines`); "" after `ms` or at end of output.
    std::string WaitLine(const std::string& prefix, int ms = 10000);
    // Everything printed until now (waits `ms` for more).
    void Drain(int ms);
    // Waits for the exact line `line` after the lines seen so far.
    bool Saw(const std::string& line, int ms = 10000);
    int Count(const std::string& prefix) const;
    // The exit code, or -1 when the child is still running after `ms`.
    int WaitExit(int ms);
    bool IsRunning() { return process_.IsRunning(); }
    void Terminate() { process_.Terminate(); }

    std::vector<std::string> lines;

private:
    bool ReadSome(int ms);

    platform::Process process_;
    platform::UniqueFd out_;
    std::string partial_;
    std::size_t next_ = 0;
};

enum class Modifier { None, Shift, Ctrl };

// A point of a window, in window coordinates.
struct Point {
    int x = 0;
    int y = 0;
};

// One top-level window, by its X id.
class Window {
public:
    Window() = default;
    explicit Window(std::string id) : id_(std::move(id)) {}

    // The visible window of process `pid`; an empty id when none shows within `limit`.
    static Window OfProcess(int pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

    const std::string& Id() const { return id_; }
    bool Found() const { return !id_.empty(); }

    // Pointer to window coordinates (x, y).
    void Move(int x, int y) const;
    void Move(Point at) const { Move(at.x, at.y); }
    void Press() const;
    void Release() const;
    // Moves there and clicks the left button, Shift or Ctrl held around the
    // click when asked.
    void Click(int x, int y, Modifier held = Modifier::None) const;
    void Click(Point at, Modifier held = Modifier::None) const { Click(at.x, at.y, held); }
    // Focuses the window, then sends the xdotool key names (e.g. "Escape", "ctrl+l").
    void Key(const std::string& keys) const;
    void KeyDown(Modifier key) const;
    void KeyUp(Modifier key) const;
    void Focus() const;

    // The first visible window of X class `name`; an empty id when none shows within `limit`.
    static Window OfClass(const std::string& name,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

    // A screenshot of the window decoded into `image`; false when it cannot be taken.
    bool Shot(WinImage* image, const std::string& path) const;

private:
    std::string id_;
};

// A box of the window, in window coordinates.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The pixels a box should show, composed with the toolkit's own drawing in a
// canvas of the box's size filled with the body's colour.
class Expected {
public:
    Expected(int width, int height);
    // A hidden view or an empty box: the body colour only.
    static Expected Body(int width, int height);
    // A picture drawn at (0, 0) over the box.
    static Expected Picture(int pngId, bool premultiplied, int width, int height);
    // A picture at its own size.
    static Expected Picture(int pngId, bool premultiplied);
    // A text view's drawing: colour, font (tenths of a point, face), alignment, text.
    static Expected Text(int width, int height, COLORREF colour, int fontSize, const std::string& face,
                         int align, const std::string& text);

    // Further drawing on top (a picture or a text at x, y of the box).
    Expected& AddPicture(int pngId, bool premultiplied, int x, int y, int width, int height);
    Expected& AddText(int x, int y, int width, int height, COLORREF colour, int fontSize,
                      const std::string& face, int align, const std::string& text);

    int Width() const { return canvas_->Width(); }
    int Height() const { return canvas_->Height(); }
    std::uint32_t PixelAt(int x, int y) const { return canvas_->PixelAt(x, y); }

private:
    std::unique_ptr<WinCanvas> canvas_;
};

inline constexpr int kMaxDifferingPixels = 10;

// Pixels of `shot` at `at` that differ from `expected` (compared over `part`
// of the expected box, in its own coordinates; the whole box by default).
int CountDiffering(const WinImage& shot, int atX, int atY, const Expected& expected, Box part = {});
bool Matches(const WinImage& shot, int atX, int atY, const Expected& expected, Box part = {});

// The flat colour a button picture shows at its probe point (0xRRGGBB).
std::uint32_t ButtonColour(int pngId);
// Whether the button placed at (x, y) shows picture `pngId`.
bool ShowsButton(const WinImage& shot, int x, int y, int pngId);
// The title's close button: 214's fill at (768, 24) when enabled, 201's when disabled.
bool CloseEnabled(const WinImage& shot);
bool CloseDisabled(const WinImage& shot);

// Screenshots of one window into a folder, with waits that poll them.
class Screen {
public:
    Screen(Window window, std::string folder) : window_(std::move(window)), folder_(std::move(folder)) {}

    const Window& window() const { return window_; }
    // A new screenshot; false when it could not be taken.
    bool Shot(WinImage* image);
    // Polls screenshots until `holds(shot)` or `limit` passes; the last
    // screenshot stays in `last` for messages.
    template <class Predicate>
    bool WaitFor(Predicate holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Shot(&last) && holds(static_cast<const WinImage&>(last))) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
    // Until the box at (x, y) shows `expected` (over `part` of it).
    bool WaitRegion(int x, int y, const Expected& expected, Box part = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Differing pixels of the box in the last screenshot, for messages.
    int LastDiffering(int x, int y, const Expected& expected, Box part = {}) const;
    // WaitRegion at the box's corner; a test failure naming the box and its
    // differing pixels when it does not come.
    bool ExpectRegion(const Box& box, const Expected& expected, Box part = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Until the button at the box's corner shows picture `pngId`; a test
    // failure when it does not.
    bool ExpectButton(const Box& box, int pngId,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

    WinImage last;

private:
    Window window_;
    std::string folder_;
    int shots_ = 0;
};

// The bound of the waits on the real folder picker (zenity): GTK's start on
// a loaded machine may take as long as the window manager's.
inline constexpr std::chrono::seconds kPickerLimit{60};

// The real folder picker: its window once it is viewable (X class zenity)
// and has the focus; "" (with a test failure) when that does not come within
// `limit`. What it lists is not waited for: a listing of a shared folder
// such as /tmp changes while other runs make and remove their files.
std::string WaitFolderPicker(std::chrono::milliseconds limit = kPickerLimit);
// Types `folder` (a path that ends in '/') into the picker's location entry
// (ctrl+l) and accepts it. It may not hold exactly one folder: the entry
// would complete the path into that one.
void PickFolder(const std::string& picker, const std::string& folder);

}  // namespace guidriver
