// The DirectInput object and the runtime's one export.
#include "runtime.h"

#include <new>

namespace tolvane::dinput8 {

// *device is cleared right after the null check, so every later failure leaves the caller holding
// null. Aggregation is refused before the GUID is looked at.
HRESULT DirectInput::CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    // The system mouse is the only device this runtime knows.
    if (!(guid == GUID_SysMouse)) return DIERR_DEVICENOTREG;
    // The MouseDevice constructor takes a reference on this DirectInput, so the object stays alive
    // while any device created from it does.
    MouseDevice* mouse = new (std::nothrow) MouseDevice(this);
    if (!mouse) return E_OUTOFMEMORY;
    *device = mouse;
    return DI_OK;
}

}  // namespace tolvane::dinput8

// Checks run in a fixed order and *out is nulled first, so each failure past the null check leaves
// it null. The version must equal DIRECTINPUT_VERSION exactly: a lower one gives
// DIERR_OLDDIRECTINPUTVERSION, a higher one DIERR_BETADIRECTINPUTVERSION.
extern "C" __attribute__((visibility("default"))) HRESULT DirectInput8Create(HINSTANCE instance, DWORD version,
                                                                           REFIID iid, void** out,
                                                                           IUnknown* outer) {
    using namespace tolvane::dinput8;
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (!instance) return DIERR_INVALIDPARAM;
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput8A)) return DIERR_NOINTERFACE;
    if (outer) return DIERR_NOAGGREGATION;
    DirectInput* object = new (std::nothrow) DirectInput();
    if (!object) return E_OUTOFMEMORY;
    *out = static_cast<IDirectInput8A*>(object);
    return DI_OK;
}
