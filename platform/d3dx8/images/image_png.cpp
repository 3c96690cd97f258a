// PNG through libspng, from memory: every palette, grey, true-colour and
// 16-bit variant, interlaced or not, comes out as 8-bit RGBA with the tRNS
// transparency applied. The header's size is checked against the caps before
// the image data is inflated; chunk sizes are bounded, and checksums are
// checked (a damaged chunk is an error, as a damaged texture should be).
#include <spng.h>

#include <new>

#include "image.h"

namespace d3dx {
namespace {

// Text and other ancillary chunks a texture does not need: each at most
// 1 MiB, all of them together at most 4 MiB kept in memory.
constexpr std::size_t kMaxChunkBytes = 1u << 20, kMaxChunkCache = 4u << 20;

struct Context {
    spng_ctx* ctx = spng_ctx_new(0);
    ~Context() {
        if (ctx) spng_ctx_free(ctx);
    }
};

ImageStatus FromSpng(int error) { return error == SPNG_EMEM ? ImageStatus::out_of_memory : ImageStatus::invalid_data; }

}  // namespace

ImageStatus DecodePng(std::span<const std::byte> data, Image& out) {
    Context c;
    if (!c.ctx) return ImageStatus::out_of_memory;
    spng_set_image_limits(c.ctx, kMaxImageSide, kMaxImageSide);
    spng_set_chunk_limits(c.ctx, kMaxChunkBytes, kMaxChunkCache);
    if (const int e = spng_set_png_buffer(c.ctx, data.data(), data.size()); e != 0) return FromSpng(e);
    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(c.ctx, &ihdr); e != 0) {
        return e == SPNG_EWIDTH || e == SPNG_EHEIGHT || e == SPNG_EUSER_WIDTH || e == SPNG_EUSER_HEIGHT
                   ? ImageStatus::too_large
                   : FromSpng(e);
    }
    if (const ImageStatus s = CheckImageSize(ihdr.width, ihdr.height); s != ImageStatus::ok) return s;
    std::size_t size = 0;
    if (const int e = spng_decoded_image_size(c.ctx, SPNG_FMT_RGBA8, &size); e != 0) return FromSpng(e);
    if (size != std::size_t{ihdr.width} * ihdr.height * 4) return ImageStatus::invalid_data;
    try {
        Image image;
        Surface& level = image.levels.emplace_back();
        level.width = ihdr.width;
        level.height = ihdr.height;
        level.bytes.resize(size);
        if (const int e = spng_decode_image(c.ctx, level.bytes.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
            e != 0)
            return FromSpng(e);
        spng_trns trns{};
        image.hasAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                         ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(c.ctx, &trns) == 0;
        RgbaToArgb(level.bytes.data(), std::size_t{ihdr.width} * ihdr.height, image.hasAlpha);
        image.format = D3DFMT_A8R8G8B8;
        image.fileFormat = image.hasAlpha                                     ? D3DFMT_A8R8G8B8
                           : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? D3DFMT_L8
                                                                          : D3DFMT_R8G8B8;
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
