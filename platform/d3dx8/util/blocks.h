// Storage for the big arrays of a load: file bodies, coordinates, indices,
// vertex data. Blocks of kMappedBlockBytes and more are mapped on their own,
// those of kLargeBlockBytes and more advised as huge pages (on a virtual
// machine, first touches and TLB misses of 4 KiB pages cost more than the
// copying they serve). Freed, the largest go back to the system at once; a
// few tens of megabytes of smaller ones are kept for the next load, where
// the heap would have handed their pages back and taken fresh ones again.
// Elements are default-initialised, not zeroed, on resize: every array here
// is written whole before it is read.
#pragma once

#include "threads.h"

#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace util {

inline constexpr std::size_t kMappedBlockBytes = std::size_t(64) << 10;
inline constexpr std::size_t kLargeBlockBytes = std::size_t(2) << 20;

// Throws std::bad_alloc. The contents are unspecified (a freed block may be
// handed out again); AllocateZeroedBlock zeroes them. FreeBlock takes the
// size the block was allocated with.
void* AllocateBlock(std::size_t bytes);
void* AllocateZeroedBlock(std::size_t bytes);
void FreeBlock(void* p, std::size_t bytes) noexcept;

// Faults in the pages of [p, p + bytes) of a mapped block about to be written
// whole, half of them on a second thread (see threads.h): zeroing fresh pages
// is the biggest single cost of a large load. Small ranges, and any failure,
// leave the pages to fault on first use as usual.
void Prefault(void* p, std::size_t bytes) noexcept;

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
