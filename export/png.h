// Pixels as PNG bytes, through libspng. The export's setting trades a
// little size for time (bench/export_png measures it against libspng's
// default encode); any setting decodes to the same pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::gltf {

struct PngSetting {
    bool libraryDefaults = false;  // true: none of the below set, libspng's own choice
    int level = 4;                 // zlib's level, 0-9
    int strategy = 0;              // zlib's strategy: 0 default, 1 filtered, 2 Huffman only, 3 RLE
    int filters = 0x20;            // SPNG_FILTER_CHOICE_* bits: each row takes the best of these
};

// The export's setting: every row filtered by Up (one filter: no row is
// tried five ways and scored) and zlib's level 4. On the sample textures
// about 3 to 4 times the speed of libspng's default encode at 1.00 to 1.13
// times its size (bench/README.md, export_png); level 3 costs a few per cent
// less but reaches 1.27 on flat images.
inline constexpr PngSetting kExportPng{};
// libspng's own defaults (every filter tried, zlib's default level): the
// size the export's setting is held against.
inline constexpr PngSetting kDefaultPng{.libraryDefaults = true};

// width x height pixels of bytes R, G, B, A, rows top-down, as a PNG file
// (RGB when every pixel is opaque). Appends to `png` nothing on failure;
// false when libspng refuses or memory runs out. Never throws.
bool EncodePng(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& png,
               const PngSetting& setting = kExportPng) noexcept;

}  // namespace tolvane::gltf
