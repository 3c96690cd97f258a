// Storage for the big arrays of a load: file bodies, coordinates, indices,
// vertex data. Blocks of kMappedBlockBytes and more are mapped on their own,
// those of kLargeBlockBytes and more advised as huge pages (on a virtual
// machine, first touches and TLB misses of 4 KiB pages cost more than the
// copying they serve). Freed, the largest go back to the system at once; a
// few tens of megabytes of smaller ones are kept for the next load, where
// the heap would have handed their pages back and taken fresh ones again. Elements are default-initialised, not zeroed, on
// resize: every array here is written whole before it is read.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace xfile {

inline constexpr std::size_t kMappedBlockBytes = std::size_t(64) << 10;
inline constexpr std::size_t kLargeBlockBytes = std::size_t(2) << 20;

// Blocks of this size and more have their pages faulted in ahead (Prefault):
// below it a second thread costs about what it saves.
inline constexpr std::size_t kPrefaultBytes = std::size_t(16) << 20;

// Throws std::bad_alloc. The contents are unspecified (a freed block may be
// handed out again); AllocateZeroedBlock zeroes them. FreeBlock takes the
// size the block was allocated with.
void* AllocateBlock(std::size_t bytes);
void* AllocateZeroedBlock(std::size_t bytes);
void FreeBlock(void* p, std::size_t bytes) noexcept;

// Faults in the pages of [p, p + bytes) of a mapped block about to be written
// whole, half of them on a second thread: zeroing fresh pages is the biggest
// single cost of a large load, and this machine has two cores. Small ranges,
// and any failure, leave the pages to fault on first use as usual.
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

// The 4-byte value i places after `at`, which may be unaligned.
template <class T>
inline T LoadAt(const std::byte* at, std::size_t i) noexcept {
    static_assert(sizeof(T) == 4);
    T v;
    std::memcpy(&v, at + i * 4, 4);
    return v;
}

// A run of 4-byte values (float or DWORD) read from a body. Where a binary
// body stores them exactly as wanted they are used where they lie, so the
// body must outlive the values (a Document keeps any body it inflated);
// otherwise they are converted into storage of their own. Elements may be
// unaligned in a body, so they are read by copy.
template <class T>
class Values {
    static_assert(sizeof(T) == 4);

public:
    Values() = default;
    Values(const Values& o) : owned_(o.owned_), at_(o.isView() ? o.at_ : bytesOf(owned_)), size_(o.size_) {}
    Values(Values&& o) noexcept : owned_(std::move(o.owned_)), at_(o.at_), size_(o.size_) { o.clear(); }
    Values& operator=(Values o) noexcept {
        swap(o);
        return *this;
    }
    void swap(Values& o) noexcept {
        // Views keep their addresses; owned storage moves with its vector.
        owned_.swap(o.owned_);
        std::swap(at_, o.at_);
        std::swap(size_, o.size_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T operator[](std::size_t i) const noexcept { return LoadAt<T>(at_, i); }
    // The first value's bytes; the rest follow, 4 bytes each.
    const std::byte* bytes() const noexcept { return at_; }
    std::vector<T> vector() const {
        std::vector<T> v(size_);
        if (size_) std::memcpy(v.data(), at_, size_ * 4);
        return v;
    }

    // Refers to n values at `at` (not owned).
    void view(const std::byte* at, std::size_t n) noexcept {
        owned_ = {};
        at_ = at;
        size_ = n;
    }
    // Storage of its own for n values, uninitialised, for the caller to fill.
    // Throws std::bad_alloc.
    T* own(std::size_t n) {
        owned_.resize(n);
        Prefault(owned_.data(), n * sizeof(T));
        at_ = bytesOf(owned_);
        size_ = n;
        return owned_.data();
    }
    // Takes over v's values.
    void adopt(LargeVector<T>&& v) noexcept {
        owned_ = std::move(v);
        at_ = bytesOf(owned_);
        size_ = owned_.size();
    }
    // Keeps the first n values.
    void truncate(std::size_t n) noexcept {
        if (n < size_) size_ = n;
    }
    void clear() noexcept {
        owned_ = {};
        at_ = nullptr;
        size_ = 0;
    }

private:
    static const std::byte* bytesOf(const LargeVector<T>& v) noexcept {
        return reinterpret_cast<const std::byte*>(v.data());
    }
    bool isView() const noexcept { return at_ != bytesOf(owned_); }

    LargeVector<T> owned_;
    const std::byte* at_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace xfile
