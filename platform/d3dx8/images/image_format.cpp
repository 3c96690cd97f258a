// Pixel formats of the texture loader: sizes, conversion to and from
// A8R8G8B8 (the working format), and DXT block decoding. Every surface is
// checked against its format's size before a byte is read.
#include <algorithm>
#include <cstring>
#include <new>

#include "image.h"

namespace d3dx {
namespace {

// Returns 0 for block formats and for unknown ones; IsKnownFormat and IsEncodableFormat rely on
// that 0.
std::uint32_t BytesPerPixel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: return 4;
        case D3DFMT_R8G8B8: return 3;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4: return 2;
        case D3DFMT_L8:
        case D3DFMT_A8: return 1;
        default: return 0;
    }
}

// DXT3 and DXT5 blocks hold 8 alpha bytes before 8 colour bytes, hence 16. Any non-DXT1 format
// gets 16, so callers pass only block formats.
std::uint32_t BlockBytes(D3DFORMAT format) { return format == D3DFMT_DXT1 ? 8 : 16; }

// The top bits are copied into the low bits, so the range ends map to 0 and 255: 31 becomes 248 |
// 7 = 255, and Expand6(63) becomes 252 | 15 = 255.
std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t Expand6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }
// Multiplying by 17 copies the nibble into both halves: 15 becomes 255 and 8 becomes 136.
std::uint8_t Expand4(unsigned v) { return static_cast<std::uint8_t>(v * 17); }
// 8 bits to n bits, rounded to nearest.
unsigned Reduce(unsigned v, unsigned maxOut) { return (v * maxOut + 127) / 255; }

// Little-endian, matching how D3D stores 16-bit pixels.
unsigned Load16(const std::byte* p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }
void Store16(std::byte* p, unsigned v) {
    p[0] = std::byte(v & 0xFF);
    p[1] = std::byte((v >> 8) & 0xFF);
}

// A8R8G8B8 lies in memory as B, G, R, A.
void PutArgb(std::byte* p, unsigned r, unsigned g, unsigned b, unsigned a) {
    p[0] = std::byte(b);
    p[1] = std::byte(g);
    p[2] = std::byte(r);
    p[3] = std::byte(a);
}

// Writes 4 bytes of A8R8G8B8 from one source texel. Formats outside the switch leave d untouched;
// ToArgb only passes known non-block formats here.
void DecodePixel(D3DFORMAT format, const std::byte* s, std::byte* d) {
    switch (format) {
        case D3DFMT_A8R8G8B8: std::memcpy(d, s, 4); break;
        // The X byte is discarded and alpha is forced to 255, the same as for R8G8B8.
        case D3DFMT_X8R8G8B8: PutArgb(d, unsigned(s[2]), unsigned(s[1]), unsigned(s[0]), 255); break;
        case D3DFMT_R8G8B8: PutArgb(d, unsigned(s[2]), unsigned(s[1]), unsigned(s[0]), 255); break;
        case D3DFMT_R5G6B5: {
            const unsigned v = Load16(s);
            PutArgb(d, Expand5(v >> 11), Expand6((v >> 5) & 63), Expand5(v & 31), 255);
            break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            const unsigned v = Load16(s);
            // X1R5G5B5 is always opaque; for A1R5G5B5 the top bit chooses between 255 and 0.
            const unsigned a = format == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 255 : 0;
            PutArgb(d, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31), a);
            break;
        }
        case D3DFMT_A4R4G4B4: {
            const unsigned v = Load16(s);
            PutArgb(d, Expand4((v >> 8) & 15), Expand4((v >> 4) & 15), Expand4(v & 15), Expand4(v >> 12));
            break;
        }
        case D3DFMT_L8: PutArgb(d, unsigned(s[0]), unsigned(s[0]), unsigned(s[0]), 255); break;
        // A8 carries no colour, so it decodes as black with its alpha.
        case D3DFMT_A8: PutArgb(d, 0, 0, 0, unsigned(s[0])); break;
        default: break;
    }
}

