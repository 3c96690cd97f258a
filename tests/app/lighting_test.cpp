// The lighting module on the real device (headless EGL): the states it sets
// and gives back, the light following the view, and a mesh without normals
// drawn lit from a copy with computed normals while the mesh stays as loaded.
#include "app/look/lighting.h"

#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"

using namespace tolvane::test;

namespace {

// An .X sphere of radius 1 at the origin with positions only, its faces
// clockwise seen from outside (the side Direct3D's default culling keeps).
std::string SphereWithoutNormals() {
    constexpr int kRings = 24, kSegments = 32;
    constexpr double kPi = 3.14159265358979;
    std::vector<std::array<double, 3>> p;
    for (int i = 0; i <= kRings; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const double t = kPi * i / kRings, f = 2 * kPi * j / kSegments;
            p.push_back({std::sin(t) * std::cos(f), std::cos(t), std::sin(t) * std::sin(f)});
        }
    std::vector<std::array<int, 3>> faces;
    const auto add = [&](int a, int b, int c) {
        // Clockwise from outside: the edges' cross product points inwards
        // in Direct3D's left-handed space... or outwards: check against the
        // radius and flip to make it face the outside viewer.
        const auto& A = p[a];
        const auto& B = p[b];
        const auto& C = p[c];
        const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double out = n[0] * (A[0] + B[0] + C[0]) + n[1] * (A[1] + B[1] + C[1]) + n[2] * (A[2] + B[2] + C[2]);
        if (std::abs(out) < 1e-12) return;  // the poles' empty triangles
        // A face seen clockwise from outside has its cross product pointing
        // outwards (towards the viewer).
        if (out > 0)
            faces.push_back({a, b, c});
        else
            faces.push_back({a, c, b});
    };
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const int a = i * kSegments + j, b = i * kSegments + (j + 1) % kSegments;
            const int c = a + kSegments, d = b + kSegments;
            add(a, c, d);
            add(a, d, b);
        }
    std::ostringstream x;
    x << "xof 0303txt 0032\nMesh {\n" << p.size() << ";\n";
    for (std::size_t i = 0; i < p.size(); ++i)
        x << p[i][0] << ";" << p[i][1] << ";" << p[i][2] << ";" << (i + 1 < p.size() ? ",\n" : ";\n");
    x << faces.size() << ";\n";
    for (std::size_t i = 0; i < faces.size(); ++i)
        x << "3;" << faces[i][0] << "," << faces[i][1] << "," << faces[i][2] << ";" << (i + 1 < faces.size() ? ",\n" : ";\n");
    x << "MeshMaterialList { 1; 1; 0;; Material { 0.8;0.8;0.8;1;; 0; 0;0;0;; 0;0;0;; } }\n}\n";
    return x.str();
}

D3DMATRIX LookAt(float ex, float ey, float ez, float tx, float ty, float tz) {
    D3DXMATRIX m;
    const D3DXVECTOR3 eye(ex, ey, ez), at(tx, ty, tz), up(0, 1, 0);
    D3DXMatrixLookAtLH(&m, &eye, &at, &up);
    return m;
}

class LightingModule : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // As the program's start-up leaves it.
        ASSERT_EQ(device->SetRenderState(D3DRS_DITHERENABLE, TRUE), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        const D3DMATRIX view = LookAt(0, 0, -3, 0, 0, 0);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 1.57079637f, 4.0f / 3.0f, 1.0f, 2048.0f);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    }
    void TearDown() override {
        lighting.Forget();
        DeviceTest::TearDown();
    }

    std::vector<DWORD> RenderStates() {
        std::vector<DWORD> all(D3DRS_MAX);
        for (DWORD s = 0; s < D3DRS_MAX; ++s) EXPECT_EQ(device->GetRenderState(s, &all[s]), D3D_OK);
        return all;
    }

    // Draws every subset of `mesh` with `material` (specular per material
    // while lit, as the window does) and presents.
    void DrawMesh(ID3DXMesh* mesh, const D3DMATERIAL8& material) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000080, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
        if (lighting.On()) lighting::ApplyMaterialSpecular(device.get(), material);
        EXPECT_EQ(mesh->DrawSubset(0), S_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }

    lighting::TLighting lighting;
};

