// JPEG through libjpeg-turbo's libjpeg interface, from memory. The declared
// size is checked against the caps and the asked limits before a pixel is
// decoded; a picture larger than the limits is decoded at a reduced scale.
// libjpeg reports errors through its error manager, which here jumps back
// to DecodeJpeg; its warnings (corrupt or missing data, which it would
// otherwise paper over with grey) count as errors too, and so does a file
// with more scans than its size allows (see ScanLimit).
// Our headers first: jpeglib.h defines TRUE and FALSE as macros.
#include "image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>  // jpeglib.h needs FILE and size_t declared first
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace d3dx {
namespace {

// Encoders write about ten scans; each scan is another pass over every
// coefficient, so a small file with thousands of them would take minutes.
constexpr int kMaxScans = 64;
// A scan of a progressive file can pass over every block of its components
// in a few bytes (end-of-band runs), so its scans are bounded by the file's
// size too: all of them together may visit 8 blocks per byte of file, or
// 2^22 blocks when that is more (about 45 ns a visit here, so a file under
// 1 MB is answered within about a third of a second). An encoder's ten
// scans over a photograph make a visit or two per byte; a 137 KB file of 64
// scans over 8192 x 8192 would make almost 500.
constexpr std::uint64_t kVisitsPerByte = 8, kLeastVisits = std::uint64_t{1} << 22;
// libjpeg's own allocations (the coefficients of a progressive file: 384 MiB
// at 8192 x 8192 with three full-size components) stop here.
constexpr long kMaxDecoderMemory = 512L << 20;

struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool outOfMemory;
    int scanLimit;  // scans read beyond this fail
};

[[noreturn]] void Fail(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    err->outOfMemory = err->mgr.msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(err->jump, 1);
}

void Message(j_common_ptr info, int level) {
    if (level < 0) Fail(info);  // a warning: the data is damaged
}

void Silent(j_common_ptr) {}

void Progress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > reinterpret_cast<ErrorManager*>(info->err)->scanLimit)
        Fail(info);
}

std::uint64_t Blocks(const jpeg_decompress_struct& info) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return blocks;
}

// Whether the file is large enough for its blocks: each takes at least two
// bits of a sequential file (a DC code and an end of block, each at least a
// bit) and one of a progressive file's first scan. A small file declaring a
// huge picture is refused before its pixels are allocated.
bool BytesHoldBlocks(const jpeg_decompress_struct& info, std::size_t fileBytes) {
    return Blocks(info) <= std::uint64_t{fileBytes} * (info.progressive_mode ? 8 : 4);
}

std::uint64_t AllowedVisits(std::size_t fileBytes) {
    return std::max<std::uint64_t>(kLeastVisits, kVisitsPerByte * fileBytes);
}

// The scans a file may have: kMaxScans, and for a progressive one no more
// than its size allows over its blocks. (A second line behind ScanVisits.)
int ScanLimit(const jpeg_decompress_struct& info, std::size_t fileBytes) {
    if (!info.progressive_mode) return kMaxScans;
    const std::uint64_t blocks = Blocks(info);
    return int(std::min<std::uint64_t>(kMaxScans, AllowedVisits(fileBytes) / std::max<std::uint64_t>(blocks, 1)));
}

// The block visits of every scan in the file: each scan's header names its
// components, each of which it passes over whole. Counted by walking the
// marker segments and the entropy-coded data between them (where 0xFF is
// always followed by 0 or a restart marker), before libjpeg allocates
// anything, so a file that would pass over its blocks too often is refused
// at once rather than after its coefficient buffer is made.
std::uint64_t ScanVisits(std::span<const std::byte> d, const jpeg_decompress_struct& info) {
    const auto at8 = [&](std::size_t i) { return unsigned(d[i]); };
    std::uint64_t visits = 0;
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (at8(at) != 0xFF) break;  // not where a marker should be: libjpeg judges the file
        const unsigned marker = at8(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = (at8(at + 2) << 8) | at8(at + 3);
        if (length < 2 || length > d.size() - at - 2) break;
        if (marker == 0xDA && length >= 3) {
            const unsigned count = at8(at + 4);
            for (unsigned k = 0; k < count && 5 + 2 * k < length + 2; ++k) {
                const unsigned id = at8(at + 5 + 2 * k);
                for (int c = 0; c < info.num_components; ++c)
                    if (unsigned(info.comp_info[c].component_id) == id)
                        visits += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
            }
            at += 2 + length;
            while (at + 1 < d.size()) {  // to the next marker
                const void* ff = std::memchr(d.data() + at, 0xFF, d.size() - at - 1);
                if (!ff) {
                    at = d.size();
                    break;
                }
                at = std::size_t(static_cast<const std::byte*>(ff) - d.data());
                const unsigned next = at8(at + 1);
                if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
                at += 2;
            }
            continue;
        }
        at += 2 + length;
    }
    return visits;
}

