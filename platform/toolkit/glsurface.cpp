// A panel's GL surface: the reference counted ISurface over one OpenGL 3.3
// core context for the panel's window.
#include "internal.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QWindow>

namespace vcl {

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

GLSurface::GLSurface(QWindow* window) : window_(window) {}

GLSurface::~GLSurface() {
    if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
}

bool GLSurface::Ready() {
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

bool GLSurface::MakeCurrent() {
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

void GLSurface::SwapBuffers() {
    if (!context_ || !window_ || !window_->isExposed()) return;
    if (QOpenGLContext::currentContext() != context_.get() && !context_->makeCurrent(window_)) return;
    context_->swapBuffers(window_);
}

void* GLSurface::GetProcAddress(const char* name) {
    if (!name || !Ready()) return nullptr;
    return reinterpret_cast<void*>(context_->getProcAddress(name));
}

bool GLSurface::GetClientSize(int& width, int& height) {
    width = height = 0;
    if (!window_) return false;
    const qreal ratio = window_->devicePixelRatio();
    width = static_cast<int>(window_->width() * ratio + 0.5);
    height = static_cast<int>(window_->height() * ratio + 0.5);
    return true;
}

unsigned GLSurface::DefaultFramebuffer() { return context_ ? context_->defaultFramebufferObject() : 0; }

void GLSurface::Detach() {
    if (context_ && window_ && QOpenGLContext::currentContext() == context_.get()) context_->makeCurrent(offscreen_.get());
    window_ = nullptr;
}

}  // namespace vcl
