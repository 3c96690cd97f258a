// The commonest true-colour files, uncompressed 24-bit BMP and 24- or 32-bit
// TGA, whose pixels are stored B, G, R (, A): the bytes of A8R8G8B8 already,
// so each row is copied into place in one pass (large pictures half on each
// core). stb_image gives the same pixels for these files but swaps them to
// R, G, B, widens, flips and copies again; every other layout still goes to
// it. The caller has checked that every row is in the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "image.h"
#include "../util/threads.h"

namespace d3dx {
namespace {

constexpr std::size_t kBmpFileHeader = 14, kTgaHeader = 18;

// Where the pixels are and how they lie.
struct Layout {
    std::uint32_t width = 0, height = 0;
    unsigned bytesPerPixel = 0;  // 3 or 4
    std::size_t offset = 0;      // of the first stored row
    std::size_t pitch = 0;       // bytes from one stored row to the next
    bool topDown = false;        // the first stored row is the top one
};

bool BmpLayout(std::span<const std::byte> d, Layout& l) {
    if (d.size() < kBmpFileHeader + 40 || d[0] != std::byte{'B'} || d[1] != std::byte{'M'}) return false;
    const BmpFields f = ReadBmpFields(d);
    // The info headers stb_image reads with the pixels right after them:
    // it refuses a true-colour file whose pixels lie elsewhere.
    if (f.infoSize != 40 && f.infoSize != 56 && f.infoSize != 108 && f.infoSize != 124) return false;
    if (f.offset != kBmpFileHeader + f.infoSize) return false;
    if (f.planes != 1 || f.bits != 24 || f.compression != 0) return false;  // 24-bit BI_RGB
    if (f.width <= 0 || f.height == 0 || f.height == INT32_MIN) return false;
    l.width = static_cast<std::uint32_t>(f.width);
    l.height = static_cast<std::uint32_t>(f.rows());
    l.bytesPerPixel = 3;
    l.offset = f.offset;
    l.pitch = std::size_t(f.rowBytes());
    l.topDown = f.height < 0;
    return true;
}

bool TgaLayout(std::span<const std::byte> d, Layout& l) {
    if (d.size() < kTgaHeader) return false;
    const unsigned idLength = unsigned(d[0]), mapType = unsigned(d[1]), type = unsigned(d[2]);
    const unsigned bits = unsigned(d[16]), descriptor = unsigned(d[17]);
    // Uncompressed true colour without a colour map. Like stb_image, the
    // right-to-left bit is not followed (no known writer sets it).
    if (mapType != 0 || type != 2 || (bits != 24 && bits != 32)) return false;
    l.width = Read16(d, 12);
    l.height = Read16(d, 14);
    if (l.width == 0 || l.height == 0) return false;
    l.bytesPerPixel = bits / 8;
    l.offset = kTgaHeader + idLength;
    l.pitch = std::size_t{l.width} * l.bytesPerPixel;
    l.topDown = (descriptor & 0x20) != 0;
    return true;
}

// Output rows [y0, y1).
void CopyRowsOut(std::span<const std::byte> d, const Layout& l, std::byte* out, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t outPitch = std::size_t{l.width} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint32_t stored = l.topDown ? y : l.height - 1 - y;
        const std::byte* s = d.data() + l.offset + std::size_t{stored} * l.pitch;
        std::byte* o = out + std::size_t{y} * outPitch;
        if (l.bytesPerPixel == 4) {
            std::memcpy(o, s, outPitch);
            continue;
        }
        // Four bytes read for each pixel of three, so the last pixel of a row
        // is done on its own: its fourth byte may lie past the file's end.
        const std::uint32_t last = l.width - 1;
        for (std::uint32_t x = 0; x < last; ++x) {
            std::uint32_t v;
            std::memcpy(&v, s + std::size_t{x} * 3, 4);
            v |= 0xFF000000u;
            std::memcpy(o + std::size_t{x} * 4, &v, 4);
        }
        const std::byte* p = s + std::size_t{last} * 3;
        const std::byte texel[4] = {p[0], p[1], p[2], std::byte{255}};
        std::memcpy(o + std::size_t{last} * 4, texel, 4);
    }
}

bool FindLayout(std::span<const std::byte> data, Layout& l) { return BmpLayout(data, l) || TgaLayout(data, l); }

}  // namespace

bool IsPlainTrueColour(std::span<const std::byte> data) {
    Layout l;
    return FindLayout(data, l);
}

ImageStatus DecodePlainTrueColour(std::span<const std::byte> data, Image& out) {
    Layout l;
    if (!FindLayout(data, l)) return ImageStatus::invalid_data;
    if (const ImageStatus s = CheckImageSize(l.width, l.height); s != ImageStatus::ok) return s;
    // Every stored row, the last one's padding aside.
    const std::uint64_t rowBytes = std::uint64_t{l.width} * l.bytesPerPixel;
    if (l.offset > data.size() || std::uint64_t{l.pitch} * (l.height - 1) + rowBytes > data.size() - l.offset)
        return ImageStatus::invalid_data;
    try {
        Image image;
        image.format = D3DFMT_A8R8G8B8;
        image.hasAlpha = l.bytesPerPixel == 4;
        image.fileFormat = image.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8;
        Surface& level = image.levels.emplace_back();
        level.width = l.width;
        level.height = l.height;
        level.bytes.resize(std::size_t{l.width} * l.height * 4);  // every texel written below
        std::byte* pixels = level.bytes.data();
        if (util::HaveSecondCore() && std::uint64_t{l.width} * l.height >= util::kParallelCopyTexels) {
            const std::uint32_t mid = l.height / 2;
            util::RunInTwo([&]() noexcept { CopyRowsOut(data, l, pixels, 0, mid); },
                           [&]() noexcept { CopyRowsOut(data, l, pixels, mid, l.height); });
        } else {
            CopyRowsOut(data, l, pixels, 0, l.height);
        }
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
