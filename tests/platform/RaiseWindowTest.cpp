// Raising another instance's marked window: each test runs on an Xvfb server
// of its own and builds, with plain Xlib, the window trees that window
// managers make (frames and wrappers around a client), playing the window
// manager itself where a case keeps a client list.

#include "platform/window/RaiseWindow.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::RaiseMarkedWindow;
using platform::RaiseResult;

constexpr char kMarker[] = "{quillet-raise-window-test}";

// What the root's _NET_CLIENT_LIST names, if there is one.
enum class Listed { Nothing, Frame, Client, GoneWindow };

struct Case {
    const char* name;
    int depth;  // windows from the root's child down to the marked client
    Listed listed;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RaiseMarkedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr)
            << "no X server: the test runs through tests/support/window_test.sh";
        root_ = DefaultRootWindow(display_);
        marker_ = XInternAtom(display_, kMarker, False);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    // `depth` windows below the root, each mapped inside the one before;
    // outermost first.
    std::vector<Window> Chain(int depth) {
        std::vector<Window> chain;
        Window parent = root_;
        for (int i = 0; i < depth; ++i) {
            Window w = XCreateSimpleWindow(display_, parent, 0, 0, 200 - 10 * i, 200 - 10 * i, 0, 0, 0);
            XMapWindow(display_, w);
            chain.push_back(w);
            parent = w;
        }
        XSync(display_, False);
        return chain;
    }

    void Mark(Window window) {
        long value = 1;
        XChangeProperty(display_, window, marker_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        XSync(display_, False);
    }

    // Plays a window manager that keeps `clients` as its client list and
    // takes _NET_ACTIVE_WINDOW requests.
    void ManageAs(std::vector<Window> clients) {
        Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(display_, root_, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
        XChangeProperty(display_, root_, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(clients.data()),
                        static_cast<int>(clients.size()));
        XSelectInput(display_, root_, SubstructureRedirectMask);
        XSync(display_, False);
    }

    // The window a _NET_ACTIVE_WINDOW request sent to the root asked for, 0
    // when none came. The raise syncs after its request, so the request is
    // here once this connection has synced too.
    Window ActivationAsked() {
        XSync(display_, False);
        Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XEvent event;
        while (XCheckTypedEvent(display_, ClientMessage, &event))
            if (event.xclient.message_type == active) return event.xclient.window;
        return 0;
    }

    Window Focused() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom marker_ = None;
};

class RaiseMarkedWindowDepth : public RaiseMarkedWindowTest,
                               public ::testing::WithParamInterface<Case> {};

// The marked client is found however deep the window manager put it, with
// an unmarked tree beside it: without a window manager it is mapped and
// focused, with one the manager is asked to activate it.
TEST_P(RaiseMarkedWindowDepth, FindsTheMarkedClientAndRaisesIt) {
    const Case& c = GetParam();
    const std::vector<Window> other = Chain(4);
    const std::vector<Window> chain = Chain(c.depth);
    const Window client = chain.back();
    Mark(client);
    switch (c.listed) {
    case Listed::Nothing:
        break;
    case Listed::Frame:
        ManageAs({other.front(), chain.front()});
        break;
    case Listed::Client:
        ManageAs({other.back(), client});
        break;
    case Listed::GoneWindow: {
        const Window gone = Chain(1).front();
        XDestroyWindow(display_, gone);
        ManageAs({gone});
        break;
    }
    }

    ASSERT_EQ(RaiseMarkedWindow(kMarker), RaiseResult::Raised);
    if (c.listed == Listed::Nothing) {
        EXPECT_EQ(Focused(), client);
    } else {
        EXPECT_EQ(ActivationAsked(), client);
    }
}

constexpr Case kTrees[] = {
    {"TopLevel", 1, Listed::Nothing},
    {"InAFrame", 2, Listed::Nothing},
    {"InAFrameAndWrapper", 3, Listed::Nothing},
    {"FourDown", 4, Listed::Nothing},
    {"TopLevelListed", 1, Listed::Client},
    {"InAFrameListed", 2, Listed::Client},
    {"InAFrameAndWrapperListed", 3, Listed::Client},
    {"FourDownListed", 4, Listed::Client},
    {"InAFrameFrameListed", 2, Listed::Frame},
    {"InAFrameAndWrapperFrameListed", 3, Listed::Frame},
    {"FourDownFrameListed", 4, Listed::Frame},
    {"InAFrameAndWrapperStaleList", 3, Listed::GoneWindow},
};
INSTANTIATE_TEST_SUITE_P(Trees, RaiseMarkedWindowDepth, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Windows, listed or not, none of them marked: nothing is raised.
TEST_F(RaiseMarkedWindowTest, NoMarkedWindowIsNoWindow) {
    const std::vector<Window> chain = Chain(4);
    const Window before = Focused();
    EXPECT_EQ(RaiseMarkedWindow(kMarker), RaiseResult::NoWindow);
    EXPECT_EQ(Focused(), before);

    ManageAs({chain.front(), chain.back()});
    EXPECT_EQ(RaiseMarkedWindow(kMarker), RaiseResult::NoWindow);
    EXPECT_EQ(ActivationAsked(), 0u);
}

}  // namespace
