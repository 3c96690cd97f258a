// Files written whole or not at all, and sets of files replaced together:
// the bytes go to temporary files in the target's folder (short hidden
// names, so any target name fits), which are renamed into place only when
// every one is whole. The temporary files are removed on failure and on
// SIGTERM, SIGINT or SIGHUP (a handler removes them, then the signal takes
// its course).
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

struct OutputFile {
    std::string path;
    std::vector<Piece> pieces;
};

// Writes the pieces to a new temporary file in the folder of `path` (mode
// 0644 less the umask); its name in `temp`, registered for removal on a
// signal until RemoveTemporary or a rename by WriteFileSet. False with
// `error` set (and nothing left behind) when it cannot be written whole.
bool WriteTemporary(const std::string& path, const std::vector<Piece>& pieces, std::string& temp, std::string& error);

// Removes a temporary file of WriteTemporary (and forgets it).
void RemoveTemporary(const std::string& temp);

// Writes `files` (all in one folder) as one set: all of them replace the
// files of their names, or none does (the files replaced are kept until the
// last rename and put back when one fails). Two sets written to the same
// names at once end as one whole set, never mixed (the renames hold a lock
// on the folder). Refused, nothing written, when a target is a folder or is
// one of `inputs` (the same file by device and inode, whatever its name).
// False with `error` set when nothing was written.
bool WriteFileSet(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs, std::string& error);

}  // namespace tolvane::gltf
