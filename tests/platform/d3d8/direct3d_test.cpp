// The Direct3D object: the desktop's display mode, device creation with its
// checks (full screen refused), and the capabilities the program reads.
#include <cstring>

#include "device_fixture.h"

namespace tolvane::test {
namespace {

class Direct3DTest : public DeviceTest {
protected:
    // The parameters are taken by value, so CreateDevice gets a copy, and out() releases whatever
    // `out` held before the call.
    HRESULT Create(D3DPRESENT_PARAMETERS params, Held<IDirect3DDevice8>& out, D3DDEVTYPE type = D3DDEVTYPE_HAL,
                   DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
        return d3d->CreateDevice(0, type, window->hwnd(), flags, &params, out.out());
    }
};

TEST_F(Direct3DTest, RuntimeAnswersOnlyItsSdkVersion) {
    // A second call to the cached Direct3DCreate8 with the wrong SDK version gives null, and the
    // runtime exposes exactly one adapter.
    EXPECT_EQ(Runtime()(D3D_SDK_VERSION + 1), nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
}

TEST_F(Direct3DTest, DisplayModeFollowsTheScreenDepth) {
    const struct {
        int bits;
        HRESULT result;
        D3DFORMAT format;
    } cases[] = {{16, D3D_OK, D3DFMT_R5G6B5},
                 {24, D3D_OK, D3DFMT_X8R8G8B8},
                 {32, D3D_OK, D3DFMT_X8R8G8B8},
                 {15, D3D_OK, D3DFMT_X1R5G5B5},
                 {8, D3DERR_NOTAVAILABLE, D3DFMT_UNKNOWN},
                 {0, D3DERR_NOTAVAILABLE, D3DFMT_UNKNOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits per pixel");
        SetScreenBits(c.bits);
        D3DDISPLAYMODE mode{};
        // A format no case expects, so a call that leaves Format unwritten fails; failing cases
        // must write D3DFMT_UNKNOWN.
        mode.Format = 12345;
        EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), c.result);
        EXPECT_EQ(mode.Format, c.format);
    }
    // Back to the fixture's 24 bits before the adapter and null-pointer checks, which must fail
    // for their own reason alone.
    SetScreenBits(24);
    D3DDISPLAYMODE mode{};
    EXPECT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(Direct3DTest, WindowedDeviceTakesTheDesktopFormat) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits per pixel");
        SetScreenBits(bits);
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
        Held<IDirect3DDevice8> dev;
        EXPECT_EQ(Create(WindowedParams(window->hwnd(), mode.Format), dev), D3D_OK);
        // UNKNOWN is accepted as a request for the desktop's format.
        EXPECT_EQ(Create(WindowedParams(window->hwnd(), D3DFMT_UNKNOWN), dev), D3D_OK) << "unknown: the desktop's";
        const D3DFORMAT other = bits == 16 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
        EXPECT_EQ(Create(WindowedParams(window->hwnd(), other), dev), D3DERR_INVALIDCALL);
        // The failed call in between released the previous device through out() and wrote null, so
        // `dev` must be empty.
        EXPECT_FALSE(dev);
    }
    SetScreenBits(8);
    Held<IDirect3DDevice8> dev;
    // An 8-bit desktop has no display mode (see the previous test), so even UNKNOWN has no format
    // to take.
    EXPECT_EQ(Create(WindowedParams(window->hwnd(), D3DFMT_UNKNOWN), dev), D3DERR_NOTAVAILABLE)
        << "a desktop no back buffer format matches";
    SetScreenBits(24);
}

TEST_F(Direct3DTest, CreationRefusesBadRequestsAndFullScreen) {
    const D3DPRESENT_PARAMETERS good = WindowedParams(window->hwnd(), D3DFMT_X8R8G8B8);
    struct Case {
        const char* name;
        D3DPRESENT_PARAMETERS params;
        DWORD flags;
        D3DDEVTYPE type;
        HRESULT expected;
    };
    std::vector<Case> cases;
    // Each case starts from the program's windowed request and changes one thing through `change`,
    // with the vertex-processing flags and device type changeable too.
    const auto add = [&](const char* name, HRESULT expected, auto change, DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                         D3DDEVTYPE type = D3DDEVTYPE_HAL) {
        D3DPRESENT_PARAMETERS p = good;
        change(p);
        cases.push_back({name, p, flags, type, expected});
    };
    const auto same = [](D3DPRESENT_PARAMETERS&) {};
    add("full screen 16 bits", D3DERR_NOTAVAILABLE, [](D3DPRESENT_PARAMETERS& p) {
        p.Windowed = FALSE;
        p.BackBufferFormat = D3DFMT_R5G6B5;
        p.BackBufferCount = 1;
    });
    add("full screen 32 bits", D3DERR_NOTAVAILABLE, [](D3DPRESENT_PARAMETERS& p) {
        p.Windowed = FALSE;
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        p.BackBufferCount = 1;
    });
    add("multisampling", D3DERR_NOTAVAILABLE, [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = 2; });
    add("no swap effect", D3DERR_INVALIDCALL, [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = 0; });
    add("four back buffers", D3DERR_INVALIDCALL, [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; });
    add("refresh rate in a window", D3DERR_INVALIDCALL,
        [](D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; });
    add("colour format as depth format", D3DERR_INVALIDCALL,
        [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; });
    add("no vertex processing flag", D3DERR_INVALIDCALL, same, 0);
    add("two vertex processing flags", D3DERR_INVALIDCALL, same,
        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
    add("unknown device type", D3DERR_INVALIDCALL, same, D3DCREATE_SOFTWARE_VERTEXPROCESSING, 3);
    // A width of 1,048,576 pixels is far past any GL texture or renderbuffer limit.
    add("back buffer larger than GL allows", D3DERR_NOTAVAILABLE,
        [](D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 1u << 20; });
    add("the program's request", D3D_OK, same);
    add("reference device", D3D_OK, same, D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DDEVTYPE_REF);
    add("hardware vertex processing", D3D_OK, same, D3DCREATE_HARDWARE_VERTEXPROCESSING);
    add("no depth buffer", D3D_OK, [](D3DPRESENT_PARAMETERS& p) { p.EnableAutoDepthStencil = FALSE; });
    add("24-bit depth with stencil", D3D_OK,
        [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = 75 /* D3DFMT_D24S8 */; });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<IDirect3DDevice8> dev;
        // A non-null pointer that is no device, so a failing call that leaves the output unwritten
        // is caught.
        dev.p = reinterpret_cast<IDirect3DDevice8*>(&dev);  // must be overwritten
        D3DPRESENT_PARAMETERS p = c.params;
        // `p` is a copy, so the memcmp below can check that CreateDevice leaves the caller's
        // parameters unchanged.
        EXPECT_EQ(d3d->CreateDevice(0, c.type, window->hwnd(), c.flags, &p, &dev.p), c.expected);
        if (c.expected != D3D_OK) {
            EXPECT_EQ(dev.p, nullptr);
            // Cleared before the Held destructor runs, so Release is never called through the fake
            // pointer.
            dev.p = nullptr;
            continue;
        }
        ASSERT_NE(dev.p, nullptr);
        D3DCAPS8 caps{};
        ASSERT_EQ(dev->GetDeviceCaps(&caps), D3D_OK);
        // The caps echo the requested device type, so the REF case reports D3DDEVTYPE_REF.
        EXPECT_EQ(caps.DeviceType, c.type);
        EXPECT_EQ(std::memcmp(&p, &c.params, sizeof p), 0) << "the caller's parameters stay as they were";
    }
    IDirect3DDevice8* dev = nullptr;
    D3DPRESENT_PARAMETERS p = good;
    // Adapter 1 does not exist, since the adapter count is one.
    EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, nullptr, &dev),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr),
              D3DERR_INVALIDCALL);
    // No window either in the call or in the parameters.
    p.hDeviceWindow = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_INVALIDCALL)
        << "no window at all";
    // None of the four failing calls wrote a device.
    EXPECT_EQ(dev, nullptr);
}

