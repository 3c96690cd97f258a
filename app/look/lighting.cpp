#include "app/look/lighting.h"

#include <cmath>
#include <cstring>
#include <new>

namespace lighting {

namespace {

// The light along `direction` (world space; need not be unit length).
D3DLIGHT8 CameraLight(const D3DVECTOR& direction) {
    // Zero-initialised, so range and attenuation stay zero, which a directional light does not
    // use. Ambient is zero because the scene's ambient level comes from D3DRS_AMBIENT, set in
    // SwitchOn.
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {kLightLevel, kLightLevel, kLightLevel, 1};
    l.Specular = {kSpecularLevel, kSpecularLevel, kSpecularLevel, 1};
    l.Ambient = {0, 0, 0, 0};
    l.Direction = direction;
    return l;
}

// The camera's line of sight in world space: the view matrix's third column
// (a view matrix takes world vectors to camera space, where the camera looks
// along +z). +z for a matrix without one.
D3DVECTOR ViewDirection(IDirect3DDevice8* device) {
    D3DMATRIX view{};
    // If the transform cannot be read, the light falls back to +z.
    if (FAILED(device->GetTransform(D3DTS_VIEW, &view))) return {0, 0, 1};
    // For an identity view this gives (0, 0, 1), the same as the fallback.
    const D3DVECTOR d{view._13, view._23, view._33};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // `!(len > 0)` rejects both zero and NaN, and isfinite rejects infinity, so the division below
    // always gets a usable length.
    if (!(len > 0.0f) || !std::isfinite(len)) return {0, 0, 1};
    return {d.x / len, d.y / len, d.z / len};
}

}  // namespace

// DXT1 counts as having alpha because its punch-through mode can hide texels. Whether any texel is
// actually hidden is decided later by AlphaCutsOut.
bool HasAlpha(IDirect3DTexture8* texture) {
    D3DSURFACE_DESC desc{};
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return false;
    switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5: return true;
    default: return false;
    }
}

