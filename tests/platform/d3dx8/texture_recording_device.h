// A device for texture tests without a GPU: it creates textures that keep
// every level in memory (rows padded beyond their size, to catch pitch
// mistakes), checks that each LockRect is paired with UnlockRect, and counts
// the textures alive. Its caps, refused formats and failures are set by the
// test. Everything not about textures answers E_NOTIMPL.
#pragma once

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"
#include "d3dx8/images/image.h"

namespace fixtures {

class RecordingDevice;

// Each level is kept in its own padded buffer, and the reference count starts at 1 for the caller
// of CreateTexture. Because the destructor is private, the object can only be deleted through
// Release.
class RecordingTexture final : public IDirect3DTexture8 {
public:
    // pitch is RowBytes + 7, so a writer that assumes packed rows lands in the wrong place. locked
    // and unlocks record the lock protocol that EveryLevelWrittenOnce checks.
    struct Level {
        UINT width, height;
        std::size_t pitch;
        std::vector<std::byte> bytes;
        bool locked = false;
        int unlocks = 0;
    };

    RecordingTexture(RecordingDevice* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool);

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        if (level >= levels_.size() || !desc) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{format_, 3, usage_, pool_, static_cast<UINT>(levels_[level].bytes.size()), 0,
                                levels_[level].width, levels_[level].height};
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    // A level that is not locked is refused, so a second UnlockRect fails and does not raise
    // unlocks.
    HRESULT UnlockRect(UINT level) override {
        if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
        levels_[level].locked = false;
        ++levels_[level].unlocks;
        return D3D_OK;
    }

    D3DFORMAT format() const { return format_; }
    D3DPOOL pool() const { return pool_; }
    DWORD usage() const { return usage_; }
    const std::vector<Level>& levels() const { return levels_; }
    // Level `i` without row padding, as a packed surface.
    d3dx::Surface Packed(UINT i) const {
        // The copy takes RowBytes from the start of each of the RowCount rows and drops the
        // padding; for example, a level with 16-byte rows and a pitch of 23 yields bytes 0..15,
        // then 23..38, and so on.
        const Level& l = levels_.at(i);
        d3dx::Surface s;
        s.width = l.width;
        s.height = l.height;
        const std::size_t row = d3dx::RowBytes(format_, l.width);
        for (std::uint32_t y = 0; y < d3dx::RowCount(format_, l.height); ++y)
            s.bytes.insert(s.bytes.end(), l.bytes.begin() + static_cast<std::ptrdiff_t>(y * l.pitch),
                           l.bytes.begin() + static_cast<std::ptrdiff_t>(y * l.pitch + row));
        return s;
    }
    // Level `i` as A8R8G8B8 texels 0xAARRGGBB, row by row.
    std::vector<D3DCOLOR> Texels(UINT i) const {
        d3dx::Surface argb;
        std::vector<D3DCOLOR> out;
        // A level whose format ToArgb cannot convert gives an empty vector.
        if (d3dx::ToArgb(format_, Packed(i), argb) != d3dx::ImageStatus::ok) return out;
        // The four bytes at p are read as a little-endian word, with byte p in the low bits and
        // byte p+3 in the top bits; a trailing group of fewer than four bytes is left out.
        for (std::size_t p = 0; p + 3 < argb.bytes.size(); p += 4)
            out.push_back(D3DCOLOR(argb.bytes[p]) | (D3DCOLOR(argb.bytes[p + 1]) << 8) |
                          (D3DCOLOR(argb.bytes[p + 2]) << 16) | (D3DCOLOR(argb.bytes[p + 3]) << 24));
        return out;
    }
    // True when every level was written once and nothing is left locked.
    bool EveryLevelWrittenOnce() const {
        // A level that was never locked fails this check, and so does one locked and unlocked
        // twice.
        return std::all_of(levels_.begin(), levels_.end(), [](const Level& l) { return !l.locked && l.unlocks == 1; });
    }

private:
    ~RecordingTexture() = default;
    RecordingDevice* device_;
    ULONG refs_ = 1;
    D3DFORMAT format_;
    D3DPOOL pool_;
    DWORD usage_;
    std::vector<Level> levels_;
};

class RecordingDevice final : public d3d8::NullDevice {
public:
    RecordingDevice() : NullDevice(E_NOTIMPL) {}

