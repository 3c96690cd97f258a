// The application object: Qt start-up, title and main form, application
// notifications and queued calls, termination. The message loop that runs
// it is loop.cpp.
#include "internal.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace vcl {

// Created before main, never destroyed: the Qt application it owns must not be
// torn down among other static destructors, and it stays reachable from here.
TApplication* Application = new TApplication;

namespace {

char defaultArg0[] = "tolvane";

}  // namespace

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

    d.filter = NewEventFilter(d.liveForms);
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

void TApplication::Terminate() {
    impl_->terminated = true;
    if (impl_->initialized)
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

bool TApplication::Terminated() const { return impl_->terminated; }

}  // namespace vcl
