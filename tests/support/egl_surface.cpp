/*
 * Gives tests an OpenGL 3.3 core context on one process-wide surfaceless EGL display, wrapped as a
 * window whose surface is a reference-counted ISurface that renders into a framebuffer object it
 * owns. The window keeps one reference, devices take more through GetSurface, and the last Release
 * frees the GL objects and the context. Window and surface share a State block of size, swap count
 * and liveness flags, so either may be freed first. When extensions are hidden, the surface hands
 * out filtering glGetIntegerv and glGetStringi that consult a thread-local pointer to the surface
 * made current last.
 */
#include "egl_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvane::test {

namespace {

// One display for the process: terminating it would end every context on it.
EGLDisplay Display(std::string* error) {
    // These are set up once; a failure is remembered too, so later calls return the same message
    // without retrying.
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY) {
            failure = "EGL: no surfaceless display (EGL_PLATFORM_SURFACELESS_MESA)";
        } else if (!eglInitialize(display, &major, &minor)) {
            failure = "EGL: eglInitialize failed on the surfaceless display";
            // The display is dropped on any failure after eglGetPlatformDisplay, so callers see a
            // single outcome: EGL_NO_DISPLAY with a reason.
            display = EGL_NO_DISPLAY;
        } else if (!eglBindAPI(EGL_OPENGL_API)) {
            failure = "EGL: no desktop OpenGL API";
            display = EGL_NO_DISPLAY;
        }
    }
    if (display == EGL_NO_DISPLAY && error) *error = failure;
    return display;
}

template <class F>
F Proc(const char* name) {
    auto p = eglGetProcAddress(name);
    F f = nullptr;
    static_assert(sizeof(f) == sizeof(p));
    // eglGetProcAddress returns a generic function pointer. Copying its bytes converts it to F,
    // and the static_assert checks that both sizes match.
    std::memcpy(&f, &p, sizeof(f));
    return f;
}

// The few GL functions the surface itself needs.
struct Gl {
    // Each member is looked up when a Gl is constructed, that is, when its Surface is built.
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = Proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer =
        Proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = Proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = Proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = Proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = Proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    PFNGLGETINTEGERVPROC GetIntegerv = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
    PFNGLREADPIXELSPROC ReadPixels = Proc<PFNGLREADPIXELSPROC>("glReadPixels");
    PFNGLPIXELSTOREIPROC PixelStorei = Proc<PFNGLPIXELSTOREIPROC>("glPixelStorei");
    PFNGLCLEARCOLORPROC ClearColor = Proc<PFNGLCLEARCOLORPROC>("glClearColor");
    PFNGLCLEARPROC Clear = Proc<PFNGLCLEARPROC>("glClear");
    PFNGLFLUSHPROC Flush = Proc<PFNGLFLUSHPROC>("glFlush");
};

// The surface whose context this thread made current last, for the
// extension-filtering stand-ins below.
class FilteringSurface {
public:
    virtual GLint VisibleExtensionCount() = 0;
    virtual const GLubyte* VisibleExtension(GLuint index) = 0;

protected:
    // The destructor is protected and non-virtual, so nothing deletes a surface through this base.
    ~FilteringSurface() = default;
};
// Surface::MakeCurrent sets this to the surface only when that surface hides extensions, and to
// null otherwise, so the filters below then pass through.
thread_local FilteringSurface* t_current = nullptr;

void APIENTRY FilteredGetIntegerv(GLenum name, GLint* data) {
    static const auto real = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
    // Only the extension count is rewritten, and only while a filtering surface is current. Every
    // other query goes to the real function, which is resolved once per process.
    if (name == GL_NUM_EXTENSIONS && t_current && data) {
        *data = t_current->VisibleExtensionCount();
        return;
    }
    real(name, data);
}

const GLubyte* APIENTRY FilteredGetStringi(GLenum name, GLuint index) {
    static const auto real = Proc<PFNGLGETSTRINGIPROC>("glGetStringi");
    if (name == GL_EXTENSIONS && t_current) return t_current->VisibleExtension(index);
    return real(name, index);
}

}  // namespace

