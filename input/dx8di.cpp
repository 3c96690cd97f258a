/*
 * Reads the system mouse through a DirectInput 8 object made with a DirectInput8Create that is
 * looked up at run time. The calls must come in order: dx8di_Initialization, then DI_Init, then
 * DI_InitMouse. After that, each DI_ReadMouse drains the device's event buffer, summing motion
 * into deltas and turning button events into press, release and double-click counts, routed
 * through the user's button swap. The held state and last-release times live in globals that
 * persist between reads, so a double click can span two reads.
 */
#include "input/dx8di.h"

#include "win/winapi.h"

IDirectInput8* DI = nullptr;
IDirectInputDevice8* DIKeyboard = nullptr;
IDirectInputDevice8* DIMouse = nullptr;
IDirectInputDevice8* DIJoystick = nullptr;
HANDLE MouseEvent = nullptr;
bool SwapButtons = false;
bool PrimaryHeld = false;
bool SecondaryHeld = false;
DWORD LastPrimaryRelease = 0;
DWORD LastSecondaryRelease = 0;
PFN_DirectInput8Create DirectInput8CreateEntry = nullptr;

namespace {

// The loaded runtime library, freed by the module's clean-up.
HMODULE dinputLibrary = nullptr;
DI_TickSource tickSource = nullptr;

constexpr DWORD kMouseBufferSize = 16;
constexpr DWORD kDoubleClickMs = 250;

// Tests set another clock through DI_SetTickSource so they can drive the 250 ms rule without
// waiting.
DWORD Ticks() { return tickSource ? tickSource() : GetTickCount(); }

template <class T>
void ReleaseRef(T*& ref) {
    if (ref) {
        T* held = ref;
        ref = nullptr;
        held->Release();
    }
}

void CloseDevice(IDirectInputDevice8*& device) {
    if (device) {
        // Unacquired before release, so the device gives up its exclusive, foreground hold first.
        device->Unacquire();
        ReleaseRef(device);
    }
}

// Counts in 32-bit two's complement without signed overflow.
void WrapAdd(int& sum, DWORD value) { sum = static_cast<int>(static_cast<DWORD>(sum) + value); }

// One button's state and counters, shared by the primary and the secondary.
struct ButtonCounters {
    // held and lastRelease refer to globals that outlive the read; the three counts refer to
    // DI_ReadMouse's outputs.
    bool& held;
    DWORD& lastRelease;
    int& releases;
    int& presses;
    int& doubleClicks;
};

void ButtonEvent(ButtonCounters button, DWORD data) {
    // Bit 0x80 of a DirectInput button event's data is the down flag.
    button.held = (data & 0x80) != 0;
    if (button.held) {
        WrapAdd(button.presses, 1);
        return;
    }
    WrapAdd(button.releases, 1);
    const DWORD now = Ticks();
    // Unsigned difference: right across the tick counter's wrap-around.
    if (now - button.lastRelease < kDoubleClickMs) {
        WrapAdd(button.doubleClicks, 1);
        // Reset so that a third quick release does not pair with the second one.
        button.lastRelease = 0;
    } else {
        button.lastRelease = now;
    }
}

}  // namespace

void DI_SetTickSource(DI_TickSource source) { tickSource = source; }

bool DI_Init() {
    // Any earlier object and its devices are released before a new object takes DI's place.
    DI_Close();
    if (!DirectInput8CreateEntry) return false;
    void* created = nullptr;
    const HRESULT hr = DirectInput8CreateEntry(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                               &created, nullptr);
    if (FAILED(hr) || !created) return false;
    DI = static_cast<IDirectInput8*>(created);
    return true;
}

void DI_Close() {
    if (!DI) return;
    CloseDevice(DIKeyboard);
    CloseDevice(DIMouse);
    CloseDevice(DIJoystick);
    ReleaseRef(DI);
}

