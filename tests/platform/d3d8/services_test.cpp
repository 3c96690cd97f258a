// The runtime on the program's own system services (platform/win), exported
// from the test program as the viewer exports them: the display mode comes
// from the screen depth those services report.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "d3d8/d3d8.h"
#include "win/winapi.h"

namespace {

TEST(RuntimeOnSystemServices, DisplayFormatFollowsTheReportedScreenDepth) {
    void* library = dlopen(TOLVANE_D3D8_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* symbol = dlsym(library, "Direct3DCreate8");
    ASSERT_NE(symbol, nullptr);
    PFN_Direct3DCreate8 create = nullptr;
    std::memcpy(&create, &symbol, sizeof create);
    IDirect3D8* d3d = create(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);

    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    D3DDISPLAYMODE mode{};
    const HRESULT hr = d3d->GetAdapterDisplayMode(0, &mode);
    if (bits == 16) {
        EXPECT_EQ(hr, D3D_OK);
        EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
    } else if (bits == 24 || bits == 32) {
        EXPECT_EQ(hr, D3D_OK);
        EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    } else {
        ADD_FAILURE() << "the system services report a screen depth of " << bits;
    }
    EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace
