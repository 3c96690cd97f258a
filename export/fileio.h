// Files written whole or not at all: the bytes go to a temporary file in the
// target's folder, which the caller renames into place (or removes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::gltf {

// Bytes to write, one after the other.
struct Piece {
    const void* data;
    std::size_t size;
};

// Writes the pieces to a new temporary file beside `path` (mode 0644 less
// the umask); its name in `temp`. False with `error` set (and nothing left
// behind) when it cannot be written whole.
bool WriteTemporary(const std::string& path, const std::vector<Piece>& pieces, std::string& temp, std::string& error);

// Writes the pieces to `path` through a temporary file and a rename.
bool WriteFileWhole(const std::string& path, const std::vector<Piece>& pieces, std::string& error);

}  // namespace tolvane::gltf