// Converts in the opposite direction. d must have room for BytesPerPixel(format) bytes.
void EncodePixel(D3DFORMAT format, const std::byte* s, std::byte* d) {
    const unsigned b = unsigned(s[0]), g = unsigned(s[1]), r = unsigned(s[2]), a = unsigned(s[3]);
    switch (format) {
        case D3DFMT_A8R8G8B8: std::memcpy(d, s, 4); break;
        case D3DFMT_X8R8G8B8: PutArgb(d, r, g, b, 255); break;
        case D3DFMT_R8G8B8:
            // The B, G, R bytes are kept and alpha is dropped.
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            break;
        // Reduce rounds to nearest: 255 gives (7905 + 127) / 255 = 31, and 128 gives (3968 + 127)
        // / 255 = 16.
        case D3DFMT_R5G6B5: Store16(d, (Reduce(r, 31) << 11) | (Reduce(g, 63) << 5) | Reduce(b, 31)); break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // The 1-bit alpha is set from 128 up, so alpha 127 becomes transparent.
            const unsigned top = format == D3DFMT_X1R5G5B5 || a >= 128 ? 0x8000 : 0;
            Store16(d, top | (Reduce(r, 31) << 10) | (Reduce(g, 31) << 5) | Reduce(b, 31));
            break;
        }
        case D3DFMT_A4R4G4B4:
            Store16(d, (Reduce(a, 15) << 12) | (Reduce(r, 15) << 8) | (Reduce(g, 15) << 4) | Reduce(b, 15));
            break;
        // The +500 rounds the weighted sum: white gives 255500 / 1000 = 255.
        case D3DFMT_L8: d[0] = std::byte((299 * r + 587 * g + 114 * b + 500) / 1000); break;
        case D3DFMT_A8: d[0] = std::byte(a); break;
        default: break;
    }
}

// Unsigned channels, so the weighted sums in DecodeColourBlock cannot overflow.
struct Rgba8 {
    unsigned r, g, b, a;
};

Rgba8 From565(unsigned v) { return {Expand5(v >> 11), Expand6((v >> 5) & 63), Expand5(v & 31), 255}; }

// Decodes the colour half of a DXT block into 16 texels (row-major).
// `threeColour` allows DXT1's mode with a transparent fourth code.
void DecodeColourBlock(const std::byte* block, bool threeColour, Rgba8 texels[16]) {
    const unsigned c0 = Load16(block), c1 = Load16(block + 2);
    Rgba8 palette[4];
    palette[0] = From565(c0);
    palette[1] = From565(c1);
    const Rgba8& p0 = palette[0];
    const Rgba8& p1 = palette[1];
    // Four-colour mode applies when c0 > c1, and always for the colour half of DXT3 and DXT5. A
    // DXT1 block with c0 == c1 takes the three-colour branch, so its code 3 is transparent black.
    if (c0 > c1 || !threeColour) {
        // Integer division truncates; the thirds lie between the end points.
        palette[2] = {(2 * p0.r + p1.r) / 3, (2 * p0.g + p1.g) / 3, (2 * p0.b + p1.b) / 3, 255};
        palette[3] = {(p0.r + 2 * p1.r) / 3, (p0.g + 2 * p1.g) / 3, (p0.b + 2 * p1.b) / 3, 255};
    } else {
        palette[2] = {(p0.r + p1.r) / 2, (p0.g + p1.g) / 2, (p0.b + p1.b) / 2, 255};
        palette[3] = {0, 0, 0, 0};
    }
    // Texel i uses bits 2i and 2i+1, so texel 0 takes the low two bits of byte 4.
    const std::uint32_t codes = std::uint32_t(Load16(block + 4)) | (std::uint32_t(Load16(block + 6)) << 16);
    for (int i = 0; i < 16; ++i) texels[i] = palette[(codes >> (2 * i)) & 3];
}

// texels must hold 16 entries. For DXT3 and DXT5 the colour half starts at byte 8.
void DecodeBlock(D3DFORMAT format, const std::byte* block, Rgba8 texels[16]) {
    if (format == D3DFMT_DXT1) {
        DecodeColourBlock(block, true, texels);
        return;
    }
    DecodeColourBlock(block + 8, false, texels);
    if (format == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            // Two texels per byte, even texels in the low nibble: texel 3 is the high nibble of
            // byte 1.
            const unsigned nibble = (unsigned(block[i / 2]) >> (4 * (i & 1))) & 15;
            texels[i].a = Expand4(nibble);
        }
        return;
    }
    // DXT5: two end points and sixteen 3-bit codes.
    const unsigned a0 = unsigned(block[0]), a1 = unsigned(block[1]);
    // Only the two end points are set here; entries 2 to 7 are filled by one of the branches
    // below.
    unsigned alpha[8] = {a0, a1};
    if (a0 > a1) {
        // Eight-step mode. With a0 = 255 and a1 = 0, alpha[2] = 1530 / 7 = 218.
        for (unsigned i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Six-step mode; codes 6 and 7 give fully transparent and fully opaque.
        for (unsigned i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    std::uint64_t codes = 0;
    // Bytes 2 to 7 form a little-endian 48-bit word; texel i uses bits 3i to 3i+2.
    for (int i = 0; i < 6; ++i) codes |= std::uint64_t(unsigned(block[2 + i])) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i].a = alpha[(codes >> (3 * i)) & 7];
}

}  // namespace

