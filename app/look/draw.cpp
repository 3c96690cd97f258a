#include "app/look/draw.h"

#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"

void DrawMesh(const TMeshSource& ms, lighting::TLighting& lighting, std::vector<D3DMATERIAL8>& scratch,
              const TDrawSubset& drawSubset) {
    if (!lighting.On()) {
        MeshRenderSubsets(ms, ms.Mesh.get(), nullptr, drawSubset);
        return;
    }
    lighting::LitMaterials(ms.Materials, ms.TexIndex, ms.NumSubsets,
                           [](std::uint16_t slot) { return TE_Texture(slot) != nullptr; }, scratch);
    const D3DMATERIAL8* materials = scratch.size() == ms.NumSubsets ? scratch.data() : ms.Materials;
    ID3DXMesh* mesh = lighting.MeshToDraw(ms.Mesh.get());
    IDirect3DDevice8* device = D3DDevice.get();
    device->SetRenderState(D3DRS_COLORVERTEX, lighting.VertexColours() ? TRUE : FALSE);
    // MeshRenderSubsets' order (material, texture, draw), with the alpha
    // test on where the subset's texture cuts out.
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        IDirect3DTexture8* texture = TE_Texture(ms.TexIndex[i]);
        const bool cutOut = lighting.AlphaTested(texture);
        // The cut follows the texture alone: many exporters write a material
        // alpha of 0, which would otherwise cut the whole subset away.
        D3DMATERIAL8 material = materials[i];
        if (cutOut) material.Diffuse.a = 1.0f;
        device->SetMaterial(&material);
        lighting::ApplyMaterialSpecular(device, material);
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, cutOut ? TRUE : FALSE);
        if (drawSubset) drawSubset(mesh, i);
        else mesh->DrawSubset(i);
    }
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}
