// Private to platform/win (and its tests): the pieces of LoadLibraryA.
#pragma once

#include "win/libraryfolders.h"

#include <string>
#include <string_view>

namespace tolvane::win {

// "D3d8.dll" -> "libd3d8.so": lower case, "lib" in front, ".dll" becomes
// ".so" (a name without extension gets ".so"). Empty for names that carry a
// path separator or are empty.
std::string LibraryFileName(std::string_view name);

}  // namespace tolvane::win