TEST_F(LightingModule, OnSetsItsLightAndStatesAndOffGivesEveryStateBack) {
    const std::vector<DWORD> before = RenderStates();
    ASSERT_TRUE(lighting.SwitchOn(device.get()));
    EXPECT_TRUE(lighting.On());
    DWORD value = 0;
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } on[] = {{D3DRS_LIGHTING, TRUE},
              {D3DRS_AMBIENT, lighting::kAmbient},
              {D3DRS_NORMALIZENORMALS, TRUE},
              {D3DRS_SPECULARENABLE, FALSE},
              {D3DRS_TOLVANE_TWOSIDEDLIGHTING, TRUE},
              {D3DRS_ALPHATESTENABLE, FALSE},
              {D3DRS_ALPHAREF, lighting::kAlphaCutOff},
              {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL},
              {D3DRS_DITHERENABLE, TRUE}};
    for (const auto& s : on) {
        ASSERT_EQ(device->GetRenderState(s.state, &value), D3D_OK);
        EXPECT_EQ(value, s.value) << "render state " << s.state;
    }
    D3DLIGHT8 light{};
    ASSERT_EQ(device->GetLight(lighting::kLightIndex, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    for (float c : {light.Diffuse.r, light.Diffuse.g, light.Diffuse.b}) EXPECT_EQ(c, lighting::kLightLevel) << "grey";
    for (float c : {light.Specular.r, light.Specular.g, light.Specular.b}) EXPECT_EQ(c, lighting::kSpecularLevel);
    // Light and ambient together stay below full intensity on a white material.
    EXPECT_LT(lighting::kLightLevel + float(lighting::kAmbient & 0xFF) / 255.0f, 1.0f);
    EXPECT_GT(lighting::kLightLevel + float(lighting::kAmbient & 0xFF) / 255.0f, 0.9f);
    EXPECT_EQ(lighting::kAmbient >> 8 & 0xFF, lighting::kAmbient & 0xFF);
    EXPECT_EQ(light.Ambient.r, 0.0f);
    EXPECT_NEAR(light.Direction.z, 1.0f, 1e-6f) << "along the camera's line of sight";
    BOOL enabled = FALSE;
    ASSERT_EQ(device->GetLightEnable(lighting::kLightIndex, &enabled), D3D_OK);
    EXPECT_EQ(enabled, TRUE);

    // What drawing sets for a mesh and a subset while lit goes back too.
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
    lighting.SwitchOff(device.get());
    EXPECT_FALSE(lighting.On());
    EXPECT_EQ(RenderStates(), before) << "every render state as before";
    ASSERT_EQ(device->GetLightEnable(lighting::kLightIndex, &enabled), D3D_OK);
    EXPECT_EQ(enabled, FALSE);
    lighting.SwitchOff(device.get());  // again: nothing to do
    lighting.SwitchOff(nullptr);
    EXPECT_EQ(RenderStates(), before);
    EXPECT_FALSE(lighting.SwitchOn(nullptr));
    EXPECT_FALSE(lighting.On());
}

TEST_F(LightingModule, TheLightFollowsTheViewWhileOn) {
    ASSERT_TRUE(lighting.SwitchOn(device.get()));
    const struct {
        float tx, ty, tz;
        float dx, dy, dz;
    } views[] = {{1, 0, 1, 0.70710678f, 0, 0.70710678f}, {-3, 0, 0, -1, 0, 0}, {0, 2, 2, 0, 0.70710678f, 0.70710678f}};
    for (const auto& v : views) {
        // From (0, 0, -3) towards (t) - (0, 0, 3): the line of sight is t, normalised.
        const D3DMATRIX view = LookAt(0, 0, -3, v.tx, v.ty, v.tz - 3);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        lighting.FollowView(device.get());
        D3DLIGHT8 light{};
        ASSERT_EQ(device->GetLight(lighting::kLightIndex, &light), D3D_OK);
        EXPECT_NEAR(light.Direction.x, v.dx, 1e-5f);
        EXPECT_NEAR(light.Direction.y, v.dy, 1e-5f);
        EXPECT_NEAR(light.Direction.z, v.dz, 1e-5f);
    }
    // While off the light is left alone.
    lighting.SwitchOff(device.get());
    D3DLIGHT8 before{}, after{};
    ASSERT_EQ(device->GetLight(lighting::kLightIndex, &before), D3D_OK);
    const D3DMATRIX view = LookAt(0, 0, -3, 0, 0, 0);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    lighting.FollowView(device.get());
    ASSERT_EQ(device->GetLight(lighting::kLightIndex, &after), D3D_OK);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Pixels along the horizontal radius of the sphere (100 pixels on screen).
std::vector<int> RadiusReds(const Image& shot) {
    std::vector<int> reds;
    for (int dx : {0, 30, 50, 70, 85, 95, 100, 103}) reds.push_back(Red(shot.at(400 + dx, 300)));
    return reds;
}

TEST_F(LightingModule, AMeshWithoutNormalsIsLitFromACopyAndTheMeshStaysAsLoaded) {
    const std::string text = SphereWithoutNormals();
    Held<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device.get(), nullptr,
                                        nullptr, nullptr, mesh.out()),
              S_OK);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ));
    D3DMATERIAL8 material{};
    material.Diffuse = material.Ambient = {0.8f, 0.8f, 0.8f, 1};

    DrawMesh(mesh.get(), material);
    const Image unlit = window->ReadPixels();
    EXPECT_EQ(unlit.at(400, 300), 0xFFFFFFFFu) << "unlit: the white silhouette";
    EXPECT_EQ(unlit.at(495, 300), 0xFFFFFFFFu);

    ASSERT_TRUE(lighting.SwitchOn(device.get()));
    ID3DXMesh* lit = lighting.MeshToDraw(mesh.get());
    ASSERT_NE(lit, nullptr);
    EXPECT_NE(lit, mesh.get()) << "a copy";
    EXPECT_EQ(lit->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    EXPECT_EQ(lit->GetNumFaces(), mesh->GetNumFaces());
    EXPECT_EQ(lighting.MeshToDraw(mesh.get()), lit) << "made once per mesh";
    EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ)) << "the loaded mesh is unchanged";
    DrawMesh(lit, material);
    const std::vector<int> reds = RadiusReds(window->ReadPixels());
    // 0.8 x (0.75 N.L + 0.2): the centre faces the light; near the rim,
    // seen from 3 units away, N.L falls towards 1/3.
    EXPECT_NEAR(reds.front(), 0.8 * 0.95 * 255, 3) << "below the material's own colour";
    for (std::size_t i = 2; i < reds.size(); ++i) EXPECT_LT(reds[i], reds[i - 1]) << "darker towards the rim, " << i;
    EXPECT_LT(reds.back(), 140);
    EXPECT_GT(reds.back(), 0.8 * 0.2 * 255) << "above the ambient level";

    lighting.SwitchOff(device.get());
    DrawMesh(mesh.get(), material);
    const Image again = window->ReadPixels();
    EXPECT_TRUE(again.pixels == unlit.pixels) << "switched off: the unlit picture pixel for pixel";
}

