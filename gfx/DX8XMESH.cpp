#include "gfx/DX8XMESH.h"

#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "toolkit/toolkit.h"

#include <cstring>
#include <new>

void MeshClear(TMeshSource& ms) {
    // Forgets the reference without releasing it, as clearing a record does.
    (void)ms.Mesh.detach();
    ms.FVF = 0;
    ms.VertexSize = 0;
    ms.Materials = nullptr;
    ms.TexIndex = nullptr;
    ms.NumSubsets = 0;
}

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

void MeshLoadX(const std::string& fileName, std::int32_t tag, TMeshSource& ms) {
    MeshClear(ms);
    if (!TE_Ready) return;

    ComRef<ID3DXBuffer> adjacency, materials, vertexRemap;
    DWORD numMaterials = 0;
    if (FAILED(D3DXLoadMeshFromX(fileName.c_str(), D3DXMESH_SYSTEMMEM, D3DDevice.get(), adjacency.put(),
                                 materials.put(), &numMaterials, ms.Mesh.put()))) {
        ms.Mesh.reset();
        MeshClear(ms);
        return;
    }
    ms.NumSubsets = numMaterials;
    adjacency.reset();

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

    ms.Materials = new (std::nothrow) D3DMATERIAL8[ms.NumSubsets];
    ms.TexIndex = new (std::nothrow) std::uint16_t[ms.NumSubsets];
    if (!ms.Materials || !ms.TexIndex) {
        delete[] ms.TexIndex;  // not yet holding any slot
        ms.TexIndex = nullptr;
        MeshFree(ms, true);
        return;
    }
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) ms.TexIndex[i] = NO_TEXTURE;

    const std::string dir = vcl::ExtractFilePath(fileName);
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        D3DXMATERIAL& m = records[i];
        m.MatD3D.Ambient = m.MatD3D.Diffuse;
        ms.Materials[i] = m.MatD3D;
        if (!m.pTextureFilename) {
            ms.TexIndex[i] = NO_TEXTURE;
            continue;
        }
        const std::int32_t slot = TE_Load(dir + m.pTextureFilename, tag);
        if (slot < 0) {
            MeshFree(ms, true);
            return;
        }
        ms.TexIndex[i] = static_cast<std::uint16_t>(slot);
    }
}

void MeshRender(const TMeshSource& ms) { MeshRenderSubsets(ms, ms.Mesh.get(), nullptr); }

void MeshRenderSubsets(const TMeshSource& ms, ID3DXMesh* mesh,
                       void (*afterMaterial)(IDirect3DDevice8* device, const D3DMATERIAL8& material),
                       const TDrawSubset& drawSubset) {
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        D3DDevice->SetMaterial(&ms.Materials[i]);
        if (afterMaterial) afterMaterial(D3DDevice.get(), ms.Materials[i]);
        D3DDevice->SetTexture(0, TE_Texture(ms.TexIndex[i]));
        if (drawSubset) drawSubset(mesh, i);
        else mesh->DrawSubset(i);
    }
}
