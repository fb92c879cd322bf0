// Drops files on an X11 window the way a file manager does (XDND, version 5), for tests
// that need a real drop: GLFW's X11 backend and Wine's X11 driver each turn it into
// their own drop event (GLFW's drop callback; WM_DROPFILES under Wine).
// Usage: xdnd_drop WINDOW_ID X Y PATH...   (X, Y: the point inside the window; absolute
// paths)
// Exit code 0 once the window has said it finished with the drop, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Atoms {
    Atom aware, enter, position, status, drop, finished, selection, copy, uri_list;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

bool is_aware(Display* d, Window w, Atom aware) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, aware, 0, 1, False, AnyPropertyType, &type,
                                          &format, &count, &left, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return found;
}

// The window that announced XdndAware: the one given or one of its ancestors (a window
// manager may have wrapped it).
Window drop_target(Display* d, Window w, Atom aware) {
    while (w != None) {
        if (is_aware(d, w, aware)) return w;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
        if (children != nullptr) XFree(children);
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

void send(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &event);
    XFlush(d);
}

int fail(const char* message) {
    std::fprintf(stderr, "xdnd_drop: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return fail("usage: xdnd_drop WINDOW_ID X Y PATH...");
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return fail("cannot open the display");
    const Atoms atoms(d);
    const Window given = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const Window target = drop_target(d, given, atoms.aware);
    if (target == None) return fail("the window does not accept drops (no XdndAware)");
    std::string uris;
    for (int i = 4; i < argc; ++i) {
        // Percent-encoded as the program's own folder URIs are (GLib).
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri == nullptr) return fail("a path to drop is not absolute");
        uris += std::string(uri) + "\r\n";
        g_free(uri);
    }

    const Window root = DefaultRootWindow(d);
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atoms.selection, source, CurrentTime);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, given, root, std::atoi(argv[2]), std::atoi(argv[3]), &x, &y, &child);

    const auto src = static_cast<long>(source);
    send(d, target, atoms.enter, src, 5L << 24, static_cast<long>(atoms.uri_list), 0, 0);
    send(d, target, atoms.position, src, 0, (static_cast<long>(x) << 16) | y, CurrentTime,
         static_cast<long>(atoms.copy));

    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(d) == 0) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            (void)poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == SelectionRequest) {
            // The target asks for the data: at the drop (GLFW) or as soon as it sees the
            // offer (Wine).
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == atoms.uri_list && request.property != None) {
                XChangeProperty(d, request.requestor, request.property, atoms.uri_list, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()),
                                static_cast<int>(uris.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(d, request.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
            if (dropped) continue;
            if ((event.xclient.data.l[1] & 1) == 0) return fail("the window refused the drop");
            send(d, target, atoms.drop, src, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    return fail(dropped ? "the window did not finish the drop within 20 s"
                        : "the window did not answer the offer within 20 s");
}