TEST_F(Direct3DTest, DestroyedWindowGivesNoDevice) {
    window->Destroy();
    // hwnd() is still read after Destroy, so the runtime is handed a window it can no longer use.
    D3DPRESENT_PARAMETERS p = WindowedParams(window->hwnd(), D3DFMT_UNKNOWN);
    IDirect3DDevice8* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(dev, nullptr);
}

TEST_F(Direct3DTest, ZeroBackBufferSizeTakesTheWindowSize) {
    std::string error;
    // A 640 x 480 window in place of the fixture's; no SKIP here, since SetUp already skipped when
    // EGL is missing.
    window = EglWindow::Create(640, 480, &error);
    ASSERT_TRUE(window) << error;
    D3DPRESENT_PARAMETERS p = WindowedParams(window->hwnd(), D3DFMT_UNKNOWN);
    p.BackBufferWidth = p.BackBufferHeight = 0;
    device.reset();
    ASSERT_EQ(Create(p, device), D3D_OK);
    // Drawn 1:1, a 10 x 10 square in the bottom-right corner stays there.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000080, 1.0f, 0), D3D_OK);
    // D3DRECT right and bottom are exclusive: pixels 630..639 and 470..479 turn red, and (629,
    // 469) stays blue. An 800 x 600 back buffer scaled to the window would move the red edge.
    const D3DRECT corner = {630, 470, 640, 480};
    ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const Image shot = window->ReadPixels();
    EXPECT_EQ(shot.at(630, 470), 0xFFFF0000u);
    EXPECT_EQ(shot.at(639, 479), 0xFFFF0000u);
    EXPECT_EQ(shot.at(629, 469), 0xFF000080u);
}

