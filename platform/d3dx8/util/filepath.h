// File names as D3DX callers write them, found on a Linux file system. Used
// by the texture loader and usable by the .X reader. No exception leaves
// these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d3dx8/image_file.h"

namespace d3dx {

// Finds the file a (possibly Windows-style) name stands for, trying in order:
//  1. the name as given;
//  2. every "\" read as "/", a run of separators counting as one;
//  3. step 2's path with each component matched without regard to ASCII
//     letter case against its directory's listing (an exact match wins; among
//     several case-insensitive matches the first in byte order).
// Only the name's own components are looked up: no globbing, no shell, no
// other folders. "." and ".." are kept as they are. Returns the path of an
// existing regular file, or an empty string when there is none.
std::string ResolveFileName(std::string_view name);

// FindTextureFile, whose rules d3dx8/image_file.h gives; may throw
// std::bad_alloc.
TextureFile FindTextureBesideModel(std::string_view modelFolder, std::string_view name);

// Whether FindTextureBesideModel reads `name` as Shift-JIS: it is not UTF-8,
// and every byte from 0x80 up is a single-byte katakana (0xA1-0xDF) or a
// lead byte (0x81-0x9F, 0xE0-0xFC) followed by a trail byte (0x40-0x7E,
// 0x80-0xFC).
bool IsShiftJisName(std::string_view name) noexcept;

}  // namespace d3dx
