// Inside the DirectInput 8 runtime (libdinput8.so): the DirectInput object
// and the system mouse device. Private to the runtime and its tests.
#pragma once

#include "dinput8/dinput8.h"
#include "event_buffer.h"
#include "win/comref.h"
#include "win/hwnd.h"

namespace tolvane::dinput8 {

// Result codes the runtime answers that the program itself never names.
inline constexpr HRESULT DIERR_NOTBUFFERED = MakeHResult(0x80040207u);
inline constexpr HRESULT DIERR_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = MakeHResult(0x80070481u);
inline constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DI_PROPNOEFFECT = S_FALSE;

// True for a data format laid out as c_dfDIMouse: 16 bytes of relative-axis
// state, objects x, y, wheel at 0, 4, 8 and buttons 0 to 3 at 12 to 15, in
// that order. Only that layout is delivered, so nothing else is accepted.
bool IsStandardMouseFormat(const DIDATAFORMAT* format) noexcept;

class DirectInput;

// The system mouse. It is the window's mouse sink while acquired in
// exclusive mode; events are buffered only then. Holds a reference on the
// DirectInput object that created it.
class MouseDevice final : public RefCounted<IDirectInputDevice8A>, public IMouseSink {
public:
    explicit MouseDevice(DirectInput* owner) noexcept;

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT SetEventNotification(HANDLE event) override;
    HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) override;
    HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceData(DWORD objectDataSize, DIDEVICEOBJECTDATA* data, DWORD* count,
                          DWORD flags) override;
    HRESULT GetDeviceState(DWORD size, void* state) override;

    void MouseInput(DWORD offset, DWORD data, DWORD timeMs) override;
    void MouseCaptureLost() override;

private:
    ~MouseDevice() override;
    // The answer of a read while not acquired: DIERR_INPUTLOST once after the
    // system took the mouse away, DIERR_NOTACQUIRED otherwise.
    HRESULT NotAcquiredResult() noexcept;

    DirectInput* owner_;
    bool formatSet_ = false;
    HWND window_ = nullptr;
    HANDLE event_ = nullptr;
    EventBuffer buffer_;
    bool acquired_ = false;
    bool lost_ = false;      // the system unacquired the device; not yet reported
    DWORD sequence_ = 0;     // last sequence number given out
    DIMOUSESTATE state_{};   // axes summed since the last GetDeviceState; buttons now
};

class DirectInput final : public RefCounted<IDirectInput8A> {
public:
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) override;

private:
    ~DirectInput() override = default;
};

}  // namespace tolvane::dinput8
