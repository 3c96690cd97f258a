// Fuzz target for the texture loader: the bytes of an image file go through
// the whole of D3DXCreateTextureFromFileExA's work (decoding, size, format and
// mip choice, conversion, resampling, colour key, filling every level) on a
// recording device, so texture filling runs too. The call's arguments and
// the device's caps come from the input's last eight bytes, so one corpus
// covers the program's own arguments and every other choice. Nothing may
// crash, leak or read outside the input; a texture that comes back has every
// level written exactly once and nothing left locked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "d3dx8/textures/image_texture.h"
#include "texture_recording_device.h"

namespace {

constexpr D3DFORMAT kFormats[] = {D3DFMT_UNKNOWN,  D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,
                                  D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
                                  D3DFMT_L8,       D3DFMT_A8,       D3DFMT_DXT1,     D3DFMT_DXT3,
                                  D3DFMT_DXT5,     D3DFMT_UNKNOWN,  D3DFMT_UNKNOWN,  0x12345678u};

UINT Side(std::uint8_t b) {
    switch (b & 3) {
        case 0: return 0;
        case 1: return D3DX_DEFAULT;
        default: return 1u + (b >> 2);  // 1 to 64
    }
}

DWORD Filter(std::uint8_t b) {
    if ((b & 7) == 7) return D3DX_DEFAULT;
    return DWORD(b & 7) | ((b & 8) ? D3DX_FILTER_DITHER : 0);  // 0 (= default) to BOX, 6 (unknown)
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    std::uint8_t c[8] = {};
    if (size >= 8)
        for (int i = 0; i < 8; ++i) c[i] = data[size - 8 + i];

    fixtures::RecordingDevice device;
    // Textures up to 1024 x 1024: large enough for every path (a larger
    // file is shrunk, a JPEG decoded reduced), small enough that filling
    // a whole mip chain keeps the fuzzer fast.
    device.caps.MaxTextureWidth = device.caps.MaxTextureHeight = 1024;
    UINT width = 0, height = 0, mips = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD filter = D3DX_FILTER_TRIANGLE, mipFilter = D3DX_FILTER_TRIANGLE;
    D3DCOLOR key = 0;
    if (c[0] & 1) {  // otherwise the program's own arguments
        width = Side(c[1]);
        height = Side(c[2]);
        mips = (c[3] & 0x10) ? D3DX_DEFAULT : (c[3] & 0x0F);
        format = kFormats[c[4] & 15];
        filter = Filter(c[5]);
        mipFilter = Filter(c[5] >> 4);
        key = (c[0] & 2) ? 0xFF000000u | (std::uint32_t(c[6]) << 16) | (std::uint32_t(c[7]) << 8) | c[6] : 0;
        if (c[0] & 4) device.caps.TextureCaps = D3DPTEXTURECAPS_POW2;
        if (c[0] & 8) device.caps.MaxTextureWidth = device.caps.MaxTextureHeight = 1u << ((c[3] >> 5) + 2);  // 4 .. 512
        if (c[0] & 16) device.refusedFormats = {format, D3DFMT_X8R8G8B8};
        device.failLocks = (c[0] & 0xE0) == 0xE0;
    }
    D3DXIMAGE_INFO info{};
    IDirect3DTexture8* texture = nullptr;
    const HRESULT hr = d3dx::CreateTextureFromMemory(&device, bytes, width, height, mips, 0, format,
                                                     D3DPOOL_MANAGED, filter, mipFilter, key, &info, &texture);
    if (SUCCEEDED(hr)) {
        if (!texture) std::abort();
        auto* t = static_cast<fixtures::RecordingTexture*>(texture);
        if (!t->EveryLevelWrittenOnce()) std::abort();
        if (info.Width == 0 || info.Height == 0 || info.MipLevels == 0) std::abort();
        texture->Release();
    } else if (texture) {
        std::abort();
    }
    if (device.liveTextures != 0) std::abort();
    return 0;
}
