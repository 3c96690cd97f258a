#include "export/png.h"

#include <spng.h>

#include <cstring>
#include <new>

namespace tolvane::gltf {
namespace {

// libspng's output appended to the vector as it comes (no copy of the whole file).
int Append(spng_ctx*, void* user, void* data, std::size_t length) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    try {
        const auto* first = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), first, first + length);
        return 0;
    } catch (const std::bad_alloc&) {
        return SPNG_IO_ERROR;
    }
}

}  // namespace

bool EncodePng(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& png,
               const PngSetting& setting) noexcept {
    const std::size_t pixels = std::size_t(width) * height;
    bool opaque = true;
    for (std::size_t i = 3; i < pixels * 4 && opaque; i += 4) opaque = rgba[i] == 255;
    spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!encoder) return false;
    const std::size_t before = png.size();
    bool ok = false;
    try {
        // About half the pixels' bytes: most textures fit without the vector growing.
        png.reserve(before + pixels * 2 + 1024);
        spng_ihdr header{};
        header.width = width;
        header.height = height;
        header.bit_depth = 8;
        header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        int status = spng_set_png_stream(encoder, Append, &png);
        if (status == 0) status = spng_set_ihdr(encoder, &header);
        if (status == 0 && !setting.libraryDefaults) {
            status = spng_set_option(encoder, SPNG_FILTER_CHOICE, setting.filters);
            if (status == 0) status = spng_set_option(encoder, SPNG_IMG_COMPRESSION_LEVEL, setting.level);
            if (status == 0) status = spng_set_option(encoder, SPNG_IMG_COMPRESSION_STRATEGY, setting.strategy);
        }
        // Row by row: an opaque image's rows made RGB one at a time, never
        // a copy of the whole image.
        if (status == 0) status = spng_encode_image(encoder, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE);
        const std::size_t rowBytes = std::size_t(width) * (opaque ? 3 : 4);
        std::vector<std::uint8_t> row(opaque ? rowBytes : 0);
        for (std::uint32_t y = 0; y < height && status == 0; ++y) {
            const std::uint8_t* in = rgba + std::size_t(y) * width * 4;
            if (opaque) {
                for (std::uint32_t x = 0; x < width; ++x) std::memcpy(&row[std::size_t(x) * 3], in + x * 4, 3);
                in = row.data();
            }
            status = spng_encode_row(encoder, in, rowBytes);
        }
        // The last row ends the image: SPNG_EOI, then the file is finished.
        if (status == SPNG_EOI) status = spng_encode_chunks(encoder);
        ok = status == 0;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    spng_ctx_free(encoder);
    if (!ok) png.resize(before);
    return ok;
}

}  // namespace tolvane::gltf
