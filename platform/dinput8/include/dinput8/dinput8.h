// DirectInput 8, as this program uses it: one buffered mouse device. The
// runtime is libdinput8.so, loaded by name; the data formats and GUIDs live in
// a small static library linked into the program, as on Windows.
#pragma once

#include "win/wintypes.h"

inline constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

// --- Result codes --------------------------------------------------------------
inline constexpr HRESULT DI_OK = S_OK;
inline constexpr HRESULT DI_NOEFFECT = S_FALSE;         // nothing changed (e.g. already acquired)
inline constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;   // events were lost before this read
inline constexpr HRESULT DIERR_INPUTLOST = MakeHResult(0x8007001Eu);
inline constexpr HRESULT DIERR_NOTACQUIRED = MakeHResult(0x8007000Cu);
inline constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DIERR_OTHERAPPHASPRIO = E_ACCESSDENIED;
inline constexpr HRESULT DIERR_ACQUIRED = MakeHResult(0x800700AAu);
inline constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = MakeHResult(0x8007047Eu);
inline constexpr HRESULT DIERR_DEVICENOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
inline constexpr HRESULT DIERR_NOTINITIALIZED = MakeHResult(0x80070015u);

// --- Cooperative levels -----------------------------------------------------------
inline constexpr DWORD DISCL_EXCLUSIVE = 0x00000001;
inline constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002;
inline constexpr DWORD DISCL_FOREGROUND = 0x00000004;
inline constexpr DWORD DISCL_BACKGROUND = 0x00000008;

// --- Data formats ------------------------------------------------------------------
struct DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};

struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT* rgodf;
};

inline constexpr DWORD DIDF_ABSAXIS = 0x00000001;
inline constexpr DWORD DIDF_RELAXIS = 0x00000002;
inline constexpr DWORD DIDFT_AXIS = 0x00000003;
inline constexpr DWORD DIDFT_RELAXIS = 0x00000001;
inline constexpr DWORD DIDFT_BUTTON = 0x0000000C;
inline constexpr DWORD DIDFT_PSHBUTTON = 0x00000004;
inline constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
inline constexpr DWORD DIDFT_OPTIONAL = 0x80000000;

// The standard mouse state (16 bytes) and its offsets.
struct DIMOUSESTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16);

inline constexpr DWORD DIMOFS_X = 0;
inline constexpr DWORD DIMOFS_Y = 4;
inline constexpr DWORD DIMOFS_Z = 8;
inline constexpr DWORD DIMOFS_BUTTON0 = 12;
inline constexpr DWORD DIMOFS_BUTTON1 = 13;
inline constexpr DWORD DIMOFS_BUTTON2 = 14;
inline constexpr DWORD DIMOFS_BUTTON3 = 15;

// One buffered event: 20 bytes (the application-data field stays 32-bit).
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    DWORD uAppData;
};
static_assert(sizeof(DIDEVICEOBJECTDATA) == 20);

inline constexpr DWORD DIGDD_PEEK = 0x00000001;

// --- Properties ----------------------------------------------------------------------
struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};

struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
static_assert(sizeof(DIPROPHEADER) == 16 && sizeof(DIPROPDWORD) == 20);

inline constexpr DWORD DIPH_DEVICE = 0;
inline constexpr DWORD DIPH_BYOFFSET = 1;

// Property identifiers are small integers passed where a GUID pointer goes.
inline const GUID* MakeDIProp(UINT_PTR id) { return reinterpret_cast<const GUID*>(id); }
#define DIPROP_BUFFERSIZE (MakeDIProp(1))

// --- Interfaces ------------------------------------------------------------------------
struct IDirectInputDevice8A : IUnknown {
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    // Exactly one of EXCLUSIVE/NONEXCLUSIVE and one of FOREGROUND/BACKGROUND.
    // The window must be a top-level window.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Signalled (SetEvent) whenever data arrive; null turns it off.
    virtual HRESULT SetEventNotification(HANDLE event) = 0;
    virtual HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) = 0;
    virtual HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) = 0;
    // DI_OK, or DI_NOEFFECT when already acquired; fails while the window is
    // not in the foreground (foreground mode).
    virtual HRESULT Acquire() = 0;
    // DI_OK, or DI_NOEFFECT when not acquired.
    virtual HRESULT Unacquire() = 0;
    // Reads (flags 0: and removes) up to *count buffered events. *count is
    // set to the number returned. DI_BUFFEROVERFLOW when events were lost.
    virtual HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* count,
                                  DWORD flags) = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* state) = 0;

protected:
    ~IDirectInputDevice8A() = default;
};
using IDirectInputDevice8 = IDirectInputDevice8A;

struct IDirectInput8A : IUnknown {
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) = 0;

protected:
    ~IDirectInput8A() = default;
};
using IDirectInput8 = IDirectInput8A;

// --- The static part (dinput8 "import library") ------------------------------------------
extern const GUID IID_IDirectInput8A;
extern const GUID GUID_SysMouse;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_XAxis;
extern const GUID GUID_YAxis;
extern const GUID GUID_ZAxis;
extern const GUID GUID_Button;
extern const DIDATAFORMAT c_dfDIMouse;

// The runtime's one export, looked up by name.
using PFN_DirectInput8Create = HRESULT (*)(HINSTANCE instance, DWORD version, REFIID iid, void** out,
                                           IUnknown* outer);
extern "C" HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, void** out,
                                      IUnknown* outer);
