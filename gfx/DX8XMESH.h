// Mesh sources: a mesh from an .X file with its faces sorted by subset, one
// material and one texture slot per subset; drawn subset by subset.
#pragma once

#include "d3dx8/d3dx8.h"
#include "win/comref.h"

#include <cstdint>
#include <functional>
#include <string>

// Copying a record adds a reference on the mesh; the two arrays and the
// texture counts are shared by copies, and only one copy may be freed.
struct TMeshSource {
    ComRef<ID3DXMesh> Mesh;      // null: no mesh
    std::uint32_t FVF = 0;
    std::uint32_t VertexSize = 0;
    D3DMATERIAL8* Materials = nullptr;  // NumSubsets records
    std::uint16_t* TexIndex = nullptr;  // NumSubsets texture slots (NO_TEXTURE: none)
    std::uint32_t NumSubsets = 0;
};

// Sets every field to zero; releases and frees nothing.
void MeshClear(TMeshSource& ms);
// Frees the arrays (giving back the texture slots when releaseTextures),
// releases the mesh, and clears the record.
void MeshFree(TMeshSource& ms, bool releaseTextures);
// Loads `fileName`; on success ms.Mesh is non-null, on any failure ms is
// empty and every slot and buffer taken has been given back. Whatever ms held
// is overwritten, not freed. `tag` goes to the texture engine with each
// texture. A material without a texture name of its own takes the one its
// effect instance names, if any. A texture name is given to the texture
// engine as the file's folder + the name when that is found (or nothing
// is); when only d3dx::FindTextureFile finds it beside the model, the path
// found is given instead, and a line on stderr says so.
void MeshLoadX(const std::string& fileName, std::int32_t tag, TMeshSource& ms);
// Draws every subset with its material and texture. The caller draws only a
// loaded record.
void MeshRender(const TMeshSource& ms);
// Draws every subset of `mesh` with ms's materials and textures, as
// MeshRender does; `mesh` is ms.Mesh or a copy of it with the same subsets
// (one with normals added for lighting). `afterMaterial`, when not null, is
// called with each subset's material once it is set. `drawSubset`, when
// given, draws each subset in place of mesh->DrawSubset (part of it, say).
using TDrawSubset = std::function<void(ID3DXMesh* mesh, DWORD subset)>;
void MeshRenderSubsets(const TMeshSource& ms, ID3DXMesh* mesh,
                       void (*afterMaterial)(IDirect3DDevice8* device, const D3DMATERIAL8& material),
                       const TDrawSubset& drawSubset = {});