// A pose moves the mesh without normals: its copy follows in place, with
// the same bytes as a copy made afresh from the moved mesh.
TEST_F(LightingModule, ACopyFollowsItsMovedMeshInPlace) {
    const std::string text = SphereWithoutNormals();
    Held<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device.get(), nullptr,
                                        nullptr, nullptr, mesh.out()),
              S_OK);
    ID3DXMesh* lit = lighting.MeshToDraw(mesh.get());
    ASSERT_NE(lit, mesh.get());
    // Squash the sphere along y and shift it: other positions, other normals.
    BYTE* v = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, &v), S_OK);
    for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
        float p[3];
        std::memcpy(p, v + std::size_t(i) * 12, sizeof p);
        p[0] += 0.5f;
        p[1] *= 0.25f;
        std::memcpy(v + std::size_t(i) * 12, p, sizeof p);
    }
    mesh->UnlockVertexBuffer();
    const auto bytes = [](ID3DXMesh* m) {
        BYTE* data = nullptr;
        std::vector<BYTE> out;
        if (FAILED(m->LockVertexBuffer(D3DLOCK_READONLY, &data))) return out;
        out.assign(data, data + std::size_t(m->GetNumVertices()) * D3DXGetFVFVertexSize(m->GetFVF()));
        m->UnlockVertexBuffer();
        return out;
    };
    const std::vector<BYTE> before = bytes(lit);
    lighting.SourceMoved();
    EXPECT_EQ(lighting.MeshToDraw(mesh.get()), lit) << "the same copy";
    lighting::TLighting fresh;
    ID3DXMesh* made = fresh.MeshToDraw(mesh.get());
    ASSERT_NE(made, mesh.get());
    EXPECT_NE(bytes(lit), before);
    EXPECT_EQ(bytes(lit), bytes(made)) << "as a copy made afresh";
    fresh.Forget();
}

