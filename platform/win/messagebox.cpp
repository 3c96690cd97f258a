// MessageBoxA, GetSystemMetrics, the screen DC and InitCommonControls.
#include "win/qtbridge.h"
#include "win/winapi.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QString>

#include <X11/Xlib.h>

namespace {

// The one device context we hand out: the screen.
char screenTag;

QMessageBox::Icon IconFor(UINT type) {
    switch (type & 0xF0u) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    const UINT buttons = type & 0x0Fu;
    if (buttons != MB_OK && buttons != MB_OKCANCEL) return 0;  // only the two kinds the program uses

    QMessageBox box(tolvane::win::OwnerWidget(owner));
    box.setIcon(IconFor(type));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromLocal8Bit(text ? text : ""));
    box.setWindowTitle(QString::fromLocal8Bit(caption ? caption : "Error"));
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel = buttons == MB_OKCANCEL ? box.addButton(QMessageBox::Cancel) : nullptr;
    box.setDefaultButton(ok);
    // Escape and the close box answer Cancel when there is one, else OK.
    box.setEscapeButton(cancel ? cancel : ok);
    box.setWindowModality(box.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    tolvane::win::EnableCopy(box);
    box.exec();
    tolvane::win::ReturnFocus(box.parentWidget());
    return box.clickedButton() == ok || !cancel ? IDOK : IDCANCEL;
}

}  // namespace

extern "C" {

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    try {
        return ShowBox(owner, text, caption, type);
    } catch (...) {
        return 0;
    }
}

int GetSystemMetrics(int index) {
    try {
        if (index == SM_SWAPBUTTON) return tolvane::win::PointerButtonsSwapped() ? 1 : 0;
    } catch (...) {
    }
    return 0;
}

HDC GetDC(HWND window) {
    // Only the screen's DC exists here; a window's DC stands for the screen too.
    (void)window;
    return reinterpret_cast<HDC>(&screenTag);
}

int ReleaseDC(HWND /*window*/, HDC dc) { return dc == reinterpret_cast<HDC>(&screenTag) ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) {
    if (dc != reinterpret_cast<HDC>(&screenTag) || index != BITSPIXEL) return 0;
    try {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                if (screen->depth() > 0) return screen->depth();
            }
        }
        if (Display* display = XOpenDisplay(nullptr)) {
            int depth = DefaultDepth(display, DefaultScreen(display));
            XCloseDisplay(display);
            if (depth > 0) return depth;
        }
    } catch (...) {
    }
    return 24;
}

void InitCommonControls() {
    // Qt's widgets need no registration; kept for the program's call.
}

}  // extern "C"
