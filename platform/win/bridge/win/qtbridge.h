// Private to platform/win and platform/toolkit: the glue between the system
// services and the toolkit's Qt windows. It names Qt classes (declared, not
// included), so nothing outside these two libraries may use it.
#pragma once

#include "win/wintypes.h"

#include <vector>

class QMessageBox;
class QWidget;

namespace tolvane::win {

// The toolkit registers the widget behind each window handle it gives out, so
// the services can make their dialogs modal to the right top-level window.
// Unregister when the widget goes; the handle object itself stays valid.
void RegisterWindow(HWND handle, QWidget* widget);
void UnregisterWindow(HWND handle);
// The top-level widget of the window the handle stands for, or null (null
// handle, unknown handle, or a window that is gone).
QWidget* OwnerWidget(HWND handle);

// After a modal box or dialog owned by `owner` closed: gives the focus back to
// the owner, as a window manager would (there may be none).
void ReturnFocus(QWidget* owner);

// Ctrl+C (the copy key) in the box puts its caption, text and buttons on the
// clipboard, each between lines of dashes, as the system's message boxes do:
// a user can paste what a box said. Call once the buttons are added.
void EnableCopy(QMessageBox& box);

// The X pointer button map (entry i is the logical button that physical
// button i+1 produces). False when no X display can be reached.
bool ReadPointerMap(std::vector<unsigned char>& map);
// True when the map exchanges buttons 1 and 3 (a left-handed mouse).
bool PointerButtonsSwapped();

// The X display (Xlib Display*) of the running Qt application on xcb, or null.
void* QtXDisplay();

}  // namespace tolvane::win
