// Fixed-function lighting with lights: the light records, the material
// sources, Direct3D's diffuse, ambient, emissive and specular terms, normals
// through the world and view transforms, and what lighting leaves alone.
#include <cmath>
#include <cstring>

#include "device_fixture.h"

namespace tolvane::test {
namespace {

// Position, normal, diffuse and specular colour: every part lighting reads.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR diffuse, specular;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

struct NormalVertex {
    float x, y, z;
    float nx, ny, nz;
};
constexpr DWORD kNormalFvf = D3DFVF_XYZ | D3DFVF_NORMAL;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

D3DMATRIX Scaling(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._11 = x;
    m._22 = y;
    m._33 = z;
    return m;
}

// A quarter turn about y (row vectors): (x, y, z) -> (z, y, -x).
D3DMATRIX QuarterTurnY() {
    D3DMATRIX m{};
    m._13 = -1;
    m._22 = 1;
    m._31 = 1;
    m._44 = 1;
    return m;
}

D3DLIGHT8 Directional(float dx, float dy, float dz, D3DCOLORVALUE diffuse = {1, 1, 1, 1},
                      D3DCOLORVALUE specular = {0, 0, 0, 0}, D3DCOLORVALUE ambient = {0, 0, 0, 0}) {
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = diffuse;
    l.Specular = specular;
    l.Ambient = ambient;
    l.Direction = {dx, dy, dz};
    return l;
}

D3DMATERIAL8 Material(D3DCOLORVALUE diffuse, D3DCOLORVALUE ambient = {0, 0, 0, 1},
                      D3DCOLORVALUE emissive = {0, 0, 0, 1}, D3DCOLORVALUE specular = {0, 0, 0, 1},
                      float power = 0) {
    D3DMATERIAL8 m{};
    m.Diffuse = diffuse;
    m.Ambient = ambient;
    m.Specular = specular;
    m.Emissive = emissive;
    m.Power = power;
    return m;
}

class LightingTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    }

    // Draws `vertices` (a triangle list) in one scene on black and presents.
    template <class Vertex>
    void Draw(const std::vector<Vertex>& vertices, DWORD fvf) {
        Held<IDirect3DVertexBuffer8> vb = MakeVertices(vertices.data(), UINT(vertices.size() * sizeof(Vertex)), fvf);
        ASSERT_TRUE(vb);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(fvf), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(vertices.size() / 3)), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
    }
};

// Two triangles covering x0..x1, y0..y1 (clip units) at depth z, each vertex
// with this normal and these colours.
std::vector<LitVertex> Quad(float x0, float y0, float x1, float y1, float z, float nx, float ny, float nz,
                            D3DCOLOR diffuse = 0xFFFFFFFF, D3DCOLOR specular = 0xFF000000) {
    const auto v = [&](float x, float y) { return LitVertex{x, y, z, nx, ny, nz, diffuse, specular}; };
    return {v(x0, y1), v(x1, y1), v(x1, y0), v(x0, y1), v(x1, y0), v(x0, y0)};
}

void ExpectColor(std::uint32_t got, int r, int g, int b, int tolerance = 2) {
    EXPECT_NEAR(Red(got), r, tolerance) << Hex(got);
    EXPECT_NEAR(Green(got), g, tolerance) << Hex(got);
    EXPECT_NEAR(Blue(got), b, tolerance) << Hex(got);
}

