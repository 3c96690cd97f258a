// dx8di: the system mouse through DirectInput 8, held exclusively by the main
// window and read from a 16-event buffer once per frame.
//
// A set of plain procedures over the module globals below. The globals are
// part of the interface: the program's start-up and tests read them. All of
// this runs on the user-interface thread only.
#pragma once

#include "dinput8/dinput8.h"

// --- Module state ------------------------------------------------------------------
extern IDirectInput8* DI;               // the DirectInput object, or null
extern IDirectInputDevice8* DIKeyboard; // never created; closed and cleaned up if held
extern IDirectInputDevice8* DIMouse;    // the mouse device, or null
extern IDirectInputDevice8* DIJoystick; // never created; closed and cleaned up if held
// Signalled by DirectInput when mouse data arrive. Nothing waits on it.
extern HANDLE MouseEvent;
// The user swapped the mouse buttons; read once, by DI_InitMouse.
extern bool SwapButtons;
// The primary / secondary button is down, as of the last event read for it.
extern bool PrimaryHeld;
extern bool SecondaryHeld;
// Tick count of the last release that did not complete a double click; 0
// after a release that did.
extern DWORD LastPrimaryRelease;
extern DWORD LastSecondaryRelease;
// The runtime's DirectInput8Create, looked up at module start; null when
// the library or the export is missing.
extern PFN_DirectInput8Create DirectInput8CreateEntry;

// --- Operations -----------------------------------------------------------------------
// Closes what is held, then creates DI (version 0x0800, IID_IDirectInput8A)
// for the program's instance. False when the runtime is missing (without
// calling it) or refuses.
bool DI_Init();
// Unacquires and releases DIKeyboard, DIMouse, DIJoystick (those held), then
// releases DI. Does nothing when DI is null.
void DI_Close();
// Creates DIMouse for `Window`, the top-level main window: standard mouse
// format, exclusive and foreground, notification event, 16-event buffer.
// Not acquired. False at the first failing step, leaving earlier steps' work.
bool DI_InitMouse(HWND Window);
// Acquires (On) or unacquires the mouse; a result that reports no change
// counts as success. False without a mouse device.
bool DI_AcquireMouse(bool On);
// Drains the mouse buffer one event per request: sums the motion into dx and
// dy, tracks PrimaryHeld/SecondaryHeld and counts releases, presses and
// double clicks (two releases of one button less than 250 ms apart) of each
// button. A lost mouse is acquired again once and read again. True when at
// least one request succeeded (outputs then hold what was read until then);
// false with all outputs 0 when the first request fails.
bool DI_ReadMouse(int& dx, int& dy, int& PrimaryReleases, int& PrimaryPresses, int& PrimaryDoubleClicks,
                  int& SecondaryReleases, int& SecondaryPresses, int& SecondaryDoubleClicks);

// --- Module start and clean-up (called from main, in module order) --------------------
// Loads "DInput8.dll" and looks up "DirectInput8Create". Does nothing when
// the library is already loaded.
void dx8di_Initialization();
// Releases DIJoystick, DIMouse, DIKeyboard and DI if held, without
// unacquiring, then frees the runtime library. Safe in any state.
void dx8di_Finalization();

// --- Test hook ------------------------------------------------------------------------
// The millisecond clock of the double-click rule: GetTickCount unless a test
// sets another source. Null restores GetTickCount.
using DI_TickSource = DWORD (*)();
void DI_SetTickSource(DI_TickSource source);
