// The panel: a native child window with an OpenGL surface, and the reference
// counted ISurface over its GL context.
#include "toolkit/internal.h"
#include "win/comref.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace vcl {

namespace {
QSurfaceFormat PanelFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);  // the device renders into its own framebuffer object
    format.setStencilBufferSize(0);
    format.setSwapInterval(0);     // never wait for the vertical retrace
    return format;
}
}  // namespace

// One GL context for a panel's window. It outlives the window: once the
// window is gone the context is made current on a small offscreen surface, so
// a device can still free its GL objects.
class GLSurface final : public RefCounted<ISurface> {
public:
    explicit GLSurface(QWindow* window) : window_(window) {}

    // Creates the context on first use. False when no 3.3 core context exists.
    bool Ready() {
        if (context_) return true;
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(PanelFormat());
        if (!context->create()) return false;
        auto offscreen = std::make_unique<QOffscreenSurface>();
        offscreen->setFormat(context->format());
        offscreen->create();
        context_ = std::move(context);
        offscreen_ = std::move(offscreen);
        return true;
    }

    bool MakeCurrent() override {
        if (!Ready()) return false;
        if (window_) {
            // Already current on the window: the device asks several times a
            // frame, and a real make-current costs a round trip.
            if (QOpenGLContext::currentContext() == context_.get() && context_->surface() == window_) return true;
            if (!window_->handle()) window_->create();
            if (context_->makeCurrent(window_)) return true;
        }
        return context_->makeCurrent(offscreen_.get());
    }

    void SwapBuffers() override {
        if (!context_ || !window_ || !window_->isExposed()) return;
        if (QOpenGLContext::currentContext() != context_.get() && !context_->makeCurrent(window_)) return;
        context_->swapBuffers(window_);
    }

    void* GetProcAddress(const char* name) override {
        if (!name || !Ready()) return nullptr;
        return reinterpret_cast<void*>(context_->getProcAddress(name));
    }

    bool GetClientSize(int& width, int& height) override {
        width = height = 0;
        if (!window_) return false;
        const qreal ratio = window_->devicePixelRatio();
        width = static_cast<int>(window_->width() * ratio + 0.5);
        height = static_cast<int>(window_->height() * ratio + 0.5);
        return true;
    }

    unsigned DefaultFramebuffer() override { return context_ ? context_->defaultFramebufferObject() : 0; }

    // The window is about to go: move the context off it.
    void Detach() {
        if (context_ && window_ && QOpenGLContext::currentContext() == context_.get()) context_->makeCurrent(offscreen_.get());
        window_ = nullptr;
    }

private:
    ~GLSurface() override {
        if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
    }

    QPointer<QWindow> window_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> offscreen_;
};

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