TEST_F(LightingTest, LightsAreRecordedAndEnabledAsInDirect3D) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_NE(caps.VertexProcessingCaps & D3DVTXPCAPS_DIRECTIONALLIGHTS, 0u);
    EXPECT_NE(caps.VertexProcessingCaps & D3DVTXPCAPS_MATERIALSOURCE7, 0u);
    EXPECT_NE(caps.VertexProcessingCaps & D3DVTXPCAPS_LOCALVIEWER, 0u);
    EXPECT_EQ(caps.VertexProcessingCaps & D3DVTXPCAPS_POSITIONALLIGHTS, 0u) << "point and spot lights are refused";

    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {{D3DRS_SPECULARENABLE, FALSE},
                    {D3DRS_COLORVERTEX, TRUE},
                    {D3DRS_LOCALVIEWER, TRUE},
                    {D3DRS_NORMALIZENORMALS, FALSE},
                    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
                    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
                    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
                    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL}};
    for (const auto& d : defaults) {
        DWORD value = 0xDEAD;
        ASSERT_EQ(device->GetRenderState(d.state, &value), D3D_OK);
        EXPECT_EQ(value, d.value) << "render state " << d.state;
    }

    D3DLIGHT8 back{};
    BOOL enabled = 7;
    EXPECT_EQ(device->GetLight(0, &back), D3DERR_INVALIDCALL) << "never set";
    EXPECT_EQ(device->GetLightEnable(0, &enabled), D3DERR_INVALIDCALL);

    const D3DLIGHT8 light = Directional(0.5f, -1, 2, {0.25f, 0.5f, 0.75f, 1}, {1, 0, 0, 1}, {0, 0.1f, 0, 1});
    ASSERT_EQ(device->SetLight(5, &light), D3D_OK);
    ASSERT_EQ(device->GetLight(5, &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&back, &light, sizeof light), 0);
    ASSERT_EQ(device->GetLightEnable(5, &enabled), D3D_OK);
    EXPECT_EQ(enabled, FALSE) << "a light set is not yet enabled";
    ASSERT_EQ(device->LightEnable(5, TRUE), D3D_OK);
    ASSERT_EQ(device->GetLightEnable(5, &enabled), D3D_OK);
    EXPECT_EQ(enabled, TRUE);

    // Enabling an index never set gives Direct3D's default light.
    ASSERT_EQ(device->LightEnable(1000000, TRUE), D3D_OK);
    ASSERT_EQ(device->GetLight(1000000, &back), D3D_OK);
    EXPECT_EQ(back.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(back.Diffuse.r, 1.0f);
    EXPECT_EQ(back.Diffuse.g, 1.0f);
    EXPECT_EQ(back.Diffuse.b, 1.0f);
    EXPECT_EQ(back.Specular.r, 0.0f);
    EXPECT_EQ(back.Direction.z, 1.0f);
    EXPECT_EQ(back.Direction.x, 0.0f);
    // Disabling one never set is allowed and records nothing.
    EXPECT_EQ(device->LightEnable(77, FALSE), D3D_OK);
    EXPECT_EQ(device->GetLight(77, &back), D3DERR_INVALIDCALL);

    // At most eight at once: two are on, six more fit, the ninth does not.
    for (DWORD i = 10; i < 16; ++i) ASSERT_EQ(device->LightEnable(i, TRUE), D3D_OK) << i;
    EXPECT_EQ(device->LightEnable(16, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->LightEnable(5, TRUE), D3D_OK) << "enabling an enabled light again";
    ASSERT_EQ(device->LightEnable(10, FALSE), D3D_OK);
    EXPECT_EQ(device->LightEnable(16, TRUE), D3D_OK) << "room again after one is disabled";

    // Lights this device does not implement, and missing pointers.
    for (D3DLIGHTTYPE type : {D3DLIGHT_POINT, D3DLIGHT_SPOT, DWORD(0), DWORD(4)}) {
        D3DLIGHT8 other = light;
        other.Type = type;
        EXPECT_EQ(device->SetLight(6, &other), D3DERR_INVALIDCALL) << "type " << type;
    }
    EXPECT_EQ(device->GetLight(6, &back), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetLight(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetLight(5, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetLightEnable(5, nullptr), D3DERR_INVALIDCALL);
}

// One face towards the camera (normal -z) under one or two lights: the
// colour Direct3D's equations give.
TEST_F(LightingTest, DiffuseAmbientEmissiveAndSpecularFollowDirect3DsEquations) {
    const float s60 = std::sqrt(3.0f) / 2;  // sin 60 degrees
    struct Case {
        const char* name;
        D3DMATERIAL8 material;
        std::vector<D3DLIGHT8> lights;
        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
        D3DCOLOR vertexDiffuse, vertexSpecular;
        int r, g, b;
    };
    const D3DCOLORVALUE white{1, 1, 1, 1};
    const Case cases[] = {
        {"diffuse, light head-on", Material({1, 0.5f, 0.25f, 1}), {Directional(0, 0, 1)}, {}, 0xFFFFFFFF,
         0xFF000000, 255, 128, 64},
        {"diffuse at 60 degrees: N.L = 1/2", Material({1, 1, 1, 1}), {Directional(s60, 0, 0.5f)}, {}, 0xFFFFFFFF,
         0xFF000000, 128, 128, 128},
        {"light from behind gives nothing", Material({1, 1, 1, 1}), {Directional(0, 0, -1)}, {}, 0xFFFFFFFF,
         0xFF000000, 0, 0, 0},
        {"the light's colour", Material({1, 1, 1, 1}), {Directional(0, 0, 1, {0.5f, 0.25f, 1, 1})}, {},
         0xFFFFFFFF, 0xFF000000, 128, 64, 255},
        {"two lights add up", Material({1, 1, 1, 1}),
         {Directional(0, 0, 1, {0.5f, 0, 0, 1}), Directional(s60, 0, 0.5f, {0, 1, 0, 1})}, {}, 0xFFFFFFFF,
         0xFF000000, 128, 128, 0},
        {"ambient: global and the lights' own", Material({0, 0, 0, 1}, {1, 1, 0.5f, 1}),
         {Directional(0, 0, -1, white, {0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 1})},
         {{D3DRS_AMBIENT, 0xFF404040}}, 0xFFFFFFFF, 0xFF000000, 128, 128, 64},
        {"emissive", Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0.25f, 0.5f, 1}), {Directional(0, 0, 1)}, {},
         0xFFFFFFFF, 0xFF000000, 0, 64, 128},
        {"sum clamped to 1", Material({1, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}), {Directional(0, 0, 1)}, {},
         0xFFFFFFFF, 0xFF000000, 255, 255, 0},
        {"diffuse from the vertex colour (COLOR1, the default)", Material({1, 0, 0, 1}), {Directional(0, 0, 1)},
         {{D3DRS_COLORVERTEX, TRUE}}, 0xFF00FF80, 0xFF000000, 0, 255, 128},
        {"COLORVERTEX off: the material's diffuse", Material({1, 0, 0, 1}), {Directional(0, 0, 1)}, {},
         0xFF00FF80, 0xFF000000, 255, 0, 0},
        {"diffuse from the specular colour (COLOR2)", Material({1, 1, 1, 1}), {Directional(0, 0, 1)},
         {{D3DRS_COLORVERTEX, TRUE}, {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR2}}, 0xFF00FF80, 0xFF808000, 128,
         128, 0},
        {"emissive from the vertex colour", Material({0, 0, 0, 1}), {Directional(0, 0, -1)},
         {{D3DRS_COLORVERTEX, TRUE}, {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1}}, 0xFF4080C0, 0xFF000000, 64,
         128, 192},
        {"ambient from the vertex colour, no lights", Material({0, 0, 0, 1}, {1, 1, 1, 1}), {},
         {{D3DRS_COLORVERTEX, TRUE}, {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_AMBIENT, 0xFF808080}},
         0xFFFF0080, 0xFF000000, 128, 0, 64},
        {"specular off by default", Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, white, 4),
         {Directional(0, 0, 1, white, white)}, {{D3DRS_LOCALVIEWER, FALSE}}, 0xFFFFFFFF, 0xFF000000, 0, 0, 0},
        // Distant viewer: H = norm((0,0,-1) + L).
        {"specular head-on, distant viewer", Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {1, 0.5f, 0, 1}, 4),
         {Directional(0, 0, 1, white, white)},
         {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}}, 0xFFFFFFFF, 0xFF000000, 255, 128, 0},
        // H = (-1/2, 0, -sqrt 3/2): N.H^2 = 3/4.
        {"specular at 60 degrees, power 2, distant viewer", Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, white, 2),
         {Directional(s60, 0, 0.5f, white, white)}, {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}},
         0xFFFFFFFF, 0xFF000000, 191, 191, 191},
        // Local viewer, per vertex: from a corner (+-1/2, +-1/2, 1/2) the eye
        // lies along -(corner), so N.H = 0.8881 and N.H^4 = 0.622 at each.
        {"specular with the local viewer (the default)", Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, white, 4),
         {Directional(0, 0, 1, white, white)}, {{D3DRS_SPECULARENABLE, TRUE}}, 0xFFFFFFFF, 0xFF000000, 159, 159,
         159},
        {"specular from the vertex's specular colour (COLOR2, the default)",
         Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, white, 4), {Directional(0, 0, 1, white, white)},
         {{D3DRS_COLORVERTEX, TRUE}, {D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}}, 0xFF000000,
         0xFF00FF00, 0, 255, 0},
        {"no highlight on a face the light does not reach",
         Material({0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, white, 1), {Directional(0, 0, -1, white, white)},
         {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}}, 0xFFFFFFFF, 0xFF000000, 0, 0, 0},
        {"specular added to diffuse", Material({0.5f, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0.25f, 1}, 4),
         {Directional(0, 0, 1, white, white)}, {{D3DRS_SPECULARENABLE, TRUE}, {D3DRS_LOCALVIEWER, FALSE}},
         0xFFFFFFFF, 0xFF000000, 128, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDefaultDevice();  // every case from the defaults
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(device->SetMaterial(&c.material), D3D_OK);
        // The material's colours unless a case takes the vertex's.
        ASSERT_EQ(device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
        for (DWORD i = 0; i < c.lights.size(); ++i) {
            ASSERT_EQ(device->SetLight(i, &c.lights[i]), D3D_OK);
            ASSERT_EQ(device->LightEnable(i, TRUE), D3D_OK);
        }
        for (const auto& [state, value] : c.states) ASSERT_EQ(device->SetRenderState(state, value), D3D_OK);
        Draw(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0, 0, -1, c.vertexDiffuse, c.vertexSpecular), kLitFvf);
        ExpectColor(window->ReadPixels().at(400, 300), c.r, c.g, c.b);
    }
}

