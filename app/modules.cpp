// Module start and clean-up, in a fixed order run from main rather than from
// static constructors. Clean-up runs in reverse order of start, after the
// main window is gone.
#include "app/TolvaU1.h"
#include "app/common.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "input/dx8di.h"
#include "sys/timing.h"

void StartModules() {
    timing_Initialization();
    DX8GFX_Initialization();   // loads the Direct3D 8 runtime
    dx8di_Initialization();    // loads the DirectInput 8 runtime
}

void CleanupModules() {
    common_Finalization();     // the displayed mesh's reference
    dx8di_Finalization();      // input objects, then the DirectInput 8 runtime
    DX8TEXT_Finalization();    // textures still in the slot table
    DX8GFX_Finalization();     // device and Direct3D object, then the runtime
}
