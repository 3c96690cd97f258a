// Images in memory for D3DX's texture loader (internal to d3dx8): decoding
// from file bytes, pixel format conversion, resampling and colour keys, all
// without a device so they can be tested on their own. Every function here
// is safe for untrusted input: sizes are checked against the bytes present,
// size arithmetic is overflow-checked, and allocation is bounded by the caps
// below. No exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "d3dx8/d3dx8.h"
#include "../util/blocks.h"

namespace d3dx {

// --- Caps ----------------------------------------------------------------------
// What the loader does is proportional to what a file really holds, not to
// the size it declares: every reader refuses, before it decodes, a declared
// size that the file's bytes cannot hold (raw pixel data short, a PNG whose
// compressed data could not inflate to its rows, a run-length stream too
// short to cover its picture, a JPEG with fewer bits than its blocks need, a
// progressive JPEG whose scans would walk its blocks far more often than its
// bytes allow). Beyond that only these caps.
//
// Larger files are refused before reading: an 8192 x 8192 A8R8G8B8 DDS with
// its mip chain (341 MiB) or a 16384 x 16384 32-bit bitmap fits.
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{1536} << 20;
// The largest side decoded whole: twice the largest texture a device of this
// library reports (8192), so that a larger picture is halved to fit. A JPEG
// larger than this is decoded at 1/2, 1/4 or 1/8 of its size instead; other
// formats beyond it are refused (a 16384 x 16384 picture is 1 GiB of
// A8R8G8B8 already).
inline constexpr std::uint32_t kMaxImageSide = 16384;

enum class ImageStatus {
    ok,
    invalid_data,   // damaged, truncated or not an image we read
    unsupported,    // a valid file of a kind we do not read (cube maps, volumes, ...)
    too_large,      // beyond the caps above
    out_of_memory,
};

// One level of pixels in a Direct3D format, rows top-down, packed: each row
// (row of 4x4 blocks for DXT formats) is RowBytes(format, width) long. The
// bytes are a load's big arrays (huge pages when large, not zeroed on resize:
// each is written whole before it is read). A level read straight from a
// file (DDS) may instead borrow the file's bytes, which then outlive it.
struct Surface {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    util::LargeVector<std::byte> bytes;   // the pixels, when held here
    std::span<const std::byte> borrowed;  // else the pixels, in the file's bytes

    // The pixels to read, held or borrowed.
    std::span<const std::byte> pixels() const noexcept {
        return borrowed.data() ? borrowed : std::span<const std::byte>(bytes.data(), bytes.size());
    }
};

struct Image {
    D3DFORMAT format = D3DFMT_UNKNOWN;      // layout of the bytes in `levels`
    D3DFORMAT fileFormat = D3DFMT_UNKNOWN;  // the file's own pixel format, as reported
    bool hasAlpha = false;                  // the file carries an alpha channel
    std::vector<Surface> levels;            // [0] the full image; DDS files may bring mips
    std::uint32_t fileWidth = 0;            // the size the file declares; 0 when it is
    std::uint32_t fileHeight = 0;           // levels[0]'s (a JPEG may be decoded smaller)
};

// --- File fields ----------------------------------------------------------------------
// Little-endian fields of a file's header; the caller has checked the bounds.
inline std::uint16_t Read16(std::span<const std::byte> d, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, d.data() + at, 2);
    return v;
}
inline std::uint32_t Read32(std::span<const std::byte> d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// The fields of a BMP's file header and info header that its readers use.
// The old 12-byte core header has 16-bit sizes and neither compression nor a
// colour count (both read as 0 then).
struct BmpFields {
    std::uint32_t offset = 0, infoSize = 0;  // of the pixels; of the info header
    std::int64_t width = 0, height = 0;      // height below 0: rows top-down
    std::uint32_t planes = 0, bits = 0, compression = 0, colours = 0;

    std::uint64_t rows() const { return std::uint64_t(height < 0 ? -height : height); }
    // Bytes of one stored row, padded to 32 bits.
    std::uint64_t rowBytes() const { return ((std::uint64_t(width) * bits + 31) / 32) * 4; }
};
// Reads them from `d`, which holds the file header and the info header's
// sizes, planes and bits (26 bytes for a core header, 34 for an info header);
// the colour count is 0 when `d` ends before it.
BmpFields ReadBmpFields(std::span<const std::byte> d);

// --- Decoding ---------------------------------------------------------------------
// The largest texture the image will become (the device's maximum texture
// size). A JPEG larger than this is decoded at 1/2, 1/4 or 1/8 of its size
// where that still covers the texture (libjpeg's scaled decoding, far cheaper
// than decoding it whole); other formats are decoded whole, within the caps
// above. The caller resamples what is left to the texture's size.
struct DecodeLimits {
    std::uint32_t maxWidth = kMaxImageSide;
    std::uint32_t maxHeight = kMaxImageSide;
    // DDS levels that need no change borrow the file's bytes instead of
    // copying them: the caller keeps `data` alive as long as the image.
    bool borrowFileBytes = false;
};

// Reads the formats of D3DX 8's texture loader, by signature (not by file
// name): BMP and DIB (with or without the 14-byte file header), DDS, JPEG,
// PNG and TGA. Other formats are invalid_data. DDS and run-length encoded
// BMP by our own readers, JPEG by libjpeg-turbo, PNG by libspng, other BMP
// and TGA by stb_image compiled into this library with only those two
// readers. Images other than DDS come out as one A8R8G8B8 level; DDS keeps
// its format and every mip level the file holds.
ImageStatus DecodeImage(std::span<const std::byte> data, Image& out, const DecodeLimits& limits = {});

// The readers behind DecodeImage, for data that carries their signature.
ImageStatus DecodeJpeg(std::span<const std::byte> data, const DecodeLimits& limits, Image& out);
ImageStatus DecodePng(std::span<const std::byte> data, Image& out);
// BMP (with its file header) and TGA through stb_image.
ImageStatus DecodeBmpOrTga(std::span<const std::byte> data, Image& out);

// Our DDS reader: DXT1, DXT3, DXT5, A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5,
// X1R5G5B5, A1R5G5B5, A4R4G4B4, L8, A8, with mip levels. Cube maps and
// volumes are refused as unsupported.
ImageStatus DecodeDds(std::span<const std::byte> data, Image& out, bool borrowFileBytes = false);

// The levels a DDS header (`head`, at least its 128 bytes) declares for a file
// of `fileBytes` bytes, without their pixels: each level's size in `out`,
// and in `offsets` where its bytes start in the file; `swapped` when its red
// and blue need swapping (A8B8G8R8 and X8B8G8R8 files). Refuses what
// DecodeDds refuses, from the header and the file's size alone.
ImageStatus ReadDdsLevels(std::span<const std::byte> head, std::uint64_t fileBytes, Image& out,
                          std::vector<std::uint64_t>& offsets, bool& swapped);

// CheckHeader's part for DDS: the header is whole and known, and every level
// it declares fits a file of `fileBytes` bytes.
ImageStatus CheckDdsHeader(std::span<const std::byte> head, std::uint64_t fileBytes);

// Our reader for uncompressed 24-bit BMP and 24- or 32-bit TGA without a
// colour map, whose stored bytes are already A8R8G8B8's order: the same
// pixels as stb_image, in one pass. The caller checks the rows are all there.
ImageStatus DecodePlainTrueColour(std::span<const std::byte> data, Image& out);
bool IsPlainTrueColour(std::span<const std::byte> data);

// Our reader for BI_RLE8 and BI_RLE4 bitmaps (stb_image does not read them).
ImageStatus DecodeRleBmp(std::span<const std::byte> data, Image& out);
bool IsRleBmp(std::span<const std::byte> data);

// --- Formats ------------------------------------------------------------------------
bool IsBlockFormat(D3DFORMAT format);  // DXT1, DXT3, DXT5
// Formats whose pixels we can read (every format DecodeDds yields).
bool IsKnownFormat(D3DFORMAT format);
// Formats we can write from A8R8G8B8 (the uncompressed known ones).
bool IsEncodableFormat(D3DFORMAT format);
bool FormatHasAlpha(D3DFORMAT format);
// Bytes of one row (of pixels, or of 4x4 blocks), the number of such rows,
// and their product; 0 for an unknown format or a zero size.
std::uint64_t RowBytes(D3DFORMAT format, std::uint32_t width);
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height);
std::uint64_t SurfaceBytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height);

