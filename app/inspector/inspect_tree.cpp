#include "app/inspector/inspect_tree.h"

namespace tolvane::inspector {

bool BuildTree(const d3dx::XScene&, const std::string&, Tree& out) noexcept {
    out = Tree{};
    return true;
}

bool InspectFile(const std::string& fileName, Tree& out, std::string& error) noexcept {
    out = Tree{};
    out.fileName = fileName;
    error = "not built yet";
    return false;
}

std::string FindTextureFile(const std::string&, const std::string&) { return {}; }

}  // namespace tolvane::inspector
