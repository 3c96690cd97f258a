// The Direct3D object: one adapter (the OpenGL surface of a window), the
// desktop's display mode, and device creation with Direct3D 8's checks of the
// present parameters.
#include <new>

#include "device.h"
#include "win/winapi.h"

namespace d3d8 {

namespace {

constexpr DWORD kCreateMixedVertexProcessing = 0x00000080;
constexpr UINT kMaxBackBuffers = 3;  // D3DPRESENT_BACK_BUFFERS_MAX

class Direct3D final : public RefCounted<IDirect3D8> {
public:
    UINT GetAdapterCount() override { return 1; }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
        *mode = D3DDISPLAYMODE{};
        D3DFORMAT format = D3DFMT_UNKNOWN;
        if (!DesktopFormat(format)) return D3DERR_NOTAVAILABLE;
        // The screen's size is not known to the runtime; 0 stands for it.
        mode->Format = format;
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter != 0 || !params) return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_INVALIDCALL;
        const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                                  D3DCREATE_HARDWARE_VERTEXPROCESSING | kCreateMixedVertexProcessing);
        if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            processing != kCreateMixedVertexProcessing)
            return D3DERR_INVALIDCALL;
        const D3DPRESENT_PARAMETERS& p = *params;
        if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
        if (p.BackBufferCount > kMaxBackBuffers) return D3DERR_INVALIDCALL;
        if (p.MultiSampleType != 0) return D3DERR_NOTAVAILABLE;  // no multisampling here
        // Full screen would mean changing the display mode: not available.
        if (!p.Windowed) return D3DERR_NOTAVAILABLE;
        if (p.FullScreen_RefreshRateInHz != 0 || p.FullScreen_PresentationInterval != 0) return D3DERR_INVALIDCALL;

        D3DFORMAT depth = D3DFMT_UNKNOWN;
        if (p.EnableAutoDepthStencil) {
            depth = p.AutoDepthStencilFormat;
            if (depth != D3DFMT_D16 && depth != kFmtD24X8 && depth != kFmtD24S8 && depth != kFmtD32)
                return D3DERR_INVALIDCALL;
        }

        // A window shows the desktop's format; the back buffer must have it.
        D3DFORMAT desktop = D3DFMT_UNKNOWN;
        if (!DesktopFormat(desktop)) return D3DERR_NOTAVAILABLE;
        if (p.BackBufferFormat != D3DFMT_UNKNOWN && p.BackBufferFormat != desktop) return D3DERR_INVALIDCALL;

        HWND window = p.hDeviceWindow ? p.hDeviceWindow : focusWindow;
        if (!window) return D3DERR_INVALIDCALL;
        ComRef<ISurface> surface = ComRef<ISurface>::Adopt(window->GetSurface());
        if (!surface) return D3DERR_NOTAVAILABLE;

        // 0 means the window's client size.
        UINT width = p.BackBufferWidth, height = p.BackBufferHeight;
        if (width == 0 || height == 0) {
            int w = 0, h = 0;
            if (!surface->GetClientSize(w, h) || w <= 0 || h <= 0) return D3DERR_INVALIDCALL;
            if (width == 0) width = UINT(w);
            if (height == 0) height = UINT(h);
        }

        D3DPRESENT_PARAMETERS kept = p;
        kept.hDeviceWindow = window;
        return Device::Create(this, type, std::move(surface), width, height, desktop, depth, kept, device);
    }

private:
    ~Direct3D() override = default;

    // The desktop's pixel format from the screen's depth, as the program's
    // system services report it.
    static bool DesktopFormat(D3DFORMAT& format) {
        HDC screen = GetDC(nullptr);
        const int bits = GetDeviceCaps(screen, BITSPIXEL);
        if (screen) ReleaseDC(nullptr, screen);
        switch (bits) {
            case 15: format = D3DFMT_X1R5G5B5; return true;
            case 16: format = D3DFMT_R5G6B5; return true;
            case 24:
            case 32: format = D3DFMT_X8R8G8B8; return true;
            default: return false;
        }
    }
};

}  // namespace

}  // namespace d3d8

// The runtime's one export. Null for another SDK version, as Direct3D 8 does.
extern "C" __attribute__((visibility("default"))) IDirect3D8* Direct3DCreate8(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new (std::nothrow) d3d8::Direct3D();
}