TEST_F(LightingTest, TwoMaterialsOfDifferentDiffuseColoursGiveThoseColours) {
    const D3DLIGHT8 light = Directional(0, 0, 1);
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(0, TRUE), D3D_OK);
    const auto left = Quad(-0.9f, -0.5f, -0.1f, 0.5f, 0.5f, 0, 0, -1), right = Quad(0.1f, -0.5f, 0.9f, 0.5f, 0.5f, 0, 0, -1);
    std::vector<NormalVertex> both;
    for (const auto* q : {&left, &right})
        for (const LitVertex& v : *q) both.push_back({v.x, v.y, v.z, v.nx, v.ny, v.nz});
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(both.data(), UINT(both.size() * sizeof(NormalVertex)), kNormalFvf);
    ASSERT_TRUE(vb);
    const D3DMATERIAL8 red = Material({0.8f, 0.1f, 0.1f, 1}, {0.8f, 0.1f, 0.1f, 1});
    const D3DMATERIAL8 teal = Material({0, 0.5f, 0.75f, 1}, {0, 0.5f, 0.75f, 1});
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kNormalFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(NormalVertex)), D3D_OK);
    ASSERT_EQ(device->SetMaterial(&red), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device->SetMaterial(&teal), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 6, 2), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const Image shot = window->ReadPixels();
    ExpectColor(shot.at(200, 300), 204, 26, 26);
    ExpectColor(shot.at(600, 300), 0, 128, 191);
}

