/*
 * Backs the big arrays of a load. Blocks under kLargeBlockBytes come from the global operator new,
 * and larger ones are anonymous private mappings rounded up to whole pages and advised as huge
 * pages. FreeBlock must get the byte count given to AllocateBlock, since that count alone picks
 * operator delete or munmap and the length unmapped. Prefault populates a range as two halves on
 * two threads.
 */
#include "large.h"

#include "parallel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace xfile {
namespace {

std::size_t MappedBytes(std::size_t bytes) noexcept {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages maps 8192.
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateBlock(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) return ::operator new(bytes ? bytes : 1);
    void* p = ::mmap(nullptr, MappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, MappedBytes(bytes), MADV_HUGEPAGE);  // advice only: failure changes nothing
    return p;
}

void FreeBlock(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kLargeBlockBytes) ::operator delete(p);
    else ::munmap(p, MappedBytes(bytes));
}

void Prefault(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    // Below this a second thread costs about what it saves.
    constexpr std::size_t kMinBytes = std::size_t(16) << 20;
    if (!p || bytes < kMinBytes) return;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
    // Split on a huge-page boundary so each half takes whole huge pages.
    const std::uintptr_t mid = (begin + (end - begin) / 2) / kLargeBlockBytes * kLargeBlockBytes;
    // A range that crosses no huge-page boundary would leave one half empty, so its pages fault on
    // first use instead.
    if (mid <= begin || mid >= end) return;
    auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // contents unchanged
    };
    RunInTwo([&] { populate(begin, mid); }, [&] { populate(mid, end); });
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace xfile
