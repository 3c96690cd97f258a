// How Direct3D's vertex and texture formats lie in memory, and what OpenGL
// calls them.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

#include "d3d8/d3d8.h"
#include "gl_api.h"

namespace d3d8 {

// --- Vertex formats -------------------------------------------------------------

// Byte offsets of the parts of one vertex of an FVF code; -1 for parts the
// code has not. Sizes follow Direct3D's layout: position (XYZ 12, XYZRHW 16,
// XYZB1..B5 12 + 4 per blend weight), normal 12, point size 4, diffuse 4,
// specular 4, then each texture coordinate set (1 to 4 floats).
struct FvfLayout {
    bool valid = false;
    bool pretransformed = false;  // XYZRHW: screen position and 1/w
    int position = -1;
    int normal = -1;
    int diffuse = -1;
    int specular = -1;
    int texcoord0 = -1;
    int texcoord0Floats = 0;
    UINT size = 0;  // bytes per vertex
};

// The layout of an FVF code; `valid` false for codes without a position or
// with bits Direct3D 8 does not define.
FvfLayout DescribeFvf(DWORD fvf);

// --- Depth formats --------------------------------------------------------------

// Depth buffer formats besides D3DFMT_D16 that a device may be made with
// (Direct3D 8's values).
inline constexpr D3DFORMAT kFmtD32 = 71;
inline constexpr D3DFORMAT kFmtD24S8 = 75;
inline constexpr D3DFORMAT kFmtD24X8 = 77;

// --- Texture formats ------------------------------------------------------------

struct TextureFormat {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool compressed = false;
    UINT bytesPerPixel = 0;  // uncompressed formats
    UINT bytesPerBlock = 0;  // 4 x 4 blocks of DXT formats
    GLenum internalFormat = 0;
    GLenum glFormat = 0;
    GLenum glType = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// The format's description, or null for formats textures cannot have here.
const TextureFormat* FindTextureFormat(D3DFORMAT format);

// Bytes per row of a level (per row of blocks for DXT formats) and bytes of
// the whole level, computed in 64 bits.
std::uint64_t LevelPitch(const TextureFormat& f, UINT width);
std::uint64_t LevelBytes(const TextureFormat& f, UINT width, UINT height);

// Number of levels of a full mip chain down to 1 x 1.
UINT FullMipCount(UINT width, UINT height);

}  // namespace d3d8
