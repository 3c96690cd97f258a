// Run-length encoded bitmaps (BI_RLE8, BI_RLE4), which stb_image does not
// read. Every run, delta and literal is checked against the image and the
// bytes left; pixels the stream skips take palette entry 0. Pixels of a run
// or literal past the end of its row are dropped, as other readers do:
// ImageMagick pads its rows to a multiple of four pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "image.h"

namespace d3dx {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t BI_RLE8 = 1, BI_RLE4 = 2;

}  // namespace

bool IsRleBmp(std::span<const std::byte> data) {
    if (data.size() < kFileHeader + 40 || data[0] != std::byte{'B'} || data[1] != std::byte{'M'}) return false;
    const std::uint32_t infoSize = Read32(data, 14);
    if (infoSize < 40) return false;  // the old 12-byte header has no compression field
    const std::uint32_t compression = Read32(data, 30);
    return compression == BI_RLE8 || compression == BI_RLE4;
}

ImageStatus DecodeRleBmp(std::span<const std::byte> data, Image& out) {
    if (!IsRleBmp(data)) return ImageStatus::invalid_data;
    const BmpFields f = ReadBmpFields(data);
    const std::uint32_t pixelOffset = f.offset, infoSize = f.infoSize, bits = f.bits, compression = f.compression;
    const auto width = static_cast<std::int32_t>(f.width);
    const auto rawHeight = static_cast<std::int32_t>(f.height);
    std::uint32_t colours = f.colours;
    if ((compression == BI_RLE8 && bits != 8) || (compression == BI_RLE4 && bits != 4)) return ImageStatus::invalid_data;
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return ImageStatus::invalid_data;
    const bool topDown = rawHeight < 0;
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h = static_cast<std::uint32_t>(topDown ? -std::int64_t{rawHeight} : rawHeight);
    if (const ImageStatus s = CheckImageSize(w, h); s != ImageStatus::ok) return s;

    const std::uint32_t maxColours = 1u << bits;
    if (colours == 0) colours = maxColours;
    if (colours > maxColours) return ImageStatus::invalid_data;
    const std::uint64_t paletteAt = kFileHeader + std::uint64_t{infoSize};
    if (paletteAt + std::uint64_t{colours} * 4 > data.size()) return ImageStatus::invalid_data;
    if (pixelOffset < paletteAt + std::uint64_t{colours} * 4 || pixelOffset > data.size())
        return ImageStatus::invalid_data;
    // Encoders write every row as runs of at most 255 pixels in two bytes and
    // a line end, about 128 pixels a byte at best. A stream of far fewer
    // bytes than its picture needs that way (deltas and an early end of
    // bitmap could skip the rest, but no encoder leaves a picture mostly
    // unwritten) is refused before a pixel is allocated: a few bytes
    // declaring a huge picture cost nothing.
    constexpr std::uint64_t kPixelsPerByte = 1024;
    if (std::uint64_t{w} * h > (data.size() - pixelOffset) * kPixelsPerByte + w) return ImageStatus::invalid_data;

    try {
        Image image;
        image.format = D3DFMT_A8R8G8B8;
        image.fileFormat = D3DFMT_R8G8B8;  // palette entries are 24-bit colours
        image.hasAlpha = false;
        Surface& level = image.levels.emplace_back();
        level.width = w;
        level.height = h;
        std::vector<std::uint8_t> index(std::size_t{w} * h, 0);

        // Decode into rows in stream order (bottom row first unless top-down).
        const std::byte* p = data.data() + pixelOffset;
        const std::byte* const end = data.data() + data.size();
        std::uint32_t x = 0, row = 0;
        bool finished = false;
        const auto put = [&](std::uint32_t value) {
            if (row >= h || value >= colours) return false;
            if (x < w) index[std::size_t{row} * w + x++] = static_cast<std::uint8_t>(value);  // else clipped
            return true;
        };
        while (!finished) {
            if (end - p < 2) return ImageStatus::invalid_data;  // no end-of-bitmap mark: truncated
            const unsigned count = unsigned(p[0]), value = unsigned(p[1]);
            p += 2;
            if (count > 0) {  // a run
                for (unsigned i = 0; i < count; ++i) {
                    const unsigned v = compression == BI_RLE8 ? value : (i % 2 == 0 ? value >> 4 : value & 15);
                    if (!put(v)) return ImageStatus::invalid_data;
                }
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x = 0;
                    ++row;
                    break;
                case 1: finished = true; break;  // end of bitmap
                case 2: {                        // delta: right and up
                    if (end - p < 2) return ImageStatus::invalid_data;
                    const unsigned dx = unsigned(p[0]), dy = unsigned(p[1]);
                    p += 2;
                    if (std::uint64_t{x} + dx > w || std::uint64_t{row} + dy >= h) return ImageStatus::invalid_data;
                    x += dx;
                    row += dy;
                    break;
                }
                default: {  // literal pixels, padded to 16 bits
                    const unsigned n = value;
                    const std::size_t bytes = compression == BI_RLE8 ? n : (n + 1) / 2;
                    const std::size_t padded = (bytes + 1) & ~std::size_t{1};
                    if (static_cast<std::size_t>(end - p) < bytes) return ImageStatus::invalid_data;
                    for (unsigned i = 0; i < n; ++i) {
                        const unsigned b = unsigned(p[compression == BI_RLE8 ? i : i / 2]);
                        const unsigned v = compression == BI_RLE8 ? b : (i % 2 == 0 ? b >> 4 : b & 15);
                        if (!put(v)) return ImageStatus::invalid_data;
                    }
                    p += std::min(padded, static_cast<std::size_t>(end - p));
                    break;
                }
            }
        }

        const std::byte* palette = data.data() + paletteAt;
        level.bytes.resize(std::size_t{w} * h * 4);
        for (std::uint32_t r = 0; r < h; ++r) {
            const std::uint32_t y = topDown ? r : h - 1 - r;  // output rows are top-down
            for (std::uint32_t c = 0; c < w; ++c) {
                const std::byte* entry = palette + std::size_t{index[std::size_t{r} * w + c]} * 4;  // B, G, R, 0
                std::byte* d = level.bytes.data() + (std::size_t{y} * w + c) * 4;
                d[0] = entry[0];
                d[1] = entry[1];
                d[2] = entry[2];
                d[3] = std::byte{255};
            }
        }
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
