// Textures, vertex buffers and index buffers: system copies that reach GL at
// Unlock, counted as device children.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "device.h"

namespace d3d8 {

namespace {

// Each Create, for textures and for both kinds of buffer, rejects any other pool with
// D3DERR_INVALIDCALL.
bool ValidPool(D3DPOOL pool) {
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM;
}

}  // namespace

// --- Counting ---------------------------------------------------------------------

template <class I>
DeviceChild<I>::DeviceChild(Device& device) : device_(&device) {
    // Each child holds one device reference from construction and gives it back in Release when
    // its last public reference goes.
    device.AddRef();
}

template <class I>
void DeviceChild<I>::DeviceAddRef() {
    device_->AddRef();
}

template <class I>
ULONG DeviceChild<I>::Release() {
    // A Release with no public references left is ignored and reports 0, so extra releases never
    // push the count below zero.
    if (public_ == 0) return 0;
    if (--public_ != 0) return public_;
    // The last public reference: give back the device. If the device is still
    // binding this object it stays until unbound; otherwise it goes now, while
    // its device (and so the context) is certainly alive.
    Device* device = device_;
    // device_ is copied into a local first because this delete frees it, and the device release
    // must still follow.
    if (private_ == 0) delete this;
    device->Release();  // may destroy the device, which unbinds (and frees) this
    return 0;
}

template <class I>
HRESULT DeviceChild<I>::GetDevice(IDirect3DDevice8** device) {
    // The caller owns the added device reference and must release it.
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

// The member definitions live in this file, so each interface built on DeviceChild needs its
// explicit instantiation here.
template class DeviceChild<IDirect3DTexture8>;
template class DeviceChild<IDirect3DVertexBuffer8>;
template class DeviceChild<IDirect3DIndexBuffer8>;

// --- Textures ---------------------------------------------------------------------

Texture::Texture(Device& device, const TextureFormat& format, DWORD usage, D3DPOOL pool)
    : DeviceChild(device), format_(format), usage_(usage), pool_(pool) {}

Texture::~Texture() {
    // A zero name means creation stopped before GenTextures; without a current context the name is
    // not deleted.
    if (name_ && device().MakeCurrent()) device().gl().DeleteTextures(1, &name_);
}

HRESULT Texture::Create(Device& device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const TextureFormat* f = FindTextureFormat(format);
    // An unknown format, a zero size or an unlisted pool is an invalid call, while a compressed
    // format without S3TC is reported as not available.
    if (!f || width == 0 || height == 0 || !ValidPool(pool)) return D3DERR_INVALIDCALL;
    if (f->compressed && !device.hasS3tc()) return D3DERR_NOTAVAILABLE;
    if (width > UINT(device.maxTextureSize()) || height > UINT(device.maxTextureSize()))
        return D3DERR_INVALIDCALL;
    const UINT full = FullMipCount(width, height);
    // A level count of 0 asks for the whole chain FullMipCount gives for these sizes; an explicit
    // count above that is refused.
    if (levels == 0) levels = full;
    if (levels > full) return D3DERR_INVALIDCALL;

    ComRef<Texture> t = ComRef<Texture>::Adopt(new (std::nothrow) Texture(device, *f, usage, pool));
    if (!t) return E_OUTOFMEMORY;
    try {
        std::uint64_t total = 0;
        t->levels_.reserve(levels);
        for (UINT i = 0; i < levels; ++i) {
            // Each level halves the one before, floored at 1: for 256x64, level 6 is 4x1 and level
            // 7 is 2x1. Levels sit back to back in data_, each starting at the running total.
            const UINT w = std::max<UINT>(1, width >> i), h = std::max<UINT>(1, height >> i);
            const std::uint64_t bytes = LevelBytes(*f, w, h);
            t->levels_.push_back(Level{w, h, std::size_t(total), std::size_t(bytes), std::size_t(LevelPitch(*f, w))});
            total += bytes;
        }
        // The total is summed in 64 bits so a long chain cannot wrap, and anything above half the
        // address range is refused before resize is tried.
        if (total > std::numeric_limits<std::size_t>::max() / 2) return D3DERR_OUTOFVIDEOMEMORY;
        t->data_.resize(std::size_t(total));
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }

    // An early return from here on drops t, whose Release frees the texture; if GenTextures has
    // not run yet, its destructor skips GL.
    if (!device.MakeCurrent()) return D3DERR_NOTAVAILABLE;
    const GlApi& gl = device.gl();
    gl.ClearErrors();
    gl.GenTextures(1, &t->name_);
    gl.BindTexture(GL_TEXTURE_2D, t->name_);
    // Called after every bind of a texture, here and in Upload, so the device learns that the 2D
    // binding changed.
    device.TextureBindingChanged();
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels that exist, so a chain shorter than the full one is still
    // complete.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, f->swizzle);
    for (UINT i = 0; i < levels; ++i) {
        const Level& l = t->levels_[i];
        // Compressed levels get the freshly resized system copy as data; uncompressed levels get
        // storage only, filled by their first write unlock.
        if (f->compressed)
            gl.CompressedTexImage2D(GL_TEXTURE_2D, GLint(i), f->internalFormat, GLsizei(l.width),
                                    GLsizei(l.height), 0, GLsizei(l.bytes), t->data_.data() + l.offset);
        else
            gl.TexImage2D(GL_TEXTURE_2D, GLint(i), GLint(f->internalFormat), GLsizei(l.width), GLsizei(l.height),
                          0, f->glFormat, f->glType, nullptr);
    }
    // Any error since ClearErrors is reported as out of video memory, and t then releases the
    // texture.
    if (gl.GetError() != GL_NO_ERROR) return D3DERR_OUTOFVIDEOMEMORY;
    *out = t.detach();
    return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    const Level& l = levels_[level];
    *desc = D3DSURFACE_DESC{};
    desc->Format = format_.format;
    desc->Type = 1;  // D3DRTYPE_SURFACE
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = UINT(l.bytes);
    desc->Width = l.width;
    desc->Height = l.height;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (!locked) return D3DERR_INVALIDCALL;
    *locked = D3DLOCKED_RECT{};
    // A level can hold only one lock at a time; a second LockRect before UnlockRect fails with
    // locked zeroed.
    if (level >= levels_.size() || levels_[level].locked) return D3DERR_INVALIDCALL;
    Level& l = levels_[level];
    std::size_t at = l.offset;
    if (rect) {
        // Right and bottom are exclusive and may equal the level's width and height, but the rect
        // cannot be empty or start below 0.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            UINT(rect->right) > l.width || UINT(rect->bottom) > l.height)
            return D3DERR_INVALIDCALL;
        if (format_.compressed) {
            if (rect->left % 4 != 0 || rect->top % 4 != 0) return D3DERR_INVALIDCALL;
            // Compressed rects start on a 4x4 block, and pitch covers one row of blocks: left 8,
            // top 12 moves the pointer by 3 pitches and 2 blocks.
            at += std::size_t(rect->top / 4) * l.pitch + std::size_t(rect->left / 4) * format_.bytesPerBlock;
        } else {
            // For example top 2, left 5 at 4 bytes per pixel with pitch 256 moves the pointer by
            // 512 + 20 = 532 bytes.
            at += std::size_t(rect->top) * l.pitch + std::size_t(rect->left) * format_.bytesPerPixel;
        }
    }
    l.locked = true;
    // A read-only lock makes UnlockRect skip the upload.
    l.readOnly = (flags & D3DLOCK_READONLY) != 0;
    locked->Pitch = INT(l.pitch);
    locked->pBits = data_.data() + at;
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
    levels_[level].locked = false;
    // The whole level is sent again, whatever rectangle was locked.
    if (!levels_[level].readOnly) Upload(level);
    return D3D_OK;
}

void Texture::Upload(UINT level) {
    // Without a current context nothing is sent, though UnlockRect still returns D3D_OK; GL keeps
    // the old level until a later write unlock.
    if (!device().MakeCurrent()) return;
    const GlApi& gl = device().gl();
    const Level& l = levels_[level];
    gl.BindTexture(GL_TEXTURE_2D, name_);
    device().TextureBindingChanged();
    if (format_.compressed)
        gl.CompressedTexImage2D(GL_TEXTURE_2D, GLint(level), format_.internalFormat, GLsizei(l.width),
                                GLsizei(l.height), 0, GLsizei(l.bytes), data_.data() + l.offset);
    else
        gl.TexImage2D(GL_TEXTURE_2D, GLint(level), GLint(format_.internalFormat), GLsizei(l.width),
                      GLsizei(l.height), 0, format_.glFormat, format_.glType, data_.data() + l.offset);
}

// --- Buffers ----------------------------------------------------------------------

template <class I>
Buffer<I>::~Buffer() {
    if (name_ && this->device().MakeCurrent()) this->device().gl().DeleteBuffers(1, &name_);
}

template <class I>
HRESULT Buffer<I>::Allocate(UINT length) {
    try {
        // The system copy takes the full length up front, and the GL buffer is filled from it so
        // that both start equal.
        data_.resize(length);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    Device& device = this->device();
    if (!device.MakeCurrent()) return D3DERR_NOTAVAILABLE;
    const GlApi& gl = device.gl();
    gl.ClearErrors();
    gl.GenBuffers(1, &name_);
    // The copy-write target leaves the vertex array's bindings alone.
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, name_);
    gl.BufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(length), data_.data(),
                  (usage_ & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    return gl.GetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

template <class I>
HRESULT Buffer<I>::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    const std::size_t length = data_.size();
    if (offset > length) return D3DERR_INVALIDCALL;
    // With offset equal to the length, size 0 gives an empty lock: the pointer is one past the end
    // and no range is marked.
    if (size == 0) size = UINT(length - offset);  // to the end, as Direct3D reads 0
    if (std::size_t(size) > length - offset) return D3DERR_INVALIDCALL;
    if (!(flags & D3DLOCK_READONLY) && size > 0) {
        // An empty range is replaced. Otherwise it grows to cover both, so locks of bytes 0-16 and
        // 64-96 leave 0-96 dirty, gap included.
        if (dirtyEnd_ == dirtyBegin_) {
            dirtyBegin_ = offset;
            dirtyEnd_ = std::size_t(offset) + size;
        } else {
            dirtyBegin_ = std::min<std::size_t>(dirtyBegin_, offset);
            dirtyEnd_ = std::max<std::size_t>(dirtyEnd_, std::size_t(offset) + size);
        }
    }
    // Locks nest: each Lock needs one Unlock, and only the last Unlock uploads.
    ++locks_;
    *data = reinterpret_cast<BYTE*>(data_.data() + offset);
    return D3D_OK;
}

template <class I>
HRESULT Buffer<I>::Unlock() {
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    // Inner unlocks, and unlocks with nothing written, return at once.
    if (--locks_ != 0 || !pending()) return D3D_OK;
    Device& device = this->device();
    // locks_ is already 0 here, so the retry needs a new Lock first.
    if (!device.MakeCurrent()) return D3DERR_DEVICELOST;  // still pending: the next Unlock retries
    const GlApi& gl = device.gl();
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, name_);
    gl.BufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(dirtyBegin_), GLsizeiptr(dirtyEnd_ - dirtyBegin_),
                     data_.data() + dirtyBegin_);
    dirtyBegin_ = dirtyEnd_ = 0;
    Uploaded();
    return D3D_OK;
}

template class Buffer<IDirect3DVertexBuffer8>;
template class Buffer<IDirect3DIndexBuffer8>;

HRESULT VertexBuffer::Create(Device& device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (length == 0 || !ValidPool(pool)) return D3DERR_INVALIDCALL;
    if (fvf != 0) {
        const FvfLayout layout = DescribeFvf(fvf);
        // With an FVF the buffer must hold at least one whole vertex: a 24-byte layout refuses a
        // length of 16. An FVF of 0 skips this check.
        if (!layout.valid || length < layout.size) return D3DERR_INVALIDCALL;
    }
    ComRef<VertexBuffer> b = ComRef<VertexBuffer>::Adopt(new (std::nothrow) VertexBuffer(device, usage, fvf, pool));
    if (!b) return E_OUTOFMEMORY;
    if (HRESULT hr = b->Allocate(length); FAILED(hr)) return hr;
    *out = b.detach();
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DVERTEXBUFFER_DESC{};
    desc->Format = 100;  // D3DFMT_VERTEXDATA
    desc->Type = 6;      // D3DRTYPE_VERTEXBUFFER
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = size();
    desc->FVF = fvf_;
    return D3D_OK;
}

HRESULT IndexBuffer::Create(Device& device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer8** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if ((format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || !ValidPool(pool)) return D3DERR_INVALIDCALL;
    // The length must hold at least one index: 2 bytes for INDEX16, 4 for INDEX32.
    if (length < (format == D3DFMT_INDEX32 ? 4u : 2u)) return D3DERR_INVALIDCALL;
    ComRef<IndexBuffer> b = ComRef<IndexBuffer>::Adopt(new (std::nothrow) IndexBuffer(device, usage, format, pool));
    if (!b) return E_OUTOFMEMORY;
    if (HRESULT hr = b->Allocate(length); FAILED(hr)) return hr;
    *out = b.detach();
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DINDEXBUFFER_DESC{};
    desc->Format = format_;
    desc->Type = 7;  // D3DRTYPE_INDEXBUFFER
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = size();
    return D3D_OK;
}

std::uint32_t IndexBuffer::MaxIndex(UINT start, UINT count) {
    // Only called while nothing is pending, so the system copy and the GPU
    // buffer agree.
    const std::uint64_t key = (std::uint64_t(start) << 32) | count;
    // Start fills the high 32 bits of the key and count the low ones, so start 6, count 3 and
    // start 3, count 6 get separate entries.
    if (auto it = maxCache_.find(key); it != maxCache_.end()) return it->second;
    std::uint32_t highest = 0;
    // Indices are copied out with memcpy, so reads need no alignment; a count of 0 gives 0.
    const std::byte* p = data() + std::size_t(start) * indexSize();
    if (indexSize() == 4) {
        for (UINT i = 0; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, p + std::size_t(i) * 4, 4);
            highest = std::max(highest, v);
        }
    } else {
        for (UINT i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, p + std::size_t(i) * 2, 2);
            highest = std::max<std::uint32_t>(highest, v);
        }
    }
    // Bounded: a program draws a fixed set of ranges; start over if not.
    if (maxCache_.size() >= 4096) maxCache_.clear();
    // If the cache cannot grow, the result is still returned, just not remembered.
    try {
        maxCache_.emplace(key, highest);
    } catch (const std::bad_alloc&) {
    }
    return highest;
}

}  // namespace d3d8