// A sphere of radius 0.45 (normals along the radius) lit head-on: brightest
// at its centre, darker towards its rim at every step, the rim near the
// ambient level: 0.8 x (N.L + 1/8).
TEST_F(LightingTest, ALitSphereShadesFromLightToDark) {
    std::vector<NormalVertex> sphere;
    constexpr int kRings = 32, kSegments = 48;
    constexpr float kPi = 3.14159265f, r = 0.45f;
    const auto at = [&](int ring, int seg) {
        const float theta = kPi * float(ring) / kRings, phi = 2 * kPi * float(seg) / kSegments;
        const float nx = std::sin(theta) * std::cos(phi), ny = std::sin(theta) * std::sin(phi), nz = std::cos(theta);
        return NormalVertex{r * nx, r * ny, 0.5f + r * nz, nx, ny, nz};
    };
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const NormalVertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            sphere.insert(sphere.end(), {a, b, c, a, c, d});
        }
    const D3DLIGHT8 light = Directional(0, 0, 1);
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(0, TRUE), D3D_OK);
    const D3DMATERIAL8 material = Material({0.8f, 0.8f, 0.8f, 1}, {0.8f, 0.8f, 0.8f, 1});
    ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_AMBIENT, 0xFF202020), D3D_OK);
    Draw(sphere, kNormalFvf);
    const Image shot = window->ReadPixels();
    // Along the horizontal radius: N.L = sqrt(1 - (x/r)^2) in clip units.
    int previous = 256;
    for (float f : {0.0f, 0.3f, 0.5f, 0.7f, 0.85f, 0.95f}) {
        SCOPED_TRACE(f);
        const std::uint32_t p = shot.at(int(400 + f * r * 400), 300);
        const int expected = int(std::lround(0.8f * (std::sqrt(1 - f * f) + 32.0f / 255) * 255));
        EXPECT_NEAR(Red(p), expected, 12) << Hex(p);
        EXPECT_LT(Red(p), previous) << "darker towards the rim";
        previous = Red(p);
    }
    EXPECT_LT(Red(shot.at(int(400 + 0.95f * r * 400), 300)), 100);
    EXPECT_EQ(shot.at(int(400 + 1.1f * r * 400), 300), 0xFF000000u) << "outside the sphere";
}

