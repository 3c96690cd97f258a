// The system mouse device.
#include "runtime.h"
#include "win/winapi.h"

#include <cstring>

namespace tolvane::dinput8 {

namespace {

bool IsButtonOffset(DWORD offset) { return offset >= DIMOFS_BUTTON0 && offset <= DIMOFS_BUTTON3; }

// A DIPROP_BUFFERSIZE header as DirectInput demands it: a whole DIPROPDWORD
// addressed to the device itself.
bool IsDeviceDwordHeader(const DIPROPHEADER* header) {
    return header && header->dwSize == sizeof(DIPROPDWORD) && header->dwHeaderSize == sizeof(DIPROPHEADER) &&
           header->dwHow == DIPH_DEVICE && header->dwObj == 0;
}

// Adds in 32-bit two's complement without signed overflow.
LONG WrapAdd(LONG a, DWORD b) { return static_cast<LONG>(static_cast<DWORD>(a) + b); }

}  // namespace

bool IsStandardMouseFormat(const DIDATAFORMAT* format) noexcept {
    struct Expected {
        DWORD offset;
        DWORD typeMask;
        const GUID* guid;
    };
    const Expected expected[] = {
        {DIMOFS_X, DIDFT_AXIS, &GUID_XAxis},        {DIMOFS_Y, DIDFT_AXIS, &GUID_YAxis},
        {DIMOFS_Z, DIDFT_AXIS, &GUID_ZAxis},        {DIMOFS_BUTTON0, DIDFT_BUTTON, &GUID_Button},
        {DIMOFS_BUTTON1, DIDFT_BUTTON, &GUID_Button}, {DIMOFS_BUTTON2, DIDFT_BUTTON, &GUID_Button},
        {DIMOFS_BUTTON3, DIDFT_BUTTON, &GUID_Button},
    };
    constexpr DWORD objects = sizeof(expected) / sizeof(expected[0]);
    if (!format || format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT))
        return false;
    if (format->dwDataSize != sizeof(DIMOUSESTATE) || (format->dwFlags & ~DIDF_RELAXIS) != 0) return false;
    if (format->dwNumObjs != objects || !format->rgodf) return false;
    for (DWORD i = 0; i < objects; ++i) {
        const DIOBJECTDATAFORMAT& object = format->rgodf[i];
        if (object.dwOfs != expected[i].offset || (object.dwType & expected[i].typeMask) == 0) return false;
        if (object.pguid && !(*object.pguid == *expected[i].guid)) return false;
    }
    return true;
}

MouseDevice::MouseDevice(DirectInput* owner) noexcept : owner_(owner) { owner_->AddRef(); }

MouseDevice::~MouseDevice() {
    // The window must not keep a sink that is about to go away.
    if (acquired_ && window_) window_->ReleaseMouse(this);
    owner_->Release();
}

HRESULT MouseDevice::SetDataFormat(const DIDATAFORMAT* format) {
    if (acquired_) return DIERR_ACQUIRED;
    if (!IsStandardMouseFormat(format)) return DIERR_INVALIDPARAM;
    formatSet_ = true;
    return DI_OK;
}

HRESULT MouseDevice::SetCooperativeLevel(HWND window, DWORD flags) {
    if (acquired_) return DIERR_ACQUIRED;
    const DWORD known = DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND;
    const DWORD access = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    if ((flags & ~known) != 0 || (access != DISCL_EXCLUSIVE && access != DISCL_NONEXCLUSIVE) ||
        (focus != DISCL_FOREGROUND && focus != DISCL_BACKGROUND))
        return DIERR_INVALIDPARAM;
    if (!window) return DIERR_INVALIDPARAM;
    // Only panels carry a GL surface; a window with one is a child window,
    // and the mouse belongs to a top-level window.
    if (ISurface* surface = window->GetSurface()) {
        surface->Release();
        return DIERR_INVALIDPARAM;
    }
#ifdef TOLVANE_DINPUT8_REFUSE_COOPERATIVE_LEVEL
    // A build that can never set up a mouse, for testing how a program copes.
    return DIERR_UNSUPPORTED;
#else
    // The window can lend its mouse only by capture: exclusive and in front.
    // Shared or background access would need input the window does not give,
    // so say so instead of acquiring a device that never reports anything.
    if (access != DISCL_EXCLUSIVE || focus != DISCL_FOREGROUND) return DIERR_UNSUPPORTED;
    window_ = window;
    return DI_OK;
#endif
}

HRESULT MouseDevice::SetEventNotification(HANDLE event) {
    if (acquired_) return DIERR_ACQUIRED;
    event_ = event;
    return DI_OK;
}