namespace {

// Reads little-endian bytes one at a time, so the address need not be aligned.
std::uint16_t Read16(const BYTE* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Which sides of kAlphaCutOff the alpha seen so far lies on; done once both.
struct TAlphaSides {
    bool above = false, below = false;
    bool Both() const { return above && below; }
    // An alpha equal to kAlphaCutOff counts as above. This matches D3DCMP_GREATEREQUAL with the
    // same reference value in SwitchOn.
    void Add(unsigned alpha) { (alpha >= kAlphaCutOff ? above : below) = true; }
};

// The 16 alpha values of a DXT block, texel (x, y) at 4 y + x.
void BlockAlpha(D3DFORMAT format, const BYTE* block, unsigned (&alpha)[16]) {
    if (format == D3DFMT_DXT1) {
        // When colour 0 is no greater than colour 1, the block uses its three-colour mode, and
        // index 3 marks a transparent texel. Otherwise every texel is opaque (255).
        const bool punchThrough = Read16(block) <= Read16(block + 2);
        const std::uint32_t indices = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 |
                                      std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
        for (unsigned t = 0; t < 16; ++t) alpha[t] = punchThrough && (indices >> (2 * t) & 3u) == 3u ? 0 : 255;
    } else if (format == D3DFMT_DXT3) {
        // Four bits per texel, two texels per byte, low nibble first. Multiplying by 17 maps 0..15
        // onto 0..255, since 15 × 17 = 255.
        for (unsigned t = 0; t < 16; ++t) alpha[t] = (block[t / 2] >> (4 * (t % 2)) & 0xFu) * 17u;
    } else {  // DXT5: two end points, eight (or six and 0 and 255) steps
        const unsigned a0 = block[0], a1 = block[1];
        unsigned steps[8] = {a0, a1};
        // With a0 > a1 there are six steps between the end points. For a0 = 255 and a1 = 0,
        // steps[2] = 6 × 255 / 7 = 218.
        if (a0 > a1) {
            for (unsigned i = 1; i < 7; ++i) steps[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            // Otherwise there are four steps between the end points, and indices 6 and 7 give
            // fully transparent and fully opaque.
            for (unsigned i = 1; i < 5; ++i) steps[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            steps[6] = 0;
            steps[7] = 255;
        }
        std::uint64_t indices = 0;
        // Bytes 2 to 7 hold 48 bits of 3-bit indices, and texel t takes bits 3t to 3t + 2.
        for (unsigned i = 0; i < 6; ++i) indices |= std::uint64_t(block[2 + i]) << (8 * i);
        for (unsigned t = 0; t < 16; ++t) alpha[t] = steps[indices >> (3 * t) & 7u];
    }
}

}  // namespace

bool AlphaCutsOut(D3DFORMAT format, const BYTE* bits, std::size_t pitch, UINT width, UINT height) {
    // A null or empty image never cuts out.
    if (!bits || width == 0 || height == 0) return false;
    TAlphaSides sides;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
        // Both loops stop as soon as alpha has been seen on both sides of the cut-off.
        for (UINT y = 0; y < height && !sides.Both(); ++y) {
            const BYTE* row = bits + std::size_t(y) * pitch;
            for (UINT x = 0; x < width && !sides.Both(); ++x) {
                // An A8R8G8B8 texel sits in memory as B, G, R, A, so alpha is byte 3. The 16-bit
                // formats keep alpha in the high byte: its top bit for A1R5G5B5, its top nibble
                // (times 17) for A4R4G4B4.
                if (format == D3DFMT_A8R8G8B8) sides.Add(row[4 * std::size_t(x) + 3]);
                else if (format == D3DFMT_A1R5G5B5) sides.Add(row[2 * std::size_t(x) + 1] & 0x80u ? 255 : 0);
                else sides.Add((row[2 * std::size_t(x) + 1] >> 4) * 17u);
            }
        }
        return sides.Both();
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5: {
        const std::size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        // The image is rounded up to whole 4×4 blocks, so a height of 6 gives 2 block rows. For
        // these formats the pitch is the size of one row of blocks.
        for (UINT by = 0; by < (height + 3) / 4 && !sides.Both(); ++by)
            for (UINT bx = 0; bx < (width + 3) / 4 && !sides.Both(); ++bx) {
                unsigned alpha[16];
                BlockAlpha(format, bits + std::size_t(by) * pitch + std::size_t(bx) * blockBytes, alpha);
                for (UINT t = 0; t < 16; ++t)
                    if (bx * 4 + t % 4 < width && by * 4 + t / 4 < height) sides.Add(alpha[t]);
            }
        return sides.Both();
    }
    default: return false;
    }
}

bool CutsOut(IDirect3DTexture8* texture) {
    if (!HasAlpha(texture)) return false;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    // A texture that cannot be read is treated as cutting out, so its alpha will be tested.
    if (FAILED(texture->GetLevelDesc(0, &desc)) || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return true;
    // A lock that returns no bits or a pitch that is not positive also counts as cutting out.
    const bool cuts = !locked.pBits || locked.Pitch <= 0 ||
                      AlphaCutsOut(desc.Format, static_cast<const BYTE*>(locked.pBits), std::size_t(locked.Pitch),
                                   desc.Width, desc.Height);
    texture->UnlockRect(0);
    return cuts;
}

// True only when some vertex has a diffuse colour with nonzero red, green or blue. Alpha is
// ignored.
bool HasVertexColours(ID3DXMesh* mesh) {
    if (!mesh) return false;
    const DWORD fvf = mesh->GetFVF();
    if (!(fvf & D3DFVF_DIFFUSE)) return false;
    // The diffuse colour follows the position, the blend weights and the
    // normal (and the point size, which meshes do not have).
    UINT offset = D3DXGetFVFVertexSize(fvf & (D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE));
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (offset + sizeof(D3DCOLOR) > stride) return false;
    BYTE* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || !data) return false;
    bool coloured = false;
    // Stops at the first coloured vertex.
    for (DWORD i = 0, n = mesh->GetNumVertices(); i < n && !coloured; ++i) {
        D3DCOLOR c;
        std::memcpy(&c, data + std::size_t(i) * stride + offset, sizeof c);
        coloured = (c & 0x00FFFFFFu) != 0;
    }
    mesh->UnlockVertexBuffer();
    return coloured;
}

// Only the RGB of the four colours is checked. Alpha and Power are ignored.
bool IsEmptyMaterial(const D3DMATERIAL8& m) {
    for (const D3DCOLORVALUE* c : {&m.Diffuse, &m.Ambient, &m.Specular, &m.Emissive})
        if (c->r != 0.0f || c->g != 0.0f || c->b != 0.0f) return false;
    return true;
}

void LitMaterials(const D3DMATERIAL8* materials, const std::uint16_t* texIndex, std::uint32_t count,
                  bool (*textured)(std::uint16_t slot), std::vector<D3DMATERIAL8>& out) {
    try {
        // A null materials array gives an empty `out`.
        out.assign(materials, materials + (materials ? count : 0));
    } catch (const std::bad_alloc&) {
        out.clear();  // the caller draws with the materials as they are
        return;
    }
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        D3DMATERIAL8& m = out[i];
        // A material keeps its values if it has any colour, or if its texture slot is textured,
        // since the texture supplies the colour. Otherwise it becomes grey with a faint glow. Its
        // diffuse alpha is kept for both diffuse and ambient.
        if (!IsEmptyMaterial(m) || (texIndex && textured && textured(texIndex[i]))) continue;
        const float g = kEmptyMaterialGrey;
        m.Diffuse = {g, g, g, m.Diffuse.a};
        m.Ambient = {g, g, g, m.Diffuse.a};
        m.Specular = {0, 0, 0, 0};
        m.Emissive = {kEmptyMaterialGlow, kEmptyMaterialGlow, kEmptyMaterialGlow, 0};
        m.Power = 0;
    }
}

// Specular is used only with a positive, finite power and some positive specular component.
bool WantsSpecular(const D3DMATERIAL8& m) {
    const D3DCOLORVALUE& s = m.Specular;
    return m.Power > 0.0f && std::isfinite(m.Power) && (s.r > 0.0f || s.g > 0.0f || s.b > 0.0f);
}

// Called for each material before its subset is drawn, because SwitchOn leaves specular off.
void ApplyMaterialSpecular(IDirect3DDevice8* device, const D3DMATERIAL8& material) {
    device->SetRenderState(D3DRS_SPECULARENABLE, WantsSpecular(material) ? TRUE : FALSE);
}

bool TLighting::SwitchOn(IDirect3DDevice8* device) {
    if (!device) return false;
    // The light starts out along the current line of sight.
    const D3DLIGHT8 light = CameraLight(ViewDirection(device));
    bool ok = SUCCEEDED(device->SetLight(kLightIndex, &light));
    ok = ok && SUCCEEDED(device->LightEnable(kLightIndex, TRUE));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_AMBIENT, kAmbient));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_SPECULARENABLE, FALSE));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_TOLVANE_TWOSIDEDLIGHTING, TRUE));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_ALPHAREF, kAlphaCutOff));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL));
    ok = ok && SUCCEEDED(device->SetRenderState(D3DRS_LIGHTING, TRUE));
    // After a partial failure, every state is reset and false is returned.
    if (!ok) {
        on_ = true;  // so that SwitchOff undoes whatever was set
        SwitchOff(device);
        return false;
    }
    on_ = true;
    return true;
}

