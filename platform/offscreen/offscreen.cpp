// The surfaceless window: one EGL display for the process, one OpenGL 3.3
// core context per window, made current without any EGL surface
// (EGL_KHR_surfaceless_context), and a framebuffer object of the window's
// size standing for the window's default framebuffer.
#include "offscreen/offscreen.h"

#include "win/comref.h"
#include "win/hwnd.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace offscreen {

namespace {

// One display for the process: terminating it would end every context on it,
// and initialising it again costs as much as the first time.
EGLDisplay Display(int width, int height, std::string& error) {
    // Only the first call does any work, so the width and height of the process's first window
    // alone decide LP_NUM_THREADS; every later call returns the cached display or repeats the
    // stored failure text.
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    static std::string failure;
    // One attempt per process: a failure is remembered and reported again on each later call
    // rather than probing the driver anew.
    if (!tried) {
        tried = true;
        // Read by llvmpipe when the display starts it; the user's own setting stands.
        if (const char* threads = TOffscreenWindow::RasterThreads(width, height))
            setenv("LP_NUM_THREADS", threads, 0);
        // With EGL_NO_DISPLAY this asks for client extensions; null means the EGL library offers
        // none, which counts as no surfaceless platform.
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            failure = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
        } else {
            display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0, minor = 0;
            if (display == EGL_NO_DISPLAY) {
                failure = "EGL gives no surfaceless display";
            } else if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
                failure = "EGL cannot initialise the surfaceless display (no GL driver found)";
                // Reset so this call and every later one takes the failure branch at the end,
                // although eglGetPlatformDisplay gave a display.
                display = EGL_NO_DISPLAY;
            } else if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
                failure = "EGL offers no desktop OpenGL";
                display = EGL_NO_DISPLAY;
            }
        }
    }
    // `error` is written only on failure; on success the caller's text is left untouched.
    if (display == EGL_NO_DISPLAY) error = failure;
    return display;
}

// eglGetProcAddress returns one generic function pointer type; memcpy turns it into the wanted
// type without a cast between function pointer types, and the static_assert guards that both have
// the same size.
template <class F>
F Proc(const char* name) {
    auto p = eglGetProcAddress(name);
    F f = nullptr;
    static_assert(sizeof(f) == sizeof(p));
    std::memcpy(&f, &p, sizeof(f));
    return f;
}

// The few GL functions the surface itself needs; the device loads its own
// through GetProcAddress.
struct Gl {
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
    PFNGLGETERRORPROC GetError = nullptr;
    PFNGLREADPIXELSPROC ReadPixels = nullptr;
    PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
    PFNGLCLEARCOLORPROC ClearColor = nullptr;
    PFNGLCOLORMASKPROC ColorMask = nullptr;
    PFNGLCLEARPROC Clear = nullptr;
    PFNGLFLUSHPROC Flush = nullptr;

    // Resolves every function first and then succeeds only if all of them came back non-null, so
    // one missing entry point fails the whole load.
    bool Load() {
        GenFramebuffers = Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        DeleteFramebuffers = Proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
        BindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        FramebufferRenderbuffer = Proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        CheckFramebufferStatus = Proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
        GenRenderbuffers = Proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
        DeleteRenderbuffers = Proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
        BindRenderbuffer = Proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        RenderbufferStorage = Proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        GetIntegerv = Proc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
        GetError = Proc<PFNGLGETERRORPROC>("glGetError");
        ReadPixels = Proc<PFNGLREADPIXELSPROC>("glReadPixels");
        PixelStorei = Proc<PFNGLPIXELSTOREIPROC>("glPixelStorei");
        ClearColor = Proc<PFNGLCLEARCOLORPROC>("glClearColor");
        ColorMask = Proc<PFNGLCOLORMASKPROC>("glColorMask");
        Clear = Proc<PFNGLCLEARPROC>("glClear");
        Flush = Proc<PFNGLFLUSHPROC>("glFlush");
        return GenFramebuffers && DeleteFramebuffers && BindFramebuffer && FramebufferRenderbuffer &&
               CheckFramebufferStatus && GenRenderbuffers && DeleteRenderbuffers && BindRenderbuffer &&
               RenderbufferStorage && GetIntegerv && GetError && ReadPixels && PixelStorei && ClearColor &&
               ColorMask && Clear && Flush;
    }
};

