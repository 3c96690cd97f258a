// Our DDS reader: the 128-byte header (magic + 124-byte DDS_HEADER), then
// each mip level packed, largest first. Every level's size is computed from
// the header and checked against the bytes really present.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "image.h"

namespace d3dx {
namespace {

// Every level starts after these bytes, so the first level's offset is 128 and a file needs at
// least this much before any level is counted.
constexpr std::size_t kHeaderBytes = 128;  // "DDS " + DDS_HEADER

// DDS_HEADER fields, offsets from the start of the file.
constexpr std::size_t kSize = 4, kFlags = 8, kHeight = 12, kWidth = 16, kDepth = 24, kMipCount = 28;
constexpr std::size_t kPfFlags = 80, kFourCC = 84, kBitCount = 88, kRMask = 92, kGMask = 96, kBMask = 100,
                      kAMask = 104, kCaps2 = 112;

constexpr std::uint32_t DDSD_DEPTH = 0x00800000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                        DDPF_LUMINANCE = 0x20000;
constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;

// Bit count and the red, green, blue and alpha masks of an uncompressed pixel format. The
// defaulted equality compares all five fields, so a format matches only when every one agrees.
struct Masks {
    std::uint32_t bits, r, g, b, a;
    bool operator==(const Masks&) const = default;
};

// The Direct3D format of a DDS pixel format, D3DFMT_UNKNOWN when we do not
// read it. `swapRB` is set for A8B8G8R8/X8B8G8R8 files, read as A8R8G8B8.
D3DFORMAT FormatOf(std::span<const std::byte> d, bool& swapRB) {
    swapRB = false;
    // Offsets are absolute in the file, so the pixel-format fields are read from the same span as
    // the header, which must hold at least 128 bytes.
    const std::uint32_t flags = Read32(d, kPfFlags);
    if (flags & DDPF_FOURCC) {
        const std::uint32_t cc = Read32(d, kFourCC);
        if (IsKnownFormat(cc)) return cc;  // DXTn, or a Direct3D format number
        return D3DFMT_UNKNOWN;             // DX10 headers, other compressions
    }
    // The alpha mask is read only when an alpha flag is set. A file without the flag but with a
    // leftover mask then compares with a mask of 0 and still matches the X8 and X1 rows below.
    const bool alpha = (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0;
    Masks m{Read32(d, kBitCount), Read32(d, kRMask), Read32(d, kGMask), Read32(d, kBMask),
            alpha ? Read32(d, kAMask) : 0u};
    if (flags & DDPF_RGB) {
        if (m == Masks{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}) return D3DFMT_A8R8G8B8;
        if (m == Masks{32, 0xFF0000, 0xFF00, 0xFF, 0}) return D3DFMT_X8R8G8B8;
        // The comma operator sets swapRB and then returns the format. DecodeDds later swaps bytes
        // 0 and 2 of each 4-byte pixel, so the file's R,G,B,A byte order becomes A8R8G8B8's
        // B,G,R,A.
        if (m == Masks{32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}) return swapRB = true, D3DFMT_A8R8G8B8;
        if (m == Masks{32, 0xFF, 0xFF00, 0xFF0000, 0}) return swapRB = true, D3DFMT_X8R8G8B8;
        if (m == Masks{24, 0xFF0000, 0xFF00, 0xFF, 0}) return D3DFMT_R8G8B8;
        if (m == Masks{16, 0xF800, 0x7E0, 0x1F, 0}) return D3DFMT_R5G6B5;
        if (m == Masks{16, 0x7C00, 0x3E0, 0x1F, 0}) return D3DFMT_X1R5G5B5;
        if (m == Masks{16, 0x7C00, 0x3E0, 0x1F, 0x8000}) return D3DFMT_A1R5G5B5;
        if (m == Masks{16, 0xF00, 0xF0, 0xF, 0xF000}) return D3DFMT_A4R4G4B4;
        return D3DFMT_UNKNOWN;
    }
    // Luminance is taken only as 8 bits in the red mask with no alpha, and alpha-only only as 8
    // bits in the alpha mask. Every other mask set is unknown.
    if ((flags & DDPF_LUMINANCE) && m.bits == 8 && m.r == 0xFF && m.a == 0) return D3DFMT_L8;
    if (alpha && m.bits == 8 && m.a == 0xFF) return D3DFMT_A8;
    return D3DFMT_UNKNOWN;
}

// What the header declares, checked against the caps.
struct Header {
    std::uint32_t width, height, levels;
    D3DFORMAT format;
    bool swapRB;
    // Sides are capped at 16384, so the sum of every level's SurfaceBytes fits in 64 bits.
    std::uint64_t bytes;  // of every level together
};

ImageStatus ReadHeader(std::span<const std::byte> data, Header& h) {
    if (data.size() < kHeaderBytes || std::memcmp(data.data(), "DDS ", 4) != 0) return ImageStatus::invalid_data;
    if (Read32(data, kSize) != 124) return ImageStatus::invalid_data;
    const std::uint32_t caps2 = Read32(data, kCaps2);
    // The caps flags are checked before the size, so a cube map or volume is unsupported even when
    // its size would also be refused.
    if (caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME)) return ImageStatus::unsupported;
    if ((Read32(data, kFlags) & DDSD_DEPTH) && Read32(data, kDepth) > 1) return ImageStatus::unsupported;
    h.width = Read32(data, kWidth);
    h.height = Read32(data, kHeight);
    if (const ImageStatus s = CheckImageSize(h.width, h.height); s != ImageStatus::ok) return s;
    h.format = FormatOf(data, h.swapRB);
    if (h.format == D3DFMT_UNKNOWN) return ImageStatus::unsupported;
    // Writers disagree on whether DDSD_MIPMAPCOUNT accompanies the count, so
    // the count alone decides; more levels than a full chain cannot exist.
    h.levels = Read32(data, kMipCount);
    // A count of 0 means the file holds only the top level. For 256 x 64, FullMipCount gives 1 +
    // floor(log2 256) = 9, so a count of 10 is invalid_data.
    if (h.levels == 0) h.levels = 1;
    if (h.levels > FullMipCount(h.width, h.height)) return ImageStatus::invalid_data;
    h.bytes = 0;
    std::uint32_t w = h.width, ht = h.height;
    for (std::uint32_t i = 0; i < h.levels; ++i) {
        h.bytes += SurfaceBytes(h.format, w, ht);
        // Each side halves with the fraction dropped and never falls below 1. For 5 x 3 the levels
        // are 5 x 3, 2 x 1 and 1 x 1.
        w = std::max(1u, w / 2);
        ht = std::max(1u, ht / 2);
    }
    return ImageStatus::ok;
}

}  // namespace

ImageStatus CheckDdsHeader(std::span<const std::byte> head, std::uint64_t fileBytes) {
    // A head shorter than the header is ok only while the file itself is long enough. The full
    // decode reads the header again and judges it then.
    if (head.size() < kHeaderBytes) return fileBytes < kHeaderBytes ? ImageStatus::invalid_data : ImageStatus::ok;
    Header h{};
    if (const ImageStatus s = ReadHeader(head, h); s != ImageStatus::ok) return s;
    // CheckHeader has already refused a file shorter than its head, so fileBytes is at least 128
    // here and the subtraction cannot wrap.
    return h.bytes <= fileBytes - kHeaderBytes ? ImageStatus::ok : ImageStatus::invalid_data;
}

ImageStatus ReadDdsLevels(std::span<const std::byte> head, std::uint64_t fileBytes, Image& out,
                          std::vector<std::uint64_t>& offsets, bool& swapped) {
    Header h{};
    if (const ImageStatus s = ReadHeader(head, h); s != ImageStatus::ok) return s;
    // The first test keeps the subtraction from wrapping when fileBytes is under 128. After this,
    // every level's offset plus its size lies within the file.
    if (fileBytes < kHeaderBytes || h.bytes > fileBytes - kHeaderBytes) return ImageStatus::invalid_data;  // truncated
    try {
        Image image;
        image.format = h.format;
        image.fileFormat = h.format;
        image.hasAlpha = FormatHasAlpha(h.format);
        // The resize and the assign can throw bad_alloc, which the catch turns into out_of_memory.
        // `out` is assigned only on success, so on failure it keeps its old contents.
        image.levels.resize(h.levels);
        offsets.assign(h.levels, 0);
        std::uint64_t at = kHeaderBytes;
        std::uint32_t w = h.width, ht = h.height;
        for (std::uint32_t i = 0; i < h.levels; ++i) {
            image.levels[i].width = w;
            image.levels[i].height = ht;
            offsets[i] = at;
            // Levels follow each other packed, largest first. Each offset is the running sum of
            // the sizes before it, the same sum ReadHeader checked.
            at += SurfaceBytes(h.format, w, ht);
            w = std::max(1u, w / 2);
            ht = std::max(1u, ht / 2);
        }
        image.fileWidth = h.width;
        image.fileHeight = h.height;
        swapped = h.swapRB;
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

ImageStatus DecodeDds(std::span<const std::byte> data, Image& out, bool borrowFileBytes) {
    Image image;
    std::vector<std::uint64_t> offsets;
    bool swapped = false;
    if (const ImageStatus s = ReadDdsLevels(data, data.size(), image, offsets, swapped); s != ImageStatus::ok)
        return s;
    try {
        for (std::size_t i = 0; i < image.levels.size(); ++i) {
            Surface& level = image.levels[i];
            // These casts cannot truncate: ReadDdsLevels checked every level against data.size(),
            // which is a size_t.
            const auto bytes = static_cast<std::size_t>(SurfaceBytes(image.format, level.width, level.height));
            const auto at = static_cast<std::size_t>(offsets[i]);
            // A borrowed level points into `data`, so the caller must keep `data` alive. Swapped
            // files are always copied, because their bytes have to be changed.
            if (borrowFileBytes && !swapped) {
                level.borrowed = data.subspan(at, bytes);
                continue;
            }
            level.bytes.resize(bytes);
            std::memcpy(level.bytes.data(), data.data() + at, bytes);
            // swapRB is set only for 32-bit formats, so stepping 4 bytes at a time covers whole
            // pixels, and swapping bytes p and p+2 exchanges red and blue.
            if (swapped)
                for (std::size_t p = 0; p + 3 < level.bytes.size(); p += 4) std::swap(level.bytes[p], level.bytes[p + 2]);
        }
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
