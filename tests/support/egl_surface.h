// Headless OpenGL for tests: a window handle whose surface is an OpenGL 3.3
// core context on Mesa's surfaceless EGL platform, so the real Direct3D
// device runs without an X server.
//
// The window's "default framebuffer" (what ISurface::DefaultFramebuffer
// names and SwapBuffers shows) is a framebuffer object of the window's client
// size, which tests may change with Resize and read back with ReadPixels.
//
//   std::string error;
//   auto window = tolvane::test::EglWindow::Create(800, 600, &error);
//   if (!window) GTEST_SKIP() << error;
//   ... CreateDevice(..., window->hwnd(), ...) ... Present ...
//   tolvane::test::Image shot = window->ReadPixels();
//   EXPECT_EQ(shot.at(10, 10), 0xFF000080u);
//
// Lifetimes are those of the program's windows: the surface is reference
// counted and outlives its window while someone (a device) holds it; after
// Destroy the window answers as a dead window (no surface, no client size)
// while the context stays usable for freeing GL objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/hwnd.h"

namespace tolvane::test {

// Pixels as 0xAARRGGBB (D3DCOLOR), top row first, as Direct3D numbers rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // Number of pixels for which keep(pixel) holds.
    template <class F>
    int count(F keep) const {
        int n = 0;
        for (std::uint32_t p : pixels) n += keep(p) ? 1 : 0;
        return n;
    }
};

class EglWindow final : public HWND__ {
public:
    struct Options {
        int width = 800;
        int height = 600;
        // GL functions the surface's GetProcAddress pretends not to know
        // (e.g. "glClipControl"), to run the device's fallbacks.
        std::vector<std::string> hiddenFunctions;
        // Extensions glGetStringi(GL_EXTENSIONS, i) and GL_NUM_EXTENSIONS
        // leave out (e.g. "GL_EXT_texture_compression_s3tc").
        std::vector<std::string> hiddenExtensions;
    };

    // A window with a fresh context. Null, with the reason in `error`, when
    // this machine cannot give a surfaceless OpenGL 3.3 core context.
    static std::unique_ptr<EglWindow> Create(const Options& options, std::string* error);
    static std::unique_ptr<EglWindow> Create(int width, int height, std::string* error);
    ~EglWindow();

    EglWindow(const EglWindow&) = delete;
    EglWindow& operator=(const EglWindow&) = delete;

    HWND hwnd() { return this; }
    // The window's surface (no new reference), or null once destroyed.
    ISurface* surface();

    // Changes the client size (the default framebuffer's size).
    void Resize(int width, int height);
    // The window is destroyed: from now on GetSurface answers null and the
    // surface's GetClientSize false; the surface lives while it is held.
    void Destroy();

    // The default framebuffer as last presented. Makes the context current.
    Image ReadPixels();
    // Calls of SwapBuffers so far.
    int swapCount() const;
    // False once the surface object has been freed (its last Release).
    bool surfaceAlive() const;

    // HWND__
    ISurface* GetSurface() override;
    bool IsForeground() override { return false; }
    bool CaptureMouse(IMouseSink*) override { return false; }
    void ReleaseMouse(IMouseSink*) override {}

private:
    class Surface;
    struct State;
    EglWindow() = default;
    std::shared_ptr<State> state_;  // shared with the surface, which outlives us
    Surface* surface_ = nullptr;    // our reference while the window exists
};

}  // namespace tolvane::test
