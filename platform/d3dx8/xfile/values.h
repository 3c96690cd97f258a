// Runs of 4-byte values as the reader hands them over: used where they lie
// in a binary body, or in storage of their own.
#pragma once

#include "../util/blocks.h"

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace xfile {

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
        util::Prefault(owned_.data(), n * sizeof(T));
        at_ = bytesOf(owned_);
        size_ = n;
        return owned_.data();
    }
    // Takes over v's values.
    void adopt(util::LargeVector<T>&& v) noexcept {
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
    static const std::byte* bytesOf(const util::LargeVector<T>& v) noexcept {
        return reinterpret_cast<const std::byte*>(v.data());
    }
    bool isView() const noexcept { return at_ != bytesOf(owned_); }

    util::LargeVector<T> owned_;
    const std::byte* at_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace xfile
