// Forms: the main window with menu bar, panel and status bar; activation,
// dropped files, window-state notifications and destruction. (Key preview
// is filter.cpp.)
#include "internal.h"
#include "win/qtbridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace vcl {

namespace {

// The local files of a drop, in its order; other URLs are left out.
std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        const QByteArray bytes = QFile::encodeName(path);
        files.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return files;
}

// Copy or link, never move: the source must keep its file.
bool TakeAsCopy(QDropEvent* e) {
    if (e->possibleActions() & Qt::CopyAction) e->setDropAction(Qt::CopyAction);
    else if (e->possibleActions() & Qt::LinkAction) e->setDropAction(Qt::LinkAction);
    else return false;
    e->accept();
    return true;
}

}  // namespace

// The Qt window of a form. No signals of its own: the overrides forward to
// the form.
class FormWindow final : public QMainWindow {
public:
    explicit FormWindow(TForm::Impl* form) : form_(form) { setAcceptDrops(true); }
    void Detach() { form_ = nullptr; }

protected:
    // Drops: taken only while the form has a handler for them. The drag's
    // data is read once when it enters (each read asks the source again).
    void dragEnterEvent(QDragEnterEvent* e) override {
        dragHasFiles_ = form_ && form_->self->OnDropFiles && !LocalFiles(e->mimeData()).empty();
        if (!dragHasFiles_ || !TakeAsCopy(e)) e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (!dragHasFiles_ || !form_ || !form_->self->OnDropFiles || !TakeAsCopy(e)) e->ignore();
    }
    void dropEvent(QDropEvent* e) override {
        std::vector<std::string> files = form_ ? LocalFiles(e->mimeData()) : std::vector<std::string>{};
        if (files.empty() || !form_->self->OnDropFiles || !TakeAsCopy(e)) {
            e->ignore();
            return;
        }
        // The source waits for the drop to finish: the handler runs later,
        // from the message loop, and only if the form still exists then.
        TForm::Impl* form = form_;
        Application->QueueCall([form, files = std::move(files)] {
            const auto& live = App().liveForms;
            if (std::find(live.begin(), live.end(), form) == live.end()) return;
            TDropFilesEvent handler = form->self->OnDropFiles;  // a copy: the handler may replace itself
            if (handler) handler(form->self, files);
        });
    }
    bool event(QEvent* e) override {
        if (form_) {
            // A window manager's frame becomes known after the first show:
            // centre the whole frame then, as the window was meant to be.
            if (form_->centrePending && frameGeometry().size() != size()) form_->CentreFrame();
            if (e->type() == QEvent::WindowActivate) form_->Activated();
            else if (e->type() == QEvent::WindowDeactivate && form_->handle) form_->handle->ForegroundLost();
        }
        return QMainWindow::event(e);
    }
    void closeEvent(QCloseEvent* e) override {
        QMainWindow::closeEvent(e);
        if (form_ && e->isAccepted() && Application->MainForm() == form_->self) Application->Terminate();
    }
    void changeEvent(QEvent* e) override {
        QMainWindow::changeEvent(e);
        if (!form_ || e->type() != QEvent::WindowStateChange || Application->MainForm() != form_->self) return;
        const bool was = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
        const bool is = windowState() & Qt::WindowMinimized;
        if (is && !was) App().Post(&TApplication::OnMinimize);
        else if (was && !is) App().Post(&TApplication::OnRestore);
    }

private:
    TForm::Impl* form_;
    bool dragHasFiles_ = false;
};

// --- TForm::Impl ---------------------------------------------------------------------
void TForm::Impl::Activated() {
    TApplication::Impl& a = App();
    TForm::Impl* previous = a.lastActiveForm;
    a.lastActiveForm = this;
    // After the first focus only a switch from another form of the program
    // counts; modal boxes, dialogs and other applications do not.
    if (everActivated && (previous == nullptr || previous == this)) return;
    const bool first = !everActivated;
    everActivated = true;
    TNotifyEvent handler = self->OnActivate;
    if (handler) handler(self);
    // The application may have been active before its main form first got
    // the focus (a box shown before Run): the program still hears of it,
    // after the form's own handler.
    if (first && Application->MainForm() == self && !a.activationPosted &&
        QGuiApplication::applicationState() == Qt::ApplicationActive)
        a.Post(&TApplication::OnActivate);
}

void TForm::Impl::RaiseDestroy() {
    if (destroyRaised) return;
    destroyRaised = true;
    TNotifyEvent handler = self->OnDestroy;
    if (handler) handler(self);
}

namespace {
// The height the window's menu bar takes at `width` (0 without one, or when
// it is hidden on a shown window).
int MenuBarHeight(QMainWindow* window, int width) {
    QMenuBar* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!bar || (bar->isHidden() && window->isVisible())) return 0;
    int h = bar->heightForWidth(width);
    return h > 0 ? h : bar->sizeHint().height();
}
}  // namespace