// Resets the states only when on_ is set. The caches are cleared every time.
void TLighting::SwitchOff(IDirect3DDevice8* device) {
    if (device && on_) {
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->LightEnable(kLightIndex, FALSE);
        device->SetRenderState(D3DRS_AMBIENT, 0);
        device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
        device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        device->SetRenderState(D3DRS_TOLVANE_TWOSIDEDLIGHTING, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    }
    on_ = false;
    Forget();
}

// Call after the view changes so that the light stays along the line of sight.
void TLighting::FollowView(IDirect3DDevice8* device) {
    if (!on_ || !device) return;
    const D3DLIGHT8 light = CameraLight(ViewDirection(device));
    device->SetLight(kLightIndex, &light);
}

// Results are cached by mesh pointer. Passing a new mesh drops the previous mesh and the texture
// verdicts. A mesh that has normals is drawn as it is, and lit_ equal to source_ makes SourceMoved
// skip it.
ID3DXMesh* TLighting::MeshToDraw(ID3DXMesh* mesh) {
    if (!mesh) return nullptr;
    if (mesh == source_.get()) return lit_ ? lit_.get() : mesh;
    Forget();
    source_ = ComRef<ID3DXMesh>::Retain(mesh);
    vertexColours_ = HasVertexColours(mesh);
    if (mesh->GetFVF() & D3DFVF_NORMAL) {
        lit_ = source_;
        return mesh;
    }
    ComRef<IDirect3DDevice8> device;
    if (FAILED(mesh->GetDevice(device.put()))) return mesh;
    ComRef<ID3DXMesh> copy;
    if (FAILED(mesh->CloneMeshFVF(mesh->GetOptions(), mesh->GetFVF() | D3DFVF_NORMAL, device.get(), copy.put())) ||
        FAILED(D3DXComputeNormals(copy.get(), nullptr)))
        return mesh;  // drawn without normals: ambient and emissive light only
    lit_ = copy;
    return lit_.get();
}

// Call after the source's positions change. It copies each position (the first 12 bytes of a
// vertex) into the lit copy and recomputes the normals. On any failure Forget runs, so the next
// MeshToDraw builds the copy again.
void TLighting::SourceMoved() {
    if (!source_ || !lit_ || lit_.get() == source_.get()) return;
    ID3DXMesh* from = source_.get();
    ID3DXMesh* to = lit_.get();
    const DWORD count = from->GetNumVertices();
    // The copy has the source's layout with a normal after the position.
    if ((from->GetFVF() & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || to->GetNumVertices() != count) {
        Forget();
        return;
    }
    const UINT fromStride = D3DXGetFVFVertexSize(from->GetFVF()), toStride = D3DXGetFVFVertexSize(to->GetFVF());
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    bool copied = false;
    if (SUCCEEDED(from->LockVertexBuffer(D3DLOCK_READONLY, &src))) {
        if (SUCCEEDED(to->LockVertexBuffer(0, &dst))) {
            for (DWORD i = 0; i < count; ++i)
                std::memcpy(dst + std::size_t(i) * toStride, src + std::size_t(i) * fromStride, 3 * sizeof(float));
            to->UnlockVertexBuffer();
            copied = true;
        }
        from->UnlockVertexBuffer();
    }
    if (!copied || FAILED(D3DXComputeNormals(to, nullptr))) Forget();
}

// The verdict is cached for each texture pointer. If the cache cannot grow, the verdict is still
// returned and is worked out again next time.
bool TLighting::AlphaTested(IDirect3DTexture8* texture) {
    if (!texture) return false;
    for (const TCutOut& c : cutOuts_)
        if (c.texture.get() == texture) return c.cutsOut;
    const bool cuts = CutsOut(texture);
    try {
        cutOuts_.push_back({ComRef<IDirect3DTexture8>::Retain(texture), cuts});
    } catch (const std::bad_alloc&) {
        // asked again next time
    }
    return cuts;
}

// Clears the vertex-colour flag too, so it always describes the mesh held in source_.
void TLighting::Forget() {
    cutOuts_.clear();
    lit_.reset();
    source_.reset();
    vertexColours_ = false;
}

}  // namespace lighting
