#include "app/look/draw.h"

#include "gfx/DX8TEXT.h"

void DrawMesh(const TMeshSource& ms, lighting::TLighting& lighting, std::vector<D3DMATERIAL8>& scratch,
              const TDrawSubset& drawSubset) {
    if (!lighting.On()) {
        MeshRenderSubsets(ms, ms.Mesh.get(), nullptr, drawSubset);
        return;
    }
    TMeshSource lit;
    lit.Materials = ms.Materials;
    lit.TexIndex = ms.TexIndex;
    lit.NumSubsets = ms.NumSubsets;
    lighting::LitMaterials(ms.Materials, ms.TexIndex, ms.NumSubsets,
                           [](std::uint16_t slot) { return TE_Texture(slot) != nullptr; }, scratch);
    if (scratch.size() == ms.NumSubsets) lit.Materials = scratch.data();
    MeshRenderSubsets(lit, lighting.MeshToDraw(ms.Mesh.get()), lighting::ApplyMaterialSpecular, drawSubset);
}
