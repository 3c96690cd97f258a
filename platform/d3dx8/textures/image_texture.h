// The texture half of D3DXCreateTextureFromFileExA (internal to d3dx8): from
// file bytes already in memory to a texture of the device, so tests and
// fuzzers can reach it without files.
#pragma once

#include <cstddef>
#include <span>

#include "d3dx8/d3dx8.h"
#include "../images/image.h"

namespace d3dx {

// The HRESULT a decoding status stands for (S_OK for ok).
HRESULT ToHResult(ImageStatus status);

// Decodes `data` and makes a texture of it on `device` with the arguments of
// D3DXCreateTextureFromFileExA (see d3dx8.h). *texture is null on failure.
HRESULT CreateTextureFromMemory(IDirect3DDevice8* device, std::span<const std::byte> data, UINT width,
                                UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                IDirect3DTexture8** texture);

}  // namespace d3dx
