// Lighting the model: Direct3D's fixed-function lighting switched on with one
// directional light shining from the camera and a low ambient level, the two
// together at most full intensity on a white material (so surfaces shade
// instead of saturating), each face lit from the side it is seen from
// (two-sided lighting), and switched off again to exactly the unlit
// picture. While lit, textures whose alpha lies on both sides of one half
// are cut out where it is below (the alpha test), and vertex colours that
// are black in every vertex count as absent, as an empty material does.
// Plain C++ on the Direct3D 8 device and D3DX; the window and the picture
// renderer share it.
#pragma once

#include "d3dx8/d3dx8.h"
#include "win/comref.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lighting {

// The light set-up. Light kLightIndex: directional, diffuse grey
// kLightLevel, specular grey kSpecularLevel (a highlight that brightens
// without washing a glossy white model out), no ambient colour of its own, shining along the camera's
// line of sight. Global ambient light kAmbient (grey 0.2), so faces turned
// away from the camera stay visible in their ambient (= diffuse) colour;
// light and ambient add up to 0.95, so even a white face turned straight to
// the camera stays a shade below pure white.
inline constexpr DWORD kLightIndex = 0;
inline constexpr float kLightLevel = 0.75f;
inline constexpr float kSpecularLevel = 0.25f;
inline constexpr D3DCOLOR kAmbient = 0xFF333333;
// What an empty material is drawn with while lit: diffuse and ambient grey
// 0.5, no specular, and a glow of 0.25, so that a face whose normals point
// away from the light (a mirrored frame turns them over) is still a
// mid-grey, never black: from 0.35 turned away to 0.725 facing the light.
inline constexpr float kEmptyMaterialGrey = 0.5f;
inline constexpr float kEmptyMaterialGlow = 0.25f;
// The alpha test of textures with alpha while lit: a pixel is drawn where
// its alpha is at least kAlphaCutOff (of 255), so cut-out leaves (two crossed
// panels and a texture with holes) show what is behind them.
inline constexpr DWORD kAlphaCutOff = 0x80;

// Whether `texture` has an alpha channel (its top level's format stores
// alpha: A8R8G8B8, A1R5G5B5, A4R4G4B4, DXT1, DXT3, DXT5). False for null.
bool HasAlpha(IDirect3DTexture8* texture);

// Whether texels of `format` cut out under the alpha test: some alpha at or
// above kAlphaCutOff and some below. A texture whose alpha is below it
// everywhere (an unused alpha channel left zero, common in 32-bit TGA and
// BMP files) or at or above it everywhere draws as it does without the
// test, so it is not tested. `bits` holds `height` rows of `width` texels,
// rows `pitch` bytes apart (for DXT formats rows of 4 x 4 blocks, the
// texels past the edge of a partial block left out); alpha is read as the
// device samples it: A1R5G5B5's bit as 0 or 255, A4R4G4B4's and DXT3's four
// bits times 17, DXT1's punch-through texels (index 3 of a block whose first
// colour is not above its second) as 0, DXT5's interpolated alpha. False for
// formats without alpha and for null or empty data.
bool AlphaCutsOut(D3DFORMAT format, const BYTE* bits, std::size_t pitch, UINT width, UINT height);

// AlphaCutsOut of `texture`'s top level, read through a read-only
// LockRect. A texture with alpha whose texels cannot be read is taken to
// cut out (the test on, as its format says). False for null.
bool CutsOut(IDirect3DTexture8* texture);

// Whether `mesh`'s vertices carry a diffuse colour (D3DFVF_DIFFUSE) that is
// not black (red, green and blue zero; alpha aside) in every vertex. Files
// made for shaders write all-zero colours, which taken as the diffuse colour
// would leave only ambient and glow: such colours count as absent while lit.
// False for null, for a mesh without colours and for one that cannot be read.
bool HasVertexColours(ID3DXMesh* mesh);

// A material with every colour (diffuse, ambient, specular, emissive; alpha
// aside) zero: black under any light, as files made for shaders leave them.
bool IsEmptyMaterial(const D3DMATERIAL8& material);
// The materials a lit mesh is drawn with: `count` copies of `materials`,
// except that an empty material of a subset without a texture
// (`textured(texIndex[i])` false) becomes mid-grey (kEmptyMaterialGrey
// and kEmptyMaterialGlow, its alpha kept). `out` keeps its storage from call to call; it is left
// empty when out of memory.
void LitMaterials(const D3DMATERIAL8* materials, const std::uint16_t* texIndex, std::uint32_t count,
                  bool (*textured)(std::uint16_t slot), std::vector<D3DMATERIAL8>& out);

