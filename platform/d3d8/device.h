// The HAL device on OpenGL 3.3 core, and the objects it creates.
//
// Lifetimes follow Direct3D: every resource holds a reference on its device
// while the program holds it, and the device holds its surface, so the last
// Release of either frees GL objects with a usable context even after the
// window is gone. What the device binds (textures, streams, indices) it holds
// by a private count, which keeps the object but not the device alive; that
// breaks the cycle a bound resource would otherwise make with its device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "d3d8/d3d8.h"
#include "formats.h"
#include "gl_api.h"
#include "win/comref.h"
#include "shader.h"
#include "win/hwnd.h"

namespace d3d8 {

class Device;

// A fresh number for each object, so caches keyed by it never confuse a new
// object with a freed one at the same address.
std::uint64_t NextSerial();

// --- Resources ------------------------------------------------------------------

// Counting shared by all resources: a public count (AddRef/Release, which
// holds the device) and a private count (the device's bindings). The object
// goes when both reach zero.
template <class I>
class DeviceChild : public I {
public:
    ULONG AddRef() override {
        if (public_++ == 0) DeviceAddRef();  // revived by GetTexture and the like
        return public_;
    }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;

    void AddPrivateRef() { ++private_; }
    void ReleasePrivateRef() {
        if (private_ == 0) return;
        if (--private_ == 0 && public_ == 0) delete this;
    }

