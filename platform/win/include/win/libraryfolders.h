// Where the program's own libraries are looked for: beside the running
// executable, then in ../lib/tolvane beside it (where `cmake --install` puts
// them), and nowhere else, so nothing on the system library path or in the
// current folder is picked up by accident. Plain POSIX, no toolkit: the
// launcher uses it before any library is loaded, LoadLibraryA for the
// runtimes.
#pragma once

#include <string>
#include <vector>

namespace tolvane::win {

// The folder of the running executable with a trailing "/", or empty when
// /proc/self/exe cannot be read.
std::string ExecutableFolder();
// The folders to look in, in order, each with a trailing "/"; empty when the
// executable's folder is unknown.
std::vector<std::string> LibraryFolders();

}  // namespace tolvane::win