TEST_F(LightingModule, AMeshWithNormalsIsDrawnItselfAndForgetReleasesIt) {
    const std::string text = R"(xof 0303txt 0032
Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;
  MeshNormals { 1; 0;0;-1;; 1; 3;0,0,0;; } })";
    Held<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device.get(), nullptr,
                                        nullptr, nullptr, mesh.out()),
              S_OK);
    ASSERT_NE(mesh->GetFVF() & D3DFVF_NORMAL, 0u);
    const ULONG refs = RefsOf(mesh.get());
    EXPECT_EQ(lighting.MeshToDraw(mesh.get()), mesh.get());
    EXPECT_EQ(RefsOf(mesh.get()), refs + 2) << "held as the source and as what is drawn";
    lighting.Forget();
    EXPECT_EQ(RefsOf(mesh.get()), refs);
    EXPECT_EQ(lighting.MeshToDraw(nullptr), nullptr);
}

// Lit, an empty material without a texture is drawn mid-grey; every other
// material is drawn as it is.
TEST(LightingMaterials, EmptyUntexturedMaterialsAreGreyOthersAsTheyAre) {
    const auto make = [](float d, float a, float s, float e, float alpha) {
        D3DMATERIAL8 m{};
        m.Diffuse = {d, d, d, alpha};
        m.Ambient = {a, a, a, 1};
        m.Specular = {s, s, s, 1};
        m.Emissive = {e, 0, 0, 1};
        m.Power = s > 0 ? 10.0f : 0.0f;
        return m;
    };
    const struct {
        const char* what;
        D3DMATERIAL8 material;
        std::uint16_t slot;  // 7 has a texture, 0xFFFF is none
        bool grey;
    } cases[] = {
        {"all zero, no texture", make(0, 0, 0, 0, 0), 0xFFFF, true},
        {"all zero, alpha 1", make(0, 0, 0, 0, 1), 0xFFFF, true},
        {"all zero, a texture slot that did not load", make(0, 0, 0, 0, 1), 3, true},
        {"all zero, textured", make(0, 0, 0, 0, 1), 7, false},
        {"black diffuse with a highlight", make(0, 0, 0.5f, 0, 1), 0xFFFF, false},
        {"glowing", make(0, 0, 0, 0.3f, 1), 0xFFFF, false},
        {"ambient only", make(0, 0.1f, 0, 0, 1), 0xFFFF, false},
        {"white", make(1, 1, 0, 0, 1), 0xFFFF, false},
    };
    std::vector<D3DMATERIAL8> in;
    std::vector<std::uint16_t> slots;
    for (const auto& c : cases) {
        in.push_back(c.material);
        slots.push_back(c.slot);
    }
    std::vector<D3DMATERIAL8> out(1);
    lighting::LitMaterials(in.data(), slots.data(), std::uint32_t(in.size()),
                           [](std::uint16_t slot) { return slot == 7; }, out);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(lighting::IsEmptyMaterial(in[i]), i < 4);
        if (!cases[i].grey) {
            EXPECT_EQ(std::memcmp(&out[i], &in[i], sizeof in[i]), 0) << "as it is";
            continue;
        }
        for (float c : {out[i].Diffuse.r, out[i].Diffuse.g, out[i].Diffuse.b, out[i].Ambient.r, out[i].Ambient.b})
            EXPECT_EQ(c, lighting::kEmptyMaterialGrey);
        for (float c : {out[i].Emissive.r, out[i].Emissive.g, out[i].Emissive.b})
            EXPECT_EQ(c, lighting::kEmptyMaterialGlow) << "never black, whichever way its normals point";
        EXPECT_EQ(out[i].Diffuse.a, in[i].Diffuse.a) << "its alpha kept";
        EXPECT_FALSE(lighting::WantsSpecular(out[i]));
    }
    lighting::LitMaterials(nullptr, nullptr, 3, nullptr, out);
    EXPECT_TRUE(out.empty());
}

TEST(LightingMaterials, SpecularOnlyWhenPowerAndColourAskForIt) {
    const struct {
        float power, r, g, b;
        bool wanted;
    } cases[] = {{20, 1, 1, 1, true},  {0.5f, 0, 0, 0.1f, true}, {0, 1, 1, 1, false},
                 {-3, 1, 1, 1, false}, {20, 0, 0, 0, false},     {INFINITY, 1, 1, 1, false},
                 {NAN, 1, 1, 1, false}, {20, -1, 0, 0, false}};
    for (const auto& c : cases) {
        D3DMATERIAL8 m{};
        m.Power = c.power;
        m.Specular = {c.r, c.g, c.b, 1};
        EXPECT_EQ(lighting::WantsSpecular(m), c.wanted) << c.power << " " << c.r << "," << c.g << "," << c.b;
    }
}

