#include "platform/window/RaiseWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

// A window may go away between the tree walk and the next request; such
// errors must not end the program through Xlib's default handler.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

bool HasProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                                &count, &after, &data);
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    return rc == Success && type != None;
}

// A walk looks at no more windows than this: a tree that changes under it
// (windows made or reparented meanwhile) cannot keep it going.
constexpr size_t kMaxWindowsLooked = 65536;

std::unique_ptr<Window, XFreeDeleter> Children(Display* display, Window window, unsigned* count) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    *count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, count)) *count = 0;
    return std::unique_ptr<Window, XFreeDeleter>(children);
}

// The windows the window manager lists on the root as its clients; empty
// when there is no such list.
std::vector<Window> ClientList(Display* display, Window root) {
    Atom list = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (list == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, root, list, 0, kMaxWindowsLooked, False, XA_WINDOW, &type,
                                &format, &count, &after, &data);
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (rc != Success || type != XA_WINDOW || format != 32 || !data) return {};
    const Window* windows = reinterpret_cast<const Window*>(data);
    return std::vector<Window>(windows, windows + count);
}

// The first of the windows in `queue` or of their descendants, shallowest
// first, that carries `property`; 0 when none does. A window gone meanwhile
// has no property and no children.
Window FindMarkedBelow(Display* display, std::vector<Window> queue, Atom property) {
    if (queue.size() > kMaxWindowsLooked) queue.resize(kMaxWindowsLooked);
    for (size_t next = 0; next < queue.size(); ++next) {
        const Window w = queue[next];
        if (HasProperty(display, w, property)) return w;
        unsigned count = 0;
        auto children = Children(display, w, &count);
        const size_t taken = std::min<size_t>(count, kMaxWindowsLooked - queue.size());
        queue.insert(queue.end(), children.get(), children.get() + taken);
    }
    return 0;
}

// The window carrying `property`, wherever the window manager put it (in a
// frame, a wrapper, ...): among its listed clients and their descendants,
// else anywhere below the root; 0 when none carries it.
Window FindMarked(Display* display, Window root, Atom property) {
    Window found = FindMarkedBelow(display, ClientList(display, root), property);
    if (found) return found;
    unsigned count = 0;
    auto top = Children(display, root, &count);
    return FindMarkedBelow(display, std::vector<Window>(top.get(), top.get() + count), property);
}

bool SupportsActiveWindow(Display* display, Window root) {
    Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (supported == None || active == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, root, supported, 0, 4096, False, XA_ATOM, &type, &format,
                                &count, &after, &data);
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (rc != Success || type != XA_ATOM || format != 32 || !data) return false;
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
        if (atoms[i] == active) return true;
    return false;
}

// Raises the marked window on `display`; false when there is none.
bool RaiseOn(Display* display, const std::string& property) {
    Atom marker = XInternAtom(display, property.c_str(), True);
    if (marker == None) return false;  // nobody ever set it
    Window root = DefaultRootWindow(display);
    Window target = FindMarked(display, root, marker);
    if (!target) return false;

    if (SupportsActiveWindow(display, root)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source: a pager or other tool acting for the user
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XMapRaised(display, target);
        XSetInputFocus(display, target, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    return true;
}

}  // namespace

RaiseResult RaiseMarkedWindow(const std::string& property) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return RaiseResult::NoDisplay;
    XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
    const bool raised = RaiseOn(display.get(), property);
    XSetErrorHandler(previous);
    return raised ? RaiseResult::Raised : RaiseResult::NoWindow;
}

}  // namespace platform
