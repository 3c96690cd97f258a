// The texture engine: a fixed-capacity store of textures shared by file name.
// A caller asks for a texture by name and gets a slot number; asking again
// for the same name (in any letter case) counts one more user of that slot.
// Loading is delegated to a loader chosen at set-up, so the program can put
// its own dialogue around failures.
#pragma once

#include "d3d8/d3d8.h"
#include "toolkit/toolkit.h"
#include "win/comref.h"

#include <cstdint>
#include <memory>
#include <vector>

// Stands for "no texture" in slot lists; also what TE_Load returns when the
// loader lets a load go on without a texture. No valid slot reaches it.
inline constexpr std::uint16_t NO_TEXTURE = 0xFFFF;

struct TTE_Entry {
    ComRef<IDirect3DTexture8> Texture;  // null while the slot is free
    std::int32_t Tag = 0;               // the caller's, stored, never interpreted
    std::int32_t RefCount = 0;          // users; 0 while the slot is free
};

// The loader: true = go on (with Texture set, or null for no texture),
// false = abort. Texture is the chosen slot's own field.
using TTE_LoadFunc = bool (*)(const char* FileName, std::int32_t Tag, ComRef<IDirect3DTexture8>& Texture);

extern bool TE_Ready;
extern std::uint16_t TE_Capacity;
extern std::vector<TTE_Entry> TE_Entries;
extern std::unique_ptr<vcl::TStringList> TE_Names;
extern TTE_LoadFunc TE_Loader;

// A texture from an image file as the program's loaders read one: size and
// format from the file, the managed pool, triangle filtering for the image
// and its mip chain, on the program's device. False, with Texture null, when
// it cannot be loaded.
bool TE_LoadTextureFile(const char* FileName, ComRef<IDirect3DTexture8>& Texture);

// Sets up an empty table of `capacity` slots. A second call while ready
// releases the textures still held first. False when the table cannot be
// allocated.
bool TE_Init(std::uint16_t capacity, TTE_LoadFunc loader);
// Releases every texture and discards the table.
void TE_Close();
// A slot number, NO_TEXTURE, or -1 on failure (not ready, full, slot busy,
// the loader aborted).
std::int32_t TE_Load(const std::string& fileName, std::int32_t tag);
// Gives back one use of `slot`; out-of-range and free slots are ignored.
void TE_Free(std::int32_t slot);
// The loader used when TE_Init gets none: the texture from the file, or false.
bool TE_DefaultLoader(const char* FileName, std::int32_t Tag, ComRef<IDirect3DTexture8>& Texture);
// The texture of a slot, or null for NO_TEXTURE, free or unknown slots.
IDirect3DTexture8* TE_Texture(std::uint16_t slot);

void DX8TEXT_Finalization();
