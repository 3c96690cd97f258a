// File names as D3DX callers write them, found on a Linux file system, and
// whole files read under a size cap. Used by the texture loader and usable by
// the .X reader. No exception leaves these functions.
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

enum class ReadStatus {
    ok,
    not_found,      // no regular file under any of the names above
    unreadable,     // found but open or read failed
    too_large,      // larger than the cap
    out_of_memory,
};

// Reads the whole file that ResolveFileName(name) finds into `out` (replaced).
// Files larger than maxBytes are refused before anything is allocated.
ReadStatus ReadWholeFile(std::string_view name, std::uint64_t maxBytes, std::vector<std::byte>& out);

}  // namespace d3dx
