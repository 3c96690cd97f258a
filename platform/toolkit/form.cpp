// Forms: the main window with menu bar, panel and status bar; activation,
// key preview, window-state notifications and destruction.
#include "toolkit/internal.h"
#include "win/qtbridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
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

// --- Handles ---------------------------------------------------------------------
namespace {
std::vector<std::unique_ptr<FormHandle>>& FormHandles() {
    static std::vector<std::unique_ptr<FormHandle>> list;
    return list;
}
std::vector<std::unique_ptr<PanelHandle>>& PanelHandles() {
    static std::vector<std::unique_ptr<PanelHandle>> list;
    return list;
}
}  // namespace

FormHandle* NewFormHandle(TForm::Impl* form) {
    FormHandles().push_back(std::make_unique<FormHandle>(form));
    return FormHandles().back().get();
}

PanelHandle* NewPanelHandle(FormHandle* form, GLSurface* surface) {
    PanelHandles().push_back(std::make_unique<PanelHandle>(form, surface));
    return PanelHandles().back().get();
}

// --- Virtual keys ------------------------------------------------------------------
namespace {
struct KeyPair {
    int qt;
    WORD vk;
};
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},     {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},       {Qt::Key_Pause, 0x13},     {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},      {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},      {Qt::Key_Print, 0x2C},     {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},      {Qt::Key_Meta, 0x5B},      {Qt::Key_Menu, 0x5D},      {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA},    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Equal, 0xBB},     {Qt::Key_Comma, 0xBC},     {Qt::Key_Less, 0xBC},      {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD}, {Qt::Key_Period, 0xBE},   {Qt::Key_Greater, 0xBE},   {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},  {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},       {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE},
};
// Keypad keys have codes of their own.
constexpr KeyPair kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D}, {Qt::Key_Period, 0x6E},
    {Qt::Key_Comma, 0x6E},    {Qt::Key_Slash, 0x6F}, {Qt::Key_Enter, 0x0D},
};
}  // namespace

WORD VirtualKeyFromQt(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>(0x60 + (key - Qt::Key_0));
        for (const KeyPair& k : kKeypad)
            if (k.qt == key) return k.vk;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<WORD>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (key - Qt::Key_F1));
    // Shifted digits on a US layout arrive as their symbols; Windows reports the digit key.
    static constexpr std::pair<int, char> shiftedDigits[] = {
        {Qt::Key_Exclam, '1'},     {Qt::Key_At, '2'},        {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},    {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'},  {Qt::Key_ParenRight, '0'}};
    for (const auto& [qt, digit] : shiftedDigits)
        if (qt == key) return static_cast<WORD>(digit);
    for (const KeyPair& k : kKeys)
        if (k.qt == key) return k.vk;
    return 0;
}

int QtKeyFromVirtualKey(WORD vk) {
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
    if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F1 + 23) return Qt::Key_F1 + (vk - VK_F1);
    if (vk >= 0x60 && vk <= 0x69) return Qt::Key_0 + (vk - 0x60);
    for (const KeyPair& k : kKeypad)
        if (k.vk == vk) return k.qt;
    for (const KeyPair& k : kKeys)
        if (k.vk == vk) return k.qt;
    return 0;
}

// --- TForm::Impl ---------------------------------------------------------------------
QWidget* TForm::Impl::Widget() const { return window; }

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

int MenuBarHeight(QMainWindow* window, int width) {
    QMenuBar* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!bar || (bar->isHidden() && window->isVisible())) return 0;
    int h = bar->heightForWidth(width);
    return h > 0 ? h : bar->sizeHint().height();
}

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
    d.window = new FormWindow(&d);
    d.window->setObjectName(FromText(name));
    d.window->setAttribute(Qt::WA_DeleteOnClose, false);
    d.central = new QWidget(d.window);
    auto* layout = new QVBoxLayout(d.central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);  // the panel takes its place
    d.window->setCentralWidget(d.central);
    d.handle = NewFormHandle(&d);
    tolvane::win::RegisterWindow(d.handle, d.window);
    App().liveForms.push_back(&d);
}

TForm::~TForm() {
    Impl& d = *impl_;
    d.RaiseDestroy();
    if (d.handle) d.handle->Kill();
    d.panel.reset();
    d.status.reset();
    d.menu.reset();
    tolvane::win::UnregisterWindow(d.handle);
    TApplication::Impl& a = App();
    a.liveForms.erase(std::remove(a.liveForms.begin(), a.liveForms.end(), &d), a.liveForms.end());
    a.forms.erase(std::remove(a.forms.begin(), a.forms.end(), this), a.forms.end());
    if (a.lastActiveForm == &d) a.lastActiveForm = nullptr;
    if (a.mainForm == this) a.mainForm = nullptr;
    d.window->Detach();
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

// --- Status bar ------------------------------------------------------------------------
namespace {
class LabelPanel final : public TStatusPanel {
public:
    LabelPanel(QLabel* label, int width) : label_(label), width_(width) {}
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override {
        text_ = text;
        if (label_) label_->setText(FromText(text));
    }
    int Width() const override { return width_; }

private:
    QPointer<QLabel> label_;
    std::string text_;
    int width_;
};
}  // namespace

TStatusBar::TStatusBar(TForm& owner, int height, const std::vector<int>& panelWidths) : impl_(std::make_unique<Impl>()) {
    TForm::Impl& form = *owner.impl();
    Impl& d = *impl_;
    d.height = height > 0 ? height : 19;
    auto* bar = new QWidget(form.central);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setFixedHeight(d.height);
    bar->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < panelWidths.size(); ++i) {
        const bool last = i + 1 == panelWidths.size();
        auto* label = new QLabel(bar);
        label->setTextFormat(Qt::PlainText);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setMinimumWidth(0);
        if (last) {
            // Reaches to the right end whatever its width says; long text is clipped.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
        } else {
            label->setFixedWidth(std::max(0, panelWidths[i]));
            layout->addWidget(label, 0);
        }
        d.panels.push_back(std::make_unique<LabelPanel>(label, panelWidths[i]));
    }
    if (panelWidths.empty()) layout->addStretch(1);
    static_cast<QVBoxLayout*>(form.central->layout())->addWidget(bar);
    d.bar = bar;
}

TStatusBar::~TStatusBar() { delete impl_->bar.data(); }

int TStatusBar::PanelCount() const { return static_cast<int>(impl_->panels.size()); }

TStatusPanel* TStatusBar::Panels(int index) {
    if (index < 0 || index >= PanelCount()) return nullptr;
    return impl_->panels[static_cast<size_t>(index)].get();
}

int TStatusBar::Height() const { return impl_->bar ? impl_->bar->height() : impl_->height; }

}  // namespace vcl
