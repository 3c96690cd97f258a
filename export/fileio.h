// Files written whole or not at all: the bytes go to a temporary file in the
// target's folder, which the caller renames into place (or removes).
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::gltf {

// Writes `size` bytes to a new temporary file beside `path` (mode 0644 less
// the umask); its name in `temp`. False with `error` set (and nothing left
// behind) when it cannot be written whole.
bool WriteTemporary(const std::string& path, const void* bytes, std::size_t size, std::string& temp,
                    std::string& error);

}  // namespace tolvane::gltf
