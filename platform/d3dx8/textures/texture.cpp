// D3DXCreateTextureFromFileExA: read the file (Windows names allowed; its
// header judged before the rest is read), decode it, choose size, format and
// mip count, create the texture and fill every level through LockRect.
// Levels come straight from the file where its format and sizes fit the
// texture; otherwise they are converted from A8R8G8B8 made with the asked
// filters. A DDS file whose levels all fit is read straight into the
// texture's levels, never whole into memory first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3dx8/d3dx8.h"
#include "../util/filepath.h"
#include "../images/image.h"
#include "image_texture.h"
#include "../util/threads.h"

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

// `bytes` bytes of the file from offset `at` into `dest`; false when the
// file ends early (it shrank under us) or fails.
bool ReadAt(int fd, std::byte* dest, std::uint64_t at, std::size_t bytes) noexcept {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, dest, bytes, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dest += n;
        at += std::uint64_t(n);
        bytes -= std::size_t(n);
    }
    return true;
}

// Bytes [from, to) of the file into the same offsets of `out`.
bool ReadRange(int fd, std::byte* out, std::size_t from, std::size_t to) noexcept {
    return ReadAt(fd, out + from, from, to - from);
}

// An image file opened for reading, its first kImageHeadBytes read and
// judged by CheckHeader.
struct OpenImage {
    int fd = -1;
    std::size_t size = 0;
    std::size_t headBytes = 0;
    std::byte head[kImageHeadBytes];

    OpenImage() = default;
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
    ~OpenImage() {
        if (fd >= 0) ::close(fd);
    }
    std::span<const std::byte> headSpan() const { return {head, headBytes}; }
};