HRESULT MouseDevice::SetProperty(const GUID* property, const DIPROPHEADER* header) {
    if (property != DIPROP_BUFFERSIZE) return DIERR_UNSUPPORTED;
    if (!IsDeviceDwordHeader(header)) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    const DWORD wanted = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    if (!buffer_.SetCapacity(wanted)) return E_OUTOFMEMORY;
    return buffer_.Capacity() == wanted ? DI_OK : DI_PROPNOEFFECT;
}

HRESULT MouseDevice::GetProperty(const GUID* property, DIPROPHEADER* header) {
    if (property != DIPROP_BUFFERSIZE) return DIERR_UNSUPPORTED;
    if (!IsDeviceDwordHeader(header)) return DIERR_INVALIDPARAM;
    reinterpret_cast<DIPROPDWORD*>(header)->dwData = buffer_.Capacity();
    return DI_OK;
}

HRESULT MouseDevice::Acquire() {
    if (acquired_) return DI_NOEFFECT;
    if (!formatSet_) return DIERR_INVALIDPARAM;
    if (!window_) return DIERR_NOTINITIALIZED;
    if (!window_->IsForeground() || !window_->CaptureMouse(this)) return DIERR_OTHERAPPHASPRIO;
    // A new acquisition starts from an empty buffer: what happened while the
    // device was not acquired never reached it.
    buffer_.Clear();
    state_ = DIMOUSESTATE{};
    lost_ = false;
    acquired_ = true;
    return DI_OK;
}

HRESULT MouseDevice::Unacquire() {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;  // first, so a sink call made from ReleaseMouse is ignored
    window_->ReleaseMouse(this);
    return DI_OK;
}

HRESULT MouseDevice::NotAcquiredResult() noexcept {
    if (lost_) {
        lost_ = false;
        return DIERR_INPUTLOST;
    }
    return DIERR_NOTACQUIRED;
}

HRESULT MouseDevice::GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* count,
                                   DWORD flags) {
    if (!count) return DIERR_INVALIDPARAM;
    const DWORD wanted = *count;
    *count = 0;
    if (objectDataSize != sizeof(DIDEVICEOBJECTDATA) || (flags & ~DIGDD_PEEK) != 0) return DIERR_INVALIDPARAM;
    if (!acquired_) return NotAcquiredResult();
    if (buffer_.Capacity() == 0) return DIERR_NOTBUFFERED;
    const HRESULT result = buffer_.Overflowed() ? DI_BUFFEROVERFLOW : DI_OK;
    // With no array the events are only counted (peek) or thrown away
    // (flags 0): INFINITE then flushes the buffer.
    const DWORD taken = buffer_.Peek(data, wanted);
    if ((flags & DIGDD_PEEK) == 0) buffer_.Remove(taken);
    *count = taken;
    return result;
}

HRESULT MouseDevice::GetDeviceState(DWORD size, void* state) {
    if (!state || size != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    if (!acquired_) return NotAcquiredResult();
    std::memcpy(state, &state_, sizeof(state_));
    state_.lX = state_.lY = state_.lZ = 0;
    return DI_OK;
}

void MouseDevice::MouseInput(DWORD offset, DWORD data, DWORD timeMs) {
    if (!acquired_) return;
    if (IsButtonOffset(offset)) {
        data = (data & 0x80) != 0 ? 0x80 : 0;
        BYTE& button = state_.rgbButtons[offset - DIMOFS_BUTTON0];
        // A button event is a change: a second press without a release in
        // between is no event. Releases always pass, since a button may have
        // been down already when the device was acquired.
        if (data != 0 && button != 0) return;
        button = static_cast<BYTE>(data);
    } else if (offset == DIMOFS_X) {
        state_.lX = WrapAdd(state_.lX, data);
    } else if (offset == DIMOFS_Y) {
        state_.lY = WrapAdd(state_.lY, data);
    } else if (offset == DIMOFS_Z) {
        state_.lZ = WrapAdd(state_.lZ, data);
    } else {
        return;  // not an object of the mouse format
    }
    if (buffer_.Capacity() == 0) return;
    // Every event gets the next number, also one that does not fit: a gap in
    // the numbers read shows where events were lost.
    const DIDEVICEOBJECTDATA event{offset, data, timeMs, ++sequence_, 0};
    if (buffer_.Push(event) && event_) SetEvent(event_);
}

void MouseDevice::MouseCaptureLost() {
    if (!acquired_) return;
    // The capture has already ended; the window is not called again for it.
    acquired_ = false;
    lost_ = true;
    if (event_) SetEvent(event_);
}

}  // namespace tolvane::dinput8
