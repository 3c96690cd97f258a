// Reference counting for platform objects: RefCounted<I>, the one base that
// implements an interface's AddRef/Release, and ComRef<T>, a counted
// reference to anything with AddRef/Release. Copying a ComRef adds a
// reference, assigning over or destroying one releases it, as the program's
// interface references do. Counts are plain integers: each object is used
// from one thread.
#pragma once

#include "win/wintypes.h"

#include <utility>

// Implements AddRef/Release over an interface I. A new object starts with one
// reference, owned by whoever created it; the last Release deletes it.
// Release never goes below zero.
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

template <class T>
class ComRef {
public:
    ComRef() noexcept = default;
    ComRef(std::nullptr_t) noexcept {}
    ComRef(const ComRef& other) noexcept : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComRef() { reset(); }

    ComRef& operator=(const ComRef& other) noexcept {
        if (other.p_) other.p_->AddRef();
        T* old = std::exchange(p_, other.p_);
        if (old) old->Release();
        return *this;
    }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    ComRef& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Takes over a reference the caller already owns (a Create call's result).
    static ComRef Adopt(T* p) noexcept {
        ComRef r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static ComRef Retain(T* p) noexcept {
        if (p) p->AddRef();
        return Adopt(p);
    }

    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // Releases what is held and gives the address for an out parameter.
    T** put() noexcept {
        reset();
        return &p_;
    }
    // Lets go of the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const ComRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};
