// Reference counting for the runtime's objects: a RefCounted base that
// implements IUnknown's counting, and a ComRef<T> smart pointer that says at
// construction whether it takes over a reference (adopt) or adds one (retain).
// The program has one thread, so counts are plain integers.
#pragma once

#include <utility>

#include "win/comref.h"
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

}  // namespace d3d8