// The reduction (1, 2, 4 or 8: the ones libjpeg-turbo decodes fastest) to
// decode at: the largest whose output still covers the texture, that is the
// file's size clamped to the limits on each axis (the caller shrinks the rest
// of the way with its filter); else, for a picture beyond the caps even so,
// the least that fits them. 0 when none does.
unsigned Reduction(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
    const std::uint64_t wantW = std::min(width, limits.maxWidth), wantH = std::min(height, limits.maxHeight);
    for (const unsigned d : {8u, 4u, 2u, 1u}) {
        const std::uint64_t w = (std::uint64_t{width} + d - 1) / d, h = (std::uint64_t{height} + d - 1) / d;
        if (w >= wantW && h >= wantH && CheckImageSize(w, h) == ImageStatus::ok) return d;
    }
    for (const unsigned d : {1u, 2u, 4u, 8u}) {
        const std::uint64_t w = (std::uint64_t{width} + d - 1) / d, h = (std::uint64_t{height} + d - 1) / d;
        if (CheckImageSize(w, h) == ImageStatus::ok) return d;
    }
    return 0;
}

// The pixel buffer, out of line so that no vector code is inlined into the
// function that calls setjmp. Null when it cannot be had.
[[gnu::noinline]] std::byte* Allocate(Surface& level, std::size_t bytes) noexcept {
    try {
        level.bytes.resize(bytes);
        return level.bytes.data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// What the decoding leaves for the caller besides the pixels.
struct Result {
    ImageStatus status;
    std::uint32_t fileWidth, fileHeight;
    int components;
};

// The libjpeg part: no object with a destructor lives here, so jumping back
// from the error manager skips nothing.
void Decode(std::span<const std::byte> data, const DecodeLimits& limits, Surface& level, Result& result) {
    jpeg_decompress_struct info{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = Fail;
    err.mgr.emit_message = Message;
    err.mgr.output_message = Silent;
    err.scanLimit = kMaxScans;
    progress.progress_monitor = Progress;
    result.status = ImageStatus::invalid_data;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        if (err.outOfMemory) result.status = ImageStatus::out_of_memory;
        return;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    info.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return;
    }
    if (!BytesHoldBlocks(info, data.size()) ||
        (info.progressive_mode && ScanVisits(data, info) > AllowedVisits(data.size()))) {
        jpeg_destroy_decompress(&info);
        return;
    }
    err.scanLimit = ScanLimit(info, data.size());
    const unsigned scale = Reduction(info.image_width, info.image_height, limits);
    if (scale == 0 || (info.num_components != 1 && info.num_components != 3)) {  // too large, or CMYK
        jpeg_destroy_decompress(&info);
        result.status = scale == 0 ? ImageStatus::too_large : ImageStatus::unsupported;
        return;
    }
    info.scale_num = 1;
    info.scale_denom = scale;
    info.out_color_space = JCS_EXT_BGRA;  // the bytes of A8R8G8B8, alpha 255
    jpeg_start_decompress(&info);
    level.width = info.output_width;
    level.height = info.output_height;
    const std::size_t rowBytes = std::size_t{level.width} * 4;
    std::byte* pixels = nullptr;
    if (info.output_components != 4 || CheckImageSize(level.width, level.height) != ImageStatus::ok ||
        !(pixels = Allocate(level, rowBytes * level.height))) {
        jpeg_destroy_decompress(&info);
        if (info.output_components == 4 && CheckImageSize(level.width, level.height) == ImageStatus::ok)
            result.status = ImageStatus::out_of_memory;
        return;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + rowBytes * info.output_scanline);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {  // cannot happen with an in-memory source
            jpeg_destroy_decompress(&info);
            return;
        }
    }
    jpeg_finish_decompress(&info);  // reads up to the end-of-image marker: a missing one is a warning
    result = Result{ImageStatus::ok, info.image_width, info.image_height, info.num_components};
    jpeg_destroy_decompress(&info);
}

}  // namespace

ImageStatus DecodeJpeg(std::span<const std::byte> data, const DecodeLimits& limits, Image& out) {
    if (data.size() < 4 || data.size() > 0xFFFFFFFFu) return ImageStatus::invalid_data;
    try {
        Image image;
        Surface& level = image.levels.emplace_back();
        Result result{};
        Decode(data, limits, level, result);
        if (result.status != ImageStatus::ok) return result.status;
        image.fileWidth = result.fileWidth;
        image.fileHeight = result.fileHeight;
        image.fileFormat = result.components == 1 ? D3DFMT_L8 : D3DFMT_R8G8B8;
        image.format = D3DFMT_A8R8G8B8;
        image.hasAlpha = false;
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