// Vertex colours count only where some vertex's colour is not black:
// all-zero colours (with or without alpha) are absent while lit, as an
// empty material is; the colour is found after a normal too.
TEST_F(LightingModule, VertexColoursBlackInEveryVertexCountAsAbsent) {
    const auto triangle = [](const char* colours, bool normals) {
        std::string x = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
        if (normals) x += "MeshNormals { 1; 0;0;-1;; 1; 3;0,0,0;; }\n";
        if (colours) x += std::string("MeshVertexColors { 3; ") + colours + " }\n";
        return x + "}\n";
    };
    const struct {
        const char* what;
        const char* colours;  // null: none in the file
        bool normals;
        bool expected;
    } cases[] = {
        {"no colours", nullptr, false, false},
        {"all 0,0,0,0", "0;0;0;0;0;;, 1;0;0;0;0;;, 2;0;0;0;0;;;", false, false},
        {"all 0,0,0,0 after a normal", "0;0;0;0;0;;, 1;0;0;0;0;;, 2;0;0;0;0;;;", true, false},
        {"black, opaque", "0;0;0;0;1;;, 1;0;0;0;1;;, 2;0;0;0;1;;;", false, false},
        {"one vertex red", "0;0;0;0;0;;, 1;0;0;0;0;;, 2;1;0;0;0;;;", false, true},
        {"one vertex blue after a normal", "0;0;0;0;0;;, 1;0;0;1;1;;, 2;0;0;0;0;;;", true, true},
        {"white", "0;1;1;1;1;;, 1;1;1;1;1;;, 2;1;1;1;1;;;", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = triangle(c.colours, c.normals);
        Held<ID3DXMesh> mesh;
        ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device.get(),
                                            nullptr, nullptr, nullptr, mesh.out()),
                  S_OK);
        EXPECT_EQ(bool(mesh->GetFVF() & D3DFVF_DIFFUSE), c.colours != nullptr);
        EXPECT_EQ(lighting::HasVertexColours(mesh.get()), c.expected);
        // What drawing asks of the module for the mesh it draws.
        lighting.MeshToDraw(mesh.get());
        EXPECT_EQ(lighting.VertexColours(), c.expected);
        lighting.Forget();
        EXPECT_FALSE(lighting.VertexColours());
    }
    EXPECT_FALSE(lighting::HasVertexColours(nullptr));
}

// Textures whose format stores alpha are the ones cut out while lit.
TEST_F(LightingModule, TexturesWithAnAlphaChannelAreTheOnesAlphaTested) {
    const struct {
        D3DFORMAT format;
        bool alpha;
    } cases[] = {{D3DFMT_A8R8G8B8, true}, {D3DFMT_A1R5G5B5, true}, {D3DFMT_A4R4G4B4, true},
                 {D3DFMT_X8R8G8B8, false}, {D3DFMT_R5G6B5, false}, {D3DFMT_X1R5G5B5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Held<IDirect3DTexture8> t;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, t.out()), D3D_OK);
        EXPECT_EQ(lighting::HasAlpha(t.get()), c.alpha);
    }
    EXPECT_FALSE(lighting::HasAlpha(nullptr));
}

}  // namespace

namespace {

// Texel rows as the device stores them, for AlphaCutsOut.
struct AlphaCase {
    const char* what;
    D3DFORMAT format;
    UINT width, height;
    std::size_t pitch;
    std::vector<BYTE> bits;
    bool cutsOut;
};

std::vector<BYTE> Argb(std::initializer_list<BYTE> alphas) {
    std::vector<BYTE> b;
    for (BYTE a : alphas)
        for (BYTE c : {BYTE(0x40), BYTE(0xE0), BYTE(0xC0), a}) b.push_back(c);
    return b;
}

std::vector<BYTE> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<BYTE> b;
    for (std::uint16_t w : words) {
        b.push_back(BYTE(w & 0xFF));
        b.push_back(BYTE(w >> 8));
    }
    return b;
}

