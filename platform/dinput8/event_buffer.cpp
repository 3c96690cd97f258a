/*
 * A fixed-capacity ring of mouse events for buffered reads, where head_ indexes the oldest event
 * held and count_ the number held. SetCapacity sizes the ring, capped at kMaxCapacity, and empties
 * it. Push appends until the ring is full, after which it only marks overflow. Peek copies out the
 * oldest events, and Remove drops them and clears the overflow mark.
 */
#include "event_buffer.h"

#include <algorithm>
#include <new>

namespace tolvane::dinput8 {

// If the allocation fails, the old ring and its events stay as they were. On success the buffer is
// always emptied, even when the capacity is unchanged.
bool EventBuffer::SetCapacity(DWORD capacity) noexcept {
    capacity = std::min(capacity, kMaxCapacity);
    try {
        std::vector<DIDEVICEOBJECTDATA> ring(capacity);
        ring_.swap(ring);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Clear();
    return true;
}

bool EventBuffer::Push(const DIDEVICEOBJECTDATA& event) noexcept {
    const DWORD capacity = Capacity();
    // With capacity 0 this branch always returns, so the modulo below never divides by zero.
    if (count_ >= capacity) {
        overflowed_ = true;
        return false;
    }
    // Slots wrap around; for example, with capacity 4, head_ 3 and count_ 2, the event goes to
    // slot 1.
    ring_[(head_ + count_) % capacity] = event;
    ++count_;
    return true;
}

DWORD EventBuffer::Peek(DIDEVICEOBJECTDATA* out, DWORD n) const noexcept {
    const DWORD take = std::min(n, count_);
    if (out) {
        const DWORD capacity = Capacity();
        for (DWORD i = 0; i < take; ++i) out[i] = ring_[(head_ + i) % capacity];
    }
    return take;
}

void EventBuffer::Remove(DWORD n) noexcept {
    const DWORD take = std::min(n, count_);
    // take > 0 means events were pushed, so Capacity() is nonzero here.
    if (take > 0) head_ = (head_ + take) % Capacity();
    count_ -= take;
    if (count_ == 0) head_ = 0;
    // Reading events clears the overflow mark even when nothing was removed.
    overflowed_ = false;
}

void EventBuffer::Clear() noexcept {
    head_ = 0;
    count_ = 0;
    overflowed_ = false;
}

}  // namespace tolvane::dinput8
