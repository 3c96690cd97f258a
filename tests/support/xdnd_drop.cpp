// A drag-and-drop source for tests: drops files on an X window the way a file
// manager does, through the XDND protocol (version 5), with no pointer or
// window manager involved. The target sees a real foreign drag: enter,
// position, status, drop, the data fetched through the XdndSelection, and
// finished.
//
//   xdnd_drop [--move] WINDOW X Y FILE...
//
// WINDOW is the target's X window id (decimal or 0x hex), X Y a point inside
// it, each FILE a path sent as a file:// URI in a text/uri-list. The action
// is copy (--move: move). Prints "accepted ACTION" or "refused" and exits 0
// when the target took the drop, 1 when it refused it, 2 on an error or when
// the target did not answer within 10 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kVersion = 5;

struct Atoms {
    Atom aware, enter, position, status, drop, finished, leave, selection, copy, move, uriList, targets;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          move(XInternAtom(d, "XdndActionMove", False)),
          uriList(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)) {}
};

// A file:// URI with every byte outside the unreserved set and "/" escaped.
std::string FileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void Send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// A server timestamp: the time of a property change on our own window.
Time ServerTime(Display* d, Window w) {
    unsigned char zero = 0;
    Atom a = XInternAtom(d, "TOLVANE_XDND_TIME", False);
    XChangeProperty(d, w, a, XA_STRING, 8, PropModeReplace, &zero, 0);
    XEvent e;
    XWindowEvent(d, w, PropertyChangeMask, &e);
    return e.xproperty.time;
}

// Answers a request for the dragged data.
void ServeSelection(Display* d, const Atoms& atoms, const XSelectionRequestEvent& r, const std::string& uris) {
    XEvent reply;
    std::memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    if (r.selection == atoms.selection && r.target == atoms.uriList) {
        XChangeProperty(d, r.requestor, property, atoms.uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        reply.xselection.property = property;
    } else if (r.selection == atoms.selection && r.target == atoms.targets) {
        const Atom list[] = {atoms.targets, atoms.uriList};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply.xselection.property = property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

int Fail(const char* what) {
    std::fprintf(stderr, "xdnd_drop: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool move = false;
    if (arg < argc && std::strcmp(argv[arg], "--move") == 0) {
        move = true;
        ++arg;
    }
    if (argc - arg < 4) {
        std::fprintf(stderr, "usage: xdnd_drop [--move] WINDOW X Y FILE...\n");
        return 2;
    }
    const Window target = std::strtoul(argv[arg], nullptr, 0);
    const int x = std::atoi(argv[arg + 1]);
    const int y = std::atoi(argv[arg + 2]);
    std::string uris;
    for (int i = arg + 3; i < argc; ++i) uris += FileUri(argv[i]) + "\r\n";

    Display* d = XOpenDisplay(nullptr);
    if (!d) return Fail("no X display");
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);

    // The target must speak XDND.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        count != 1 || !data)
        return Fail("the target window is not XdndAware");
    const long version = std::min<long>(kVersion, static_cast<long>(*reinterpret_cast<Atom*>(data)));
    XFree(data);

    int rootX = 0, rootY = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, target, root, x, y, &rootX, &rootY, &child)) return Fail("cannot place the point");

    const Window source = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    const Time time = ServerTime(d, source);
    XSetSelectionOwner(d, atoms.selection, source, time);
    if (XGetSelectionOwner(d, atoms.selection) != source) return Fail("cannot own the XdndSelection");

    const Atom action = move ? atoms.move : atoms.copy;
    Send(d, target, atoms.enter, static_cast<long>(source), version << 24, static_cast<long>(atoms.uriList), 0, 0);
    Send(d, target, atoms.position, static_cast<long>(source), 0, (static_cast<long>(rootX) << 16) | rootY,
         static_cast<long>(time), static_cast<long>(action));

    enum { WaitStatus, WaitFinished } state = WaitStatus;
    // A guard against a target that never answers, not a bound on its speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int fd = ConnectionNumber(d);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!XPending(d)) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            timeval tv{0, 50000};
            select(fd + 1, &fds, nullptr, nullptr, &tv);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
            ServeSelection(d, atoms, e.xselectionrequest, uris);
            continue;
        }
        if (e.type != ClientMessage || static_cast<Window>(e.xclient.data.l[0]) != target) continue;
        if (state == WaitStatus && e.xclient.message_type == atoms.status) {
            if (!(e.xclient.data.l[1] & 1)) {
                Send(d, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
                std::puts("refused");
                XCloseDisplay(d);
                return 1;
            }
            Send(d, target, atoms.drop, static_cast<long>(source), 0, static_cast<long>(time), 0, 0);
            state = WaitFinished;
        } else if (state == WaitFinished && e.xclient.message_type == atoms.finished) {
            const bool accepted = version < 5 || (e.xclient.data.l[1] & 1);
            const Atom done = static_cast<Atom>(e.xclient.data.l[2]);
            if (accepted) {
                char* name = done != None ? XGetAtomName(d, done) : nullptr;
                std::printf("accepted %s\n", name ? name : "None");
                if (name) XFree(name);
            } else {
                std::puts("refused");
            }
            XCloseDisplay(d);
            return accepted ? 0 : 1;
        }
    }
    XCloseDisplay(d);
    return Fail(state == WaitStatus ? "no XdndStatus from the target" : "no XdndFinished from the target");
}
