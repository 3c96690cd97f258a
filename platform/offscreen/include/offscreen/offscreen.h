// A window without a display, for drawing pictures where there is no X
// server or Wayland compositor (a thumbnailer's sandbox, a batch job). Its
// handle stands for a GL surface like a panel's, so the Direct3D device is
// created on it as on a window; the surface is an OpenGL 3.3 core context on
// EGL's surfaceless platform (Mesa: the GPU's render node, or llvmpipe), and
// what Present shows lands in a framebuffer object of the window's size that
// ReadPixels reads back.
//
//   std::string error;
//   auto window = offscreen::TOffscreenWindow::Create(512, 512, error);
//   if (!window) ... error ...
//   ... CreateDevice(..., window->Handle(), ...), draw, Present ...
//   std::vector<std::uint32_t> pixels;
//   window->ReadPixels(pixels);
//
// Plain C++: neither Qt nor X11 nor EGL shows through.
#pragma once

#include "win/wintypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace offscreen {

class TOffscreenWindow {
public:
    // The largest side a window takes (the picture renderer's limit).
    static constexpr int kMaxSide = 8192;

    // A window of width x height pixels (1..kMaxSide each) with a fresh
    // context. The first window of the process starts the GL driver; when it
    // is small (see RasterThreads) Mesa's software rasteriser is asked, unless
    // LP_NUM_THREADS is already set, to draw on the calling thread. Null, with the reason in `error`, when the machine gives no
    // surfaceless OpenGL 3.3 core context or the sizes are out of range.
    static std::unique_ptr<TOffscreenWindow> Create(int width, int height, std::string& error);

    // Destroying the window makes its handle answer as a dead window (no
    // surface, no client size); the surface itself lives on while a device
    // holds it. The handle object is kept until the program exits, as the
    // toolkit keeps its windows' handles, so a handle never dangles.
    virtual ~TOffscreenWindow() = default;

    virtual HWND Handle() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The picture last presented into the window: Width() x Height() pixels
    // as 0xAARRGGBB, top row first. False when the context cannot be made
    // current or the pixels cannot be held.
    virtual bool ReadPixels(std::vector<std::uint32_t>& pixels) = 0;

    // What LP_NUM_THREADS the first window of width x height sets, or null
    // for none. llvmpipe otherwise starts a thread per core; for a picture of
    // no more pixels than 512 x 512 their start and end cost more CPU time
    // than they save, the picture being the same bit for bit.
    static const char* RasterThreads(int width, int height);

protected:
    TOffscreenWindow() = default;
    TOffscreenWindow(const TOffscreenWindow&) = delete;
    TOffscreenWindow& operator=(const TOffscreenWindow&) = delete;
};

}  // namespace offscreen