void TForm::Impl::CentreFrame() {
    centrePending = false;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

void TForm::Impl::FirstShowGeometry() {
    if (clientWidth > 0 && clientHeight > 0) {
        window->ensurePolished();
        window->resize(clientWidth, clientHeight + MenuBarHeight(window, clientWidth));
    }
    if (position == TPosition::poScreenCenter) {
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect area = screen->availableGeometry();
            window->move(area.x() + (area.width() - window->width()) / 2, area.y() + (area.height() - window->height()) / 2);
        }
    }
}

// --- TForm ----------------------------------------------------------------------------
TForm::TForm(const std::string& name) : impl_(std::make_unique<Impl>()) {
    if (!Application->Initialized()) Application->Initialize();
    Impl& d = *impl_;
    d.self = this;
    d.name = name;
    auto* window = new FormWindow(&d);
    d.window = window;
    d.window->setObjectName(FromText(name));
    d.window->setAttribute(Qt::WA_DeleteOnClose, false);
    d.central = new QWidget(d.window);
    auto* layout = new QVBoxLayout(d.central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);  // the panel takes its place
    d.window->setCentralWidget(d.central);
    d.handle = KeepHandle(std::make_unique<FormHandle>(&d));
    tolvane::win::RegisterWindow(d.handle, d.window);
    App().liveForms.push_back(&d);
}

TForm::~TForm() {
    Impl& d = *impl_;
    d.RaiseDestroy();
    if (d.handle) d.handle->Kill();
    d.side.reset();
    d.panel.reset();
    d.status.reset();
    d.menu.reset();
    tolvane::win::UnregisterWindow(d.handle);
    TApplication::Impl& a = App();
    a.liveForms.erase(std::remove(a.liveForms.begin(), a.liveForms.end(), &d), a.liveForms.end());
    a.forms.erase(std::remove(a.forms.begin(), a.forms.end(), this), a.forms.end());
    if (a.lastActiveForm == &d) a.lastActiveForm = nullptr;
    if (a.mainForm == this) a.mainForm = nullptr;
    static_cast<FormWindow*>(d.window)->Detach();
    delete d.window;
}

const std::string& TForm::Name() const { return impl_->name; }
HWND TForm::Handle() { return impl_->handle; }

std::string TForm::Caption() const { return impl_->caption; }
void TForm::SetCaption(const std::string& caption) {
    impl_->caption = caption;
    impl_->window->setWindowTitle(FromText(caption));
}

int TForm::ClientWidth() const {
    const Impl& d = *impl_;
    if (!d.shownOnce && d.clientWidth > 0) return d.clientWidth;
    return d.central->width();
}

int TForm::ClientHeight() const {
    const Impl& d = *impl_;
    if (!d.shownOnce && d.clientHeight > 0) return d.clientHeight;
    return d.central->height();
}

void TForm::SetClientSize(int width, int height) {
    Impl& d = *impl_;
    if (width <= 0 || height <= 0) return;
    d.clientWidth = width;
    d.clientHeight = height;
    if (d.shownOnce) {
        QSize now = d.central->size();
        d.window->resize(d.window->width() + width - now.width(), d.window->height() + height - now.height());
    }
}

void TForm::SetPosition(TPosition position) { impl_->position = position; }

bool TForm::KeyPreview() const { return impl_->keyPreview; }
void TForm::SetKeyPreview(bool preview) { impl_->keyPreview = preview; }

TMainMenu* TForm::CreateMainMenu() {
    if (!impl_->menu) impl_->menu.reset(new TMainMenu(*this));
    return impl_->menu.get();
}

TStatusBar* TForm::CreateStatusBar(int height, const std::vector<int>& panelWidths) {
    if (!impl_->status) impl_->status.reset(new TStatusBar(*this, height, panelWidths));
    return impl_->status.get();
}

TPanel* TForm::CreatePanel() {
    if (!impl_->panel) impl_->panel.reset(new TPanel(*this));
    return impl_->panel.get();
}

TSidePanel* TForm::CreateSidePanel(int width) {
    if (!impl_->side && impl_->panel) impl_->side.reset(new TSidePanel(*this, width));
    return impl_->side.get();
}

void TForm::Show() {
    Impl& d = *impl_;
    if (!d.shownOnce) {
        d.FirstShowGeometry();
        d.window->show();
        d.shownOnce = true;
        // The menu bar's real height is known once shown; correct the client size.
        if (d.clientWidth > 0 && d.clientHeight > 0) {
            QSize now = d.central->size();
            if (now != QSize(d.clientWidth, d.clientHeight)) {
                d.window->resize(d.window->width() + d.clientWidth - now.width(),
                                 d.window->height() + d.clientHeight - now.height());
                if (d.position == TPosition::poScreenCenter) d.FirstShowGeometry();
            }
        }
        d.centrePending = d.position == TPosition::poScreenCenter;
    } else {
        d.window->show();
    }
}

void TForm::Close() { impl_->window->close(); }
bool TForm::Visible() const { return impl_->window->isVisible(); }

}  // namespace vcl
