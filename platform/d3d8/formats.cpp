/*
 * Translates Direct3D 8 vertex and texture format codes into byte layouts and OpenGL upload
 * parameters. DescribeFvf walks an FVF code's bits in Direct3D's fixed order and accumulates byte
 * offsets into an FvfLayout. FindTextureFormat looks a format up in a constant table. The record
 * it returns feeds LevelPitch and LevelBytes, which size one mip level either by pixel rows or by
 * rows of 4 x 4 DXT blocks. FullMipCount gives the length of a full chain. Every function here is
 * stateless and reads only the constant tables.
 */
#include "formats.h"

#include <algorithm>
#include <iterator>

namespace d3d8 {

namespace {

// DescribeFvf rejects any code with one of these bits set.
constexpr DWORD kFvfReservedBits = 0x0000E001;  // reserved in Direct3D 8
// The count field holds up to 15, so counts from 9 to 15 are rejected here.
constexpr DWORD kMaxTexCoordSets = 8;

// Floats per texture coordinate set for size codes 0..3 (bits 16 + 2i).
constexpr int kTexCoordFloats[4] = {2, 3, 4, 1};

// FindTextureFormat searches this table linearly, and each D3DFORMAT appears once. Compressed rows
// leave bytesPerPixel, glFormat and glType at zero and set bytesPerBlock instead. The swizzle
// supplies channels the GL storage lacks: L8 is stored in red and spread to R, G and B with alpha
// one, A8 is stored in red but read as alpha over black, and X8R8G8B8 ignores its stored fourth
// byte by reading alpha as one.
const TextureFormat kFormats[] = {
    // format, compressed, bpp, block, internal, format, type, swizzle
    {D3DFMT_A8R8G8B8, false, 4, 0, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {D3DFMT_X8R8G8B8, false, 4, 0, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
    {D3DFMT_R8G8B8, false, 3, 0, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
    {D3DFMT_R5G6B5, false, 2, 0, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
    {D3DFMT_X1R5G5B5, false, 2, 0, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
    {D3DFMT_A1R5G5B5, false, 2, 0, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {D3DFMT_A4R4G4B4, false, 2, 0, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {D3DFMT_L8, false, 1, 0, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}},
    {D3DFMT_A8, false, 1, 0, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
    {D3DFMT_DXT1, true, 0, 8, kGlCompressedRgbaDxt1, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {D3DFMT_DXT3, true, 0, 16, kGlCompressedRgbaDxt3, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {D3DFMT_DXT5, true, 0, 16, kGlCompressedRgbaDxt5, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
};

}  // namespace

// For example, XYZ | NORMAL | DIFFUSE | TEX1 (0x152) gives position 0, normal 12, diffuse 24,
// texcoord0 28 with 2 floats, and size 36.
FvfLayout DescribeFvf(DWORD fvf) {
    FvfLayout l;
    if (fvf & kFvfReservedBits) return l;
    const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > kMaxTexCoordSets) return l;

    UINT offset = 0;
    // Blend-weight forms are 12 bytes of position plus 4 per weight, so 0x006 (one weight) is 16
    // bytes and 0x00E (five weights) is 32.
    switch (fvf & D3DFVF_POSITION_MASK) {
        case D3DFVF_XYZ: offset = 12; break;
        case D3DFVF_XYZRHW:
            offset = 16;
            l.pretransformed = true;
            break;
        case 0x006: offset = 16; break;  // XYZB1..XYZB5: position and blend weights
        case 0x008: offset = 20; break;
        case 0x00A: offset = 24; break;
        case 0x00C: offset = 28; break;
        case 0x00E: offset = 32; break;
        default: return l;  // no position
    }
    l.position = 0;
    if (fvf & D3DFVF_NORMAL) {
        // A rejected layout may already have position and pretransformed set, so callers must test
        // valid before reading any other field.
        if (l.pretransformed) return l;  // Direct3D refuses normals on transformed vertices
        l.normal = int(offset);
        offset += 12;
    }
    // Point size takes 4 bytes but gets no offset field; it only shifts the parts after it.
    if (fvf & D3DFVF_PSIZE) offset += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = int(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = int(offset);
        offset += 4;
    }
    for (DWORD i = 0; i < texCount; ++i) {
        // Set i's 2-bit size code sits at bits 16 + 2i, so code 1 in bits 16..17 gives set 0 three
        // floats. Only set 0's offset is recorded; later sets only add their bytes to the size.
        const int floats = kTexCoordFloats[(fvf >> (16 + 2 * i)) & 3];
        if (i == 0) {
            l.texcoord0 = int(offset);
            l.texcoord0Floats = floats;
        }
        offset += UINT(floats) * 4;
    }
    l.size = offset;
    l.valid = true;
    return l;
}

// Returns a pointer into the static table, valid for the whole program; depth formats and
// D3DFMT_UNKNOWN give null.
const TextureFormat* FindTextureFormat(D3DFORMAT format) {
    const auto* it = std::find_if(std::begin(kFormats), std::end(kFormats),
                                  [format](const TextureFormat& f) { return f.format == format; });
    return it == std::end(kFormats) ? nullptr : it;
}

std::uint64_t LevelPitch(const TextureFormat& f, UINT width) {
    // Width is rounded up to whole blocks, with at least one: DXT1 at width 10 is 3 blocks, or 24
    // bytes, and width 0 still counts one block.
    if (f.compressed) return std::uint64_t(std::max<UINT>(1, (width + 3) / 4)) * f.bytesPerBlock;
    return std::uint64_t(width) * f.bytesPerPixel;
}

std::uint64_t LevelBytes(const TextureFormat& f, UINT width, UINT height) {
    // DXT5 at 10 x 10 gives 3 block rows of 48 bytes, or 144 bytes. A8R8G8B8 at 10 x 10 gives 10
    // rows of 40 bytes, or 400 bytes.
    const std::uint64_t rows = f.compressed ? std::max<UINT>(1, (height + 3) / 4) : height;
    return LevelPitch(f, width) * rows;
}

// Counts the halvings of the larger side, rounding down: 256 x 64 gives 9 levels, 5 x 3 gives 5,
// 2, 1 (3 levels), and 0 x 0 or 1 x 1 gives 1.
UINT FullMipCount(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
    return levels;
}

}  // namespace d3d8
