/*
 * Drives a GUI program from outside and judges it by its pixels. Child starts the process and
 * splits its output into lines; Window sends input through xdotool and takes screenshots with
 * import. Expected paints the wanted look on a WinCanvas, and Screen compares that with fresh
 * screenshots, keeping the last one for the failure message. The shell helpers drop error output
 * and exit status, so a failed command shows up as empty text or a condition that never holds. For
 * a folder dialog, WaitFolderPicker comes first and its id goes to PickFolder.
 */
#include "tests/ui/GuiDriver.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"
#include "resources/SkinTable.h"

namespace guidriver {
namespace {

using Clock = std::chrono::steady_clock;

// Zero or negative once the deadline has passed; less than a whole millisecond also counts as 0,
// which callers treat as expired.
int MsLeft(Clock::time_point deadline) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

const char* KeyName(Modifier key) {
    return key == Modifier::Shift ? "shift" : key == Modifier::Ctrl ? "ctrl" : "";
}

std::string Pos(int x, int y) {
    return std::to_string(x) + " " + std::to_string(y);
}

// Turns the 0xRRGGBB fill of picture 202, which must be in the skin table, into a COLORREF with
// red in the lowest byte.
COLORREF BodyColour() {
    std::uint32_t fill = skins::FindSkin(202)->fill;
    return RGB((fill >> 16) & 0xFF, (fill >> 8) & 0xFF, fill & 0xFF);
}

}  // namespace

// Trailing newlines and spaces are cut so that a printed window id can be compared or put into the
// next command. The exit status is not passed on.
std::string Sh(const std::string& command) {
    int status = 0;
    std::string out = testsupport::RunShell(command + " 2>/dev/null", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The arguments reach a shell as they are, so quoting is up to the caller.
std::string Xdo(const std::string& args) {
    return Sh("xdotool " + args);
}

Child::Child(const std::vector<std::string>& argv, bool captureOutput,
             std::vector<std::string> environment) {
    platform::SpawnRequest request;
    request.argv = argv;
    request.environment = std::move(environment);
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = captureOutput ? platform::StreamMode::Pipe : platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Inherit;
    platform::SpawnResult started = platform::Spawn(request);
    // A failed start is recorded without ending the test, so the object still exists and the
    // destructor has to check Valid().
    EXPECT_TRUE(started.Ok()) << argv[0] << ": error " << started.error;
    process_ = std::move(started.process);
    out_ = std::move(started.stdoutRead);
}

Child::~Child() {
    if (!process_.Valid()) return;
    if (process_.IsRunning()) process_.Terminate();
    // Gives the child up to 5 s to end, so that it does not normally overlap with the next test.
    process_.Wait(5000);
}

std::string Child::WaitLine(const std::string& prefix, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Lines read earlier are searched first, and next_ moves past each one looked at. With
        // "a", "ready 1", "b" read, a wait for "ready" returns the second and the next wait starts
        // at "b"; "a" can no longer be found here, though Count still sees it.
        while (next_ < lines.size()) {
            const std::string& line = lines[next_++];
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        int left = MsLeft(deadline);
        // An empty result means the time ran out or the output ended, whichever came first.
        if (left <= 0 || !ReadSome(left)) return "";
    }
}

// Collects output for the whole time unless it ends sooner. next_ stays put, so WaitLine can still
// find these lines.
void Child::Drain(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = MsLeft(deadline);
        if (left <= 0 || !ReadSome(left)) return;
    }
}

bool Child::Saw(const std::string& line, int ms) {
    for (;;) {
        // WaitLine matches prefixes, so a search for "done" passes over "done 2" and goes on. Each
        // search gets the full ms again.
        std::string next = WaitLine(line, ms);
        if (next.empty()) return false;
        if (next == line) return true;
    }
}

// Counts what has been read so far, consumed or not, and reads nothing itself; call Drain or
// WaitLine first to bring in new output.
int Child::Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

int Child::WaitExit(int ms) {
    int code = process_.Wait(ms);
    return code == platform::kWaitTimedOut ? -1 : code;
}

// True means that bytes arrived, not that a line is complete; false covers timeout, error, end of
// output and a child without captured output.
bool Child::ReadSome(int ms) {
    pollfd p{out_.get(), POLLIN, 0};
    if (out_.get() < 0 || poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    // A read may end in the middle of a line: "one\ntw" yields "one", and "tw" stays here until
    // its newline comes.
    partial_.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
        lines.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
    return true;
}

Window Window::OfProcess(int pid, std::chrono::milliseconds limit) {
    std::string found;
    testsupport::WaitUntil(
        [&] {
            // --sync waits for the window itself; the poll bounds that wait.
            found = Sh("timeout 5 xdotool search --sync --onlyvisible --pid " + std::to_string(pid));
            return !found.empty();
        },
        limit);
    // Of several matches the first is taken. With no match, find gives npos and the id stays
    // empty.
    return Window(found.substr(0, found.find('\n')));
}

void Window::Move(int x, int y) const {
    Xdo("mousemove --window " + id_ + " " + Pos(x, y));
}

// Acts wherever the pointer is, so Move has to come first; Move, Press, Move, Release makes a
// drag.
void Window::Press() const {
    Xdo("mousedown 1");
}

void Window::Release() const {
    Xdo("mouseup 1");
}

// The modifier goes down after the move and up right after the click, so it does not leak into
// later input.
void Window::Click(int x, int y, Modifier held) const {
    Move(x, y);
    if (held != Modifier::None) KeyDown(held);
    Xdo("click 1");
    if (held != Modifier::None) KeyUp(held);
}

void Window::Focus() const {
    Xdo("windowfocus --sync " + id_);
}

void Window::Key(const std::string& keys) const {
    // xdotool sends keys to the focused window when none is named. KeyDown and KeyUp do not set
    // the focus.
    Focus();
    Xdo("key " + keys);
}

void Window::KeyDown(Modifier key) const {
    Xdo(std::string("keydown ") + KeyName(key));
}

void Window::KeyUp(Modifier key) const {
    Xdo(std::string("keyup ") + KeyName(key));
}

Window Window::OfClass(const std::string& name, std::chrono::milliseconds limit) {
    std::string found;
    testsupport::WaitUntil(
        [&] {
            // Without --sync the search returns at once, and WaitUntil does the repeating.
            found = Xdo("search --onlyvisible --class " + name);
            return !found.empty();
        },
        limit);
    return Window(found.substr(0, found.find('\n')));
}

bool Window::Shot(WinImage* image, const std::string& path) const {
    // A window that has gone away would keep import waiting.
    Sh("timeout 10 import -window " + id_ + " " + path);
    return image->LoadFromFile(path, false);
}

Expected::Expected(int width, int height) : canvas_(std::make_unique<WinCanvas>(width, height)) {
    COLORREF body = BodyColour();
    // Pen and brush share the body colour, so the outline does not show. Pictures and text added
    // later blend over this background as they would in the window.
    canvas_->SetPen(body, 1, PS_SOLID);
    canvas_->SetBrush(&body);
    canvas_->FillRect(0, 0, width, height);
}

Expected Expected::Body(int width, int height) {
    return Expected(width, height);
}

Expected Expected::Picture(int pngId, bool premultiplied, int width, int height) {
    Expected e(width, height);
    e.AddPicture(pngId, premultiplied, 0, 0, width, height);
    return e;
}

Expected Expected::Picture(int pngId, bool premultiplied) {
    const skins::Skin* skin = skins::FindSkin(pngId);
    EXPECT_NE(skin, nullptr) << "no picture " << pngId;
    // EXPECT does not return, so this keeps the null skin from being used; the test has already
    // been marked as failed.
    if (!skin) return Expected(1, 1);
    return Picture(pngId, premultiplied, skin->width, skin->height);
}

Expected Expected::Text(int width, int height, COLORREF colour, int fontSize, const std::string& face,
                        int align, const std::string& text) {
    Expected e(width, height);
    e.AddText(0, 0, width, height, colour, fontSize, face, align, text);
    return e;
}

// Calls paint in order, later ones on top, and return the object so that they can be chained.
Expected& Expected::AddPicture(int pngId, bool premultiplied, int x, int y, int width, int height) {
    WinImage image;
    EXPECT_TRUE(image.LoadFromResource(pngId, premultiplied)) << "no picture " << pngId;
    canvas_->DrawImage(x, y, width, height, &image);
    return *this;
}

Expected& Expected::AddText(int x, int y, int width, int height, COLORREF colour, int fontSize,
                            const std::string& face, int align, const std::string& text) {
    canvas_->SetTextColor(colour);
    // The size is in tenths of a point: 150 gives 20 px.
    canvas_->SetFont(fontSize, face.c_str(), false, false);
    canvas_->DrawText(x, y, width, height, align, text.c_str());
    return *this;
}

int CountDiffering(const WinImage& shot, int atX, int atY, const Expected& expected, Box part) {
    // An empty part stands for the whole expected picture. Part is in the picture's own
    // coordinates: with atX = 100, its column 5 is compared with column 105 of the screenshot.
    if (part.width <= 0 || part.height <= 0) part = {0, 0, expected.Width(), expected.Height()};
    int differing = 0;
    for (int y = part.y; y < part.y + part.height; ++y) {
        for (int x = part.x; x < part.x + part.width; ++x) {
            // Pixels beyond the right or bottom edge of the screenshot count as differing, so one
            // that is too small cannot match by accident. The mask drops the alpha byte, which
            // PixelAt does not carry.
            bool inside = atX + x < shot.GetWidth() && atY + y < shot.GetHeight();
            if (!inside || (shot.GetPixel(atX + x, atY + y) & 0xFFFFFF) != expected.PixelAt(x, y))
                ++differing;
        }
    }
    return differing;
}

bool Matches(const WinImage& shot, int atX, int atY, const Expected& expected, Box part) {
    // The allowance is a fixed number of pixels, whatever the size of the region, so it weighs
    // more on a small part.
    return CountDiffering(shot, atX, atY, expected, part) <= kMaxDifferingPixels;
}

std::uint32_t ButtonColour(int pngId) {
    const skins::Skin* skin = skins::FindSkin(pngId);
    EXPECT_NE(skin, nullptr) << "no picture " << pngId;
    return skin ? skin->fill : 0;
}

// One pixel decides, which works because button fills are all different. An unknown id gives false
// without a test failure.
bool ShowsButton(const WinImage& shot, int x, int y, int pngId) {
    const skins::Skin* skin = skins::FindSkin(pngId);
    if (!skin) return false;
    skins::Point probe = skins::ButtonProbe(*skin);
    return (shot.GetPixel(x + probe.x, y + probe.y) & 0xFFFFFF) == skin->fill;
}

// Compares one fixed point of the window with the fill of picture 214, and CloseDisabled does so
// with 201. Both can be false, for instance when something else is drawn there, so neither is the
// negation of the other.
bool CloseEnabled(const WinImage& shot) {
    return (shot.GetPixel(768, 24) & 0xFFFFFF) == skins::FindSkin(214)->fill;
}

bool CloseDisabled(const WinImage& shot) {
    return (shot.GetPixel(768, 24) & 0xFFFFFF) == skins::FindSkin(201)->fill;
}

bool Screen::Shot(WinImage* image) {
    // A few names in turn: the latest screenshots stay for a look after a failure.
    std::string path = folder_ + "/shot" + std::to_string(shots_++ % 4) + ".png";
    return window_.Shot(image, path);
}

bool Screen::WaitRegion(int x, int y, const Expected& expected, Box part,
                        std::chrono::milliseconds limit) {
    return WaitFor([&](const WinImage& shot) { return Matches(shot, x, y, expected, part); }, limit);
}

int Screen::LastDiffering(int x, int y, const Expected& expected, Box part) const {
    return CountDiffering(last, x, y, expected, part);
}

// Adds the failure itself, with the count from the last screenshot; the result lets a caller stop
// early.
bool Screen::ExpectRegion(const Box& box, const Expected& expected, Box part,
                          std::chrono::milliseconds limit) {
    const bool ok = WaitRegion(box.x, box.y, expected, part, limit);
    if (!ok)
        ADD_FAILURE() << "box at " << box.x << "," << box.y << ": "
                      << LastDiffering(box.x, box.y, expected, part) << " pixels differ";
    return ok;
}

bool Screen::ExpectButton(const Box& box, int pngId, std::chrono::milliseconds limit) {
    const bool ok =
        WaitFor([&](const WinImage& shot) { return ShowsButton(shot, box.x, box.y, pngId); }, limit);
    if (!ok) ADD_FAILURE() << "button at " << box.x << "," << box.y << " does not show " << pngId;
    return ok;
}

std::string WaitFolderPicker(std::chrono::milliseconds limit) {
    // Finding the picker and getting the focus share this limit. If the search used it all up, the
    // focus is still checked once.
    const auto deadline = Clock::now() + limit;
    const Window picker = Window::OfClass("zenity", limit);
    if (!picker.Found()) {
        ADD_FAILURE() << "no folder picker within " << limit.count() << " ms";
        return "";
    }
    picker.Focus();
    // PickFolder types into whichever window has the focus, so the picker must hold it before any
    // keys go out.
    const bool focused =
        testsupport::WaitUntil([&] { return Xdo("getwindowfocus") == picker.Id(); },
                               std::chrono::milliseconds(std::max(MsLeft(deadline), 0)));
    EXPECT_TRUE(focused) << "the folder picker " << picker.Id() << " did not take the focus";
    return picker.Id();
}

namespace {

// The folders in `folder` that the picker's location entry offers once the
// folder's path is typed: those that are not hidden.
int OfferedFolders(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    int count = 0;
    // A folder that cannot be opened counts as 0.
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        struct stat info;
        const std::string path = folder + "/" + entry->d_name;
        // The dot test also drops "." and "..". stat follows links, so a link to a folder counts
        // as one.
        if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ++count;
    }
    return count;
}

}  // namespace

void PickFolder(const std::string& picker, const std::string& folder) {
    // A folder that holds one folder is no choice: the entry completes the
    // path into that one, and Return takes it.
    const int offered = OfferedFolders(folder);
    EXPECT_NE(offered, 1) << folder << " holds one folder, which the picker would complete into";
    // The keys reach the chooser in the order sent (each xdotool run ends
    // once the server has taken its input): the entry opens before the path
    // comes.
    Window(picker).Focus();
    Xdo("key ctrl+l");
    // The single quotes let the path contain spaces, but it must not contain a single quote.
    Xdo("type '" + folder + "'");
    // Two folders or more the entry lists in a popup once it has read the
    // folder; a Return that comes while that popup opens is lost, so it goes
    // once the popup is up.
    if (offered > 1) {
        const bool shown = testsupport::WaitUntil(
            [&] {
                // The popup shows as a second visible window of the same class, so any id other
                // than the picker's means it is up.
                std::istringstream ids(Xdo("search --onlyvisible --class zenity"));
                for (std::string id; std::getline(ids, id);)
                    if (id != picker) return true;
                return false;
            },
            kPickerLimit);
        EXPECT_TRUE(shown) << "the picker's entry listed no folders of " << folder;
    }
    // With no folders inside there is no popup to wait for, and Return follows the path directly.
    Xdo("key Return");
}

}  // namespace guidriver