TEST_F(Direct3DTest, CapsReportLinearFilteringAndGlLimits) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    const DWORD required = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                           D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // All six point and linear bits must be set; on failure the mask is printed in hex.
    EXPECT_EQ(caps.TextureFilterCaps & required, required) << std::hex << caps.TextureFilterCaps;
    EXPECT_EQ(caps.TextureCaps & D3DPTEXTURECAPS_POW2, 0u) << "any texture size works on GL 3.3";
    EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP, 0u);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    // Square limits, at least 2048 on each side.
    EXPECT_EQ(caps.MaxTextureWidth, caps.MaxTextureHeight);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(device->GetDeviceCaps(nullptr), D3DERR_INVALIDCALL);
}

TEST_F(Direct3DTest, NoLinearRuntimeNeitherReportsNorFiltersLinearly) {
    PFN_Direct3DCreate8 create = NoLinearRuntime();
    ASSERT_NE(create, nullptr) << "cannot load " << TOLVANE_D3D8_NOLINEAR_LIBRARY;
    Held<IDirect3D8> other(create(D3D_SDK_VERSION));
    ASSERT_TRUE(other);
    D3DPRESENT_PARAMETERS p = WindowedParams(window->hwnd(), D3DFMT_UNKNOWN);
    // out() releases the fixture's device first, so `device` now comes from the no-linear runtime.
    ASSERT_EQ(other->CreateDevice(0, D3DDEVTYPE_HAL, window->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                  device.out()),
              D3D_OK);
    D3DCAPS8 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.TextureFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR), 0u);
    EXPECT_NE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFPOINT, 0u);
    EXPECT_NE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFPOINT, 0u);

    // It filters as it reports: a magnified checker stays hard-edged even
    // when linear filtering is asked for.
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    Held<IDirect3DTexture8> t;
    // A 2 x 2 texture with one level, laid out as rows black-white and white-black.
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out()), D3D_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    const std::uint32_t checker[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    // Each row starts at a multiple of Pitch, which may exceed the 8 bytes of two 4-byte texels.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<BYTE*>(r.pBits) + y * r.Pitch, checker + 2 * y, 8);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
    DrawTexturedQuad();
    const Image shot = window->ReadPixels();
    // Linear filtering would blend black and white into greys at the edges between texels; point
    // sampling leaves every pixel's red within 8 of 0 or 255.
    EXPECT_EQ(shot.count([](std::uint32_t c) { return Red(c) > 8 && Red(c) < 247; }), 0);
    // The quad maps u from 0 to 1 across the window's width, so x = 100 falls on texel column 0
    // (black) and x = 700 on column 1 (white) of the same row.
    EXPECT_EQ(shot.at(100, 100), 0xFF000000u);
    EXPECT_EQ(shot.at(700, 100), 0xFFFFFFFFu);
    // The texture is unbound before `t` releases it at the end of the test.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(Direct3DTest, StateDefaultsAreDirect3Ds) {
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } renderStates[] = {{D3DRS_ZENABLE, D3DZB_TRUE},          {D3DRS_FILLMODE, D3DFILL_SOLID},
                        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},  {D3DRS_ZWRITEENABLE, TRUE},
                        {D3DRS_CULLMODE, D3DCULL_CCW},        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                        {D3DRS_DITHERENABLE, FALSE},          {D3DRS_LIGHTING, TRUE}};
    for (const auto& r : renderStates) {
        // A value outside both tables, so a getter that writes nothing fails the check.
        DWORD value = 0xDEAD;
        ASSERT_EQ(device->GetRenderState(r.state, &value), D3D_OK);
        EXPECT_EQ(value, r.value) << "render state " << r.state;
    }
    const struct {
        D3DTEXTURESTAGESTATETYPE type;
        DWORD value;
    } stageStates[] = {{D3DTSS_MAGFILTER, D3DTEXF_POINT}, {D3DTSS_MINFILTER, D3DTEXF_POINT},
                       {D3DTSS_MIPFILTER, D3DTEXF_NONE}};
    for (const auto& s : stageStates) {
        DWORD value = 0xDEAD;
        ASSERT_EQ(device->GetTextureStageState(0, s.type, &value), D3D_OK);
        EXPECT_EQ(value, s.value) << "stage state " << s.type;
    }
    DWORD value = 0;
    // D3DRS_MAX is out of range, and stage 8 is beyond stages 0..7.
    EXPECT_EQ(device->GetRenderState(D3DRS_MAX, &value), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderState(D3DRS_MAX, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_MAGFILTER, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(0, D3DTSS_MAX, 0), D3DERR_INVALIDCALL);

    // Without a depth buffer the depth test starts off.
    D3DPRESENT_PARAMETERS p = WindowedParams(window->hwnd(), D3DFMT_UNKNOWN);
    p.EnableAutoDepthStencil = FALSE;
    Held<IDirect3DDevice8> dev;
    ASSERT_EQ(Create(p, dev), D3D_OK);
    // ZENABLE starts at D3DZB_FALSE on a device created without a depth buffer.
    ASSERT_EQ(dev->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DZB_FALSE));
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth buffer";

    // Transforms start as identity and read back as set.
    D3DMATRIX m{};
    ASSERT_EQ(device->GetTransform(D3DTS_WORLD, &m), D3D_OK);
    // _11 is a diagonal element and _41 the x translation, so the identity reads 1 and 0.
    EXPECT_EQ(m._11, 1.0f);
    EXPECT_EQ(m._41, 0.0f);
    m._41 = 3;
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &m), D3D_OK);
    D3DMATRIX back{};
    ASSERT_EQ(device->GetTransform(D3DTS_VIEW, &back), D3D_OK);
    EXPECT_EQ(back._41, 3.0f);
    // Transform state 1 is refused, and so is a null matrix.
    EXPECT_EQ(device->SetTransform(1, &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace tolvane::test
