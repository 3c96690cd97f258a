// The inspector's tree as text: an indented tree a person reads at a glance
// (`tolvane --info FILE.x`) and one JSON object for scripts (`--info
// --json`). Every name is written as UTF-8 (export/names.h's rule), so both
// are valid UTF-8 whatever bytes the file holds.
#pragma once

#include "app/inspector/inspect_tree.h"

#include <string>

namespace tolvane::inspector {

// The indented tree, ending in a line feed.
std::string TreeText(const Tree& tree);

// One JSON object on one line, ending in a line feed. Its members (the man
// page documents them): file, format, mesh, frames, meshes, materials,
// animationSets, ticksPerSecond, warnings.
std::string TreeJson(const Tree& tree);

// `tolvane --info [--json] FILE.x`: reads the file once and prints its tree
// on standard output. The exit status: 0 printed; 1 the file cannot be read
// (the reason on standard error, nothing on standard output).
int InfoCommand(const std::string& fileName, bool json);

}  // namespace tolvane::inspector
