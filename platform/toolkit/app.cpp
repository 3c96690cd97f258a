// The application object: Qt start-up, the message loop with idle calls,
// application notifications, and the simple message window.
#include "toolkit/internal.h"
#include "win/qtbridge.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace vcl {

// Created before main, never destroyed: the Qt application it owns must not be
// torn down among other static destructors, and it stays reachable from here.
TApplication* Application = new TApplication;

namespace {

// Sees every event of the program first: key preview and mouse capture for
// the forms.
class AppFilter final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            for (TForm::Impl* form : App().liveForms)
                if (form->handle && form->handle->Capturing() && form->handle->FilterMouse(receiver, event)) return true;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            for (TForm::Impl* form : App().liveForms)
                if (form->FilterKey(receiver, event)) return true;
            break;
        default:
            break;
        }
        return false;
    }
};

char defaultArg0[] = "tolvane";

}  // namespace

TApplication::Impl& App() { return *Application->impl(); }

QString FromText(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

TApplication::TApplication() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

TApplication::~TApplication() = default;

void TApplication::Initialize(int* argc, char** argv) {
    Impl& d = *impl_;
    if (d.initialized) return;
    // The exclusive mouse needs X11 pointer grabs and warps; on a Wayland
    // desktop that means XWayland. An explicit choice by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    d.argv.clear();
    if (argc && argv && *argc > 0) {
        d.argc = *argc;
        for (int i = 0; i < *argc; ++i) d.argv.push_back(argv[i]);
    } else {
        d.argc = 1;
        d.argv.push_back(defaultArg0);
    }
    d.argv.push_back(nullptr);
    if (!QCoreApplication::instance()) new QApplication(d.argc, d.argv.data());
    std::setlocale(LC_ALL, "");
    QApplication::setQuitOnLastWindowClosed(false);
    // The title is deliberately not Qt's application display name: on X11 Qt
    // appends that name to every window title that does not already end with
    // it, and a box captioned "Warning" must show exactly that.

    d.filter = new AppFilter;
    d.filter->setParent(qApp);
    qApp->installEventFilter(d.filter);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, d.filter, [](Qt::ApplicationState state) {
        Impl& a = App();
        if (state == Qt::ApplicationActive) {
            a.Post(&TApplication::OnActivate);
        } else {
            // Another client has the focus: every capture ends.
            for (TForm::Impl* form : a.liveForms)
                if (form->handle) form->handle->ForegroundLost();
            a.Post(&TApplication::OnDeactivate);
        }
    });
    d.initialized = true;
}

bool TApplication::Initialized() const { return impl_->initialized; }

std::string TApplication::Title() const { return impl_->title; }

void TApplication::SetTitle(const std::string& title) {
    impl_->title = title;
    impl_->ApplyTitle();
}

void TApplication::Impl::ApplyTitle() {
    // An X taskbar lists windows, not applications: the program's entry is its
    // main window, whose icon name (what a taskbar or an iconified window
    // shows) carries the title. The window's own title stays its caption.
    if (mainForm && !title.empty())
        SetIconName(mainForm->impl()->Widget(), FromText(title));
}

void TApplication::SetMainForm(TForm* form) {
    Impl& d = *impl_;
    if (!form) return;
    if (std::find(d.forms.begin(), d.forms.end(), form) == d.forms.end()) d.forms.push_back(form);
    if (!d.mainForm) {
        d.mainForm = form;
        d.ApplyTitle();
    }
}

void TApplication::QueueCall(std::function<void()> call) {
    Impl& d = *impl_;
    if (!call || !d.filter) return;
    const unsigned long long id = ++d.lastCallId;
    d.calls.emplace_back(id, std::move(call));
    // The call itself stays in the list, so the end of Run can drop the ones
    // that never ran: they belong to a main form that is gone.
    QMetaObject::invokeMethod(
        d.filter,
        [id] {
            Impl& a = App();
            auto it = std::find_if(a.calls.begin(), a.calls.end(), [id](const auto& c) { return c.first == id; });
            if (it == a.calls.end()) return;
            std::function<void()> run = std::move(it->second);
            a.calls.erase(it);
            run();
        },
        Qt::QueuedConnection);
}

TForm* TApplication::MainForm() const { return impl_->mainForm; }

void TApplication::Impl::Post(TNotifyEvent TApplication::*which) {
    if (!filter) return;
    if (which == &TApplication::OnActivate) activationPosted = true;
    // The handler is looked up when the message is handled, not now, so one
    // installed in between still receives it.
    QMetaObject::invokeMethod(
        filter,
        [which] {
            TApplication* app = Application;
            TNotifyEvent handler = app->*which;  // a copy: the handler may replace itself
            if (handler) handler(app);
        },
        Qt::QueuedConnection);
}

void TApplication::Impl::LoopStep(const std::function<bool()>& keepGoing) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    ++loopDepth;
    bool handled = dispatcher->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!handled && keepGoing()) {
        bool done = true;
        TIdleEvent idle = self->OnIdle;  // a copy: the handler may replace itself
        if (idle) idle(self, done);
        if (done && keepGoing()) {
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    --loopDepth;
}

void TApplication::Run() {
    Impl& d = *impl_;
    if (!d.initialized) Initialize();
    TForm* form = d.mainForm;
    if (!form) return;
    d.terminated = false;
    d.activationPosted = false;
    form->Show();
    if (QWidget* w = form->impl()->Widget()) {
        w->raise();
        w->activateWindow();
        if (QWindow* handle = w->windowHandle()) handle->requestActivate();
    }
    auto running = [&d] { return !d.terminated; };
    while (running()) d.LoopStep(running);
    d.calls.clear();

    // The main form goes first (its OnDestroy sees its widgets), then any
    // other form handed to the application.
    std::vector<TForm*> forms;
    forms.swap(d.forms);
    d.mainForm = nullptr;
    std::stable_partition(forms.begin(), forms.end(), [form](TForm* f) { return f == form; });
    // OnDestroy is raised before the delete: a handler of a derived form
    // class must still find its object whole.
    for (TForm* f : forms) {
        f->impl()->RaiseDestroy();
        delete f;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::ProcessMessages() {
    if (!impl_->initialized) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::Terminate() {
    impl_->terminated = true;
    if (impl_->initialized)
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

bool TApplication::Terminated() const { return impl_->terminated; }

void ShowMessage(const std::string& text) {
    TApplication::Impl& d = App();
    if (!d.initialized) return;
    try {
        QWidget* owner = QApplication::activeWindow();
        if (!owner && d.mainForm) owner = d.mainForm->impl()->Widget();
        QMessageBox box(owner);
        box.setIcon(QMessageBox::NoIcon);
        box.setTextFormat(Qt::PlainText);
        box.setText(FromText(text));
        box.setWindowTitle(FromText(d.title));
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.setWindowModality(Qt::ApplicationModal);
        tolvane::win::EnableCopy(box);
        bool open = true;
        QObject::connect(&box, &QDialog::finished, [&open] { open = false; });
        box.show();
        box.activateWindow();
        // The box's own modal loop: the same loop as Run's, so idle calls go on.
        auto running = [&] { return open && !d.terminated; };
        while (running()) d.LoopStep(running);
        box.hide();
        tolvane::win::ReturnFocus(owner);
    } catch (...) {
    }
}

}  // namespace vcl