// Normals go through the inverse transpose of world x view and are
// renormalised only when D3DRS_NORMALIZENORMALS is on; lights are given in
// world space.
TEST_F(LightingTest, NormalsFollowTheWorldAndViewAndAreRenormalisedOnRequest) {
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* name;
        D3DMATRIX world, view;
        bool normalize;
        std::vector<LitVertex> quad;
        D3DVECTOR light;
        float material;  // the material's grey level
        int level;       // what the face shows
    };
    const Case cases[] = {
        // Scaled by 1/2, the normal comes out twice as long: N.L = 2 x 1/4.
        {"uniform scale, not renormalised", Scaling(0.5f, 0.5f, 0.5f), Identity(), false,
         Quad(-1, -1, 1, 1, 1, 0, 0, -1), {0, 0, 1}, 0.25f, 128},
        {"uniform scale, renormalised", Scaling(0.5f, 0.5f, 0.5f), Identity(), true,
         Quad(-1, -1, 1, 1, 1, 0, 0, -1), {0, 0, 1}, 0.25f, 64},
        // Stretched along x, a slanted normal leans towards -z: the inverse
        // transpose gives N.L = 2/sqrt 5 (the world matrix itself: 1/sqrt 5).
        {"stretched, renormalised", Scaling(2, 1, 1), Identity(), true,
         Quad(-0.25f, -0.5f, 0.25f, 0.5f, 0.5f, h, 0, -h), {0, 0, 1}, 1, 228},
        // The view turns the face and the light alike: the light still meets it head-on.
        {"a turned view turns normals and lights", Identity(), QuarterTurnY(), false,
         {{-0.5f, 0.5f, -0.5f, 1, 0, 0, 0xFFFFFFFF, 0}, {-0.5f, 0.5f, 0.5f, 1, 0, 0, 0xFFFFFFFF, 0},
          {-0.5f, -0.5f, 0.5f, 1, 0, 0, 0xFFFFFFFF, 0}, {-0.5f, 0.5f, -0.5f, 1, 0, 0, 0xFFFFFFFF, 0},
          {-0.5f, -0.5f, 0.5f, 1, 0, 0, 0xFFFFFFFF, 0}, {-0.5f, -0.5f, -0.5f, 1, 0, 0, 0xFFFFFFFF, 0}},
         {-1, 0, 0}, 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDefaultDevice();
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        const D3DMATERIAL8 material = Material({c.material, c.material, c.material, 1});
        ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
        const D3DLIGHT8 light = Directional(c.light.x, c.light.y, c.light.z);
        ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
        ASSERT_EQ(device->LightEnable(0, TRUE), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalize ? TRUE : FALSE), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &c.world), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &c.view), D3D_OK);
        Draw(c.quad, kLitFvf);
        ExpectColor(window->ReadPixels().at(400, 300), c.level, c.level, c.level);
    }
}