// A DXT1 block: colours c0 and c1, every texel's 2-bit index from `index`.
std::vector<BYTE> Dxt1(std::uint16_t c0, std::uint16_t c1, unsigned (*index)(unsigned texel)) {
    std::uint32_t indices = 0;
    for (unsigned t = 0; t < 16; ++t) indices |= std::uint32_t(index(t) & 3u) << (2 * t);
    std::vector<BYTE> b = Words({c0, c1});
    for (int i = 0; i < 4; ++i) b.push_back(BYTE(indices >> (8 * i)));
    return b;
}

// A DXT3 block: every texel's 4-bit alpha from `alpha`, then an opaque colour block.
std::vector<BYTE> Dxt3(unsigned (*alpha)(unsigned texel)) {
    std::vector<BYTE> b(8, 0);
    for (unsigned t = 0; t < 16; ++t) b[t / 2] |= BYTE((alpha(t) & 0xFu) << (4 * (t % 2)));
    const std::vector<BYTE> colour = Dxt1(0xFFFF, 0, [](unsigned) { return 0u; });
    b.insert(b.end(), colour.begin(), colour.end());
    return b;
}

// A DXT5 block: end points a0 and a1, every texel's 3-bit index from `index`.
std::vector<BYTE> Dxt5(BYTE a0, BYTE a1, unsigned (*index)(unsigned texel)) {
    std::uint64_t indices = 0;
    for (unsigned t = 0; t < 16; ++t) indices |= std::uint64_t(index(t) & 7u) << (3 * t);
    std::vector<BYTE> b = {a0, a1};
    for (int i = 0; i < 6; ++i) b.push_back(BYTE(indices >> (8 * i)));
    const std::vector<BYTE> colour = Dxt1(0xFFFF, 0, [](unsigned) { return 0u; });
    b.insert(b.end(), colour.begin(), colour.end());
    return b;
}

unsigned Zero(unsigned) { return 0; }
unsigned LeftHalf(unsigned t) { return t % 4 < 2 ? 1 : 0; }

}  // namespace

// Only a texture whose alpha lies on both sides of the cut-off cuts out; an
// unused alpha channel (all zero, or all below the cut-off) and a solid one
// (all at or above it) draw as without the test. Alpha is read as the
// device samples each format.
TEST(LightingAlphaTest, OnlyAlphaOnBothSidesOfTheCutOffCutsOut) {
    const std::vector<AlphaCase> cases = {
        {"A8R8G8B8 all zero", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({0, 0, 0, 0}), false},
        {"A8R8G8B8 all 255", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({255, 255, 255, 255}), false},
        {"A8R8G8B8 all just below", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({0x7F, 0x7F, 0x7F, 0x7F}), false},
        {"A8R8G8B8 all at the cut-off", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({0x80, 0x80, 0x80, 0x80}), false},
        {"A8R8G8B8 at and just below", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({0x80, 0x80, 0x80, 0x7F}), true},
        {"A8R8G8B8 holes", D3DFMT_A8R8G8B8, 2, 2, 8, Argb({255, 0, 255, 255}), true},
        // The row padding past the width is not a texel.
        {"A8R8G8B8 padding ignored", D3DFMT_A8R8G8B8, 1, 2, 8, Argb({255, 0, 255, 0}), false},
        {"X8R8G8B8 has no alpha", D3DFMT_X8R8G8B8, 2, 1, 8, Argb({255, 0}), false},
        {"A1R5G5B5 all clear", D3DFMT_A1R5G5B5, 2, 1, 4, Words({0x7FFF, 0x1234}), false},
        {"A1R5G5B5 all set", D3DFMT_A1R5G5B5, 2, 1, 4, Words({0x8000, 0xFFFF}), false},
        {"A1R5G5B5 mixed", D3DFMT_A1R5G5B5, 2, 1, 4, Words({0x8000, 0x7FFF}), true},
        {"A4R4G4B4 8 is 136", D3DFMT_A4R4G4B4, 2, 1, 4, Words({0x8FFF, 0xF000}), false},
        {"A4R4G4B4 7 is 119", D3DFMT_A4R4G4B4, 2, 1, 4, Words({0x8000, 0x7FFF}), true},
        {"A4R4G4B4 all zero", D3DFMT_A4R4G4B4, 2, 1, 4, Words({0x0FFF, 0x0FFF}), false},
        {"DXT1 opaque block", D3DFMT_DXT1, 4, 4, 8, Dxt1(0xF800, 0x001F, [](unsigned) { return 3u; }), false},
        {"DXT1 punch-through half", D3DFMT_DXT1, 4, 4, 8,
         Dxt1(0x001F, 0xF800, [](unsigned t) { return t % 4 < 2 ? 3u : 0u; }), true},
        {"DXT1 punch-through everywhere", D3DFMT_DXT1, 4, 4, 8, Dxt1(0, 0, [](unsigned) { return 3u; }), false},
        // A 2 x 2 texture uses the block's top-left texels only.
        {"DXT1 holes past the edge", D3DFMT_DXT1, 2, 2, 8,
         Dxt1(0, 0, [](unsigned t) { return t % 4 < 2 && t / 4 < 2 ? 0u : 3u; }), false},
        {"DXT3 all zero", D3DFMT_DXT3, 4, 4, 16, Dxt3(Zero), false},
        {"DXT3 all 15", D3DFMT_DXT3, 4, 4, 16, Dxt3([](unsigned) { return 15u; }), false},
        {"DXT3 half clear", D3DFMT_DXT3, 4, 4, 16, Dxt3([](unsigned t) { return t % 4 < 2 ? 0u : 15u; }), true},
        {"DXT5 both end points zero", D3DFMT_DXT5, 4, 4, 16, Dxt5(0, 0, LeftHalf), false},
        {"DXT5 0 and 255", D3DFMT_DXT5, 4, 4, 16, Dxt5(255, 0, LeftHalf), true},
        {"DXT5 all above: 200 and 150", D3DFMT_DXT5, 4, 4, 16, Dxt5(200, 150, LeftHalf), false},
        {"DXT5 six steps: index 7 is 255", D3DFMT_DXT5, 4, 4, 16,
         Dxt5(0, 10, [](unsigned t) { return t == 5 ? 7u : 0u; }), true},
        {"DXT5 an interpolated step below", D3DFMT_DXT5, 4, 4, 16,
         Dxt5(255, 0, [](unsigned t) { return t == 0 ? 5u : 0u; }), true},  // 3/7 of 255 = 109
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lighting::AlphaCutsOut(c.format, c.bits.data(), c.pitch, c.width, c.height), c.cutsOut);
    }
    EXPECT_FALSE(lighting::AlphaCutsOut(D3DFMT_A8R8G8B8, nullptr, 8, 2, 2));
}

