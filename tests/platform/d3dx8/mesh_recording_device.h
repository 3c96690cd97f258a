// A device that records what a mesh asks of it (buffer creation, uploads,
// stream and index bindings, draws) and counts its references, for checking
// the mesh's side of the contract without OpenGL. The drawing itself is
// checked on the real device in mesh_draw_test.
#pragma once

#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"

#include <cstring>
#include <string>
#include <vector>

namespace xtest {

// Declared ahead because RecordedBuffer's Release and GetDevice reach into the device's lists and
// are defined only after RecordingDevice is complete.
class RecordingDevice;

template <class I>
class RecordedBuffer final : public I {
public:
    RecordedBuffer(RecordingDevice* device, UINT length, D3DFORMAT format, DWORD fvf)
        : device_(device), data_(length), format_(format), fvf_(fvf) {}
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD) override {
        // The check is written so offset + size is never computed and cannot wrap. With 16 bytes,
        // offset 12 and size 8, 8 > 16 - 12 fails.
        if (offset > data_.size() || size > data_.size() - offset) return D3DERR_INVALIDCALL;
        *data = data_.data() + offset;
        // Counts only successful locks, so a test can see how many uploads a buffer took.
        ++locks;
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetDesc(std::conditional_t<std::is_same_v<I, IDirect3DVertexBuffer8>, D3DVERTEXBUFFER_DESC, D3DINDEXBUFFER_DESC>* d) override {
        std::memset(d, 0, sizeof *d);
        d->Format = format_;
        d->Size = UINT(data_.size());
        // Only the vertex-buffer description has an FVF, so the index variant leaves it zeroed.
        if constexpr (std::is_same_v<I, IDirect3DVertexBuffer8>) d->FVF = fvf_;
        return S_OK;
    }
    const std::vector<BYTE>& data() const { return data_; }
    D3DFORMAT format() const { return format_; }
    int locks = 0;

private:
    ~RecordedBuffer() = default;
    ULONG refs_ = 1;
    RecordingDevice* device_;
    std::vector<BYTE> data_;
    D3DFORMAT format_;
    DWORD fvf_;
};

using RecordedVB = RecordedBuffer<IDirect3DVertexBuffer8>;
using RecordedIB = RecordedBuffer<IDirect3DIndexBuffer8>;

struct DrawCall {
    DWORD fvf;
    const void* stream;
    UINT stride;
    const void* indices;
    D3DPRIMITIVETYPE type;
    UINT minIndex, numVertices, startIndex, primitiveCount;
};

class RecordingDevice final : public d3d8::NullDevice {
public:
    HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out) override {
        if (failCreate) return E_OUTOFMEMORY;
        // Vertex buffers record format 0 and index buffers record FVF 0, because each kind's
        // description carries only its own field.
        auto* b = new RecordedVB(this, length, 0, fvf);
        vertexBuffers.push_back(b);
        // One pool list serves both kinds, in creation order across them.
        pools.push_back(pool);
        // The buffer's final Release calls the device's Release, which balances this increment.
        ++refs;  // resources hold their device
        *out = b;
        return S_OK;
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** out) override {
        if (failCreate) return E_OUTOFMEMORY;
        auto* b = new RecordedIB(this, length, format, 0);
        indexBuffers.push_back(b);
        pools.push_back(pool);
        ++refs;
        *out = b;
        return S_OK;
    }
    HRESULT SetVertexShader(DWORD f) override {
        fvf = f;
        return S_OK;
    }
    HRESULT SetStreamSource(UINT s, IDirect3DVertexBuffer8* b, UINT st) override {
        // Only stream 0 is recorded; other streams are accepted and ignored.
        if (s == 0) {
            stream = b;
            stride = st;
        }
        return S_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* b, UINT base) override {
        indices = b;
        baseVertex = base;
        return S_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                 UINT primitiveCount) override {
        // Snapshots the bindings as they stand, so the order of Set calls before each draw
        // matters. The pointers can be compared with entries in vertexBuffers and indexBuffers.
        draws.push_back({fvf, stream, stride, indices, type, minIndex, numVertices, startIndex, primitiveCount});
        return S_OK;
    }

    bool failCreate = false;
    std::vector<RecordedVB*> vertexBuffers;
    std::vector<RecordedIB*> indexBuffers;
    std::vector<D3DPOOL> pools;
    std::vector<DrawCall> draws;
    int liveBuffers = 0;
    DWORD fvf = 0;
    const void* stream = nullptr;
    UINT stride = 0;
    const void* indices = nullptr;
    UINT baseVertex = 0;
};

template <class I>
ULONG RecordedBuffer<I>::Release() {
    // The count is read before any delete, since refs_ is gone once this object is freed.
    const ULONG left = --refs_;
    if (left == 0) {
        auto& list = [&]() -> auto& {
            if constexpr (std::is_same_v<I, IDirect3DVertexBuffer8>) return device_->vertexBuffers;
            else return device_->indexBuffers;
        }();
        // The entry is set to null rather than erased, so the indices of other recorded buffers
        // stay stable.
        for (auto& p : list)
            if (p == this) p = nullptr;
        device_->Release();
        delete this;
    }
    return left;
}

template <class I>
HRESULT RecordedBuffer<I>::GetDevice(IDirect3DDevice8** device) {
    // The caller gets a new reference to the device and must release it.
    device_->AddRef();
    *device = device_;
    return S_OK;
}

}  // namespace xtest
