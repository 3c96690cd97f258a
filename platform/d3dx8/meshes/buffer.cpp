// ID3DXBuffer: a block of bytes with a reference count.
#include "mesh_internal.h"
#include "win/comref.h"

#include <cstring>
#include <memory>
#include <new>

namespace d3dx {
namespace {

// The bytes live in a block of their own (see util::AllocateBlock); a lazy
// buffer takes its block only on the first access, so one released unread
// (the loader's adjacency, usually) never costs its memory.
class Buffer final : public RefCounted<ID3DXBuffer> {
public:
    // A non-empty fill makes the buffer lazy: data_ stays null until the first GetBufferPointer
    // call, and allocation is then left to that call.
    Buffer(std::size_t size, std::function<bool(void*)> fill) noexcept : size_(size), fill_(std::move(fill)) {}
    // data_ is still null here when a lazy buffer is released without ever being read.
    ~Buffer() override { util::FreeBlock(data_, size_); }

    // Takes the zeroed block; false when there is no memory for it.
    bool allocate() noexcept {
        try {
            // An allocation failure reaches this as an exception, which is turned into false so
            // that callers marked noexcept can report it as a result instead.
            data_ = static_cast<std::byte*>(util::AllocateZeroedBlock(size_));
        } catch (...) {
            return false;
        }
        return true;
    }

    void* GetBufferPointer() override {
        // The fill is moved out and fill_ is set to null explicitly, because a moved-from
        // std::function is left in an unspecified state. This makes the fill run at most once:
        // every later call skips this block and returns the same data, or null.
        if (fill_) {
            // Made on first access; a failed fill leaves the buffer without data.
            auto fill = std::move(fill_);
            fill_ = nullptr;
            if (!allocate() || !fill(data_)) failed_ = true;
        }
        // Null after a failed allocation or fill, and for a zero-size buffer, even when a block
        // exists.
        return failed_ || size_ == 0 ? nullptr : data_;
    }
    // The cast never truncates, because Make refuses sizes above 32 bits.
    DWORD GetBufferSize() override { return DWORD(size_); }

private:
    std::byte* data_ = nullptr;
    std::size_t size_;
    std::function<bool(void*)> fill_;
    // Set once and never cleared, so a buffer whose lazy fill failed stays without data.
    bool failed_ = false;
};

ID3DXBuffer* Make(std::size_t size, std::function<bool(void*)> fill) noexcept {
    // Sizes that GetBufferSize could not report as a DWORD are refused.
    if (size > 0xFFFFFFFFu) return nullptr;
    const bool lazy = bool(fill);
    Buffer* buffer = new (std::nothrow) Buffer(size, std::move(fill));
    if (!buffer) return nullptr;
    // Only eager buffers take their block here; a lazy buffer defers allocation to its first
    // access.
    if (!lazy && !buffer->allocate()) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

}  // namespace

ID3DXBuffer* NewBuffer(std::size_t size) noexcept { return Make(size, nullptr); }

ID3DXBuffer* NewLazyBuffer(std::size_t size, std::function<bool(void*)> fill) noexcept {
    return Make(size, std::move(fill));
}

// One block holds the D3DXMATERIAL records followed by the NUL-terminated names they point into.
// For example, two materials with one texture "a.bmp" need 2 * sizeof(D3DXMATERIAL) + 6 bytes.
HRESULT MakeMaterialsBuffer(const std::vector<LoadedMaterial>& materials, ID3DXBuffer** out) noexcept {
    *out = nullptr;
    // With no materials the call succeeds, and *out stays null.
    if (materials.empty()) return S_OK;
    std::size_t size = materials.size() * sizeof(D3DXMATERIAL);
    for (const LoadedMaterial& m : materials)
        if (m.hasTexture) size += m.textureFilename.size() + 1;
    ID3DXBuffer* buffer = NewBuffer(size);
    if (!buffer) return E_OUTOFMEMORY;
    auto* base = static_cast<std::byte*>(buffer->GetBufferPointer());
    auto* records = reinterpret_cast<D3DXMATERIAL*>(base);
    char* names = reinterpret_cast<char*>(base + materials.size() * sizeof(D3DXMATERIAL));
    for (std::size_t i = 0; i < materials.size(); ++i) {
        records[i].MatD3D = materials[i].material;
        records[i].pTextureFilename = nullptr;
        if (materials[i].hasTexture) {
            const std::string& s = materials[i].textureFilename;
            std::memcpy(names, s.data(), s.size());
            names[s.size()] = '\0';
            records[i].pTextureFilename = names;
            names += s.size() + 1;
        }
    }
    *out = buffer;
    return S_OK;
}

// One block holds a pointer per material followed by the names. Materials without an effect
// texture get a null pointer.
HRESULT MakeEffectTexturesBuffer(const std::vector<LoadedMaterial>& materials, ID3DXBuffer** out) noexcept {
    *out = nullptr;
    std::size_t size = materials.size() * sizeof(const char*), named = 0;
    for (const LoadedMaterial& m : materials)
        if (!m.effectTexture.empty()) {
            size += m.effectTexture.size() + 1;
            ++named;
        }
    // If no material names an effect texture, the call succeeds with a null *out, even when the
    // list of materials is not empty.
    if (named == 0) return S_OK;
    ID3DXBuffer* buffer = NewBuffer(size);
    if (!buffer) return E_OUTOFMEMORY;
    auto* base = static_cast<std::byte*>(buffer->GetBufferPointer());
    auto* pointers = reinterpret_cast<const char**>(base);
    char* names = reinterpret_cast<char*>(base + materials.size() * sizeof(const char*));
    for (std::size_t i = 0; i < materials.size(); ++i) {
        pointers[i] = nullptr;
        const std::string& s = materials[i].effectTexture;
        if (s.empty()) continue;
        std::memcpy(names, s.data(), s.size());
        names[s.size()] = '\0';
        pointers[i] = names;
        names += s.size() + 1;
    }
    *out = buffer;
    return S_OK;
}

}  // namespace d3dx

// Any DWORD count passes Make's size check, so a null result here means that memory ran out.
HRESULT D3DXCreateBuffer(DWORD numBytes, ID3DXBuffer** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = d3dx::NewBuffer(numBytes);
    return *buffer ? S_OK : E_OUTOFMEMORY;
}