// The device's textures: CutsOut reads the top level once through
// LockRect; the lighting keeps each texture's answer, and a reference on
// it, until Forget.
TEST_F(LightingModule, TexturesAreAlphaTestedOnlyWhereTheirAlphaCutsOut) {
    const auto make = [&](D3DFORMAT format, BYTE a, BYTE b, Held<IDirect3DTexture8>& t) {
        ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, format, D3DPOOL_MANAGED, t.out()), D3D_OK);
        D3DLOCKED_RECT r{};
        ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                BYTE* p = static_cast<BYTE*>(r.pBits) + y * r.Pitch + 4 * x;
                p[0] = p[1] = p[2] = 0x80;
                p[3] = x == 0 ? a : b;
            }
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    const struct {
        const char* what;
        D3DFORMAT format;
        BYTE a, b;
        bool tested;
    } cases[] = {{"alpha all zero", D3DFMT_A8R8G8B8, 0, 0, false},
                 {"alpha all 255", D3DFMT_A8R8G8B8, 255, 255, false},
                 {"cut out", D3DFMT_A8R8G8B8, 255, 0, true},
                 {"no alpha channel", D3DFMT_X8R8G8B8, 255, 0, false}};
    std::vector<Held<IDirect3DTexture8>> textures(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        make(cases[i].format, cases[i].a, cases[i].b, textures[i]);
        ASSERT_TRUE(textures[i]);
        EXPECT_EQ(lighting::CutsOut(textures[i].get()), cases[i].tested);
    }
    // Asked in turn and again, each texture keeps its own answer.
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            EXPECT_EQ(lighting.AlphaTested(textures[i].get()), cases[i].tested);
        }
    EXPECT_FALSE(lighting.AlphaTested(nullptr));
    EXPECT_FALSE(lighting::CutsOut(nullptr));
    // The answers hold a reference each (one besides ours), until Forget.
    EXPECT_EQ(RefsOf(textures[0].get()), 2u) << "the lighting holds the texture it answered for";
    lighting.Forget();
    EXPECT_EQ(RefsOf(textures[0].get()), 1u) << "Forget lets it go";
}
