// A top-level window's icon name on X11: the text a taskbar or an iconified
// window shows. Qt writes it only when it creates the window, so a later
// change goes to the server here.
#include "internal.h"
#include "win/qtbridge.h"

#include <QByteArray>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vcl {

void SetIconName(QWidget* window, const QString& name) {
    if (!window) return;
    window->setWindowIconText(name);  // for a window not created yet
    QWindow* handle = window->windowHandle();
    if (!handle || !handle->handle()) return;
    auto* display = static_cast<Display*>(tolvane::win::QtXDisplay());
    if (!display) return;
    const QByteArray utf8 = name.toUtf8();
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    const auto* data = reinterpret_cast<const unsigned char*>(utf8.constData());
    const auto x = static_cast<::Window>(window->winId());
    XChangeProperty(display, x, XInternAtom(display, "_NET_WM_ICON_NAME", False), utf8String, 8, PropModeReplace, data,
                    static_cast<int>(utf8.size()));
    XChangeProperty(display, x, XA_WM_ICON_NAME, utf8String, 8, PropModeReplace, data, static_cast<int>(utf8.size()));
    XFlush(display);
}

}  // namespace vcl
