// The floor under `tolvane --render`: what any program pays to draw one
// picture with OpenGL and no display here. A fresh process makes an OpenGL
// 3.3 core context on EGL's surfaceless platform, a framebuffer of the
// picture's size, clears it once and reads it back, then exits. No shader,
// no mesh, no file. bench/render.sh times whole runs of it.
//   render_floor [WIDTH HEIGHT]   (default 512 512; exit 0 when it worked)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <class F>
F Proc(const char* name) {
    auto p = eglGetProcAddress(name);
    F f = nullptr;
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 512;
    const int height = argc > 2 ? std::atoi(argv[2]) : 512;
    if (width < 1 || height < 1 || width > 8192 || height > 8192) return 2;
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return 1;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       3,
                                 EGL_CONTEXT_MINOR_VERSION,       3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return 1;

    const auto genFramebuffers = Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    const auto bindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    const auto genRenderbuffers = Proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    const auto bindRenderbuffer = Proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    const auto renderbufferStorage = Proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    const auto framebufferRenderbuffer = Proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    const auto clearColor = Proc<PFNGLCLEARCOLORPROC>("glClearColor");
    const auto clear = Proc<PFNGLCLEARPROC>("glClear");
    const auto readPixels = Proc<PFNGLREADPIXELSPROC>("glReadPixels");
    GLuint framebuffer = 0, color = 0;
    genFramebuffers(1, &framebuffer);
    genRenderbuffers(1, &color);
    bindRenderbuffer(GL_RENDERBUFFER, color);
    renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    clearColor(0, 0, 0, 0);
    clear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
    readPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
    return pixels[3] == 0 ? 0 : 1;
}
