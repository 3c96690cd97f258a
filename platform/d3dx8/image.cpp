// Image decoding for the texture loader: DDS and run-length encoded BMP by
// our own readers, everything else by stb_image from memory (never its file
// API). stb's size is probed and capped before it allocates.
#include <stb_image.h>

#include <climits>
#include <cstring>
#include <new>

#include "d3dx8/image.h"

namespace d3dx {
namespace {

// stb_image's result, freed with stbi_image_free.
struct StbPixels {
    stbi_uc* p = nullptr;
    ~StbPixels() {
        if (p) stbi_image_free(p);
    }
};

ImageStatus DecodeWithStb(std::span<const std::byte> data, Image& out) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return ImageStatus::too_large;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return ImageStatus::invalid_data;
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
        for (std::size_t i = 0; i < n; ++i) {  // R, G, B, A -> the bytes of 0xAARRGGBB
            std::byte* d = level.bytes.data() + i * 4;
            const stbi_uc* s = px.p + i * 4;
            d[0] = std::byte(s[2]);
            d[1] = std::byte(s[1]);
            d[2] = std::byte(s[0]);
            d[3] = image.hasAlpha ? std::byte(s[3]) : std::byte{255};
        }
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace

ImageStatus DecodeImage(std::span<const std::byte> data, Image& out) {
    if (data.size() >= 4 && std::memcmp(data.data(), "DDS ", 4) == 0) return DecodeDds(data, out);
    if (IsRleBmp(data)) return DecodeRleBmp(data, out);
    return DecodeWithStb(data, out);
}

}  // namespace d3dx
