// The Windows system services this program calls, implemented on Linux
// (Qt for the dialogs and message boxes, X11 for the pointer map, POSIX for
// the rest). Plain C++ header. The functions are exported from the program
// with C linkage, so the runtime libraries loaded by name (libd3d8.so,
// libdinput8.so) reach the same services the program uses.
#pragma once

#include "win/wintypes.h"

extern "C" {

// --- Message boxes --------------------------------------------------------
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows a modal message box owned by `owner` (may be null) and returns the
// button pressed: IDOK, or IDCANCEL (also when the box is closed without a
// button). No idle notification is made while the box is open. 0 on failure.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// --- System metrics ---------------------------------------------------------
inline constexpr int SM_SWAPBUTTON = 23;
// SM_SWAPBUTTON: non-zero when the X pointer map swaps buttons 1 and 3.
int GetSystemMetrics(int index);

// --- Display ---------------------------------------------------------------
inline constexpr int BITSPIXEL = 12;
// GetDC(nullptr) stands for the screen; GetDeviceCaps(BITSPIXEL) answers the
// screen's depth (24 when no display can be reached).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);

// --- Time ------------------------------------------------------------------
// Milliseconds since an arbitrary start, 32-bit, wrapping.
DWORD GetTickCount();
// 10 MHz monotonic counter (100 ns ticks). Both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// --- Events ------------------------------------------------------------------
// Unnamed events only (name must be null); security attributes are ignored.
// An auto-reset event is reset by a successful wait.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// --- Libraries ---------------------------------------------------------------
// A Windows library name maps to a file name: lower case, "lib" in front,
// ".dll" replaced by ".so" ("D3d8.dll" -> "libd3d8.so"). The file is looked
// for in the executable's folder, then in ../lib/tolvane beside it, and
// nowhere else. Null when not found or not loadable.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// The program's instance handle (GetModuleHandleA(nullptr)).
HMODULE GetModuleHandleA(LPCSTR name);

// --- Common controls and dialogs ----------------------------------------------
void InitCommonControls();

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD MAX_PATH = 260;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, UINT_PTR, LPARAM);

// Field order and integer widths as the Windows record; pointers are 64-bit,
// so lStructSize is sizeof(OPENFILENAMEA) for this layout.
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;        // pairs "description\0pattern\0", ending "\0"
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;        // 1-based; 0 means the first pair
    LPSTR lpstrFile;           // in: proposed name; out: full path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;        // without the dot in Windows; a leading dot is tolerated
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};

// Modal Qt file dialogs. TRUE with the full path in lpstrFile when the user
// chose a file; FALSE on cancel, on a bad record (size, null buffer) or when
// the name does not fit the buffer.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);

}  // extern "C"
