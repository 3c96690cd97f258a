// Test helper: answers modal dialogs that a call under test opens. A timer
// polls QApplication::activeModalWidget() and runs the step on the first
// modal widget that the predicate accepts; the step runs inside the dialog's
// own modal loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testing_support {

// Returns the polling timer; deleting it (while it has not fired) withdraws
// the step. It deletes itself once the step has run.
inline QTimer* WhenModal(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, accept, step] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || !accept(w)) return;
        timer->stop();
        timer->deleteLater();
        step(w);
    });
    timer->start();
    return timer;
}

template <class T>
std::function<bool(QWidget*)> IsA() {
    return [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; };
}

}  // namespace testing_support
