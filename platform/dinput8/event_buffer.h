// The device's event buffer: a fixed ring of DIDEVICEOBJECTDATA records.
// Private to the DirectInput runtime (and its tests).
#pragma once

#include "dinput8/dinput8.h"

#include <vector>

namespace tolvane::dinput8 {

// Holds at most Capacity() events in arrival order. A push into a full
// buffer drops the new event and marks the buffer as overflowed, so the
// oldest events (the ones already waiting) survive, as DirectInput does.
class EventBuffer {
public:
    // The largest buffer a device accepts; DIPROP_BUFFERSIZE above it is
    // clamped. A bound keeps a wild property value from allocating without
    // limit; 4096 events is far more than one frame of mouse input.
    static constexpr DWORD kMaxCapacity = 4096;

    // Sets the capacity (clamped to kMaxCapacity) and empties the buffer.
    // False, with the buffer left as it was, when memory runs out.
    bool SetCapacity(DWORD capacity) noexcept;
    DWORD Capacity() const noexcept { return static_cast<DWORD>(ring_.size()); }
    DWORD Count() const noexcept { return count_; }
    bool Overflowed() const noexcept { return overflowed_; }

    // Appends one event; false (and Overflowed()) when the buffer is full or
    // has no capacity at all.
    bool Push(const DIDEVICEOBJECTDATA& event) noexcept;
    // Copies the oldest min(n, Count()) events to out (out may be null, then
    // nothing is copied) and returns how many that is.
    DWORD Peek(DIDEVICEOBJECTDATA* out, DWORD n) const noexcept;
    // Removes the oldest min(n, Count()) events and clears the overflow mark.
    void Remove(DWORD n) noexcept;
    // Empties the buffer and clears the overflow mark.
    void Clear() noexcept;

private:
    std::vector<DIDEVICEOBJECTDATA> ring_;
    DWORD head_ = 0;  // index of the oldest event
    DWORD count_ = 0;
    bool overflowed_ = false;
};

}  // namespace tolvane::dinput8