// The GL surface: the context and the framebuffer object that stands for the
// window. Counted; outlives its window while a device holds it.
class Surface final : public RefCounted<ISurface> {
public:
    // The surface owns the context from here on: its destructor destroys it, so once a Surface
    // exists the caller must not destroy the context itself.
    Surface(EGLDisplay display, EGLContext context, int width, int height)
        : display_(display), context_(context), width_(width), height_(height) {}

    // Loads the GL functions and makes the framebuffer. False, with the
    // reason, when the context cannot hold a framebuffer of this size.
    bool Init(std::string& error) {
        // GL entry points and queries need a current context, so this comes before loading and
        // before any GL call.
        if (!MakeCurrent()) {
            error = "EGL cannot make the surfaceless context current";
            return false;
        }
        if (!gl_.Load()) {
            error = "the OpenGL context lacks framebuffer objects";
            return false;
        }
        // If the query fails maxSize stays 0 and every size is refused.
        GLint maxSize = 0;
        gl_.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
        if (width_ > maxSize || height_ > maxSize) {
            error = "the OpenGL driver cannot draw pictures this large";
            return false;
        }
        // Drains errors left from earlier, so the check after setup sees only errors raised by the
        // framebuffer calls below.
        while (gl_.GetError() != GL_NO_ERROR) {
        }
        gl_.GenFramebuffers(1, &framebuffer_);
        gl_.GenRenderbuffers(1, &color_);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, color_);
        // Running out of memory here shows up only as a GL error, which the check after the clear
        // catches.
        gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
        // Completeness must be tested while the framebuffer is bound; the clear still runs, and
        // the result is judged afterwards together with GL errors.
        const bool complete = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // A new window shows opaque black, as a panel does.
        gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl_.ClearColor(0, 0, 0, 1);
        gl_.Clear(GL_COLOR_BUFFER_BIT);
        // Leaves binding 0; the device finds the framebuffer through DefaultFramebuffer, not
        // through the current binding.
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete || gl_.GetError() != GL_NO_ERROR) {
            error = "out of memory for a picture of this size";
            return false;
        }
        return true;
    }

    // Each window has its own context, so comparing with the current context is enough to skip a
    // redundant eglMakeCurrent.
    bool MakeCurrent() override {
        if (eglGetCurrentContext() == context_) return true;
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    // Nothing to show: the framebuffer is the picture. A flush keeps the
    // commands moving as a swap would.
    void SwapBuffers() override {
        // The check covers a surface whose Init failed before the GL functions were loaded.
        if (gl_.Flush) gl_.Flush();
    }
    void* GetProcAddress(const char* name) override {
        if (!name) return nullptr;
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }
    // After WindowDestroyed this reports 0 x 0 and false, even though the surface and its
    // framebuffer may still exist for a device.
    bool GetClientSize(int& width, int& height) override {
        if (!windowAlive_) {
            width = height = 0;
            return false;
        }
        width = width_;
        height = height_;
        return true;
    }
    unsigned DefaultFramebuffer() override { return framebuffer_; }

    void WindowDestroyed() { windowAlive_ = false; }

    bool Read(std::vector<std::uint32_t>& pixels) {
        if (!MakeCurrent()) return false;
        const std::size_t w = std::size_t(width_), h = std::size_t(height_);
        try {
            // One word per pixel; at the largest window, 8192 x 8192, that is 67,108,864 words
            // (256 MiB), so bad_alloc is caught and reported as false.
            pixels.assign(w * h, 0);
        } catch (const std::bad_alloc&) {
            pixels.clear();
            return false;
        }
        // The read binding and pack alignment are saved and restored afterwards, so the device's
        // GL state is the same after the read as before it.
        GLint previousRead = 0, previousPack = 4;
        gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
        gl_.GetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
        // BGRA as 8-8-8-8 reversed is 0xAARRGGBB in a 32-bit word.
        gl_.ReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        gl_.PixelStorei(GL_PACK_ALIGNMENT, previousPack);
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
        // Any GL error pending at this point makes the read report false.
        if (gl_.GetError() != GL_NO_ERROR) return false;
        // GL's rows run bottom-up; Direct3D's and a picture file's top-down.
        for (std::size_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * w), pixels.begin() + std::ptrdiff_t((top + 1) * w),
                             pixels.begin() + std::ptrdiff_t(bottom * w));
        return true;
    }

