// File names as D3DX callers write them, found on a Linux file system. Used
// by the texture loader and usable by the .X reader. No exception leaves
// these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace d3dx
