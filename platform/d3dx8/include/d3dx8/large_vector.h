// Storage for the big arrays of a load, shared with the library's users so
// that arrays it hands out (the scene's per-vertex arrays) are freed into the
// same kept blocks a later load takes again: blocks of 64 KiB and more are
// mapped on their own, a few tens of megabytes of freed ones kept (see
// util/blocks.h inside the library). On a virtual machine the first touches
// of fresh pages cost more than the writing they serve.
//
// Elements are default-initialised, not zeroed, on resize (a float or an
// integer is left unset): fill what you add.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace util {

// Throws std::bad_alloc. The contents are unspecified (a freed block may be
// handed out again); AllocateZeroedBlock zeroes them. FreeBlock takes the
// size the block was allocated with.
void* AllocateBlock(std::size_t bytes);
void* AllocateZeroedBlock(std::size_t bytes);
void FreeBlock(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() noexcept = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocateBlock(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) noexcept { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace util
