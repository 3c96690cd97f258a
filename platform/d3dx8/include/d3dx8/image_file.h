// Image files as the texture loader finds and reads them, for callers outside
// D3DX that need the same file and pixels without a device (the exporter).
// Nothing throws out of these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3dx {

// The file a texture name stands for, found exactly as
// D3DXCreateTextureFromFileExA finds it (backslashes, letter case); empty
// when there is none.
std::string FindImageFile(std::string_view name) noexcept;

// Decodes the bytes of an image file the texture loader reads (BMP, DDS,
// JPEG, PNG, TGA) into width x height pixels of bytes R, G, B, A, rows
// top-down (a DDS gives its first level). False when the bytes are not such
// an image, are damaged, or memory runs out.
bool DecodeImageRgba(const void* data, std::size_t size, std::uint32_t& width, std::uint32_t& height,
                     std::vector<std::uint8_t>& rgba) noexcept;

}  // namespace d3dx