struct EglWindow::State {
    int width = 0;
    int height = 0;
    bool windowAlive = true;
    bool surfaceAlive = true;
    int swaps = 0;
};

class EglWindow::Surface final : public ISurface, public FilteringSurface {
public:
    Surface(std::shared_ptr<State> state, EGLDisplay display, EGLContext context, const Options& options)
        : state_(std::move(state)),
          display_(display),
          context_(context),
          hidden_(options.hiddenFunctions),
          hiddenExtensions_(options.hiddenExtensions) {}

    bool Init() {
        if (!MakeCurrent()) return false;
        gl_.GenFramebuffers(1, &framebuffer_);
        gl_.GenRenderbuffers(1, &color_);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // The renderbuffer needs storage before it is attached; Allocate sizes it from the shared
        // State.
        Allocate();
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
        // A new window shows opaque black.
        gl_.ClearColor(0, 0, 0, 1);
        gl_.Clear(GL_COLOR_BUFFER_BIT);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return true;
    }

    void Allocate() {
        GLint previous = 0;
        // The previous renderbuffer binding is restored, so a resize leaves the device's binding
        // as it was.
        gl_.GetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, color_);
        gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, state_->width, state_->height);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
    }

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // refs_ starts at 1 for the window's reference. A Release past zero does nothing and
        // returns 0.
        if (refs_ == 0) return 0;
        if (--refs_ != 0) return refs_;
        delete this;
        return 0;
    }

    bool MakeCurrent() override {
        if (eglGetCurrentContext() != context_ &&
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE)
            return false;
        // This is set on every call, even when the context was already current, so t_current
        // follows the surface made current last.
        t_current = hiddenExtensions_.empty() ? nullptr : this;
        return true;
    }
    void SwapBuffers() override {
        // The FBO serves as the default framebuffer, so there is nothing to swap: the count goes
        // up and the commands are flushed.
        ++state_->swaps;
        gl_.Flush();
    }
    void* GetProcAddress(const char* name) override {
        // Hidden names answer null, as if the driver lacked them.
        if (std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end()) return nullptr;
        if (!hiddenExtensions_.empty()) {
            if (std::strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<void*>(&FilteredGetIntegerv);
            if (std::strcmp(name, "glGetStringi") == 0) return reinterpret_cast<void*>(&FilteredGetStringi);
        }
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }
    bool GetClientSize(int& width, int& height) override {
        if (!state_->windowAlive) {
            width = height = 0;
            return false;
        }
        width = state_->width;
        height = state_->height;
        return true;
    }
    unsigned DefaultFramebuffer() override { return framebuffer_; }

    Image Read() {
        Image image;
        if (!MakeCurrent()) return image;
        image.width = state_->width;
        image.height = state_->height;
        std::vector<std::uint32_t> rows(std::size_t(image.width) * std::size_t(image.height));
        // The read-framebuffer binding and the pack alignment are saved here and restored after
        // the read, so the device's state is unchanged.
        GLint previous = 0, pack = 4;
        gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        gl_.GetIntegerv(GL_PACK_ALIGNMENT, &pack);
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
        // BGRA with 8_8_8_8_REV packs each pixel into one uint32 as 0xAARRGGBB, the Image format,
        // so no bytes need reordering.
        gl_.ReadPixels(0, 0, image.width, image.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
        gl_.PixelStorei(GL_PACK_ALIGNMENT, pack);
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
        // GL's rows run bottom-up.
        image.pixels.resize(rows.size());
        // GL row y becomes image row height-1-y. With a height of 600, GL's bottom row 0 lands at
        // image row 599.
        for (int y = 0; y < image.height; ++y)
            std::copy_n(rows.begin() + std::ptrdiff_t(y) * image.width, image.width,
                        image.pixels.begin() + std::ptrdiff_t(image.height - 1 - y) * image.width);
        return image;
    }

    GLint VisibleExtensionCount() override { return GLint(Visible().size()); }
    const GLubyte* VisibleExtension(GLuint index) override {
        const auto& visible = Visible();
        return index < visible.size() ? reinterpret_cast<const GLubyte*>(visible[index].c_str()) : nullptr;
    }

    void Resize() {
        if (MakeCurrent()) Allocate();
    }

private:
    // The context's extensions less the hidden ones, read once.
    const std::vector<std::string>& Visible() {
        // The list is built on first use and never changes after that, so the c_str pointers
        // handed out by VisibleExtension stay valid while the surface lives.
        if (!visibleRead_) {
            visibleRead_ = true;
            GLint count = 0;
            // gl_.GetIntegerv and the getStringi looked up here are the real functions, not the
            // filters, so building the list does not recurse into itself.
            gl_.GetIntegerv(GL_NUM_EXTENSIONS, &count);
            const auto getStringi = Proc<PFNGLGETSTRINGIPROC>("glGetStringi");
            for (GLint i = 0; i < count; ++i) {
                const char* name = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, GLuint(i)));
                if (name && std::find(hiddenExtensions_.begin(), hiddenExtensions_.end(), name) == hiddenExtensions_.end())
                    visible_.emplace_back(name);
            }
        }
        return visible_;
    }

    ~Surface() {
        if (t_current == this) t_current = nullptr;
        if (MakeCurrent()) {
            if (framebuffer_) gl_.DeleteFramebuffers(1, &framebuffer_);
            if (color_) gl_.DeleteRenderbuffers(1, &color_);
        }
        // MakeCurrent above may have set t_current back to this surface, so it is cleared again
        // before the object goes.
        if (t_current == this) t_current = nullptr;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        // State outlives the surface, so the window can still read this flag after the last
        // Release.
        state_->surfaceAlive = false;
    }

    std::shared_ptr<State> state_;
    EGLDisplay display_;
    EGLContext context_;
    std::vector<std::string> hidden_;
    std::vector<std::string> hiddenExtensions_;
    std::vector<std::string> visible_;
    bool visibleRead_ = false;
    Gl gl_;
    GLuint framebuffer_ = 0, color_ = 0;
    ULONG refs_ = 1;
};

