// BMP and TGA through stb_image, compiled into this library with only those
// two readers (the header is Debian's libstb-dev; its shared library, which
// holds every reader, is not linked). Memory only, never stb's file API.
// DecodeImage has checked beforehand that the pixel data the header promises
// is all there, since stb reads zeros past the end of these formats.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384  // kMaxImageSide
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <climits>
#include <cstring>
#include <new>

#include "image.h"

namespace d3dx {
namespace {

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide);

// stb_image's result, freed with stbi_image_free.
struct StbPixels {
    stbi_uc* p = nullptr;
    ~StbPixels() {
        if (p) stbi_image_free(p);
    }
};

}  // namespace

ImageStatus DecodeBmpOrTga(std::span<const std::byte> data, Image& out) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return ImageStatus::too_large;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return ImageStatus::invalid_data;
    if (h < 0 && h != INT_MIN) h = -h;  // stb's probe reports top-down bitmaps' height as stored
    if (w <= 0 || h <= 0) return ImageStatus::invalid_data;
    if (const ImageStatus s = CheckImageSize(std::uint64_t(w), std::uint64_t(h)); s != ImageStatus::ok) return s;

    int lw = 0, lh = 0, lcomp = 0;
    StbPixels px;
    px.p = stbi_load_from_memory(bytes, len, &lw, &lh, &lcomp, 4);
    if (!px.p) {
        const char* why = stbi_failure_reason();
        return why && std::strcmp(why, "outofmem") == 0 ? ImageStatus::out_of_memory : ImageStatus::invalid_data;
    }
    // The probe and the decoder agree in practice; refuse a file on which they do not.
    if (lw != w || lh != h) return ImageStatus::invalid_data;
    try {
        Image image;
        image.format = D3DFMT_A8R8G8B8;
        image.hasAlpha = comp == 2 || comp == 4;
        image.fileFormat = image.hasAlpha ? D3DFMT_A8R8G8B8 : comp == 1 ? D3DFMT_L8 : D3DFMT_R8G8B8;
        Surface& level = image.levels.emplace_back();
        level.width = static_cast<std::uint32_t>(w);
        level.height = static_cast<std::uint32_t>(h);
        const std::size_t n = std::size_t(level.width) * level.height;
        level.bytes.resize(n * 4);
        std::memcpy(level.bytes.data(), px.p, n * 4);
        RgbaToArgb(level.bytes.data(), n, image.hasAlpha);
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
