// The standard open and save file dialogs in one call.
#pragma once

#include "win/wintypes.h"

#include <string>

// Shows the open (mode 0) or save (mode 1) dialog, modal to `owner`, and puts
// the chosen full path into fileName; the empty string on cancel, on a dialog
// error, or for any other mode. Title, initialDir, filter and defExt may be
// null; filter is a list of description/pattern pairs, each zero-terminated,
// ending with one more zero.
void FileDialog(HWND owner, const char* title, const char* initialDir, const char* filter,
                const char* defExt, int filterIndex, BYTE mode, std::string& fileName);
void OpenFileDialog(HWND owner, const char* title, const char* initialDir, const char* filter,
                    const char* defExt, int filterIndex, std::string& fileName);
