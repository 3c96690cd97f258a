// Reference counting for the runtime's objects: a RefCounted base that
// implements IUnknown's counting, and a Ref<T> smart pointer that says at
// construction whether it takes over a reference (adopt) or adds one (retain).
// The program has one thread, so counts are plain integers.
#pragma once

#include <utility>

#include "win/wintypes.h"

namespace d3d8 {

// Implements AddRef/Release over an interface I. A new object starts with one
// reference, owned by whoever created it. Release never goes below zero.
template <class I>
class RefCounted : public I {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        if (refs_ == 0) return 0;
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    ULONG refs_ = 1;
};

// Owns one reference on a T (anything with AddRef/Release), or nothing.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over the reference the caller owns.
    static Ref adopt(T* p) noexcept { return Ref(p); }
    // Adds a reference of its own.
    static Ref retain(T* p) noexcept {
        if (p) p->AddRef();
        return Ref(p);
    }

    Ref(const Ref& o) noexcept : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(const Ref& o) noexcept {
        if (this != &o) *this = retain(o.p_);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    ~Ref() { reset(); }

    // Releases the reference held, if any.
    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // Releases what is held and gives the slot for an out-parameter that
    // returns a new reference.
    T** put() noexcept {
        reset();
        return &p_;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(T* p) noexcept : p_(p) {}
    T* p_ = nullptr;
};

}  // namespace d3d8