// Checks a size against the caps: neither side 0 nor above kMaxImageSide.
ImageStatus CheckImageSize(std::uint64_t width, std::uint64_t height);

// Looks at the start of a file of `fileBytes` bytes (`head`, at least its
// header when the file has one) and refuses, before the rest is read, a file
// whose header already shows it damaged or too short for the picture it
// declares: a BMP, TGA or uncompressed DDS whose pixels would pass the end.
// ok when the head shows nothing wrong (the full decode checks the rest).
ImageStatus CheckHeader(std::span<const std::byte> head, std::uint64_t fileBytes);
// How much of a file CheckHeader needs to see.
inline constexpr std::size_t kImageHeadBytes = 4096;

// Converts a packed surface of `format` to A8R8G8B8. DXT1 texels with the
// transparent code become transparent black; formats without alpha get 255.
ImageStatus ToArgb(D3DFORMAT format, const Surface& in, Surface& out);

// Writes an A8R8G8B8 surface in `format` (IsEncodableFormat) to rows `pitch`
// bytes apart starting at `dest`. Channels are rounded to the nearest value.
void WriteArgbAs(const Surface& argb, D3DFORMAT format, std::byte* dest, std::size_t pitch);

// Turns `count` pixels of bytes R, G, B, A (libspng's and stb_image's
// order) into the bytes of A8R8G8B8 in place; alpha becomes 255 unless kept.
void RgbaToArgb(std::byte* pixels, std::size_t count, bool keepAlpha);

// Copies a packed surface to rows `pitch` bytes apart.
void CopyRows(const Surface& in, D3DFORMAT format, std::byte* dest, std::size_t pitch);

// --- Processing -----------------------------------------------------------------------
// Texels equal to `key` (0xAARRGGBB, all four channels compared) become
// transparent black. A key of 0 means none.
void ApplyColorKey(Surface& argb, D3DCOLOR key);

// Resamples an A8R8G8B8 surface to width x height with a D3DX filter (the low
// byte of the value: NONE copies into the top-left corner and leaves the rest
// transparent black; POINT takes the nearest texel; LINEAR interpolates the
// four nearest; TRIANGLE and BOX weigh every covered texel with a tent or box
// of the scale's width, so halving with BOX averages 2 x 2 blocks). Edges
// clamp. Unknown filter values act as TRIANGLE.
ImageStatus Resample(const Surface& argb, std::uint32_t width, std::uint32_t height, DWORD filter,
                     Surface& out);

// Levels of a full mip chain for a size: 1 + floor(log2(max(width, height))).
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height);

}  // namespace d3dx
