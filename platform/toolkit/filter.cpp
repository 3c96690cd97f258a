// The program-wide event filter: it sees every event first, for the mouse
// capture of a form's handle and for the forms' key preview.
#include "internal.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace vcl {

namespace {

// Sees every event of the program first: key preview and mouse capture for
// the forms.
class AppFilter final : public QObject {
public:
    explicit AppFilter(const std::vector<TForm::Impl*>& forms) : forms_(forms) {}

    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            for (TForm::Impl* form : forms_)
                if (form->handle && form->handle->Capturing() && form->handle->FilterMouse(receiver, event)) return true;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            for (TForm::Impl* form : forms_)
                if (form->FilterKey(receiver, event)) return true;
            break;
        default:
            break;
        }
        return false;
    }

private:
    const std::vector<TForm::Impl*>& forms_;
};

}  // namespace

QObject* NewEventFilter(const std::vector<TForm::Impl*>& forms) { return new AppFilter(forms); }

// --- Key preview ------------------------------------------------------------------
bool TForm::Impl::Owns(QObject* object) const {
    if (!window || !object) return false;
    if (object->isWidgetType()) return static_cast<QWidget*>(object)->window() == window;
    if (auto* w = qobject_cast<QWindow*>(object)) {
        QWindow* top = window->windowHandle();
        for (; w; w = w->parent())
            if (w == top) return true;
    }
    return false;
}

bool TForm::Impl::FilterKey(QObject* receiver, QEvent* event) {
    if (!receiver->isWidgetType() || !Owns(receiver)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt offers one key event to the focus widget and then to each parent in
    // turn; the form sees it once, at its first receiver.
    static const QEvent* lastEvent = nullptr;
    static QPointer<QObject> lastReceiver;
    static quint64 lastStamp = 0;
    static int lastKey = 0;
    if (event == lastEvent && key->timestamp() == lastStamp && key->key() == lastKey && lastReceiver) {
        for (QObject* p = lastReceiver->parent(); p; p = p->parent())
            if (p == receiver) return false;
    }
    lastEvent = event;
    lastReceiver = receiver;
    lastStamp = key->timestamp();
    lastKey = key->key();

    if (!keyPreview && receiver != window) return false;
    if (event->type() == QEvent::KeyPress) {
        QByteArray text = key->text().toLocal8Bit();
        if (text.isEmpty()) return false;
        char ch = text[0];
        TKeyPressEvent handler = self->OnKeyPress;
        if (!handler) return false;
        handler(self, ch);
        return ch == 0;
    }
    if (key->isAutoRepeat()) return false;  // one release per physical key press
    WORD vk = VirtualKeyFromQt(key->key(), key->modifiers() & Qt::KeypadModifier);
    if (vk == 0) return false;
    TShiftState shift = 0;
    if (key->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (key->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (key->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    TKeyEvent handler = self->OnKeyUp;
    if (!handler) return false;
    handler(self, vk, shift);
    return vk == 0;
}

}  // namespace vcl
