/*
 * Loader entry points that must not throw: each catches std::bad_alloc and turns it into an empty
 * or false result. FindImageFile and FindTextureFile pass straight through to the path lookups.
 * TextureFoundNote explains a texture found by one of two fallback lookups beside the model.
 * DecodeImageRgba runs DecodeImage, converts the first level to A8R8G8B8 with ToArgb when needed,
 * then reorders its bytes to R, G, B, A.
 */
#include "d3dx8/image_file.h"

#include "image.h"
#include "../util/filepath.h"

#include <new>

namespace d3dx {

// Running out of memory gives an empty string instead of an exception.
std::string FindImageFile(std::string_view name) noexcept {
    try {
        return ResolveFileName(name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

TextureFile FindTextureFile(std::string_view modelFolder, std::string_view name) noexcept {
    try {
        return FindTextureBesideModel(modelFolder, name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string TextureFoundNote(std::string_view name, const TextureFile& found) {
    const char* how = nullptr;
    if (found.how == TextureFileFound::fileName) how = "its file name beside the model";
    if (found.how == TextureFileFound::folderAndFileName) how = "its folder and file name beside the model";
    if (!how) return {};
    try {
        return "texture \"" + std::string(name) + "\" not found as written; using " + found.path + " (" + how + ")";
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// width and height are written only on success; any failure, including running out of memory,
// returns false.
bool DecodeImageRgba(const void* data, std::size_t size, std::uint32_t& width, std::uint32_t& height,
                     std::vector<std::uint8_t>& rgba) noexcept {
    try {
        Image image;
        const std::span<const std::byte> bytes(static_cast<const std::byte*>(data), size);
        if (DecodeImage(bytes, image) != ImageStatus::ok || image.levels.empty()) return false;
        Surface argb;
        // Only the first level is converted; argb must outlive level, which points into it after
        // conversion.
        const Surface* level = &image.levels[0];
        if (image.format != D3DFMT_A8R8G8B8) {
            if (ToArgb(image.format, *level, argb) != ImageStatus::ok) return false;
            level = &argb;
        }
        const std::span<const std::byte> px = level->pixels();
        const std::size_t count = std::size_t(level->width) * level->height;
        // Refuses a zero-area level and a buffer shorter than its stated size, so the loop below
        // never reads past px.
        if (count == 0 || px.size() < count * 4) return false;
        rgba.resize(count * 4);
        // A8R8G8B8 lies in memory as B, G, R, A.
        for (std::size_t i = 0; i < count; ++i) {
            // Bytes 0 and 2 swap: a pixel stored as B=10, G=20, R=30, A=40 comes out as 30, 20,
            // 10, 40.
            rgba[i * 4 + 0] = std::uint8_t(px[i * 4 + 2]);
            rgba[i * 4 + 1] = std::uint8_t(px[i * 4 + 1]);
            rgba[i * 4 + 2] = std::uint8_t(px[i * 4 + 0]);
            rgba[i * 4 + 3] = std::uint8_t(px[i * 4 + 3]);
        }
        width = level->width;
        height = level->height;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace d3dx