    // What the test sets.
    D3DCAPS8 caps{};
    std::set<D3DFORMAT> refusedFormats;
    bool failLocks = false;
    // What the test reads.
    int liveTextures = 0;
    std::vector<D3DFORMAT> formatsAsked;
    // No reference is held, so this pointer dangles once the texture's last Release deletes it.
    RecordingTexture* last = nullptr;  // the last texture created (not a reference)
    UINT lastLevelsAsked = 0;

    HRESULT GetDeviceCaps(D3DCAPS8* out) override {
        if (!out) return D3DERR_INVALIDCALL;
        *out = caps;
        return D3D_OK;
    }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override {
        // On every refusal after this point, *texture is left null.
        if (!texture) return D3DERR_INVALIDCALL;
        *texture = nullptr;
        // The format and level count are recorded before any refusal, so formatsAsked also lists
        // the formats that were turned down.
        formatsAsked.push_back(format);
        lastLevelsAsked = levels;
        if (width == 0 || height == 0 || refusedFormats.count(format) || !d3dx::IsKnownFormat(format))
            return D3DERR_INVALIDCALL;
        // The new texture has one reference, owned by the caller, and it holds a reference on this
        // device.
        last = new RecordingTexture(this, width, height, levels, usage, format, pool);
        *texture = last;
        return D3D_OK;
    }
};

inline RecordingTexture::RecordingTexture(RecordingDevice* device, UINT w, UINT h, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool)
    : device_(device), format_(format), pool_(pool), usage_(usage) {
    // liveTextures and the device reference are both undone in Release when the count reaches
    // zero.
    ++device_->liveTextures;
    device_->AddRef();
    // levels 0 asks for the whole chain down to 1x1.
    if (levels == 0) levels = d3dx::FullMipCount(w, h);
    for (UINT i = 0; i < levels; ++i) {
        // 0xCD fills every byte, padding included, so bytes the code under test never writes stay
        // visible.
        Level l{w, h, d3dx::RowBytes(format, w) + 7, {}};
        l.bytes.assign(l.pitch * d3dx::RowCount(format, h), std::byte{0xCD});
        levels_.push_back(std::move(l));
        // The loop stops at 1x1 even when more levels were asked for; for example, 4x2 with 5
        // levels gives 4x2, 2x1 and 1x1, three levels in all.
        if (w == 1 && h == 1) break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

inline ULONG RecordingTexture::Release() {
    const ULONG left = --refs_;
    if (left == 0) {
        --device_->liveTextures;
        // The device is released before delete, while device_ is still readable.
        device_->Release();
        delete this;
    }
    return left;
}

inline HRESULT RecordingTexture::GetDevice(IDirect3DDevice8** device) {
    if (!device) return D3DERR_INVALIDCALL;
    // Following COM rules, the caller receives its own reference.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

inline HRESULT RecordingTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    // Sub-rectangles are refused, and so is locking a level that is already locked; the flags are
    // ignored.
    if (level >= levels_.size() || !locked || rect || levels_[level].locked) return D3DERR_INVALIDCALL;
    // failLocks is checked after the argument checks, so a bad call still fails for its own
    // reason.
    if (device_->failLocks) return D3DERR_INVALIDCALL;
    levels_[level].locked = true;
    // The padded pitch is handed out, never RowBytes.
    locked->Pitch = static_cast<INT>(levels_[level].pitch);
    locked->pBits = levels_[level].bytes.data();
    return D3D_OK;
}

}  // namespace fixtures
