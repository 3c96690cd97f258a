/*
 * Implements the device-test fixture. Each runtime library's Direct3DCreate8 is resolved once with
 * dlopen and dlsym and then cached. SetUp builds the Direct3D object, then a headless EGL window,
 * then a device on that window, and TearDown releases them in the reverse order. The drawing
 * helpers each upload vertices into a new managed buffer, run one BeginScene/EndScene pair,
 * present, and unbind the stream before the buffer is released on return. A gtest ASSERT or SKIP
 * inside a helper only leaves that helper, so the caller must check `window` or `device` itself.
 */
#include "device_fixture.h"

#include <dlfcn.h>

#include <cstring>

namespace tolvane::test {

PFN_Direct3DCreate8 LoadRuntime(const char* path) {
    // Kept loaded for the whole test program, as the program keeps its runtime.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // A library that fails to load gives null, and tests report that null with dlerror.
    if (!library) return nullptr;
    void* symbol = dlsym(library, "Direct3DCreate8");
    PFN_Direct3DCreate8 create = nullptr;
    // ISO C++ only conditionally supports casting an object pointer to a function pointer, so the
    // bits are copied instead; a symbol that is not found stays null.
    std::memcpy(&create, &symbol, sizeof(create));
    return create;
}

PFN_Direct3DCreate8 Runtime() {
    // A function-local static, so the library is loaded on the first call only; a failed load
    // stays null for the rest of the program.
    static PFN_Direct3DCreate8 create = LoadRuntime(TOLVANE_D3D8_LIBRARY);
    return create;
}

PFN_Direct3DCreate8 NoLinearRuntime() {
    static PFN_Direct3DCreate8 create = LoadRuntime(TOLVANE_D3D8_NOLINEAR_LIBRARY);
    return create;
}

D3DPRESENT_PARAMETERS WindowedParams(HWND window, D3DFORMAT format) {
    D3DPRESENT_PARAMETERS p{};
    p.Windowed = TRUE;
    p.hDeviceWindow = window;
    // 800 x 600 with a 16-bit depth buffer; CreateDefaultDevice passes the desktop's format, and
    // tests also pass D3DFMT_UNKNOWN or a mismatched format.
    p.BackBufferWidth = 800;
    p.BackBufferHeight = 600;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D16;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.BackBufferFormat = format;
    return p;
}

std::string Hex(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", c);
    return text;
}

void DeviceTest::SetUp() {
    // Each test starts from a 24-bit desktop, which GetAdapterDisplayMode reports as X8R8G8B8,
    // whatever an earlier test set.
    SetScreenBits(24);
    PFN_Direct3DCreate8 create = Runtime();
    ASSERT_NE(create, nullptr) << "cannot load " << TOLVANE_D3D8_LIBRARY << ": " << dlerror();
    d3d.p = create(D3D_SDK_VERSION);
    ASSERT_TRUE(d3d) << "Direct3DCreate8(120) gave null";
    MakeWindow(EglWindow::Options{});
    // GTEST_SKIP in MakeWindow returns only from MakeWindow, so without a window the device is not
    // attempted.
    if (!window) return;
    CreateDefaultDevice();
}

void DeviceTest::TearDown() {
    // The device goes first, then the Direct3D object that made it, then the window it draws to.
    device.reset();
    d3d.reset();
    window.reset();
}

void DeviceTest::MakeWindow(const EglWindow::Options& options) {
    std::string error;
    window = EglWindow::Create(options, &error);
    if (!window) GTEST_SKIP() << "no headless OpenGL here: " << error;
}

void DeviceTest::CreateDefaultDevice() {
    // The old device is released before a new one is made on the same window.
    device.reset();
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    D3DPRESENT_PARAMETERS params = WindowedParams(window->hwnd(), mode.Format);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params,
                                device.out()),
              D3D_OK);
    ASSERT_TRUE(device);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function.
Held<IDirect3DVertexBuffer8> DeviceTest::MakeVertices(const void* data, UINT bytes, DWORD fvf) {
    Held<IDirect3DVertexBuffer8> vb;
    EXPECT_EQ(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, vb.out()), D3D_OK);
    if (!vb) return vb;
    BYTE* p = nullptr;
    // Offset 0 and size 0 lock the whole buffer, so `bytes` are copied from its start.
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    if (p) std::memcpy(p, data, bytes);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    return vb;
}

void DeviceTest::DrawColored(const std::vector<ColorVertex>& vertices, bool clear) {
    Held<IDirect3DVertexBuffer8> vb =
        MakeVertices(vertices.data(), UINT(vertices.size() * sizeof(ColorVertex)), kColorFvf);
    ASSERT_TRUE(vb);
    if (clear) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    }
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
    // Whole triangles only: 7 vertices give 7 / 3 = 2 triangles, and the last vertex is not drawn.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(vertices.size() / 3)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Unbinding leaves the device with no stream pointing at the buffer that `vb` releases on
    // return.
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
}

void DeviceTest::DrawTexturedQuad(float x0, float y0, float x1, float y1) {
    // Two clockwise triangles (as seen on screen), so default culling keeps them.
    const TexturedVertex quad[6] = {{x0, y1, 0.5f, 0, 0}, {x1, y1, 0.5f, 1, 0}, {x1, y0, 0.5f, 1, 1},
                                    {x0, y1, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 1}, {x0, y0, 0.5f, 0, 1}};
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(quad, sizeof quad, kTexturedFvf);
    ASSERT_TRUE(vb);
    // A background no texel of the tests has, so a quad not drawn shows.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF123456, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kTexturedFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(TexturedVertex)), D3D_OK);
    // Z = 0.5 passes the default LESSEQUAL depth test against the depth buffer cleared to 1.0.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
}

void DeviceTest::ClearAndPresent(D3DCOLOR color) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // An empty scene, so what is presented is only the cleared colour.
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

}  // namespace tolvane::test