// Missing, unreadable, larger than kMaxImageFileBytes or refused by its
// header: D3DXERR_INVALIDDATA.
HRESULT OpenImageFile(const char* name, OpenImage& f) {
    std::string path;
    try {
        path = ResolveFileName(name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (path.empty()) return D3DXERR_INVALIDDATA;
    // Non-blocking, so a name swapped for a FIFO after the lookup cannot hang us.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return D3DXERR_INVALIDDATA;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        std::uint64_t(st.st_size) > kMaxImageFileBytes)
        return D3DXERR_INVALIDDATA;
    f.size = std::size_t(st.st_size);
    f.headBytes = std::min(f.size, kImageHeadBytes);
    if (!ReadAt(f.fd, f.head, 0, f.headBytes)) return D3DXERR_INVALIDDATA;
    return ToHResult(CheckHeader(f.headSpan(), f.size));
}

// An image file's bytes, in a block of its own (see util/blocks.h).
class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { util::FreeBlock(data_, size_); }
    std::span<const std::byte> bytes() const { return {data_, size_}; }

    // The whole of an opened file: its head, then the rest, a large file in
    // two halves at once, as the .X reader does.
    HRESULT read(const OpenImage& f) {
        try {
            data_ = static_cast<std::byte*>(util::AllocateBlock(f.size));  // not zeroed: read whole
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        size_ = f.size;
        std::memcpy(data_, f.head, f.headBytes);
        const std::size_t head = f.headBytes, size = f.size;
        const std::size_t mid =
            size - head >= util::kParallelReadBytes && util::HaveSecondCore() ? head + (size - head) / 2 : size;
        bool first = true, second = true;
        if (mid < size)
            util::RunInTwo([&]() noexcept { first = ReadRange(f.fd, data_, head, mid); },
                           [&]() noexcept { second = ReadRange(f.fd, data_, mid, size); });
        else
            first = ReadRange(f.fd, data_, head, size);
        return first && second ? S_OK : D3DXERR_INVALIDDATA;
    }

private:
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// The levels of an open DDS file not read yet: where each one's packed rows
// start in the file.
struct FileLevels {
    const OpenImage* open;
    const std::vector<std::uint64_t>* offsets;
};

// The answer when a texture cannot take every level of FileLevels as it
// lies in the file (another format or size, a colour key): the file is then
// read whole after all. Never returned outside.
constexpr HRESULT kNeedsPixels = MakeHResult(0x8000000Au);  // E_PENDING's value

// Everything FillTexture needs about the source and the asked processing.
struct Plan {
    const Image* image;
    D3DCOLOR colorKey;
    DWORD filter, mipFilter;
    bool sameSize;                       // level 0 of the texture is the file's size
    const FileLevels* file = nullptr;    // the image's levels are still in the file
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

// `rows` packed rows of `rowBytes` from file offset `at` into rows `pitch`
// apart at `dest`, a batch of rows a call; false when the file ends early.
bool ReadRows(int fd, std::uint64_t at, std::byte* dest, std::size_t pitch, std::size_t rowBytes,
              std::uint32_t rows) noexcept {
    if (pitch == rowBytes) return ReadAt(fd, dest, at, rowBytes * rows);
    constexpr std::uint32_t kBatch = 256;
    iovec parts[kBatch];
    std::uint32_t y = 0;
    while (y < rows) {
        const std::uint32_t n = std::min(kBatch, rows - y);
        for (std::uint32_t k = 0; k < n; ++k) parts[k] = {dest + std::size_t(y + k) * pitch, rowBytes};
        const ssize_t got = ::preadv(fd, parts, int(n), off_t(at + std::uint64_t{y} * rowBytes));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        y += std::uint32_t(std::size_t(got) / rowBytes);
        if (const std::size_t part = std::size_t(got) % rowBytes; part != 0) {  // a row read in part
            std::byte* row = dest + std::size_t(y) * pitch;
            if (!ReadAt(fd, row + part, at + std::uint64_t{y} * rowBytes + part, rowBytes - part)) return false;
            ++y;
        }
    }
    return true;
}

// Level `i` of the file into the locked level at `dest`; a large level is
// read in two halves at once, as whole files are.
bool ReadFileLevel(const Plan& plan, std::uint32_t i, D3DFORMAT format, std::byte* dest, std::size_t pitch) {
    const Surface& s = plan.image->levels[i];
    const std::size_t rowBytes = std::size_t(RowBytes(format, s.width));
    const std::uint32_t rows = RowCount(format, s.height);
    const std::uint64_t at = (*plan.file->offsets)[i];
    const int fd = plan.file->open->fd;
    if (std::uint64_t{rowBytes} * rows < util::kParallelReadBytes || !util::HaveSecondCore())
        return ReadRows(fd, at, dest, pitch, rowBytes, rows);
    const std::uint32_t mid = rows / 2;
    bool first = true, second = true;
    util::RunInTwo([&]() noexcept { first = ReadRows(fd, at, dest, pitch, rowBytes, mid); },
                   [&]() noexcept {
                       second = ReadRows(fd, at + std::uint64_t{rowBytes} * mid, dest + std::size_t(mid) * pitch,
                                         pitch, rowBytes, rows - mid);
                   });
    return first && second;
}

// Every level of an image still in the file, read into the texture; or
// kNeedsPixels, before anything is written, when one does not fit as it lies.
HRESULT FillTextureFromFile(IDirect3DTexture8* texture, const Plan& plan) {
    const Image& image = *plan.image;
    const DWORD count = texture->GetLevelCount();
    for (UINT i = 0; i < count; ++i) {
        D3DSURFACE_DESC desc{};
        if (FAILED(texture->GetLevelDesc(i, &desc))) return E_FAIL;
        if (!FileLevelFits(plan, i, desc) || desc.Format != image.format || plan.colorKey != 0) return kNeedsPixels;
    }
    for (UINT i = 0; i < count; ++i) {
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->LockRect(i, &locked, nullptr, 0))) return E_FAIL;
        const Surface& s = image.levels[i];
        HRESULT hr = S_OK;
        if (!locked.pBits || locked.Pitch < 0 || std::uint64_t(locked.Pitch) < RowBytes(image.format, s.width))
            hr = E_FAIL;
        else if (!ReadFileLevel(plan, i, image.format, static_cast<std::byte*>(locked.pBits), std::size_t(locked.Pitch)))
            hr = D3DXERR_INVALIDDATA;  // the file shrank under us
        texture->UnlockRect(i);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT FillTexture(IDirect3DTexture8* texture, const Plan& plan) {
    if (plan.file) return FillTextureFromFile(texture, plan);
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

// With `file`, the image's levels are still in the file: kNeedsPixels,
// before any texture is made, when they could not go to it as they lie.
HRESULT CreateFromImage(IDirect3DDevice8* device, const Image& image, UINT width, UINT height, UINT mipLevels,
                        DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                        D3DCOLOR colorKey, IDirect3DTexture8** texture, const FileLevels* file = nullptr) {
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
              FilterOrDefault(mipFilter, D3DX_FILTER_BOX), w == top.width && h == top.height, file};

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
    if (file && (wanted != image.format || !plan.sameSize || image.levels.size() < levels || colorKey != 0))
        return kNeedsPixels;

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
    if (hr == kNeedsPixels) {
        // The device gave another format than the file's: its levels are
        // converted from the file read whole after all.
        ImageFile bytes;
        Image decoded;
        hr = bytes.read(*file->open);
        if (SUCCEEDED(hr)) hr = ToHResult(DecodeDds(bytes.bytes(), decoded, true));
        if (SUCCEEDED(hr) && (decoded.levels.size() != image.levels.size() || decoded.format != image.format))
            hr = D3DXERR_INVALIDDATA;  // the file changed under us
        if (SUCCEEDED(hr)) {
            Plan whole = plan;
            whole.image = &decoded;
            whole.file = nullptr;
            hr = FillTexture(created, whole);
        }
    }
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    *texture = created;
    return S_OK;
}

void ReportInfo(const Image& image, D3DXIMAGE_INFO* srcInfo) {
    if (!srcInfo) return;
    *srcInfo = D3DXIMAGE_INFO{image.fileWidth ? image.fileWidth : image.levels[0].width,
                              image.fileHeight ? image.fileHeight : image.levels[0].height, 1,
                              static_cast<UINT>(image.levels.size()), image.fileFormat};
}

// A DDS file whose levels all go to the texture as they lie, read straight
// into it; kNeedsPixels for any other file.
HRESULT CreateFromOpenDds(IDirect3DDevice8* device, const OpenImage& f, UINT width, UINT height, UINT mipLevels,
                          DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                          D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, IDirect3DTexture8** texture) {
    const std::span<const std::byte> head = f.headSpan();
    if (colorKey != 0 || head.size() < 4 || std::memcmp(head.data(), "DDS ", 4) != 0) return kNeedsPixels;
    try {
        Image image;
        std::vector<std::uint64_t> offsets;
        bool swapped = false;
        if (const ImageStatus s = ReadDdsLevels(head, f.size, image, offsets, swapped); s != ImageStatus::ok)
            return ToHResult(s);
        if (swapped) return kNeedsPixels;
        const FileLevels file{&f, &offsets};
        const HRESULT hr = CreateFromImage(device, image, width, height, mipLevels, usage, format, pool, filter,
                                           mipFilter, colorKey, texture, &file);
        if (SUCCEEDED(hr)) ReportInfo(image, srcInfo);
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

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
        ReportInfo(image, srcInfo);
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
    d3dx::OpenImage opened;
    if (const HRESULT hr = d3dx::OpenImageFile(srcFile, opened); FAILED(hr)) return hr;
    if (const HRESULT hr = d3dx::CreateFromOpenDds(device, opened, width, height, mipLevels, usage, format, pool,
                                                   filter, mipFilter, colorKey, srcInfo, texture);
        hr != d3dx::kNeedsPixels)
        return hr;
    d3dx::ImageFile file;
    if (const HRESULT hr = file.read(opened); FAILED(hr)) return hr;
    return d3dx::CreateTextureFromMemory(device, file.bytes(), width, height, mipLevels, usage,
                                         format, pool, filter, mipFilter, colorKey, srcInfo, texture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR srcFile, IDirect3DTexture8** texture) {
    return D3DXCreateTextureFromFileExA(device, srcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                        nullptr, texture);
}