// Whether a material asks for a specular highlight: a positive, finite power
// and a specular colour that is not black.
bool WantsSpecular(const D3DMATERIAL8& material);

// Sets D3DRS_SPECULARENABLE for the material about to be drawn, by
// WantsSpecular. Meant to be called after each SetMaterial while lit (it has
// the shape MeshRenderSubsets takes).
void ApplyMaterialSpecular(IDirect3DDevice8* device, const D3DMATERIAL8& material);

// One scene's lighting: on or off, and the mesh drawn while on. Not copyable;
// holds references on the last mesh asked for and its copy with normals.
class TLighting {
public:
    TLighting() = default;
    TLighting(const TLighting&) = delete;
    TLighting& operator=(const TLighting&) = delete;

    bool On() const { return on_; }

    // Switches lighting on: D3DRS_LIGHTING TRUE, D3DRS_AMBIENT kAmbient,
    // D3DRS_NORMALIZENORMALS TRUE (the world transform may scale), the
    // device's D3DRS_TOLVANE_TWOSIDEDLIGHTING TRUE, D3DRS_ALPHAREF
    // kAlphaCutOff and D3DRS_ALPHAFUNC D3DCMP_GREATEREQUAL (the test itself
    // is switched per subset by DrawMesh), light kLightIndex set and enabled
    // along the view direction of the device's current D3DTS_VIEW
    // (FollowView). D3DRS_SPECULARENABLE starts FALSE and is set per
    // material by ApplyMaterialSpecular. False, with the device left as
    // SwitchOff leaves it, when the device refuses a state or the light (no
    // device, no lights).
    bool SwitchOn(IDirect3DDevice8* device);

    // Switches lighting off: D3DRS_LIGHTING FALSE, and every other state
    // SwitchOn or DrawMesh changed back to Direct3D's default (ambient 0,
    // normalising, specular, two-sided lighting and the alpha test off,
    // reference 0 and D3DCMP_ALWAYS, vertex colours on, the light disabled),
    // so the unlit picture is exactly the
    // one drawn before SwitchOn. Releases the copy with normals. Safe to call
    // when already off and with a null device.
    void SwitchOff(IDirect3DDevice8* device);

    // Points the light along the line of sight of the device's current
    // D3DTS_VIEW (its third column: the camera's +z in world space). Call
    // after every view change while on; does nothing while off.
    void FollowView(IDirect3DDevice8* device);

    // The mesh to draw for `mesh` while lit: `mesh` itself when it has
    // normals (D3DFVF_NORMAL), else a copy with D3DFVF_NORMAL added and
    // normals computed by D3DXComputeNormals, with the same faces and
    // subsets. The copy is made on the first call for a mesh and kept (with
    // a reference on `mesh`, so a different mesh is never taken for it)
    // until another mesh is asked for, Forget or SwitchOff; `mesh` itself is
    // never changed. Falls back to `mesh` when the copy cannot be made
    // (memory). Null for null.
    ID3DXMesh* MeshToDraw(ID3DXMesh* mesh);

    // The mesh held by MeshToDraw has moved (a pose written into its
    // vertices): its copy takes the new positions and its normals are
    // computed again, in place. Nothing to do when the mesh is drawn itself;
    // when the copy cannot follow, it is dropped and made anew at the next
    // MeshToDraw.
    void SourceMoved();

    // Whether the mesh MeshToDraw last gave shows its vertex colours while
    // lit (HasVertexColours of the mesh asked for, read once with the copy).
    bool VertexColours() const { return vertexColours_; }

    // Whether subsets with `texture` are drawn with the alpha test while
    // lit: CutsOut, learnt once per texture and kept (with a reference on
    // the texture, so another texture at its address is never taken for it)
    // until Forget. False for null.
    bool AlphaTested(IDirect3DTexture8* texture);

    // Releases the mesh held by MeshToDraw and its copy, and the textures
    // AlphaTested keeps (call when the mesh or its textures are closed or
    // replaced, so their memory goes with them).
    void Forget();

private:
    bool on_ = false;
    bool vertexColours_ = false;  // of source_
    ComRef<ID3DXMesh> source_;  // the mesh last asked for
    ComRef<ID3DXMesh> lit_;     // what is drawn for it
    struct TCutOut {
        ComRef<IDirect3DTexture8> texture;
        bool cutsOut;
    };
    std::vector<TCutOut> cutOuts_;  // AlphaTested's answers so far
};

}  // namespace lighting
