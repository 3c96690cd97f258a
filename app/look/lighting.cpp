#include "app/look/lighting.h"

#include <cmath>
#include <cstring>
#include <new>

namespace lighting {

namespace {

// The light along `direction` (world space; need not be unit length).
D3DLIGHT8 CameraLight(const D3DVECTOR& direction) {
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
    if (FAILED(device->GetTransform(D3DTS_VIEW, &view))) return {0, 0, 1};
    const D3DVECTOR d{view._13, view._23, view._33};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 0.0f) || !std::isfinite(len)) return {0, 0, 1};
    return {d.x / len, d.y / len, d.z / len};
}

}  // namespace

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
    for (DWORD i = 0, n = mesh->GetNumVertices(); i < n && !coloured; ++i) {
        D3DCOLOR c;
        std::memcpy(&c, data + std::size_t(i) * stride + offset, sizeof c);
        coloured = (c & 0x00FFFFFFu) != 0;
    }
    mesh->UnlockVertexBuffer();
    return coloured;
}

bool IsEmptyMaterial(const D3DMATERIAL8& m) {
    for (const D3DCOLORVALUE* c : {&m.Diffuse, &m.Ambient, &m.Specular, &m.Emissive})
        if (c->r != 0.0f || c->g != 0.0f || c->b != 0.0f) return false;
    return true;
}

void LitMaterials(const D3DMATERIAL8* materials, const std::uint16_t* texIndex, std::uint32_t count,
                  bool (*textured)(std::uint16_t slot), std::vector<D3DMATERIAL8>& out) {
    try {
        out.assign(materials, materials + (materials ? count : 0));
    } catch (const std::bad_alloc&) {
        out.clear();  // the caller draws with the materials as they are
        return;
    }
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        D3DMATERIAL8& m = out[i];
        if (!IsEmptyMaterial(m) || (texIndex && textured && textured(texIndex[i]))) continue;
        const float g = kEmptyMaterialGrey;
        m.Diffuse = {g, g, g, m.Diffuse.a};
        m.Ambient = {g, g, g, m.Diffuse.a};
        m.Specular = {0, 0, 0, 0};
        m.Emissive = {kEmptyMaterialGlow, kEmptyMaterialGlow, kEmptyMaterialGlow, 0};
        m.Power = 0;
    }
}

bool WantsSpecular(const D3DMATERIAL8& m) {
    const D3DCOLORVALUE& s = m.Specular;
    return m.Power > 0.0f && std::isfinite(m.Power) && (s.r > 0.0f || s.g > 0.0f || s.b > 0.0f);
}

void ApplyMaterialSpecular(IDirect3DDevice8* device, const D3DMATERIAL8& material) {
    device->SetRenderState(D3DRS_SPECULARENABLE, WantsSpecular(material) ? TRUE : FALSE);
}

bool TLighting::SwitchOn(IDirect3DDevice8* device) {
    if (!device) return false;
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
    if (!ok) {
        on_ = true;  // so that SwitchOff undoes whatever was set
        SwitchOff(device);
        return false;
    }
    on_ = true;
    return true;
}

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

void TLighting::FollowView(IDirect3DDevice8* device) {
    if (!on_ || !device) return;
    const D3DLIGHT8 light = CameraLight(ViewDirection(device));
    device->SetLight(kLightIndex, &light);
}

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

void TLighting::Forget() {
    lit_.reset();
    source_.reset();
    vertexColours_ = false;
}

}  // namespace lighting