std::unique_ptr<EglWindow> EglWindow::Create(int width, int height, std::string* error) {
    Options options;
    options.width = width;
    options.height = height;
    return Create(options, error);
}

std::unique_ptr<EglWindow> EglWindow::Create(const Options& options, std::string* error) {
    EGLDisplay display = Display(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // No config is needed because nothing draws to an EGL surface; this relies on
    // EGL_KHR_no_config_context.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        if (error) *error = "EGL: no OpenGL 3.3 core context without a config (EGL_KHR_no_config_context)";
        return nullptr;
    }
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<EglWindow> window(new EglWindow());
    window->state_ = std::make_shared<State>();
    // Sizes are clamped to at least 1, for example 0x600 becomes 1x600. Resize clamps the same
    // way, so the renderbuffer never gets a zero dimension.
    window->state_->width = std::max(1, options.width);
    window->state_->height = std::max(1, options.height);
    window->surface_ = new Surface(window->state_, display, context, options);
    if (!window->surface_->Init()) {
        if (error) *error = "EGL: cannot make the surfaceless context current";
        return nullptr;  // the window's destructor releases the surface
    }
    return window;
}

EglWindow::~EglWindow() { Destroy(); }

ISurface* EglWindow::surface() { return surface_; }

ISurface* EglWindow::GetSurface() {
    if (!surface_) return nullptr;
    // Unlike surface(), this adds a reference that the caller must Release.
    surface_->AddRef();
    return surface_;
}

void EglWindow::Resize(int width, int height) {
    if (!surface_) return;
    // State is updated first because Allocate reads the new size from it.
    state_->width = std::max(1, width);
    state_->height = std::max(1, height);
    surface_->Resize();
}

void EglWindow::Destroy() {
    if (!surface_) return;
    // The window is marked dead before the release, so a device still holding the surface sees
    // GetClientSize fail. The exchange makes a second Destroy, such as the destructor's, a no-op.
    state_->windowAlive = false;
    std::exchange(surface_, nullptr)->Release();
}

// This returns an empty Image once the window is destroyed, even while a device still holds the
// surface.
Image EglWindow::ReadPixels() { return surface_ ? surface_->Read() : Image{}; }

int EglWindow::swapCount() const { return state_->swaps; }

bool EglWindow::surfaceAlive() const { return state_->surfaceAlive; }

}  // namespace tolvane::test
