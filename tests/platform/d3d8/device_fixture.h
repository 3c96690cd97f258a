// Shared set-up of the device tests: the runtime loaded by name as the
// program loads it, a headless EGL window, and a device made with the
// program's present parameters (windowed 800 x 600, 16-bit depth buffer).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "d3d8/d3d8.h"
#include "egl_surface.h"
#include "screen_stub.h"

namespace tolvane::test {

// Direct3DCreate8 of the runtime library at `path` (dlopen), or null.
PFN_Direct3DCreate8 LoadRuntime(const char* path);
// The normal runtime and the one that reports no linear filtering.
PFN_Direct3DCreate8 Runtime();
PFN_Direct3DCreate8 NoLinearRuntime();

// The present parameters InitGraphics builds for a window.
D3DPRESENT_PARAMETERS WindowedParams(HWND window, D3DFORMAT format);

// Owns one reference on a COM-style object.
template <class T>
struct Held {
    T* p = nullptr;
    Held() = default;
    explicit Held(T* q) : p(q) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~Held() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** out() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// References held on `object` by everyone but the caller: AddRef, then
// Release, read the count that Release reports.
template <class T>
ULONG RefsOf(T* object) {
    object->AddRef();
    return object->Release();
}

// One vertex of the common test format: position and diffuse colour.
struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};
inline constexpr DWORD kColorFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

struct TexturedVertex {
    float x, y, z;
    float u, v;
};
inline constexpr DWORD kTexturedFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// Colour channels of a D3DCOLOR.
inline int Red(std::uint32_t c) { return int((c >> 16) & 0xFF); }
inline int Green(std::uint32_t c) { return int((c >> 8) & 0xFF); }
inline int Blue(std::uint32_t c) { return int(c & 0xFF); }
inline int Alpha(std::uint32_t c) { return int(c >> 24); }
std::string Hex(std::uint32_t c);

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Options of the window the device is made on; tests may change them
    // before calling CreateDefaultDevice again.
    void MakeWindow(const EglWindow::Options& options);
    // Creates `device` with the program's parameters on `window`.
    void CreateDefaultDevice();

    // Vertex buffer holding `bytes` of vertices.
    Held<IDirect3DVertexBuffer8> MakeVertices(const void* data, UINT bytes, DWORD fvf);
    // Draws a triangle list of colour vertices in one scene and presents.
    void DrawColored(const std::vector<ColorVertex>& vertices, bool clear = true);
    // Draws a full-window quad (clip-space coordinates through identity
    // transforms) with texture coordinates 0..1 and presents.
    void DrawTexturedQuad(float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1);
    // Clears to `color` (and the depth buffer) and presents.
    void ClearAndPresent(D3DCOLOR color);

    std::unique_ptr<EglWindow> window;
    Held<IDirect3D8> d3d;
    Held<IDirect3DDevice8> device;
};

}  // namespace tolvane::test
