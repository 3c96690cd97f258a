// Mapped blocks, the cache of freed ones, and faulting pages in ahead.
#include "blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace util {
namespace {

std::size_t MappedBytes(std::size_t bytes) noexcept {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Freed mapped blocks kept for the next load. A viewer opens one file after
// another, often the same one again, and on files of a few megabytes the
// first touches of fresh pages cost more than the parsing; the heap would
// keep such memory too. Blocks larger than kLargestKeptBytes go straight back
// (a huge load should not leave hundreds of megabytes behind); that is
// still more than a 2048 x 2048 texture's pixels (16 MiB), the commonest
// large picture, which a model has several of. The cache holds at most
// kCacheBytes, so it never adds much to a later load's peak.
constexpr std::size_t kCacheBytes = std::size_t(48) << 20;
constexpr std::size_t kLargestKeptBytes = kCacheBytes / 2;
constexpr std::size_t kCacheSlots = 64;

class BlockCache {
public:
    // The smallest kept block of at least `mapped` bytes, cut to exactly
    // that (the rest goes back to the system, so a block is always freed by
    // the size it was asked for), or null.
    void* take(std::size_t mapped) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = kCacheSlots;
        for (std::size_t i = 0; i < kCacheSlots; ++i)
            if (slots_[i].p && slots_[i].bytes >= mapped && (best == kCacheSlots || slots_[i].bytes < slots_[best].bytes))
                best = i;
        if (best == kCacheSlots) return nullptr;
        auto* p = static_cast<std::byte*>(slots_[best].p);
        if (slots_[best].bytes > mapped) ::munmap(p + mapped, slots_[best].bytes - mapped);
        held_ -= slots_[best].bytes;
        slots_[best] = {};
        return p;
    }
    // Gives every kept block back.
    void clear() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_)
            if (s.p) ::munmap(s.p, s.bytes);
        for (Slot& s : slots_) s = {};
        held_ = 0;
    }
    // Keeps the block when there is room, evicting the oldest kept ones;
    // false when it must go back to the system.
    bool keep(void* p, std::size_t mapped) noexcept {
        if (mapped > kLargestKeptBytes) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            std::size_t free = kCacheSlots, oldest = kCacheSlots;
            for (std::size_t i = 0; i < kCacheSlots; ++i) {
                if (!slots_[i].p) free = free == kCacheSlots ? i : free;
                else if (oldest == kCacheSlots || slots_[i].age < slots_[oldest].age) oldest = i;
            }
            if (free != kCacheSlots && held_ + mapped <= kCacheBytes) {
                slots_[free] = {p, mapped, ++clock_};
                held_ += mapped;
                return true;
            }
            ::munmap(slots_[oldest].p, slots_[oldest].bytes);
            held_ -= slots_[oldest].bytes;
            slots_[oldest] = {};
        }
    }
private:
    struct Slot {
        void* p = nullptr;
        std::size_t bytes = 0;
        std::uint64_t age = 0;
    };
    std::mutex mutex_;
    Slot slots_[kCacheSlots];
    std::size_t held_ = 0;
    std::uint64_t clock_ = 0;
};

// Never destroyed: blocks may be freed by other objects' destructors at exit.
BlockCache& Cache() noexcept {
    static BlockCache& cache = *new BlockCache;
    return cache;
}

void* Allocate(std::size_t bytes, bool zeroed) {
    if (bytes < kMappedBlockBytes) {
        void* p = ::operator new(bytes ? bytes : 1);
        if (zeroed) std::memset(p, 0, bytes);
        return p;
    }
    const std::size_t mapped = MappedBytes(bytes);
    // A block this large means a large load, whose peak the kept blocks
    // would only add to: they go back first.
    if (mapped > kLargestKeptBytes) Cache().clear();
    if (void* kept = Cache().take(mapped)) {
        if (zeroed) std::memset(kept, 0, bytes);
        return kept;
    }
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (mapped >= kLargeBlockBytes) ::madvise(p, mapped, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return p;  // fresh mappings arrive zeroed
}

}  // namespace

void* AllocateBlock(std::size_t bytes) { return Allocate(bytes, false); }
void* AllocateZeroedBlock(std::size_t bytes) { return Allocate(bytes, true); }

void FreeBlock(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kMappedBlockBytes) {
        ::operator delete(p);
        return;
    }
    const std::size_t mapped = MappedBytes(bytes);
    if (!Cache().keep(p, mapped)) ::munmap(p, mapped);
}

void Prefault(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (!p || bytes < kPrefaultBytes || !HaveSecondCore()) return;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
    // Split on a huge-page boundary so each half takes whole huge pages.
    const std::uintptr_t mid = (begin + (end - begin) / 2) / kLargeBlockBytes * kLargeBlockBytes;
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

}  // namespace util
