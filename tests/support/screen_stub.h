// Test-only stand-ins for the screen services the Direct3D runtime calls
// (GetDC, ReleaseDC, GetDeviceCaps of platform/win/winapi.h), for test
// programs that do not link the system-services library. Link the object
// library `tolvane_test_screen` and set ENABLE_EXPORTS on the test program,
// so libd3d8.so finds them when it is loaded.
#pragma once

namespace tolvane::test {

// The depth GetDeviceCaps(GetDC(nullptr), BITSPIXEL) answers; 24 at start.
void SetScreenBits(int bits);

}  // namespace tolvane::test
