/*
 * Fills an OPENFILENAMEA around a zeroed MAX_PATH buffer and passes it to GetOpenFileNameA or
 * GetSaveFileNameA by mode, copying the chosen path out only on success. OpenFileDialog is
 * FileDialog with mode 0.
 */
#include "sys/xcomdlg.h"

#include "win/winapi.h"

#include <cstring>

void FileDialog(HWND owner, const char* title, const char* initialDir, const char* filter,
                const char* defExt, int filterIndex, BYTE mode, std::string& fileName) {
    fileName.clear();
    char file[MAX_PATH] = {};  // zero-filled: no name proposed
    OPENFILENAMEA ofn;
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = GetModuleHandleA(nullptr);
    ofn.lpstrFilter = filter;
    ofn.lpstrCustomFilter = nullptr;
    ofn.nFilterIndex = static_cast<DWORD>(filterIndex);
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFileTitle = nullptr;
    ofn.lpstrInitialDir = initialDir;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = defExt;
    // Open needs an existing file and folder; save needs the folder and asks before overwriting.
    // Modes above 1 return before any dialog.
    ofn.Flags = mode == 0 ? (OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)
                          : (OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT);
    InitCommonControls();
    BOOL ok = FALSE;
    if (mode == 0)
        ok = GetOpenFileNameA(&ofn);
    else if (mode == 1)
        ok = GetSaveFileNameA(&ofn);
    else
        return;
    // strnlen stops at the buffer's end even without a terminator; on cancel fileName stays empty.
    if (ok) fileName.assign(file, strnlen(file, sizeof file));
}

void OpenFileDialog(HWND owner, const char* title, const char* initialDir, const char* filter,
                    const char* defExt, int filterIndex, std::string& fileName) {
    FileDialog(owner, title, initialDir, filter, defExt, filterIndex, 0, fileName);
}
