/*
 * Resolves /proc/self/exe to the executable's folder and derives both library folders from it,
 * each ending in "/".
 */
#include "win/libraryfolders.h"

#include <unistd.h>

namespace tolvane::win {

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // A link filling the whole 4096-byte buffer may be truncated, so it counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::vector<std::string> LibraryFolders() {
    const std::string folder = ExecutableFolder();
    if (folder.empty()) return {};
    return {folder, folder + "../lib/tolvane/"};
}

}  // namespace tolvane::win
