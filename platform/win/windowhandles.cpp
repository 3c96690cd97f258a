// Window handles to their widgets: which top-level window a handle stands
// for, so dialogs can be modal to it.
#include "win/qtbridge.h"

#include <QPointer>
#include <QWidget>

#include <map>

namespace tolvane::win {
namespace {

std::map<HWND, QPointer<QWidget>>& Widgets() {
    static std::map<HWND, QPointer<QWidget>> widgets;
    return widgets;
}

}  // namespace

void RegisterWindow(HWND handle, QWidget* widget) {
    if (!handle) return;
    try {
        Widgets()[handle] = widget;
    } catch (...) {
    }
}

void UnregisterWindow(HWND handle) { Widgets().erase(handle); }

QWidget* OwnerWidget(HWND handle) {
    if (!handle) return nullptr;
    auto it = Widgets().find(handle);
    if (it == Widgets().end() || !it->second) return nullptr;
    return it->second->window();
}

void ReturnFocus(QWidget* owner) {
    if (!owner) return;
    QWidget* window = owner->window();
    if (window->isVisible() && !window->isMinimized()) window->activateWindow();
}

}  // namespace tolvane::win
