// D3DXCreateTextureFromFileExA: read the file (Windows names allowed; its
// header judged before the rest is read), decode it, choose size, format and
// mip count, create the texture and fill every level through LockRect. Levels come straight from the file where its format
// and sizes fit the texture; otherwise they are converted from A8R8G8B8 made
// with the asked filters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "d3dx8/d3dx8.h"
#include "filepath.h"
#include "image.h"
#include "image_texture.h"
#include "util/threads.h"

namespace d3dx {
namespace {

std::uint32_t NextPowerOfTwo(std::uint32_t v) {
    std::uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

std::uint32_t PowerOfTwoAtMost(std::uint32_t v) {
    std::uint32_t p = 1;
    while (p <= v / 2) p <<= 1;
    return p;
}

// The texture's size along one axis: asked, or the file's; rounded up to a
// power of two when the device needs it; at most the device's limit.
std::uint32_t ChooseSide(UINT asked, std::uint32_t fromFile, bool pow2, DWORD deviceMax) {
    std::uint32_t side = (asked == 0 || asked == D3DX_DEFAULT) ? fromFile : asked;
    if (pow2 && side <= kMaxImageSide) side = NextPowerOfTwo(side);  // larger sizes are refused later
    if (deviceMax != 0 && side > deviceMax) side = pow2 ? PowerOfTwoAtMost(deviceMax) : deviceMax;
    return side;
}

DWORD FilterOrDefault(DWORD filter, DWORD fallback) {
    return (filter == D3DX_DEFAULT || (filter & 0xFF) == 0) ? fallback : filter;
}

// Everything FillTexture needs about the source and the asked processing.
struct Plan {
    const Image* image;
    D3DCOLOR colorKey;
    DWORD filter, mipFilter;
    bool sameSize;  // level 0 of the texture is the file's size
};

// The file's level `i` serves as texture level `i` of that size.
bool FileLevelFits(const Plan& plan, std::uint32_t i, const D3DSURFACE_DESC& desc) {
    if (!plan.sameSize || i >= plan.image->levels.size()) return false;
    const Surface& s = plan.image->levels[i];
    return s.width == desc.Width && s.height == desc.Height;
}

HRESULT WriteLevel(IDirect3DTexture8* texture, UINT level, const D3DSURFACE_DESC& desc, const Surface& s,
                   bool raw, D3DFORMAT sourceFormat) {
    const D3DFORMAT format = raw ? sourceFormat : desc.Format;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) return E_FAIL;
    const std::uint64_t rowBytes = RowBytes(format, s.width);
    HRESULT hr = S_OK;
    if (!locked.pBits || locked.Pitch < 0 || std::uint64_t(locked.Pitch) < rowBytes) {
        hr = E_FAIL;
    } else if (raw) {
        CopyRows(s, format, static_cast<std::byte*>(locked.pBits), std::size_t(locked.Pitch));
    } else {
        WriteArgbAs(s, format, static_cast<std::byte*>(locked.pBits), std::size_t(locked.Pitch));
    }
    texture->UnlockRect(level);
    return hr;
}

// Level `i` of the file as A8R8G8B8 with the colour key applied: the file's
// own surface when it is that already and no key changes it, else `made`.
ImageStatus FileLevelArgb(const Plan& plan, std::size_t i, Surface& made, const Surface*& argb) {
    const Image& image = *plan.image;
    if (image.format == D3DFMT_A8R8G8B8 && plan.colorKey == 0) {
        argb = &image.levels[i];
        return ImageStatus::ok;
    }
    if (const ImageStatus s = ToArgb(image.format, image.levels[i], made); s != ImageStatus::ok) return s;
    ApplyColorKey(made, plan.colorKey);
    argb = &made;
    return ImageStatus::ok;
}

HRESULT FillTexture(IDirect3DTexture8* texture, const Plan& plan) {
    const Image& image = *plan.image;
    const DWORD count = texture->GetLevelCount();
    Surface kept;                        // the last level made here, when `previous` is it
    const Surface* previous = nullptr;   // A8R8G8B8 of the last level written, when at hand
    for (UINT i = 0; i < count; ++i) {
        D3DSURFACE_DESC desc{};
        if (FAILED(texture->GetLevelDesc(i, &desc))) return E_FAIL;
        if (CheckImageSize(desc.Width, desc.Height) != ImageStatus::ok) return E_FAIL;
        const bool fileFits = FileLevelFits(plan, i, desc);
        if (fileFits && desc.Format == image.format && plan.colorKey == 0) {
            if (const HRESULT hr = WriteLevel(texture, i, desc, image.levels[i], true, image.format); FAILED(hr))
                return hr;
            previous = nullptr;
            continue;
        }
        if (!IsEncodableFormat(desc.Format)) return D3DERR_INVALIDCALL;
        Surface made;
        const Surface* level = nullptr;
        if (fileFits || i == 0) {
            if (const ImageStatus s = FileLevelArgb(plan, fileFits ? i : 0, made, level); s != ImageStatus::ok)
                return ToHResult(s);
            if (!fileFits) {
                Surface scaled;
                if (const ImageStatus s = Resample(*level, desc.Width, desc.Height, plan.filter, scaled);
                    s != ImageStatus::ok)
                    return ToHResult(s);
                made = std::move(scaled);
                level = &made;
            }
        } else {
            Surface above;
            if (!previous) {
                // The level above came raw from the file, so the file has it.
                if (const ImageStatus s = FileLevelArgb(plan, i - 1, above, previous); s != ImageStatus::ok)
                    return ToHResult(s);
            }
            if (const ImageStatus s = Resample(*previous, desc.Width, desc.Height, plan.mipFilter, made);
                s != ImageStatus::ok)
                return ToHResult(s);
            level = &made;
        }
        if (const HRESULT hr = WriteLevel(texture, i, desc, *level, false, desc.Format); FAILED(hr)) return hr;
        if (level == &made) {
            kept = std::move(made);
            previous = &kept;
        } else {
            previous = level;
        }
    }
    return S_OK;
}

HRESULT CreateFromImage(IDirect3DDevice8* device, const Image& image, UINT width, UINT height, UINT mipLevels,
                        DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                        D3DCOLOR colorKey, IDirect3DTexture8** texture) {
    if (image.levels.empty()) return D3DXERR_INVALIDDATA;
    const Surface& top = image.levels[0];
    D3DCAPS8 caps{};
    if (FAILED(device->GetDeviceCaps(&caps))) caps = D3DCAPS8{};
    const bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    // The size is the file's, even when a JPEG was decoded reduced.
    const std::uint32_t fileW = image.fileWidth ? image.fileWidth : top.width;
    const std::uint32_t fileH = image.fileHeight ? image.fileHeight : top.height;
    const std::uint32_t w = ChooseSide(width, fileW, pow2, caps.MaxTextureWidth);
    const std::uint32_t h = ChooseSide(height, fileH, pow2, caps.MaxTextureHeight);
    if (CheckImageSize(w, h) != ImageStatus::ok) return D3DERR_INVALIDCALL;
    const std::uint32_t full = FullMipCount(w, h);
    const std::uint32_t levels = (mipLevels == 0 || mipLevels == D3DX_DEFAULT) ? full : std::min(mipLevels, full);

    Plan plan{&image, colorKey, FilterOrDefault(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER),
              FilterOrDefault(mipFilter, D3DX_FILTER_BOX), w == top.width && h == top.height};

    // An image without alpha becomes X8R8G8B8, one with alpha A8R8G8B8; a
    // DDS keeps its format. Block formats are only copied, never encoded, so
    // they need every level from the file at the file's size.
    const D3DFORMAT plain = image.hasAlpha || colorKey != 0 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    D3DFORMAT wanted = format;
    if (wanted == D3DFMT_UNKNOWN) wanted = image.format == D3DFMT_A8R8G8B8 ? plain : image.format;
    if (IsBlockFormat(wanted) &&
        (wanted != image.format || colorKey != 0 || !plan.sameSize || image.levels.size() < levels))
        wanted = D3DFMT_A8R8G8B8;
    if (!IsKnownFormat(wanted)) wanted = plain;

    // Formats the device refuses fall back to 32-bit ones.
    IDirect3DTexture8* created = nullptr;
    HRESULT hr = device->CreateTexture(w, h, levels, usage, wanted, pool, &created);
    for (const D3DFORMAT fallback : {plain, D3DFMT_A8R8G8B8}) {
        if (SUCCEEDED(hr) && created) break;
        if (fallback == wanted) continue;
        created = nullptr;
        hr = device->CreateTexture(w, h, levels, usage, fallback, pool, &created);
    }
    if (FAILED(hr) || !created) return FAILED(hr) ? hr : E_FAIL;

    hr = FillTexture(created, plan);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    *texture = created;
    return S_OK;
}

// Bytes [from, to) of the file into the same offsets of `out`; false when
// the file ends early (it shrank under us) or fails.
bool ReadRange(int fd, std::byte* out, std::size_t from, std::size_t to) noexcept {
    while (from < to) {
        const ssize_t n = ::pread(fd, out + from, to - from, off_t(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += std::size_t(n);
    }
    return true;
}

// The file's bytes into `data` (`size` of them): the head, judged by
// CheckHeader, then the rest.
HRESULT ReadOpenImage(int fd, std::byte* data, std::size_t size) {
    const std::size_t head = std::min(size, kImageHeadBytes);
    if (!ReadRange(fd, data, 0, head)) return D3DXERR_INVALIDDATA;
    if (const ImageStatus s = CheckHeader({data, head}, size); s != ImageStatus::ok) return ToHResult(s);
    // A large file is read in two halves at once, as the .X reader does.
    const std::size_t mid =
        size - head >= util::kParallelReadBytes && util::HaveSecondCore() ? head + (size - head) / 2 : size;
    bool first = true, second = true;
    if (mid < size)
        util::RunInTwo([&]() noexcept { first = ReadRange(fd, data, head, mid); },
                       [&]() noexcept { second = ReadRange(fd, data, mid, size); });
    else
        first = ReadRange(fd, data, head, size);
    return first && second ? S_OK : D3DXERR_INVALIDDATA;
}

}  // namespace

HRESULT ReadImageFile(const char* name, ImageFile& out) {
    util::FreeBlock(out.data_, out.size_);
    out.data_ = nullptr;
    out.size_ = 0;
    std::string path;
    try {
        path = ResolveFileName(name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (path.empty()) return D3DXERR_INVALIDDATA;
    // Non-blocking, so a name swapped for a FIFO after the lookup cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return D3DXERR_INVALIDDATA;
    struct stat st {};
    HRESULT hr = D3DXERR_INVALIDDATA;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        std::uint64_t(st.st_size) <= kMaxImageFileBytes) {
        const std::size_t size = std::size_t(st.st_size);
        try {
            out.data_ = static_cast<std::byte*>(util::AllocateBlock(size));  // not zeroed: read whole
            out.size_ = size;
            hr = ReadOpenImage(fd, out.data_, size);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    ::close(fd);
    if (FAILED(hr)) {
        util::FreeBlock(out.data_, out.size_);
        out.data_ = nullptr;
        out.size_ = 0;
    }
    return hr;
}

HRESULT ToHResult(ImageStatus status) {
    switch (status) {
        case ImageStatus::ok: return S_OK;
        case ImageStatus::out_of_memory: return E_OUTOFMEMORY;
        default: return D3DXERR_INVALIDDATA;
    }
}

HRESULT CreateTextureFromMemory(IDirect3DDevice8* device, std::span<const std::byte> data, UINT width,
                                UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                IDirect3DTexture8** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    try {
        // The device's largest texture bounds the decoding: a JPEG beyond it
        // is decoded at a reduced scale instead of whole and then shrunk.
        D3DCAPS8 caps{};
        if (FAILED(device->GetDeviceCaps(&caps))) caps = D3DCAPS8{};
        DecodeLimits limits;
        limits.borrowFileBytes = true;  // `data` outlives the image
        if (caps.MaxTextureWidth != 0) limits.maxWidth = std::min<std::uint32_t>(limits.maxWidth, caps.MaxTextureWidth);
        if (caps.MaxTextureHeight != 0)
            limits.maxHeight = std::min<std::uint32_t>(limits.maxHeight, caps.MaxTextureHeight);
        Image image;
        if (const ImageStatus s = DecodeImage(data, image, limits); s != ImageStatus::ok) return ToHResult(s);
        if (srcInfo) {
            *srcInfo = D3DXIMAGE_INFO{image.fileWidth ? image.fileWidth : image.levels[0].width,
                                      image.fileHeight ? image.fileHeight : image.levels[0].height, 1,
                                      static_cast<UINT>(image.levels.size()), image.fileFormat};
        }
        return CreateFromImage(device, image, width, height, mipLevels, usage, format, pool, filter, mipFilter,
                               colorKey, texture);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace d3dx

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice8* device, LPCSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                     D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* /*palette: no palette formats*/,
                                     IDirect3DTexture8** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || !srcFile) return D3DERR_INVALIDCALL;
    d3dx::ImageFile file;
    if (const HRESULT hr = d3dx::ReadImageFile(srcFile, file); FAILED(hr)) return hr;
    return d3dx::CreateTextureFromMemory(device, file.bytes(), width, height, mipLevels, usage,
                                         format, pool, filter, mipFilter, colorKey, srcInfo, texture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR srcFile, IDirect3DTexture8** texture) {
    return D3DXCreateTextureFromFileExA(device, srcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                        nullptr, texture);
}
