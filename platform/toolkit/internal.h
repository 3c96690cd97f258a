// Private to platform/toolkit: the Qt side of the toolkit's objects.
#pragma once

#include "toolkit/toolkit.h"
#include "win/comref.h"
#include "win/hwnd.h"

#include <QMainWindow>
#include <QPointer>
#include <QSurfaceFormat>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QEvent;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QOffscreenSurface;
class QOpenGLContext;
class QWidget;
class QWindow;

namespace vcl {

class FormHandle;
class PanelHandle;

// --- Window handles --------------------------------------------------------------
// Handle objects live until the program exits (hwnd.h): the toolkit hands each
// new one to these lists and marks it dead when its window goes.
FormHandle* KeepHandle(std::unique_ptr<FormHandle> handle);
PanelHandle* KeepHandle(std::unique_ptr<PanelHandle> handle);

// The handle of a form: mouse capture and foreground state.
class FormHandle final : public HWND__ {
public:
    explicit FormHandle(TForm::Impl* form) : form_(form) {}
    ISurface* GetSurface() override { return nullptr; }
    bool IsForeground() override;
    bool CaptureMouse(IMouseSink* sink) override;
    void ReleaseMouse(IMouseSink* sink) override;

    // The form's window is going (or has gone): end any capture as lost.
    void Kill();
    // Foreground lost: end any capture as lost.
    void ForegroundLost();
    // Mouse events of the form's windows while captured. True: swallowed.
    bool FilterMouse(QObject* receiver, QEvent* event);
    bool Capturing() const { return sink_ != nullptr; }

private:
    void EndCapture(bool lost);
    void Report(DWORD offset, DWORD data);
    int PhysicalButton(int logical) const;  // DirectInput button 0..3, or -1

    TForm::Impl* form_;
    IMouseSink* sink_ = nullptr;
    unsigned long grabWindow_ = 0;
    int savedX_ = 0, savedY_ = 0;      // pointer position before the capture (global)
    int centreX_ = 0, centreY_ = 0;    // warp target (global)
    int lastX_ = 0, lastY_ = 0;
    bool awaitingEcho_ = false;
    std::vector<unsigned char> pointerMap_;
    unsigned long blankCursor_ = 0;
};

// --- A panel's GL surface (glsurface.cpp) --------------------------------------------
// The format of a panel's window and context: OpenGL 3.3 core, no depth or
// stencil buffer (the device draws into its own framebuffer), no wait for the
// vertical retrace.
QSurfaceFormat PanelFormat();

// One GL context for a panel's window, made on first use. It outlives the
// window: once the window is gone (Detach) the context is made current on a
// small offscreen surface, so a device can still free its GL objects.
class GLSurface final : public RefCounted<ISurface> {
public:
    explicit GLSurface(QWindow* window);
    // Creates the context on first use. False when no 3.3 core context exists.
    bool Ready();
    bool MakeCurrent() override;
    void SwapBuffers() override;
    void* GetProcAddress(const char* name) override;
    bool GetClientSize(int& width, int& height) override;
    unsigned DefaultFramebuffer() override;
    // The window is about to go: move the context off it.
    void Detach();

private:
    ~GLSurface() override;
    QPointer<QWindow> window_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> offscreen_;
};

// A panel's handle: its GL surface; mouse questions go to the form.
class PanelHandle final : public HWND__ {
public:
    PanelHandle(FormHandle* form, GLSurface* surface) : form_(form), surface_(surface) {}
    ISurface* GetSurface() override;
    bool IsForeground() override { return form_ && form_->IsForeground(); }
    bool CaptureMouse(IMouseSink* sink) override { return form_ && form_->CaptureMouse(sink); }
    void ReleaseMouse(IMouseSink* sink) override {
        if (form_) form_->ReleaseMouse(sink);
    }
    void Kill();

private:
    FormHandle* form_;
    GLSurface* surface_;  // one reference held while the panel lives
};

// --- Menus --------------------------------------------------------------------------
struct TMainMenu::Impl {
    TForm& owner;
    QPointer<QMenuBar> bar;
    std::unique_ptr<TMenuItem> root;
};

struct TMenuItem::Impl {
    TMainMenu::Impl* menu = nullptr;
    TMenuItem* self = nullptr;
    TMenuItem* parent = nullptr;
    std::string name;
    std::string caption;
    TShortCut shortCut = 0;
    bool checked = false;
    bool radio = false;
    bool enabled = true;
    QPointer<QAction> action;   // the entry in the parent's menu (null for the root)
    QPointer<QMenu> submenu;    // created with the first child
    QPointer<QActionGroup> radioGroup;  // of this item's children
    std::vector<std::unique_ptr<TMenuItem>> children;

