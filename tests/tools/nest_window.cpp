// nest_window WINDOW LEVELS
// Puts the X window WINDOW (an id, decimal or 0x hex) LEVELS deep below the
// root, as a window manager that wraps each client in a frame and a wrapper
// does: makes LEVELS-1 mapped windows, each inside the one before and as
// large as WINDOW, and reparents WINDOW into the innermost. They stay after
// it exits, until the X server ends. Exits 0 once WINDOW is LEVELS deep, 1
// when it is not, 2 on bad arguments.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool g_failed = false;

int NoteError(Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

// Windows from `window` up to the root, not counting the root; 0 on an error.
int Level(Display* display, Window window) {
    int depth = 0;
    for (Window w = window; w != DefaultRootWindow(display); ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        w = parent;
    }
    return depth;
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const Window window = argc == 3 ? strtoul(argv[1], &end, 0) : 0;
    const int levels = argc == 3 ? atoi(argv[2]) : 0;
    if (window == 0 || *end != '\0' || levels < 1) {
        fprintf(stderr, "usage: nest_window WINDOW LEVELS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "nest_window: no X display\n");
        return 1;
    }
    XSetErrorHandler(NoteError);
    XSetCloseDownMode(display, RetainPermanent);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        fprintf(stderr, "nest_window: no window %s\n", argv[1]);
        return 1;
    }
    Window parent = DefaultRootWindow(display);
    for (int i = 1; i < levels; ++i) {
        parent =
            XCreateSimpleWindow(display, parent, 0, 0, attributes.width, attributes.height, 0, 0, 0);
        XMapWindow(display, parent);
    }
    XReparentWindow(display, window, parent, 0, 0);
    XSync(display, False);
    const int depth = Level(display, window);
    XCloseDisplay(display);
    if (g_failed || depth != levels) {
        fprintf(stderr, "nest_window: %s is %d deep, not %d\n", argv[1], depth, levels);
        return 1;
    }
    return 0;
}
