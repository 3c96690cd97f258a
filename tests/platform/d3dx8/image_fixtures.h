// Small image files made by the tests themselves: each writer emits the
// bytes of one file in its format's plain, documented layout, so a decoder's
// output can be compared with the colours that went in.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::byte>;

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// A w x h picture, rows top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// 3 x 2: red, green, blue / white, black, brown; alpha 255 unless `alpha`
// (then 255, 128, 0 / 64, 255, 200).
Picture SixColours(bool alpha = false);

// --- BMP ----------------------------------------------------------------------------
// Palette formats (1, 4 or 8 bits): `indices` top-down, one per pixel.
Bytes BmpPalette(int bits, int width, int height, const std::vector<Rgba>& palette,
                 const std::vector<std::uint8_t>& indices, bool topDown);
// 24-bit or 32-bit BI_RGB; 32-bit rows keep the picture's alpha in the
// fourth byte.
Bytes BmpTrueColour(int bits, const Picture& picture, bool topDown);
// 16-bit BI_RGB (X1R5G5B5).
Bytes Bmp16(const Picture& picture);
// BI_RLE8 / BI_RLE4 with the given encoded stream (bottom row first).
Bytes BmpRle(int bits, int width, int height, const std::vector<Rgba>& palette, const Bytes& stream);

// --- TGA ----------------------------------------------------------------------------
// Truecolour (24 bits, or 32 with alpha), plain or run-length encoded.
Bytes Tga(const Picture& picture, bool alpha, bool rle, bool topDown);

// --- PNG (zlib) ---------------------------------------------------------------------
Bytes Png(const Picture& picture, bool alpha);

// --- JPEG ---------------------------------------------------------------------------
// A baseline JPEG of one colour (DC coefficients only, quantiser 1), width
// and height multiples of 8.
Bytes JpegSolid(int width, int height, Rgba colour);

// A baseline JPEG of one grey component declaring width x height, with one
// one-bit code in each Huffman table (DC difference 0, end of block) and only
// `dataBytes` zero bytes of scan data: a decoder that makes up the missing
// data decodes width x height pixels from about 140 bytes.
Bytes JpegBomb(int width, int height, int dataBytes);

// A progressive JPEG of one grey component, every pixel 128: a DC scan of
// one bit per block, then `acScans` (at most 63) scans of one band each made
// of end-of-band runs, each about 4 bytes per 32767 blocks. Large sizes with
// many scans make the small file that walks every block once per scan.
Bytes JpegProgressive(int width, int height, int acScans);

// --- Formats D3DX 8 does not read (stb_image does) ----------------------------------
// Binary PPM (P6).
Bytes Ppm(const Picture& picture);
// Photoshop, 8-bit RGB, raw (uncompressed) planes; alpha ignored.
Bytes Psd(const Picture& picture);
// Radiance HDR with flat RGBE pixels (width below 8), each channel given as
// an RGBE mantissa with one shared exponent per pixel.
Bytes Hdr(int width, int height, const std::vector<std::array<std::uint8_t, 4>>& rgbe);
// Radiance HDR, one run-length encoded scan line per row (8 <= width <= 127),
// every pixel `rgbe`.
Bytes HdrRunLength(int width, int height, std::array<std::uint8_t, 4> rgbe);
// GIF89a with a global palette of up to 8 colours; LZW codes of 4 bits
// (a clear code before every pixel keeps the table from growing).
Bytes Gif(int width, int height, const std::vector<Rgba>& palette, const std::vector<std::uint8_t>& indices);

// --- DDS ----------------------------------------------------------------------------
struct DdsPixelFormat {
    std::uint32_t flags, fourCC, bits, r, g, b, a;
};
DdsPixelFormat DdsFourCC(const char* code);
DdsPixelFormat DdsMasks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g,
                        std::uint32_t b, std::uint32_t a);
// Header for width x height with `mipCount` levels, then `body` as given.
Bytes Dds(int width, int height, std::uint32_t mipCount, const DdsPixelFormat& format, const Bytes& body,
          std::uint32_t caps2 = 0);

// --- Files --------------------------------------------------------------------------
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

template <typename... T>
Bytes Concat(const T&... parts) {
    Bytes out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}
Bytes FromInts(std::initializer_list<int> values);

}  // namespace fixtures