    void Apply();            // push the state into the QAction
    void SyncSiblings();     // re-apply the whole sibling group (after Qt's own toggling)
    QWidget* Container();    // where children's actions go
    TMenuItem* Find(const std::string& name);
    static std::unique_ptr<TMenuItem> Make(std::unique_ptr<Impl> impl) {
        return std::unique_ptr<TMenuItem>(new TMenuItem(std::move(impl)));
    }
};

// --- Status bar ---------------------------------------------------------------------
struct TStatusBar::Impl {
    QPointer<QWidget> bar;
    std::vector<std::unique_ptr<TStatusPanel>> panels;
    int height = 0;
};

// --- Panel --------------------------------------------------------------------------
struct TPanel::Impl {
    QPointer<QWidget> container;
    QPointer<QWindow> window;
    PanelHandle* handle = nullptr;
};

// --- Forms --------------------------------------------------------------------------
struct TForm::Impl {
    TForm* self = nullptr;
    std::string name;
    std::string caption;
    QMainWindow* window = nullptr;   // the form's own window class (form.cpp); owned, deleted by ~TForm
    QWidget* central = nullptr;
    FormHandle* handle = nullptr;
    std::unique_ptr<TMainMenu> menu;
    std::unique_ptr<TStatusBar> status;
    std::unique_ptr<TPanel> panel;
    std::unique_ptr<TSidePanel> side;
    int clientWidth = 0, clientHeight = 0;  // wanted client size (0: unset)
    TPosition position = TPosition::poDesigned;
    bool keyPreview = false;
    bool shownOnce = false;
    bool everActivated = false;
    bool destroyRaised = false;
    bool centrePending = false;   // centred before the window manager's frame was known

    void CentreFrame();

    QWidget* Widget() const { return window; }
    void Layout();
    void FirstShowGeometry();
    void Activated();             // WindowActivate of the form's window
    void RaiseDestroy();
    bool Owns(QObject* object) const;   // a widget or window of this form
    bool FilterKey(QObject* receiver, QEvent* event);
};

// --- Application ------------------------------------------------------------------
struct TApplication::Impl {
    TApplication* self = nullptr;
    bool initialized = false;
    bool terminated = false;
    std::string title;
    TForm* mainForm = nullptr;
    std::vector<TForm*> forms;           // forms handed to the application
    std::vector<TForm::Impl*> liveForms; // every form that exists
    TForm::Impl* lastActiveForm = nullptr;
    int argc = 1;
    std::vector<char*> argv;
    QObject* filter = nullptr;           // application-wide event filter
    int loopDepth = 0;
    bool activationPosted = false;       // since Run began
    // Calls queued by QueueCall that have not run yet, by id.
    std::deque<std::pair<unsigned long long, std::function<void()>>> calls;
    unsigned long long lastCallId = 0;

    // One round of the idle loop: handle waiting messages, or make an idle
    // call and (when Done stays true) wait for the next message.
    void LoopStep(const std::function<bool()>& keepGoing);
    // Queues a notification (runs when the message loop gets to it).
    void Post(TNotifyEvent TApplication::*which);
    // Gives the main form's window the application title as its icon name.
    void ApplyTitle();
};

inline TApplication::Impl& App() { return *Application->impl(); }

// The program-wide event filter (filter.cpp): mouse capture and key preview
// for the forms in `forms` (the application's live forms, which outlive it).
QObject* NewEventFilter(const std::vector<TForm::Impl*>& forms);

// Key codes between Qt and Windows virtual keys (keys.cpp).
WORD VirtualKeyFromQt(int qtKey, bool keypad);
int QtKeyFromVirtualKey(WORD vk);

// The display name's text from/to 8-bit program text (text.cpp).
QString FromText(const std::string& s);

// Sets a top-level window's icon name (what a taskbar shows), now and for
// when the window is created.
void SetIconName(QWidget* window, const QString& name);

}  // namespace vcl