bool IsBlockFormat(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

bool IsKnownFormat(D3DFORMAT format) { return IsBlockFormat(format) || BytesPerPixel(format) != 0; }

// Block formats are known but not encodable, since EncodePixel has no block encoder.
bool IsEncodableFormat(D3DFORMAT format) { return BytesPerPixel(format) != 0; }

bool FormatHasAlpha(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8:
        case D3DFMT_DXT1:  // its three-colour blocks may be transparent
        case D3DFMT_DXT3:
        case D3DFMT_DXT5: return true;
        default: return false;
    }
}

// For block formats a row is one row of 4×4 blocks: width 5 in DXT1 needs 2 blocks, 16 bytes.
// Unknown formats give 0.
std::uint64_t RowBytes(D3DFORMAT format, std::uint32_t width) {
    if (width == 0) return 0;
    if (IsBlockFormat(format)) return ((std::uint64_t{width} + 3) / 4) * BlockBytes(format);
    return std::uint64_t{width} * BytesPerPixel(format);
}

// Counts rows of blocks for block formats: height 6 gives 2. Unknown formats give 0, so
// SurfaceBytes is 0 for them.
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height) {
    if (!IsKnownFormat(format)) return 0;
    return IsBlockFormat(format) ? static_cast<std::uint32_t>((std::uint64_t{height} + 3) / 4) : height;
}

std::uint64_t SurfaceBytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height) {
    // Both factors are below 2^35 and 2^32: the product cannot overflow 64 bits
    // for sizes that pass CheckImageSize, and callers check that first.
    return RowBytes(format, width) * RowCount(format, height);
}

// Takes 64-bit sides so that callers can pass widened or computed values without truncating them.
ImageStatus CheckImageSize(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return ImageStatus::invalid_data;
    if (width > kMaxImageSide || height > kMaxImageSide) return ImageStatus::too_large;
    return ImageStatus::ok;
}

ImageStatus ToArgb(D3DFORMAT format, const Surface& in, Surface& out) {
    if (!IsKnownFormat(format)) return ImageStatus::unsupported;
    if (const ImageStatus s = CheckImageSize(in.width, in.height); s != ImageStatus::ok) return s;
    const std::span<const std::byte> src = in.pixels();
    // Source rows are read without padding, so the buffer must hold at least RowBytes times
    // RowCount bytes.
    if (src.size() < SurfaceBytes(format, in.width, in.height)) return ImageStatus::invalid_data;
    try {
        out.width = in.width;
        out.height = in.height;
        if (format == D3DFMT_A8R8G8B8) {  // the working format already: a copy
            out.bytes.resize(std::size_t{in.width} * in.height * 4);
            std::memcpy(out.bytes.data(), src.data(), out.bytes.size());
            return ImageStatus::ok;
        }
        out.bytes.resize(std::size_t{in.width} * in.height * 4);  // every texel written below
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
    const std::size_t outPitch = std::size_t{in.width} * 4;
    const std::size_t inPitch = RowBytes(format, in.width);
    if (IsBlockFormat(format)) {
        // Edge blocks are counted in: width 6 needs 2 blocks across.
        const std::uint32_t blocksX = (in.width + 3) / 4, blocksY = RowCount(format, in.height);
        for (std::uint32_t by = 0; by < blocksY; ++by)
            for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
                Rgba8 texels[16];
                // inPitch is size_t, so the block offset is computed in size_t.
                DecodeBlock(format, src.data() + by * inPitch + std::size_t{bx} * BlockBytes(format), texels);
                for (std::uint32_t ty = 0; ty < 4; ++ty)
                    for (std::uint32_t tx = 0; tx < 4; ++tx) {
                        const std::uint32_t x = bx * 4 + tx, y = by * 4 + ty;
                        if (x >= in.width || y >= in.height) continue;  // padding of edge blocks
                        const Rgba8& t = texels[ty * 4 + tx];
                        PutArgb(out.bytes.data() + y * outPitch + std::size_t{x} * 4, t.r, t.g, t.b, t.a);
                    }
            }
        return ImageStatus::ok;
    }
    const std::uint32_t bpp = BytesPerPixel(format);
    for (std::uint32_t y = 0; y < in.height; ++y) {
        const std::byte* s = src.data() + y * inPitch;
        std::byte* d = out.bytes.data() + y * outPitch;
        for (std::uint32_t x = 0; x < in.width; ++x) DecodePixel(format, s + std::size_t{x} * bpp, d + std::size_t{x} * 4);
    }
    return ImageStatus::ok;
}