private:
    // Runs when the last reference drops, including a failed Init. GL objects are deleted only if
    // the context can be made current; the context is then released and destroyed either way.
    ~Surface() override {
        if (MakeCurrent()) {
            if (framebuffer_) gl_.DeleteFramebuffers(1, &framebuffer_);
            if (color_) gl_.DeleteRenderbuffers(1, &color_);
        }
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }

    EGLDisplay display_;
    EGLContext context_;
    int width_;
    int height_;
    bool windowAlive_ = true;
    Gl gl_;
    GLuint framebuffer_ = 0, color_ = 0;
};

// The object the handle points at. Kept until the program exits (see
// Handles), holding the surface while its window exists.
class WindowHandle final : public HWND__ {
public:
    explicit WindowHandle(ComRef<Surface> surface) : surface_(std::move(surface)) {}
    ~WindowHandle() = default;

    // Adds a reference that the caller must release; null after Destroy, so a device created on a
    // dead window gets no surface.
    ISurface* GetSurface() override {
        if (!surface_) return nullptr;
        surface_->AddRef();
        return surface_.get();
    }
    // With no display the window is never in the foreground and never captures the mouse.
    bool IsForeground() override { return false; }
    bool CaptureMouse(IMouseSink*) override { return false; }
    void ReleaseMouse(IMouseSink*) override {}

    Surface* surface() { return surface_.get(); }
    // Marks the surface's window dead before dropping this reference; the surface is freed now
    // unless a device still holds it.
    void Destroy() {
        if (surface_) surface_->WindowDestroyed();
        surface_.reset();
    }

private:
    ComRef<Surface> surface_;
};

// Handles of destroyed windows stay valid (answering as dead windows) until
// exit, as the toolkit's do.
std::vector<std::unique_ptr<WindowHandle>>& Handles() {
    // Entries are never removed: each successful Create adds one handle that lives until exit.
    static std::vector<std::unique_ptr<WindowHandle>> handles;
    return handles;
}

class Window final : public TOffscreenWindow {
public:
    Window(WindowHandle* handle, int width, int height) : handle_(handle), width_(width), height_(height) {}
    // Only the surface goes away; the handle object stays in Handles and answers as a dead window.
    ~Window() override { handle_->Destroy(); }

    HWND Handle() override { return handle_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool ReadPixels(std::vector<std::uint32_t>& pixels) override {
        Surface* surface = handle_->surface();
        return surface && surface->Read(pixels);
    }

private:
    WindowHandle* handle_;
    int width_;
    int height_;
};

}  // namespace

// 512 x 512 gives 262,144 pixels, exactly the limit, so "0"; 513 x 512 exceeds it and gives null.
// Sizes of zero or less also give null.
const char* TOffscreenWindow::RasterThreads(int width, int height) {
    constexpr long kSmallJob = 512L * 512L;
    return width > 0 && height > 0 && long(width) * long(height) <= kSmallJob ? "0" : nullptr;
}

std::unique_ptr<TOffscreenWindow> TOffscreenWindow::Create(int width, int height, std::string& error) {
    // Checked before Display, so a bad size neither starts the driver nor fixes the thread
    // setting.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        error = "picture size out of range";
        return nullptr;
    }
    EGLDisplay display = Display(width, height, error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       3,
                                 EGL_CONTEXT_MINOR_VERSION,       3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // No config is passed because a surfaceless context has no surface whose format it must match.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error = "EGL gives no OpenGL 3.3 core context without a surface";
        return nullptr;
    }
    // Adopt takes over the reference that new gives; with nothrow a failed allocation yields null,
    // and the context, owned by nobody yet, is destroyed here.
    ComRef<Surface> surface = ComRef<Surface>::Adopt(new (std::nothrow) Surface(display, context, width, height));
    if (!surface) {
        eglDestroyContext(display, context);
        error = "out of memory";
        return nullptr;
    }
    // Returning drops the only reference, and the surface's destructor destroys the context.
    if (!surface->Init(error)) return nullptr;  // the surface frees the context
    // If anything below throws, the locals unwind in reverse: the window is destroyed first and
    // calls Destroy on a still-living handle, then the handle is deleted. Pushing into Handles
    // last keeps the list free of half-built entries.
    try {
        auto handle = std::make_unique<WindowHandle>(std::move(surface));
        auto window = std::make_unique<Window>(handle.get(), width, height);
        Handles().push_back(std::move(handle));
        return window;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return nullptr;
    }
}

}  // namespace offscreen
