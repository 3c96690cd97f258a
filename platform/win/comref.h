// A counted reference to a platform object (anything with AddRef/Release).
// Copying adds a reference, assigning over or destroying releases one, as
// the program's interface references do.
#pragma once

#include <utility>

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