// dest must hold argb.height rows, pitch bytes apart, each with room for width × bpp bytes. For
// block or unknown formats, or a short source, nothing is written.
void WriteArgbAs(const Surface& argb, D3DFORMAT format, std::byte* dest, std::size_t pitch) {
    const std::uint32_t bpp = BytesPerPixel(format);
    const std::span<const std::byte> src = argb.pixels();
    if (bpp == 0 || src.size() < std::size_t{argb.width} * argb.height * 4) return;
    const std::size_t rowBytes = std::size_t{argb.width} * 4;
    if (format == D3DFMT_A8R8G8B8) {
        for (std::uint32_t y = 0; y < argb.height; ++y)
            std::memcpy(dest + y * pitch, src.data() + y * rowBytes, rowBytes);
        return;
    }
    if (format == D3DFMT_X8R8G8B8) {  // whole words, which the compiler vectorises
        for (std::uint32_t y = 0; y < argb.height; ++y) {
            const std::byte* s = src.data() + y * rowBytes;
            std::byte* d = dest + y * pitch;
            for (std::uint32_t x = 0; x < argb.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s + std::size_t{x} * 4, 4);
                // On a little-endian machine the top byte of the word is byte 3, the X byte, so it
                // becomes 0xFF.
                v |= 0xFF000000u;
                std::memcpy(d + std::size_t{x} * 4, &v, 4);
            }
        }
        return;
    }
    for (std::uint32_t y = 0; y < argb.height; ++y) {
        const std::byte* s = src.data() + std::size_t{y} * argb.width * 4;
        std::byte* d = dest + y * pitch;
        for (std::uint32_t x = 0; x < argb.width; ++x) EncodePixel(format, s + std::size_t{x} * 4, d + std::size_t{x} * bpp);
    }
}

// Copies raw rows of any known format, including block rows, with no conversion. A source shorter
// than its size, or an unknown format, copies nothing.
void CopyRows(const Surface& in, D3DFORMAT format, std::byte* dest, std::size_t pitch) {
    const std::size_t rowBytes = RowBytes(format, in.width);
    const std::uint32_t rows = RowCount(format, in.height);
    const std::span<const std::byte> src = in.pixels();
    if (src.size() < rowBytes * rows) return;
    for (std::uint32_t y = 0; y < rows; ++y) std::memcpy(dest + y * pitch, src.data() + y * rowBytes, rowBytes);
}

// Swaps bytes 0 and 2 of each pixel in place, turning R, G, B, A into B, G, R, A; when keepAlpha
// is false, byte 3 becomes 255.
void RgbaToArgb(std::byte* pixels, std::size_t count, bool keepAlpha) {
    const std::uint32_t opaque = keepAlpha ? 0 : 0xFF000000u;
    for (std::size_t i = 0; i < count; ++i) {  // whole words, which the compiler vectorises
        std::uint32_t v;
        std::memcpy(&v, pixels + i * 4, 4);
        // Bytes 10, 20, 30, 40 load as 0x281E140A and come out as 0x280A141E, that is bytes 30,
        // 20, 10, 40.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | opaque;
        std::memcpy(pixels + i * 4, &v, 4);
    }
}

// The key is compared as 0xAARRGGBB built from the B, G, R, A bytes, and matching pixels become
// transparent black. Key 0 turns keying off, so transparent black itself cannot be keyed.
void ApplyColorKey(Surface& argb, D3DCOLOR key) {
    if (key == 0) return;
    // Bounded by both the buffer and the stated size, so a short buffer is never overrun.
    const std::size_t n = std::min(argb.bytes.size() / 4, std::size_t{argb.width} * argb.height);
    for (std::size_t i = 0; i < n; ++i) {
        std::byte* p = argb.bytes.data() + i * 4;
        const D3DCOLOR c = D3DCOLOR(p[0]) | (D3DCOLOR(p[1]) << 8) | (D3DCOLOR(p[2]) << 16) | (D3DCOLOR(p[3]) << 24);
        if (c == key) std::memset(p, 0, 4);
    }
}

// Counts levels while halving the larger side down to 1: 256×64 gives 9 levels, and 5 gives 5, 2,
// 1, that is 3 levels.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t m = std::max(width, height), levels = 1;
    while (m > 1) {
        m /= 2;
        ++levels;
    }
    return levels;
}

}  // namespace d3dx
