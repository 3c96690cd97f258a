/*
 * Loads .X meshes into TMeshSource records and draws them. MeshLoadX loads the mesh with its
 * materials and any texture names held in effect instances, and sorts the faces by subset. It then
 * copies each material and takes one texture-engine slot per named texture; any failure goes
 * through MeshFree, which gives back the slots taken so far. Drawing sets each subset's material
 * and texture on the global device before its draw call, so the texture engine must still hold
 * those slots.
 */
#include "gfx/DX8XMESH.h"

#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "d3dx8/image_file.h"
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

void MeshClear(TMeshSource& ms) {
    // Forgets the reference without releasing it, as clearing a record does.
    (void)ms.Mesh.detach();
    ms.FVF = 0;
    ms.VertexSize = 0;
    ms.Materials = nullptr;
    ms.TexIndex = nullptr;
    ms.NumSubsets = 0;
}

// NumSubsets guards the arrays, since a record cleared by MeshClear has none. Entries still at
// NO_TEXTURE, including those a failed load never reached, are skipped.
void MeshFree(TMeshSource& ms, bool releaseTextures) {
    if (ms.NumSubsets != 0) {
        delete[] ms.Materials;
        if (ms.TexIndex) {
            if (releaseTextures)
                for (std::uint32_t i = 0; i < ms.NumSubsets; ++i)
                    if (ms.TexIndex[i] != NO_TEXTURE) TE_Free(ms.TexIndex[i]);
            delete[] ms.TexIndex;
        }
    }
    ms.Mesh.reset();
    MeshClear(ms);
}

namespace {

// The name the texture engine gets for a texture the model names: `dir` +
// the name, as designed, when that is found or nothing is (the loader then
// says so); the file found beside the model when only that is, which is
// said on stderr once per load and name (`said`).
std::string TextureName(const std::string& dir, const char* written, std::vector<std::string>& said) {
    std::string designed = dir + written;
    const d3dx::TextureFile found = d3dx::FindTextureFile(dir, written);
    // With nothing found the designed path is still returned, so the loader reports the missing
    // file under the name the model gives.
    if (found.how == d3dx::TextureFileFound::none || found.how == d3dx::TextureFileFound::asWritten)
        return designed;
    // `said` holds designed paths, so a name that several materials share is reported once per
    // load.
    if (std::find(said.begin(), said.end(), designed) == said.end()) {
        std::fprintf(stderr, "tolvane: %s\n", d3dx::TextureFoundNote(written, found).c_str());
        said.push_back(std::move(designed));
    }
    return found.path;
}

}  // namespace

void MeshLoadX(const std::string& fileName, std::int32_t tag, TMeshSource& ms) {
    // Cleared first so that every early return leaves an empty record.
    MeshClear(ms);
    // Without the texture engine set up no slot can be taken, so nothing is loaded.
    if (!TE_Ready) return;

    // D3DXLoadMeshFromX's results, and the textures that materials name only
    // in an effect instance.
    ComRef<ID3DXBuffer> adjacency, materials, vertexRemap, effectTextures;
    DWORD numMaterials = 0;
    if (FAILED(d3dx::LoadMeshFromXWithEffectTextures(fileName.c_str(), D3DXMESH_SYSTEMMEM, D3DDevice.get(),
                                                     adjacency.put(), materials.put(), effectTextures.put(),
                                                     &numMaterials, ms.Mesh.put()))) {
        ms.Mesh.reset();
        MeshClear(ms);
        return;
    }
    ms.NumSubsets = numMaterials;
    adjacency.reset();

    // Sorts the faces by attribute in place; the vertex remap it returns is not used and is
    // released at once.
    if (FAILED(ms.Mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, vertexRemap.put()))) {
        MeshFree(ms, true);
        return;
    }
    vertexRemap.reset();

    ms.FVF = ms.Mesh->GetFVF();
    ms.VertexSize = D3DXGetFVFVertexSize(ms.FVF);

    auto* records = materials ? static_cast<D3DXMATERIAL*>(materials->GetBufferPointer()) : nullptr;
    if (ms.NumSubsets == 0 || !records) {
        // A mesh without materials is refused.
        MeshFree(ms, true);
        return;
    }

    // The nothrow forms turn an allocation failure into a null that is checked below, instead of
    // an exception that would leave the record half built.
    ms.Materials = new (std::nothrow) D3DMATERIAL8[ms.NumSubsets];
    ms.TexIndex = new (std::nothrow) std::uint16_t[ms.NumSubsets];
    if (!ms.Materials || !ms.TexIndex) {
        // Freed here because MeshFree would otherwise walk its uninitialised entries and give back
        // slots that were never taken.
        delete[] ms.TexIndex;  // not yet holding any slot
        ms.TexIndex = nullptr;
        MeshFree(ms, true);
        return;
    }
    // Every entry starts as NO_TEXTURE, so a MeshFree after a failure in the loop below gives back
    // only the slots already taken.
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) ms.TexIndex[i] = NO_TEXTURE;

    const std::string dir = vcl::ExtractFilePath(fileName);
    auto* const* effect = effectTextures ? static_cast<const char* const*>(effectTextures->GetBufferPointer()) : nullptr;
    std::vector<std::string> said;
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        D3DXMATERIAL& m = records[i];
        m.MatD3D.Ambient = m.MatD3D.Diffuse;
        ms.Materials[i] = m.MatD3D;
        // A file name in the material wins over the effect's; effect[i] is read as the name for
        // material i.
        const char* written = m.pTextureFilename ? m.pTextureFilename : effect ? effect[i] : nullptr;
        if (!written) {
            ms.TexIndex[i] = NO_TEXTURE;
            continue;
        }
        const std::int32_t slot = TE_Load(TextureName(dir, written, said), tag);
        // Only -1 aborts the whole mesh. A loader that goes on without a texture yields NO_TEXTURE
        // (65535), which survives the cast and is stored as "no texture".
        if (slot < 0) {
            MeshFree(ms, true);
            return;
        }
        ms.TexIndex[i] = static_cast<std::uint16_t>(slot);
    }
}

// Draws ms's own mesh, with no per-material callback and the default DrawSubset.
void MeshRender(const TMeshSource& ms) { MeshRenderSubsets(ms, ms.Mesh.get(), nullptr); }

void MeshRenderSubsets(const TMeshSource& ms, ID3DXMesh* mesh,
                       void (*afterMaterial)(IDirect3DDevice8* device, const D3DMATERIAL8& material),
                       const TDrawSubset& drawSubset) {
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        D3DDevice->SetMaterial(&ms.Materials[i]);
        if (afterMaterial) afterMaterial(D3DDevice.get(), ms.Materials[i]);
        // NO_TEXTURE and free slots give null from TE_Texture, which clears stage 0 instead of
        // leaving the previous subset's texture bound.
        D3DDevice->SetTexture(0, TE_Texture(ms.TexIndex[i]));
        if (drawSubset) drawSubset(mesh, i);
        else mesh->DrawSubset(i);
    }
}
