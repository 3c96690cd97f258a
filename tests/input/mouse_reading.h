// One DI_ReadMouse call's eight outputs, for the mouse module's tests.
#pragma once

#include "input/dx8di.h"

namespace tolvane::test {

// The outputs in the order DI_ReadMouse takes them; each starts as garbage
// (-1), so an output the call fails to write shows.
struct Reading {
    bool ok = false;
    int dx = -1, dy = -1;
    int primaryReleases = -1, primaryPresses = -1, primaryDoubleClicks = -1;
    int secondaryReleases = -1, secondaryPresses = -1, secondaryDoubleClicks = -1;
    bool AllZero() const {
        return dx == 0 && dy == 0 && primaryReleases == 0 && primaryPresses == 0 && primaryDoubleClicks == 0 &&
               secondaryReleases == 0 && secondaryPresses == 0 && secondaryDoubleClicks == 0;
    }
};

inline Reading Read() {
    Reading r;
    r.ok = DI_ReadMouse(r.dx, r.dy, r.primaryReleases, r.primaryPresses, r.primaryDoubleClicks,
                        r.secondaryReleases, r.secondaryPresses, r.secondaryDoubleClicks);
    return r;
}

}  // namespace tolvane::test
