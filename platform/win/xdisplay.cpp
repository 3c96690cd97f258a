// The X display of the running Qt application, and the X pointer map.
#include "win/qtbridge.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>

#include <vector>

namespace tolvane::win {
namespace {

// The display of the running Qt application when it is on xcb; otherwise a
// connection of our own, opened for the call.
class XConnection {
public:
    XConnection() {
        display_ = static_cast<Display*>(QtXDisplay());
        if (!display_) {
            display_ = XOpenDisplay(nullptr);
            owned_ = display_ != nullptr;
        }
    }
    ~XConnection() {
        if (owned_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
    bool owned_ = false;
};

}  // namespace

void* QtXDisplay() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) return x11->display();
    return nullptr;
}

bool ReadPointerMap(std::vector<unsigned char>& map) {
    map.clear();
    XConnection x;
    if (!x.get()) return false;
    unsigned char buttons[256];
    int n = XGetPointerMapping(x.get(), buttons, static_cast<int>(sizeof buttons));
    if (n < 0) return false;
    if (n > static_cast<int>(sizeof buttons)) n = static_cast<int>(sizeof buttons);
    try {
        map.assign(buttons, buttons + n);
    } catch (...) {
        return false;
    }
    return true;
}

bool PointerButtonsSwapped() {
    std::vector<unsigned char> map;
    if (!ReadPointerMap(map) || map.size() < 3) return false;
    return map[0] == 3 && map[2] == 1;
}

}  // namespace tolvane::win
