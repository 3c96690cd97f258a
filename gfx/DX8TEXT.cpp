/*
 * Keeps a table of textures indexed by slot, alongside a string list of file names in which a
 * name's position is its slot number. TE_Init sizes the table and picks the loader. TE_Load reuses
 * a named slot by counting one more user; otherwise it fills the first slot whose name is empty,
 * or appends a name while under capacity. TE_Free drops one user, and at zero it empties the name
 * and releases the texture, then trims empty names off the end of the list.
 */
#include "gfx/DX8TEXT.h"

#include "d3dx8/d3dx8.h"
#include "gfx/DX8GFX.h"

#include <new>

bool TE_Ready = false;
std::uint16_t TE_Capacity = 0;
std::vector<TTE_Entry> TE_Entries;
std::unique_ptr<vcl::TStringList> TE_Names;
TTE_LoadFunc TE_Loader = nullptr;

namespace {

// Empties every entry in place without shrinking the table, so slot indices stay in range until
// the table itself is discarded or rebuilt.
void ReleaseAll() {
    for (TTE_Entry& e : TE_Entries) {
        e.RefCount = 0;
        e.Tag = 0;
        e.Texture.reset();
    }
}

void TrimNames() {
    while (TE_Names->Count() > 0 && TE_Names->Strings(TE_Names->Count() - 1).empty())
        TE_Names->Delete(TE_Names->Count() - 1);
}

}  // namespace

bool TE_Init(std::uint16_t capacity, TTE_LoadFunc loader) {
    // Textures from an earlier set-up are released before the table is replaced, and TE_Ready is
    // false while it is rebuilt, so TE_Load refuses in the meantime.
    ReleaseAll();
    TE_Ready = false;
    TE_Capacity = capacity;
    try {
        TE_Entries.clear();
        TE_Entries.resize(capacity);
    } catch (const std::bad_alloc&) {
        TE_Entries = {};
        return false;
    }
    try {
        TE_Names = std::make_unique<vcl::TStringList>();
    } catch (const std::bad_alloc&) {
        TE_Entries = {};
        return false;
    }
    TE_Loader = loader ? loader : TE_DefaultLoader;
    TE_Ready = true;
    return true;
}

void TE_Close() {
    ReleaseAll();
    TE_Entries = {};
    TE_Names.reset();
    TE_Ready = false;
}

std::int32_t TE_Load(const std::string& fileName, std::int32_t tag) {
    if (!TE_Ready) return -1;
    const int found = TE_Names->IndexOf(fileName);
    if (found >= 0) {
        ++TE_Entries[static_cast<size_t>(found)].RefCount;
        return found;
    }

    // A free slot is one whose name TE_Free emptied; the first such slot is reused before the list
    // grows.
    int slot = -1;
    for (int i = 0; i < TE_Names->Count(); ++i)
        if (TE_Names->Strings(i).empty()) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // The name count includes freed slots that were not trimmed; with capacity 4 and four
        // names, none of them empty, the load is refused.
        if (TE_Names->Count() >= TE_Capacity) return -1;
        try {
            // The new name stays empty until the load succeeds, so a failed load leaves a free
            // slot that the next load can reuse.
            slot = TE_Names->Add(std::string());
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }

    TTE_Entry& entry = TE_Entries[static_cast<size_t>(slot)];
    if (entry.Texture) return -1;
    if (!TE_Loader(fileName.c_str(), tag, entry.Texture)) {
        entry.Texture.reset();  // a failed load leaves the table as it was
        return -1;
    }
    // The loader chose to go on without a texture: the slot stays free with its name empty, and
    // the caller gets NO_TEXTURE rather than the slot.
    if (!entry.Texture) return NO_TEXTURE;
    entry.Tag = tag;
    entry.RefCount = 1;
    TE_Names->SetStrings(slot, fileName);
    return slot;
}

void TE_Free(std::int32_t slot) {
    if (!TE_Ready || slot < 0 || slot >= TE_Capacity) return;
    TTE_Entry& entry = TE_Entries[static_cast<size_t>(slot)];
    if (entry.RefCount == 0) return;
    // Only the last user frees the slot. The name is emptied before trimming, so a freed last slot
    // drops off the list.
    if (--entry.RefCount == 0) {
        if (slot < TE_Names->Count()) TE_Names->SetStrings(slot, std::string());
        entry.Texture.reset();
        entry.Tag = 0;
    }
    TrimNames();
}

bool TE_DefaultLoader(const char* FileName, std::int32_t, ComRef<IDirect3DTexture8>& Texture) {
    Texture.reset();
    return SUCCEEDED(D3DXCreateTextureFromFileExA(D3DDevice.get(), FileName, 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                  D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, Texture.put()));
}

IDirect3DTexture8* TE_Texture(std::uint16_t slot) {
    // The size check also makes every slot give null after TE_Close has emptied the table.
    if (slot == NO_TEXTURE || slot >= TE_Entries.size()) return nullptr;
    return TE_Entries[slot].Texture.get();
}

void DX8TEXT_Finalization() {
    ReleaseAll();
    TE_Entries = {};
}

bool TE_LoadTextureFile(const char* FileName, ComRef<IDirect3DTexture8>& Texture) {
    Texture.reset();
    if (SUCCEEDED(D3DXCreateTextureFromFileExA(D3DDevice.get(), FileName, 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0,
                                               nullptr, nullptr, Texture.put())))
        return true;
    // Clears anything a failing creation may have left in Texture, so false always comes with
    // null.
    Texture.reset();
    return false;
}
