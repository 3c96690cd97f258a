// The program's one Direct3D object and one device: created for a window,
// kept with their present parameters and capabilities, released on close.
#pragma once

#include "d3d8/d3d8.h"
#include "win/comref.h"

extern ComRef<IDirect3D8> D3D;
extern ComRef<IDirect3DDevice8> D3DDevice;
extern D3DPRESENT_PARAMETERS D3DPP;
extern D3DCAPS8 D3DCaps;

// Direct3DCreate8 of the runtime library loaded at module start, or null when
// the library or its export was not found.
IDirect3D8* Direct3DCreate8Checked(UINT sdkVersion);

// Creates D3D and D3DDevice for `window`. In a window the back buffer takes
// the desktop's format and bitsPerPixel and backBuffers are not used; full
// screen takes 16 or 32 bits per pixel only. False on any failure, with D3D
// not held (and D3DDevice not held when creating the device or reading its
// caps failed).
bool InitGraphics(HWND window, bool fullScreen, int width, int height, int bitsPerPixel, int backBuffers,
                  bool hardware, bool depthBuffer);
// Releases D3DDevice, then D3D, each only if held.
void CloseGraphics();

// Module start: loads the Direct3D 8 runtime by name. Clean-up: releases
// what is still held, device first, then unloads the runtime.
void DX8GFX_Initialization();
void DX8GFX_Finalization();
