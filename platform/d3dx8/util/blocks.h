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
#include "d3dx8/large_vector.h"  // AllocateBlock, FreeBlock, LargeAllocator, LargeVector

#include <cstddef>

namespace util {

inline constexpr std::size_t kMappedBlockBytes = std::size_t(64) << 10;
inline constexpr std::size_t kLargeBlockBytes = std::size_t(2) << 20;

// Faults in the pages of [p, p + bytes) of a mapped block about to be written
// whole, half of them on a second thread (see threads.h): zeroing fresh pages
// is the biggest single cost of a large load. Small ranges, and any failure,
// leave the pages to fault on first use as usual.
void Prefault(void* p, std::size_t bytes) noexcept;

}  // namespace util