// Lights are given in world space, so turning the view turns the light with
// the face; switching lighting off gives back the unlit picture exactly.
TEST_F(LightingTest, LightingOffAfterLightsGivesTheUnlitPictureBack) {
    const auto quad = Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0, 0, -1, 0xFF336699, 0xFF804020);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    Draw(quad, kLitFvf);
    const std::uint32_t unlit = window->ReadPixels().at(400, 300);
    EXPECT_EQ(unlit, 0xFF336699u);

    const D3DLIGHT8 light = Directional(0, 0, 1);
    const D3DMATERIAL8 material = Material({1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, 8);
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    Draw(quad, kLitFvf);
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFFFFFFFFu);
    // A view turned half a turn about y puts the light behind the face.
    // (x, y, z) -> (-x, y, 1 - z): the quad stays centred at depth 1/2; its
    // normal and the light both turn, and it stays lit head-on.
    D3DMATRIX half{};
    half._11 = -1;
    half._22 = 1;
    half._33 = -1;
    half._43 = 1;
    half._44 = 1;
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &half), D3D_OK);
    Draw(quad, kLitFvf);
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFFFFFFFFu);
    const D3DMATRIX identity = Identity();
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &identity), D3D_OK);

    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    Draw(quad, kLitFvf);
    EXPECT_EQ(window->ReadPixels().at(400, 300), unlit) << "the unlit colour, nothing of the lighting";
}

// Two-sided lighting, a state of our own: off (its default) a face seen from
// behind its normals gets ambient and emissive light only, as in Direct3D;
// on, it is lit as if its normals faced the eye. A face seen from the front
// and the unlit picture are the same either way.
TEST_F(LightingTest, TwoSidedLightingLightsAFaceFromTheSideItIsSeenFrom) {
    DWORD value = 0xDEAD;
    ASSERT_EQ(device->GetRenderState(D3DRS_TOLVANE_TWOSIDEDLIGHTING, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(FALSE)) << "off by default: the design's lighting";

    const D3DLIGHT8 light = Directional(0, 0, 1);  // from the eye, along the line of sight
    const D3DMATERIAL8 material = Material({0.8f, 0.6f, 0.4f, 1}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1});
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_COLORVERTEX, FALSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_AMBIENT, 0xFF333333), D3D_OK);
    const auto away = Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 1);     // normals away from the eye
    const auto facing = Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0, 0, -1);  // towards it
    // emissive 0.1 + ambient 0.2; lit: + diffuse x 1.
    const int dim = 77, lit[3] = {255, 230, 179};
    const struct {
        const char* what;
        bool twoSided;
        const std::vector<LitVertex>& quad;
        int r, g, b;
    } cases[] = {{"seen from behind, one-sided", false, away, dim, dim, dim},
                 {"seen from behind, two-sided", true, away, lit[0], lit[1], lit[2]},
                 {"seen from the front, one-sided", false, facing, lit[0], lit[1], lit[2]},
                 {"seen from the front, two-sided", true, facing, lit[0], lit[1], lit[2]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(device->SetRenderState(D3DRS_TOLVANE_TWOSIDEDLIGHTING, c.twoSided ? TRUE : FALSE), D3D_OK);
        Draw(c.quad, kLitFvf);
        ExpectColor(window->ReadPixels().at(400, 300), c.r, c.g, c.b);
    }

    // Unlit, the state changes nothing: the vertex colour as it is.
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const auto coloured = Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 1, 0xFF336699);
    for (const BOOL on : {FALSE, TRUE}) {
        ASSERT_EQ(device->SetRenderState(D3DRS_TOLVANE_TWOSIDEDLIGHTING, on), D3D_OK);
        Draw(coloured, kLitFvf);
        EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF336699u) << "two-sided " << on;
    }
}

}  // namespace
}  // namespace tolvane::test
