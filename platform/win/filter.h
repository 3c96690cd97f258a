// Private to platform/win (and its tests): the file dialog's filter list.
#pragma once

#include <string>
#include <vector>

namespace tolvane::win {

// Windows filter pairs ("X Files\0*.x;*.X\0\0") as Qt name filters
// ("X Files (*.x *.X)"). Null gives an empty list.
std::vector<std::string> ParseFilter(const char* filter);

}  // namespace tolvane::win
