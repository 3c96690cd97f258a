// The message loop: Run with its idle calls, ProcessMessages, and the closing
// down of the forms when Run ends.
#include "internal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vcl {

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

}  // namespace vcl
