#include "screen_stub.h"

#include "win/winapi.h"

namespace {
int g_bits = 24;
// Any non-null value stands for the screen's device context.
HDC ScreenDc() { return reinterpret_cast<HDC>(&g_bits); }
}  // namespace

namespace tolvane::test {
void SetScreenBits(int bits) { g_bits = bits; }
}  // namespace tolvane::test

extern "C" {

HDC GetDC(HWND window) { return window ? nullptr : ScreenDc(); }

int ReleaseDC(HWND, HDC dc) { return dc == ScreenDc() ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) { return dc == ScreenDc() && index == BITSPIXEL ? g_bits : 0; }

}  // extern "C"
