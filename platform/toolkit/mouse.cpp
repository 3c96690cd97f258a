// Exclusive mouse for a form: pointer grab, hidden pointer, relative motion
// by warping to the window centre, physical buttons, wheel.
#include "internal.h"
#include "win/qtbridge.h"
#include "win/winapi.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

#include <cmath>

namespace vcl {

namespace {
Display* XDisplay() { return static_cast<Display*>(tolvane::win::QtXDisplay()); }

Cursor BlankCursor(Display* dpy, ::Window window) {
    static const char bits[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(dpy, window, bits, 1, 1);
    if (!pixmap) return 0;
    XColor black{};
    Cursor cursor = XCreatePixmapCursor(dpy, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(dpy, pixmap);
    return cursor;
}
}  // namespace

bool FormHandle::IsForeground() {
    if (!form_ || !form_->window) return false;
    return QGuiApplication::applicationState() == Qt::ApplicationActive && form_->Widget()->isActiveWindow();
}

bool FormHandle::CaptureMouse(IMouseSink* sink) {
    if (!sink || !form_) return false;
    if (sink_ == sink) return true;
    if (sink_ || !IsForeground()) return false;
    Display* dpy = XDisplay();
    QWidget* widget = form_->Widget();
    if (!dpy || !widget) return false;
    const ::Window window = static_cast<::Window>(widget->winId());
    const ::Window root = DefaultRootWindow(dpy);

    // Where the pointer was, read before the grab confines it to the window.
    ::Window rootReturn = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned buttons = 0;
    XQueryPointer(dpy, root, &rootReturn, &child, &savedX_, &savedY_, &wx, &wy, &buttons);

    blankCursor_ = BlankCursor(dpy, window);
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // Confined to the window, so a fast move cannot leave it between warps.
    if (XGrabPointer(dpy, window, True, mask, GrabModeAsync, GrabModeAsync, window, blankCursor_, CurrentTime) != GrabSuccess) {
        if (blankCursor_) XFreeCursor(dpy, blankCursor_);
        blankCursor_ = 0;
        XFlush(dpy);
        return false;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, window, &attributes);
    XTranslateCoordinates(dpy, window, root, attributes.width / 2, attributes.height / 2, &centreX_, &centreY_, &child);
    XWarpPointer(dpy, 0, root, 0, 0, 0, 0, centreX_, centreY_);
    XSync(dpy, False);
    lastX_ = centreX_;
    lastY_ = centreY_;
    awaitingEcho_ = savedX_ != centreX_ || savedY_ != centreY_;
    // Qt's buttons arrive already mapped by the X pointer map; the map turns
    // them back into the physical buttons.
    tolvane::win::ReadPointerMap(pointerMap_);
    grabWindow_ = window;
    sink_ = sink;
    return true;
}

void FormHandle::ReleaseMouse(IMouseSink* sink) {
    if (sink && sink == sink_) EndCapture(false);
}

void FormHandle::EndCapture(bool lost) {
    IMouseSink* sink = sink_;
    if (!sink) return;
    sink_ = nullptr;
    if (Display* dpy = XDisplay()) {
        XUngrabPointer(dpy, CurrentTime);
        XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, savedX_, savedY_);
        if (blankCursor_) XFreeCursor(dpy, blankCursor_);
        XSync(dpy, False);  // the pointer is free when this returns
    }
    blankCursor_ = 0;
    grabWindow_ = 0;
    if (lost) sink->MouseCaptureLost();
}

void FormHandle::Kill() {
    EndCapture(true);
    form_ = nullptr;
}

void FormHandle::ForegroundLost() { EndCapture(true); }

void FormHandle::Report(DWORD offset, DWORD data) {
    if (sink_) sink_->MouseInput(offset, data, GetTickCount());
}

int FormHandle::PhysicalButton(int logical) const {
    int physical = logical;
    for (size_t i = 0; i < pointerMap_.size(); ++i) {
        if (pointerMap_[i] == logical) {
            physical = static_cast<int>(i) + 1;
            break;
        }
    }
    switch (physical) {
    case 1: return 0;  // left
    case 3: return 1;  // right
    case 2: return 2;  // middle
    case 8: return 3;  // first side button
    default: return -1;
    }
}

bool FormHandle::FilterMouse(QObject* receiver, QEvent* event) {
    if (!sink_) return false;
    (void)receiver;  // while captured the mouse belongs to the sink alone
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!event->spontaneous()) return true;  // Qt's own synthesized moves carry no motion
        qreal ratio = form_ && form_->window ? form_->Widget()->devicePixelRatioF() : 1.0;
        const int x = static_cast<int>(std::lround(e->globalPosition().x() * ratio));
        const int y = static_cast<int>(std::lround(e->globalPosition().y() * ratio));
        if (awaitingEcho_ && x == centreX_ && y == centreY_) {
            awaitingEcho_ = false;  // our own warp arriving
            return true;
        }
        const int dx = x - lastX_, dy = y - lastY_;
        lastX_ = x;
        lastY_ = y;
        if (dx) Report(MOUSE_OFS_X, static_cast<DWORD>(dx));
        if (dy) Report(MOUSE_OFS_Y, static_cast<DWORD>(dy));
        if (sink_ && (x != centreX_ || y != centreY_)) {
            if (Display* dpy = XDisplay()) {
                XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, centreX_, centreY_);
                XFlush(dpy);
                lastX_ = centreX_;
                lastY_ = centreY_;
                awaitingEcho_ = true;
            }
        }
        return true;
    }
    case QEvent::MouseButtonDblClick:
        // Qt sends this after the Press of the same second click: that press
        // has been reported already.
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!event->spontaneous()) return true;
        int logical = 0;
        switch (e->button()) {
        case Qt::LeftButton: logical = 1; break;
        case Qt::MiddleButton: logical = 2; break;
        case Qt::RightButton: logical = 3; break;
        case Qt::BackButton: logical = 8; break;
        case Qt::ForwardButton: logical = 9; break;
        default: break;
        }
        int button = logical ? PhysicalButton(logical) : -1;
        if (button >= 0)
            Report(MOUSE_OFS_BUTTON0 + static_cast<DWORD>(button), event->type() == QEvent::MouseButtonRelease ? 0u : 0x80u);
        return true;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        int delta = e->angleDelta().y();
        if (delta) Report(MOUSE_OFS_Z, static_cast<DWORD>(delta));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace vcl
