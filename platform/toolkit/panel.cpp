// The panel: a native child window whose handle hands out its GL surface.
#include "internal.h"

#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace vcl {

ISurface* PanelHandle::GetSurface() {
    if (!surface_ || !surface_->Ready()) return nullptr;
    surface_->AddRef();
    return surface_;
}

void PanelHandle::Kill() {
    if (surface_) {
        surface_->Detach();
        surface_->Release();
        surface_ = nullptr;
    }
    form_ = nullptr;
}

TPanel::TPanel(TForm& owner) : impl_(std::make_unique<Impl>()) {
    TForm::Impl& form = *owner.impl();
    auto* window = new QWindow;
    window->setSurfaceType(QSurface::OpenGLSurface);
    window->setFormat(PanelFormat());
    // Keys stay with the form: the panel never takes the focus.
    window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    QWidget* container = QWidget::createWindowContainer(window, form.central);
    container->setObjectName(QStringLiteral("Panel"));
    container->setFocusPolicy(Qt::NoFocus);
    container->setMinimumSize(1, 1);
    // A window container hands drags to its window; drops on the panel are
    // the form's, so the container takes none and they reach the form.
    container->setAcceptDrops(false);
    auto* layout = static_cast<QVBoxLayout*>(form.central->layout());
    // Replace the placeholder stretch at the top.
    if (layout->count() > 0 && layout->itemAt(0)->spacerItem()) delete layout->takeAt(0);
    layout->insertWidget(0, container, 1);
    impl_->container = container;
    impl_->window = window;
    impl_->handle = KeepHandle(std::make_unique<PanelHandle>(form.handle, new GLSurface(window)));
}

TPanel::~TPanel() {
    if (impl_->handle) impl_->handle->Kill();
    delete impl_->container.data();  // takes the native window with it
}

HWND TPanel::Handle() { return impl_->handle; }
int TPanel::Width() const { return impl_->container ? impl_->container->width() : 0; }
int TPanel::Height() const { return impl_->container ? impl_->container->height() : 0; }

}  // namespace vcl
