/*
 * Keeps the program's single Direct3D 8 object and device as globals, made through a
 * Direct3DCreate8 that is looked up at run time in the loaded runtime library.
 * DX8GFX_Initialization must run before InitGraphics; until it does, the lookup is null and
 * InitGraphics fails at its first step. InitGraphics fills the present parameters and capabilities
 * that the rest of the program reads. CloseGraphics and DX8GFX_Finalization both release the
 * device before the Direct3D object that made it.
 */
#include "gfx/DX8GFX.h"

#include "win/winapi.h"

#include <cstring>

ComRef<IDirect3D8> D3D;
ComRef<IDirect3DDevice8> D3DDevice;
D3DPRESENT_PARAMETERS D3DPP;
D3DCAPS8 D3DCaps;

namespace {
HMODULE d3d8Library = nullptr;
PFN_Direct3DCreate8 d3d8Create = nullptr;
}  // namespace

// Goes through the pointer found at module start, so a missing library or export gives null here,
// and InitGraphics treats that as failure.
IDirect3D8* Direct3DCreate8Checked(UINT sdkVersion) {
    return d3d8Create ? d3d8Create(sdkVersion) : nullptr;
}

bool InitGraphics(HWND window, bool fullScreen, int width, int height, int bitsPerPixel, int backBuffers,
                  bool hardware, bool depthBuffer) {
    D3D = ComRef<IDirect3D8>::Adopt(Direct3DCreate8Checked(D3D_SDK_VERSION));
    if (!D3D) return false;

    // Zeroed first so that every field not set below, such as the refresh rate and the flags,
    // takes its zero value.
    std::memset(&D3DPP, 0, sizeof D3DPP);
    D3DPP.Windowed = fullScreen ? FALSE : TRUE;
    D3DPP.hDeviceWindow = window;
    D3DPP.BackBufferWidth = static_cast<UINT>(width);
    D3DPP.BackBufferHeight = static_cast<UINT>(height);
    if (depthBuffer) {
        D3DPP.EnableAutoDepthStencil = TRUE;
        D3DPP.AutoDepthStencilFormat = D3DFMT_D16;
    }
    if (fullScreen) {
        if (bitsPerPixel == 16)
            D3DPP.BackBufferFormat = D3DFMT_R5G6B5;
        else if (bitsPerPixel == 32)
            D3DPP.BackBufferFormat = D3DFMT_A8R8G8B8;
        else {
            D3D.reset();
            return false;
        }
        D3DPP.BackBufferCount = static_cast<UINT>(backBuffers);
        D3DPP.SwapEffect = D3DSWAPEFFECT_DISCARD;
    } else {
        D3DDISPLAYMODE mode{};
        // A windowed back buffer takes the desktop's format, read from the current mode of adapter
        // 0.
        if (FAILED(D3D->GetAdapterDisplayMode(0, &mode))) {
            D3D.reset();
            return false;
        }
        D3DPP.SwapEffect = D3DSWAPEFFECT_DISCARD;
        D3DPP.BackBufferFormat = mode.Format;
    }

    // Any device from an earlier call is released first, so a second call does not keep the old
    // one.
    D3DDevice.reset();
    if (FAILED(D3D->CreateDevice(0, hardware ? D3DDEVTYPE_HAL : D3DDEVTYPE_REF, window,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &D3DPP, D3DDevice.put()))) {
        D3DDevice.reset();
        D3D.reset();
        return false;
    }

    std::memset(&D3DCaps, 0, sizeof D3DCaps);
    if (FAILED(D3DDevice->GetDeviceCaps(&D3DCaps))) {
        D3DDevice.reset();
        D3D.reset();
        return false;
    }
    return true;
}

void CloseGraphics() {
    D3DDevice.reset();
    D3D.reset();
}

void DX8GFX_Initialization() {
    d3d8Library = LoadLibraryA("D3d8.dll");
    if (d3d8Library)
        d3d8Create = reinterpret_cast<PFN_Direct3DCreate8>(GetProcAddress(d3d8Library, "Direct3DCreate8"));
}

// The device goes before the Direct3D object, and both go before the library that holds their code
// is unloaded.
void DX8GFX_Finalization() {
    D3DDevice.reset();
    D3D.reset();
    d3d8Create = nullptr;
    if (d3d8Library) {
        FreeLibrary(d3d8Library);
        d3d8Library = nullptr;
    }
}