    Device& device() const { return *device_; }
    std::uint64_t serial() const { return serial_; }

protected:
    explicit DeviceChild(Device& device);
    virtual ~DeviceChild() = default;

private:
    void DeviceAddRef();
    ULONG public_ = 1;
    ULONG private_ = 0;
    Device* device_;
    std::uint64_t serial_ = NextSerial();
};

// A private reference: keeps a resource (not its device) alive while bound.
template <class T>
class Binding {
public:
    Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() { reset(); }
    void set(T* p) {
        if (p) p->AddPrivateRef();
        T* old = std::exchange(p_, p);
        if (old) old->ReleasePrivateRef();
    }
    void reset() { set(nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class Texture final : public DeviceChild<IDirect3DTexture8> {
public:
    // Validates the request and creates the texture with every level in GL.
    static HRESULT Create(Device& device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** out);

    DWORD GetLevelCount() override { return DWORD(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    GLuint name() const { return name_; }

private:
    struct Level {
        UINT width, height;
        std::size_t offset, bytes, pitch;
        bool locked = false;
        bool readOnly = false;
    };
    Texture(Device& device, const TextureFormat& format, DWORD usage, D3DPOOL pool);
    ~Texture() override;
    void Upload(UINT level);

    const TextureFormat& format_;
    DWORD usage_;
    D3DPOOL pool_;
    GLuint name_ = 0;
    std::vector<Level> levels_;
    std::vector<std::byte> data_;  // every level, the system copy
};

// Vertex and index buffers: a system copy and a GL buffer of the same size;
// Unlock uploads the range written since the first Lock.
template <class I>
class Buffer : public DeviceChild<I> {
public:
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;

    GLuint name() const { return name_; }
    UINT size() const { return UINT(data_.size()); }
    const std::byte* data() const { return data_.data(); }
    // Locked, or written and not yet uploaded: the GPU copy may differ.
    bool pending() const { return locks_ != 0 || dirtyEnd_ != dirtyBegin_; }

protected:
    Buffer(Device& device, DWORD usage, D3DPOOL pool) : DeviceChild<I>(device), usage_(usage), pool_(pool) {}
    ~Buffer() override;
    // Allocates the system copy and the GL buffer; false when out of memory.
    HRESULT Allocate(UINT length);
    virtual void Uploaded() {}

    DWORD usage_;
    D3DPOOL pool_;

private:
    GLuint name_ = 0;
    std::vector<std::byte> data_;
    UINT locks_ = 0;
    std::size_t dirtyBegin_ = 0, dirtyEnd_ = 0;
};

class VertexBuffer final : public Buffer<IDirect3DVertexBuffer8> {
public:
    static HRESULT Create(Device& device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                          IDirect3DVertexBuffer8** out);
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

private:
    VertexBuffer(Device& device, DWORD usage, DWORD fvf, D3DPOOL pool)
        : Buffer(device, usage, pool), fvf_(fvf) {}
    DWORD fvf_;
};

class IndexBuffer final : public Buffer<IDirect3DIndexBuffer8> {
public:
    static HRESULT Create(Device& device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer8** out);
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    UINT indexSize() const { return format_ == D3DFMT_INDEX32 ? 4 : 2; }
    UINT indexCount() const { return size() / indexSize(); }
    // The largest index among `count` indices from `start` (in range; nothing
    // pending). Kept
    // per range until the next upload, so drawing the same subsets each frame
    // scans each range once.
    std::uint32_t MaxIndex(UINT start, UINT count);

private:
    IndexBuffer(Device& device, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : Buffer(device, usage, pool), format_(format) {}
    void Uploaded() override { maxCache_.clear(); }

    D3DFORMAT format_;
    std::unordered_map<std::uint64_t, std::uint32_t> maxCache_;
};

// --- Device ---------------------------------------------------------------------

class Device final : public RefCounted<IDirect3DDevice8> {
public:
    // Creates the device for a validated request: the back buffer is
    // width x height in `format`, with a depth buffer of `depthFormat` unless
    // that is D3DFMT_UNKNOWN.
    static HRESULT Create(IDirect3D8* d3d, D3DDEVTYPE type, ComRef<ISurface> surface, UINT width, UINT height,
                          D3DFORMAT format, D3DFORMAT depthFormat, const D3DPRESENT_PARAMETERS& params,
                          IDirect3DDevice8** out);

    HRESULT GetDirect3D(IDirect3D8** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DTexture8** texture) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT SetVertexShader(DWORD fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                 UINT primitiveCount) override;
    HRESULT GetInfo(DWORD devInfoId, void* data, DWORD size) override;

    // For resources: the GL functions, making the context current first
    // (false when no context can be made current).
    bool MakeCurrent();
    const GlApi& gl() const { return gl_; }
    GLint maxTextureSize() const { return maxTextureSize_; }
    bool hasS3tc() const { return s3tc_; }
    // A resource bound a texture of its own to upload; rebind at next draw.
    void TextureBindingChanged() { boundTextureSerial_ = 0; }

    static constexpr DWORD kStages = 8;

private:
    Device(IDirect3D8* d3d, D3DDEVTYPE type, ComRef<ISurface> surface);
    ~Device() override;
    HRESULT Init(UINT width, UINT height, D3DFORMAT format, D3DFORMAT depthFormat,
                 const D3DPRESENT_PARAMETERS& params);
    void SetDefaultStates();
    HRESULT PrepareDraw();
    void ApplyRasterState();
    void ApplyUniforms();
    void ApplyLights();
    void ApplySampler();
    void ApplyTexture();
    void ApplyLayout();
    // A draw call that drew `primitives` primitives of `type`.
    void Counted(D3DPRIMITIVETYPE type, UINT primitives);

    ComRef<IDirect3D8> d3d_;
    D3DDEVTYPE type_;
    ComRef<ISurface> surface_;
    GlApi gl_;
    ShaderProgram shader_;

    // What the device was made with.
    D3DPRESENT_PARAMETERS params_{};
    UINT width_ = 0, height_ = 0;
    D3DFORMAT depthFormat_ = D3DFMT_UNKNOWN;
    bool stencil_ = false;
    bool clipControl_ = false;
    bool s3tc_ = false;
    GLint maxTextureSize_ = 0;

    // GL objects, freed when the device goes.
    GLuint framebuffer_ = 0, colorBuffer_ = 0, depthBuffer_ = 0, vertexArray_ = 0, sampler_ = 0;

    // Direct3D state.
    bool inScene_ = false;
    DWORD renderStates_[D3DRS_MAX] = {};
    DWORD stageStates_[kStages][D3DTSS_MAX] = {};
    D3DMATRIX world_{}, view_{}, projection_{};
    D3DMATERIAL8 material_{};
    // Lights by index, in index order; at most kMaxLights enabled.
    struct LightSlot {
        DWORD index;
        D3DLIGHT8 light;
        bool enabled;
    };
    std::vector<LightSlot> lights_;
    // The slot of `index`, or where it would go.
    std::vector<LightSlot>::iterator FindLight(DWORD index);  // where `index` is or would go
    LightSlot* LightAt(DWORD index);                          // the slot of `index`, or null
    int enabledLights_ = 0;
    DWORD fvf_ = 0;
    FvfLayout layout_{};
    Binding<VertexBuffer> stream_;
    UINT stride_ = 0;
    Binding<IndexBuffer> indices_;
    UINT baseVertex_ = 0;
    Binding<Texture> textures_[kStages];

    // What has changed since the last draw.
    bool depthMaskGl_ = true;  // GL's depth write mask as last set
    bool rasterDirty_ = true, transformDirty_ = true, lightingDirty_ = true, samplerDirty_ = true;
    bool worldViewDirty_ = true;  // the matrices lights use, changed since last sent
    bool withLights_ = false;     // the last draw's lighting took lights
    std::uint64_t boundTextureSerial_ = 0;    // 0: nothing known to be bound
    std::uint64_t layoutStreamSerial_ = 0;    // the stream the vertex array describes
    DWORD layoutFvf_ = 0;
    UINT layoutStride_ = 0;
    std::uint64_t layoutIndexSerial_ = 0;

    // Statistics: counted since the last Present, and those of the frame it
    // presented.
    struct FrameCounts {
        DWORD drawCalls = 0, triangles = 0;
    };
    FrameCounts counting_, presented_;
};

}  // namespace d3d8