bool DI_InitMouse(HWND Window) {
    // Read before the DI check, so the swap setting is refreshed even when the rest of the call
    // fails.
    SwapButtons = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    if (!DI) return false;
    ReleaseRef(DIMouse);
    // Reset so that a failed creation leaves no pointer behind in DIMouse.
    if (FAILED(DI->CreateDevice(GUID_SysMouse, &DIMouse, nullptr)) || !DIMouse) {
        DIMouse = nullptr;
        return false;
    }
    if (FAILED(DIMouse->SetDataFormat(&c_dfDIMouse))) return false;
    if (FAILED(DIMouse->SetCooperativeLevel(Window, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) return false;
    // Nothing refers to an event of an earlier set-up any more (its device
    // was released above), so it is closed rather than left behind.
    if (MouseEvent) CloseHandle(MouseEvent);
    MouseEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!MouseEvent) return false;
    if (FAILED(DIMouse->SetEventNotification(MouseEvent))) return false;
    // DirectInput takes the buffer size only before the device is acquired; 16 events is what one
    // read drains.
    DIPROPDWORD buffer{};
    buffer.diph.dwSize = sizeof(DIPROPDWORD);
    buffer.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    buffer.diph.dwObj = 0;
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = kMouseBufferSize;
    if (FAILED(DIMouse->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) return false;
    return true;
}

bool DI_AcquireMouse(bool On) {
    if (!DIMouse) return false;
    return SUCCEEDED(On ? DIMouse->Acquire() : DIMouse->Unacquire());
}

bool DI_ReadMouse(int& dx, int& dy, int& PrimaryReleases, int& PrimaryPresses, int& PrimaryDoubleClicks,
                  int& SecondaryReleases, int& SecondaryPresses, int& SecondaryDoubleClicks) {
    dx = dy = 0;
    PrimaryReleases = PrimaryPresses = PrimaryDoubleClicks = 0;
    SecondaryReleases = SecondaryPresses = SecondaryDoubleClicks = 0;
    if (!DIMouse) return false;
    const ButtonCounters primary{PrimaryHeld, LastPrimaryRelease, PrimaryReleases, PrimaryPresses,
                                 PrimaryDoubleClicks};
    const ButtonCounters secondary{SecondaryHeld, LastSecondaryRelease, SecondaryReleases, SecondaryPresses,
                                   SecondaryDoubleClicks};
    bool result = false;
    for (;;) {
        DIDEVICEOBJECTDATA event{};
        // One event per request, so events are handled in the order they arrived.
        DWORD count = 1;
        HRESULT hr = DIMouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), &event, &count, 0);
        if (hr == DIERR_INPUTLOST) {
            hr = DIMouse->Acquire();
            if (SUCCEEDED(hr)) {
                count = 1;
                hr = DIMouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), &event, &count, 0);
            }
        }
        // A failure after earlier successes still returns true, and the outputs keep what was read
        // before it.
        if (FAILED(hr)) return result;
        result = true;
        // An empty buffer: everything queued has been read.
        if (count == 0) return true;
        switch (event.dwOfs) {
        case DIMOFS_X: WrapAdd(dx, event.dwData); break;
        case DIMOFS_Y: WrapAdd(dy, event.dwData); break;
        case DIMOFS_BUTTON0: ButtonEvent(SwapButtons ? secondary : primary, event.dwData); break;
        case DIMOFS_BUTTON1: ButtonEvent(SwapButtons ? primary : secondary, event.dwData); break;
        default: break;  // the wheel, buttons 2 and 3: read and dropped
        }
    }
}

void dx8di_Initialization() {
    // A second call keeps the existing library and lookup instead of loading again.
    if (dinputLibrary) return;
    dinputLibrary = LoadLibraryA("DInput8.dll");
    if (!dinputLibrary) return;
    DirectInput8CreateEntry =
        reinterpret_cast<PFN_DirectInput8Create>(GetProcAddress(dinputLibrary, "DirectInput8Create"));
}

void dx8di_Finalization() {
    // Unlike DI_Close, nothing is unacquired here; every interface is released before the library
    // holding its code is freed.
    ReleaseRef(DIJoystick);
    ReleaseRef(DIMouse);
    ReleaseRef(DIKeyboard);
    ReleaseRef(DI);
    DirectInput8CreateEntry = nullptr;
    if (dinputLibrary) {
        FreeLibrary(dinputLibrary);
        dinputLibrary = nullptr;
    }
}
