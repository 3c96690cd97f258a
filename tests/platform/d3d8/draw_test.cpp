// Drawing through the fixed-function state: transforms, depth, fill and
// shade modes, culling, lighting, index buffers.
#include <cmath>
#include <cstring>

#include "device_fixture.h"

namespace tolvane::test {
namespace {

// Opaque colours in Direct3D's ARGB order; kBlack is also the colour every explicit Clear call
// below fills with, so a pixel no draw covered compares equal to it.
constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

// Starts from value-initialised zeros, so every off-diagonal entry is 0 before the diagonal is set
// to 1.
D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// Direct3D multiplies row vectors, so the offset sits in the fourth row (_41.._43) and a point (x,
// y, z, 1) gains (x, y, z); e.g. Translation(0.5, -0.25, 0) moves (0, 0.5, 0.5) to (0.5, 0.25,
// 0.5).
D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// Built from zeros rather than Identity, so _44 must be set by hand; leaving it 1 keeps w at 1 and
// adds no perspective divide.
D3DMATRIX Scaling(float x, float y, float z) {
    D3DMATRIX m{};
    m._11 = x;
    m._22 = y;
    m._33 = z;
    m._44 = 1;
    return m;
}

// Left-handed perspective, depth 0..1 (Direct3D's PerspectiveFovLH formula).
D3DMATRIX Perspective(float fovy, float aspect, float zn, float zf) {
    // ys is the cotangent of half the vertical field of view, and q maps view depth zn to 0 and zf
    // to 1 after the divide; e.g. zn 1, zf 100 gives q = 100/99, so z = 1 yields (q - q) / 1 = 0
    // and z = 100 yields (100q - q) / 100 = 0.99.
    const float ys = 1.0f / std::tan(fovy / 2), xs = ys / aspect, q = zf / (zf - zn);
    D3DMATRIX m{};
    m._11 = xs;
    m._22 = ys;
    m._33 = q;
    // Copies view-space z into w, which is what makes the later divide by w a perspective one.
    m._34 = 1;
    m._43 = -zn * q;
    return m;
}

// Where a row vector lands in window pixels (top-down rows) on 800 x 600.
void Project(const float v[3], const D3DMATRIX& m, float& px, float& py) {
    float r[4];
    // Computes (x, y, z, 1) times m; the fourth row is added unscaled because the implicit w is 1.
    for (int j = 0; j < 4; ++j) r[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + m.m[3][j];
    // Divides by w, then maps x from -1..1 to 0..800 and y from 1..-1 to 0..600; e.g. clip (-0.5,
    // 0.5) with w 1 lands at pixel (200, 150).
    px = (r[0] / r[3] + 1) * 400;
    py = (1 - r[1] / r[3]) * 300;
}

// Returns a times b; with row vectors v * a * b applies a first, so Multiply(Multiply(world,
// view), projection) gives the world-view-projection order the device uses.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// A clockwise (front-facing) triangle of one colour, in clip-space units.
std::vector<ColorVertex> Triangle(float cx, float cy, float size, float z, D3DCOLOR color) {
    // Order is lower left, apex, lower right: clockwise once y points down on screen. E.g.
    // Triangle(0, 0, 0.5f, ...) spans clip x and y -0.5..0.5 and so covers the window centre (400,
    // 300).
    return {{cx - size, cy - size, z, color}, {cx, cy + size, z, color}, {cx + size, cy - size, z, color}};
}

// The device tests run both with glClipControl and with the shader's own
// depth mapping, which a context without clip control needs.
class DrawTest : public DeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    // Builds the fixture's default device first; when the parameter is true it is torn down and
    // rebuilt on a window whose GL hides glClipControl, so the device has to map depth in its
    // shader.
    void SetUp() override {
        DeviceTest::SetUp();
        // A skipped or failed base setup leaves nothing to rebuild or configure.
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam()) {
            // The old device is released before MakeWindow replaces the window it was made on.
            device.reset();
            EglWindow::Options options;
            options.hiddenFunctions = {"glClipControl"};
            MakeWindow(options);
            // With no window there is nothing to make a device on, so setup stops before
            // CreateDefaultDevice.
            if (!window) return;
            CreateDefaultDevice();
        }
        // Every test starts unlit so a ColorVertex's diffuse colour reaches the pixel as written;
        // the lighting tests turn it back on themselves.
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    }
};

// Each TEST_P below runs twice; the name generator labels false "ClipControl" and true
// "ShaderDepthMapping", matching the branch taken in SetUp.
INSTANTIATE_TEST_SUITE_P(Depth, DrawTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ShaderDepthMapping" : "ClipControl"; });

// Draws one green triangle per case and checks pixels against the same vertices projected on the
// CPU through the same three matrices.
TEST_P(DrawTest, TriangleLandsWhereTheMatricesSay) {
    struct Case {
        const char* name;
        D3DMATRIX world, view, projection;
    };
    const Case cases[] = {
        {"identity", Identity(), Identity(), Identity()},
        {"world translation", Translation(0.5f, -0.25f, 0), Identity(), Identity()},
        {"world scale, view translation", Scaling(0.5f, 2.0f, 1), Translation(-0.3f, 0.2f, 0), Identity()},
        {"perspective", Identity(), Translation(0, 0, 5), Perspective(0.785398f, 4.0f / 3.0f, 1, 100)},
        {"off-centre perspective", Translation(1, 0.5f, 0), Translation(0, 0, 4),
         Perspective(1.0f, 4.0f / 3.0f, 0.5f, 50)},
    };
    // z 0.5 keeps the identity cases inside the 0..1 depth range.
    const float tri[3][3] = {{-0.5f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &c.world), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &c.view), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &c.projection), D3D_OK);
        std::vector<ColorVertex> v;
        for (const auto& p : tri) v.push_back({p[0], p[1], p[2], kGreen});
        DrawColored(v);
        const Image shot = window->ReadPixels();

        // World first, then view, then projection, the order the device applies the three
        // transforms.
        const D3DMATRIX wvp = Multiply(Multiply(c.world, c.view), c.projection);
        float sx[3], sy[3];
        for (int i = 0; i < 3; ++i) Project(tri[i], wvp, sx[i], sy[i]);
        // The centroid is inside; a point beyond each vertex (pushed away from
        // the centroid) is outside.
        const float cx = (sx[0] + sx[1] + sx[2]) / 3, cy = (sy[0] + sy[1] + sy[2]) / 3;
        // For the identity case the vertices land at (200, 450), (400, 150) and (600, 450), so the
        // centroid is (400, 350).
        EXPECT_EQ(shot.at(int(cx), int(cy)), kGreen) << "centroid " << cx << ", " << cy;
        for (int i = 0; i < 3; ++i) {
            // Steps 15% further out along the centroid-to-vertex line; for the identity apex that
            // is (400, 150 - 200 x 0.15) = (400, 120), above the triangle.
            const float ox = sx[i] + (sx[i] - cx) * 0.15f, oy = sy[i] + (sy[i] - cy) * 0.15f;
            // Perspective cases can project a vertex near the window edge, so a probe point off
            // the window is skipped instead of read out of range.
            if (ox < 0 || oy < 0 || ox >= 800 || oy >= 600) continue;
            EXPECT_EQ(shot.at(int(ox), int(oy)), kBlack) << "beyond vertex " << i << " at " << ox << ", " << oy;
            // The mirrored probe, 15% from the vertex towards the centroid, stays inside: (400,
            // 180) for the identity apex.
            const float ix = sx[i] + (cx - sx[i]) * 0.15f, iy = sy[i] + (cy - sy[i]) * 0.15f;
            EXPECT_EQ(shot.at(int(ix), int(iy)), kGreen) << "inside near vertex " << i << " at " << ix << ", " << iy;
        }
    }
}

// With identity transforms a vertex's z is its clip-space z, which makes the 0..1 boundary
// testable directly.
TEST_P(DrawTest, DepthRangeIsZeroToOne) {
    // Clip-space z (with w = 1) inside 0..1 is drawn, outside is clipped.
    const struct {
        float z;
        bool visible;
    } cases[] = {{0.001f, true}, {0.5f, true}, {0.999f, true}, {-0.25f, false}, {1.25f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "z = " << c.z);
        // Each case draws the triangle alone, so the centre pixel shows either green or the clear
        // colour.
        DrawColored(Triangle(0, 0, 0.5f, c.z, kGreen));
        EXPECT_EQ(window->ReadPixels().at(400, 300), c.visible ? kGreen : kBlack);
    }
}

// Checks both defaults first, then shows them in effect through drawing order.
TEST_P(DrawTest, DepthTestIsOnWithLessEqualByDefault) {
    DWORD value = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DZB_TRUE));
    ASSERT_EQ(device->GetRenderState(D3DRS_ZFUNC, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DCMP_LESSEQUAL));

    // Near green drawn after far red, and before it: green wins both times.
    std::vector<ColorVertex> farThenNear = Triangle(0, 0, 0.6f, 0.8f, kRed);
    // Both triangles go into one vertex list, red first, so depth alone decides which colour the
    // centre shows.
    for (const auto& v : Triangle(0, 0, 0.6f, 0.2f, kGreen)) farThenNear.push_back(v);
    DrawColored(farThenNear);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kGreen);
    std::vector<ColorVertex> nearThenFar = Triangle(0, 0, 0.6f, 0.2f, kGreen);
    for (const auto& v : Triangle(0, 0, 0.6f, 0.8f, kRed)) nearThenFar.push_back(v);
    DrawColored(nearThenFar);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kGreen);
    // Equal depth passes with LESSEQUAL: the later triangle shows.
    std::vector<ColorVertex> same = Triangle(0, 0, 0.6f, 0.5f, kGreen);
    for (const auto& v : Triangle(0, 0, 0.6f, 0.5f, kBlue)) same.push_back(v);
    DrawColored(same);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kBlue);

    // With the depth test off the last drawn wins.
    ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    // nearThenFar draws red last, so with no depth test red replaces green although it is farther.
    DrawColored(nearThenFar);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kRed);
}

TEST_P(DrawTest, DepthWritesOffLeaveTheDepthBufferAlone) {
    ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
    std::vector<ColorVertex> nearThenFar = Triangle(0, 0, 0.6f, 0.2f, kGreen);
    for (const auto& v : Triangle(0, 0, 0.6f, 0.8f, kRed)) nearThenFar.push_back(v);
    // Green at 0.2 writes no depth, so red at 0.8 still passes against the cleared depth and
    // covers it.
    DrawColored(nearThenFar);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kRed);

    // Clearing the depth buffer works whatever the write state was when the
    // last triangle was drawn: the far triangle after a clear must show.
    ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
    DrawColored(Triangle(0, 0, 0.6f, 0.2f, kGreen));  // depth 0.2 in the middle
    ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
    // The false argument keeps this draw from clearing, and the small blue triangle leaves depth
    // writes off up to the next draw's clear.
    DrawColored(Triangle(0, 0, 0.1f, 0.1f, kBlue), false);
    ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);
    // If that clear ignored the depth buffer, the 0.2 left by the green triangle would reject this
    // red one at 0.8.
    DrawColored(Triangle(0, 0, 0.6f, 0.8f, kRed));  // clears colour and depth first
    EXPECT_EQ(window->ReadPixels().at(400, 300), kRed) << "the depth clear was lost";
}

TEST_P(DrawTest, WireframeAndPointCoverFarFewerPixelsThanSolid) {
    // Returns the number of green pixels for one fill mode; it uses EXPECT, not ASSERT, because
    // gtest's ASSERT macros return void and cannot sit in a lambda that returns a count.
    const auto covered = [&](DWORD fill) {
        EXPECT_EQ(device->SetRenderState(D3DRS_FILLMODE, fill), D3D_OK);
        DrawColored(Triangle(0, 0, 0.8f, 0.5f, kGreen));
        return window->ReadPixels().count([](std::uint32_t p) { return p == kGreen; });
    };
    const int solid = covered(D3DFILL_SOLID);
    const int wire = covered(D3DFILL_WIREFRAME);
    const int point = covered(D3DFILL_POINT);
    EXPECT_GT(solid, 100000);  // about 0.8 x 0.8 / 2 x 4 of the window's 480000 pixels
    EXPECT_GT(wire, 500);      // three edges of a few hundred pixels
    // Wireframe must cover under a twentieth of the solid area, and points under a twentieth of
    // the wireframe.
    EXPECT_LT(wire * 20, solid);
    EXPECT_GE(point, 1);
    EXPECT_LE(point, 12);  // three vertices, a pixel or a few each
    EXPECT_LT(point * 20, wire);
}

TEST_P(DrawTest, FlatShadingTakesTheFirstVertexColour) {
    const std::vector<ColorVertex> tri = {
        {-0.8f, -0.8f, 0.5f, kRed}, {0.0f, 0.8f, 0.5f, kGreen}, {0.8f, -0.8f, 0.5f, kBlue}};
    ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    DrawColored(tri);
    Image shot = window->ReadPixels();
    const int covered = shot.count([](std::uint32_t p) { return p != kBlack; });
    // The triangle spans 1.6 x 1.6 clip units, i.e. 640 x 480 pixels, half of which is 153600.
    EXPECT_GT(covered, 100000);
    EXPECT_EQ(shot.count([](std::uint32_t p) { return p == kRed; }), covered)
        << "centre " << Hex(shot.at(400, 300)) << ": flat must be the first vertex's red throughout";

    ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), D3D_OK);
    DrawColored(tri);
    shot = window->ReadPixels();
    // Pixel row 350 is clip y -0.17; at x 0 Gouraud weights are about 0.40 green and 0.30 each for
    // red and blue, so every channel is near 77 to 101, well over 40.
    const std::uint32_t centre = shot.at(400, 350);
    EXPECT_GT(Red(centre), 40);
    EXPECT_GT(Green(centre), 40);
    EXPECT_GT(Blue(centre), 40);
}

// States changed between the draws of one scene reach the draw after, also
// when a matrix or colour changes while drawing with other switches and those
// switches come back.
TEST_P(DrawTest, StatesChangedBetweenDrawsReachTheNextDraw) {
    const D3DCOLOR kYellow = 0xFFFFFF00, kCyan = 0xFF00FFFF;
    // The buffer holds two triangles: vertices 0..2 all green, vertices 3..5 blue then red, red; a
    // draw starting at 0 or 3 picks one.
    std::vector<ColorVertex> v = Triangle(0, 0, 0.2f, 0.5f, kGreen);
    std::vector<ColorVertex> mixed = Triangle(0, 0, 0.2f, 0.5f, kRed);
    mixed[0].color = kBlue;  // flat shading shows blue, Gouraud a blend
    v.insert(v.end(), mixed.begin(), mixed.end());
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(v.data(), UINT(v.size() * sizeof(ColorVertex)), kColorFvf);
    // With white diffuse and no lights, a lit vertex's colour is the material's emissive colour
    // alone, as the ambient test below shows for default ambient.
    const auto emissive = [](float r, float g, float b) {
        D3DMATERIAL8 m{};
        m.Diffuse = {1, 1, 1, 1};
        m.Emissive = {r, g, b, 1};
        return m;
    };
    const D3DMATERIAL8 yellow = emissive(1, 1, 0), cyan = emissive(0, 1, 1);

    struct Step {
        const char* name;
        float x, y;           // where the world matrix puts the triangle
        DWORD shade, lighting;
        // When null, the step keeps whatever material an earlier step set.
        const D3DMATERIAL8* material;  // null: unchanged
        UINT first;           // 0: green, 3: blue first vertex, red others
    };
    // Each step moves the world matrix to its own spot so every draw's result can be read
    // separately; the reverting steps check that changes made under other switches still reach the
    // next draw.
    const Step steps[] = {
        {"Gouraud, unlit", -0.5f, 0.5f, D3DSHADE_GOURAUD, FALSE, nullptr, 0},
        {"flat", 0.5f, 0.5f, D3DSHADE_FLAT, FALSE, nullptr, 3},
        {"Gouraud again, moved while flat", -0.5f, -0.5f, D3DSHADE_GOURAUD, FALSE, nullptr, 3},
        {"lit", 0.5f, -0.5f, D3DSHADE_GOURAUD, TRUE, &yellow, 0},
        {"unlit again, moved while lit", 0, 0, D3DSHADE_GOURAUD, FALSE, nullptr, 0},
        {"lit again, colour changed while unlit", 0, 0.5f, D3DSHADE_GOURAUD, TRUE, &cyan, 0},
    };
    // All six draws share one scene with one vertex buffer and stream binding; only the states
    // between draws differ.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // SetMaterial only when the step names one, so "unlit again" keeps the yellow material but
        // shows vertex green because lighting is off.
        if (s.material) {
            ASSERT_EQ(device->SetMaterial(s.material), D3D_OK);
        }
        const D3DMATRIX world = Translation(s.x, s.y, 0);
        ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, s.shade), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, s.lighting), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, s.first, 1), D3D_OK);
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    const Image shot = window->ReadPixels();
    // Inside each triangle, a little below its apex-to-base middle.
    const auto at = [&](float x, float y) { return shot.at(int((x + 1) * 400), int((1 - (y - 0.07f)) * 300)); };
    EXPECT_EQ(at(-0.5f, 0.5f), kGreen);
    EXPECT_EQ(at(0.5f, 0.5f), kBlue) << "flat: the first vertex's colour";
    // That step shades Gouraud from the blue-first vertices, so the pixel blends red and blue.
    const std::uint32_t blend = at(-0.5f, -0.5f);
    EXPECT_GT(Red(blend), 40) << Hex(blend);
    EXPECT_GT(Blue(blend), 40) << Hex(blend);
    EXPECT_EQ(at(0.5f, -0.5f), kYellow) << "lit: the emissive colour";
    EXPECT_EQ(at(0, 0), kGreen);
    EXPECT_EQ(at(0, 0.5f), kCyan);
    // No step put a triangle at (0, -0.5).
    EXPECT_EQ(at(0, -0.5f), kBlack) << "nothing was drawn there";
}

TEST_P(DrawTest, CullingFollowsDirect3DsWinding) {
    // Screen winding: clockwise as Direct3D sees the window (y down).
    const std::vector<ColorVertex> clockwise = Triangle(0, 0, 0.5f, 0.5f, kGreen);
    // Swapping the last two vertices reverses the winding while covering the same pixels.
    const std::vector<ColorVertex> counterClockwise = {clockwise[0], clockwise[2], clockwise[1]};
    DWORD value = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DCULL_CCW)) << "Direct3D's default culls counter-clockwise faces";
    const struct {
        DWORD cull;
        bool clockwiseShown, counterClockwiseShown;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    for (const auto& c : cases) {
        // Each cull mode is checked against both windings, so a mode that culls neither or both
        // fails one of the two expectations.
        SCOPED_TRACE(testing::Message() << "cull mode " << c.cull);
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, c.cull), D3D_OK);
        DrawColored(clockwise);
        EXPECT_EQ(window->ReadPixels().at(400, 300), c.clockwiseShown ? kGreen : kBlack);
        DrawColored(counterClockwise);
        EXPECT_EQ(window->ReadPixels().at(400, 300), c.counterClockwiseShown ? kGreen : kBlack);
    }
}

TEST_P(DrawTest, WithoutDiffuseTheVertexIsWhite) {
    // Three positions of three floats each, with no colour, so the stride is 12 bytes.
    const float tri[] = {-0.5f, -0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(tri, sizeof tri, D3DFVF_XYZ);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(D3DFVF_XYZ), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), 12), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Lighting is off from SetUp, so a vertex with no diffuse colour must show opaque white.
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFFFFFFFFu);
}

TEST_P(DrawTest, LightingWithNoLightsGivesEmissivePlusAmbient) {
    D3DMATERIAL8 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {0, 0, 1, 1};
    material.Emissive = {0, 0.5f, 0, 1};
    ASSERT_EQ(device->SetMaterial(&material), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    // Global ambient light is black by default: only the emissive part shows.
    DrawColored(Triangle(0, 0, 0.5f, 0.5f, kRed));
    std::uint32_t p = window->ReadPixels().at(400, 300);
    EXPECT_EQ(Red(p), 0) << Hex(p);
    // Emissive green 0.5 becomes 127 or 128 depending on rounding, hence the tolerance of 1.
    EXPECT_NEAR(Green(p), 128, 1) << Hex(p);
    EXPECT_EQ(Blue(p), 0) << Hex(p);
    // Full white ambient light adds the material's ambient colour.
    ASSERT_EQ(device->SetRenderState(139 /* D3DRS_AMBIENT */, 0xFFFFFFFF), D3D_OK);
    DrawColored(Triangle(0, 0, 0.5f, 0.5f, kRed));
    p = window->ReadPixels().at(400, 300);
    EXPECT_EQ(Red(p), 0) << Hex(p);
    EXPECT_NEAR(Green(p), 128, 1) << Hex(p);
    // White ambient times the material's blue ambient gives full blue, added to the unchanged
    // emissive green.
    EXPECT_EQ(Blue(p), 255) << Hex(p);
    D3DMATERIAL8 back{};
    ASSERT_EQ(device->GetMaterial(&back), D3D_OK);
    // The material read back must match the one set byte for byte.
    EXPECT_EQ(std::memcmp(&back, &material, sizeof material), 0);
}

TEST_P(DrawTest, IndexedDrawsWith16And32BitIndicesAndABaseVertex) {
    // Vertex 0 is a decoy far off; the triangle is vertices 1..3.
    const std::vector<ColorVertex> v = {{5, 5, 0.5f, kRed},
                                        {-0.5f, -0.5f, 0.5f, kGreen},
                                        {0.0f, 0.5f, 0.5f, kGreen},
                                        {0.5f, -0.5f, 0.5f, kGreen}};
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(v.data(), UINT(v.size() * sizeof(ColorVertex)), kColorFvf);
    for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
        for (UINT base : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << (format == D3DFMT_INDEX16 ? "16" : "32") << "-bit, base " << base);
            // Subtracting the base keeps index plus base on vertices 1..3: base 0 gives indices 1,
            // 2, 3; base 1 gives 0, 1, 2, read as 1, 2, 3.
            const std::uint32_t indices[3] = {1 - base, 2 - base, 3 - base};
            // Bytes per index, used both to size the buffer and to lay out the writes.
            const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
            Held<IDirect3DIndexBuffer8> ib;
            ASSERT_EQ(device->CreateIndexBuffer(3 * size, 0, format, D3DPOOL_MANAGED, ib.out()), D3D_OK);
            BYTE* p = nullptr;
            ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
            for (int i = 0; i < 3; ++i) {
                if (size == 2) {
                    // Each index is at most 3, so the narrowing to 16 bits keeps its value.
                    const std::uint16_t s = std::uint16_t(indices[i]);
                    std::memcpy(p + 2 * i, &s, 2);
                } else {
                    std::memcpy(p + 4 * i, &indices[i], 4);
                }
            }
            ASSERT_EQ(ib->Unlock(), D3D_OK);
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device->BeginScene(), D3D_OK);
            ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
            ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
            ASSERT_EQ(device->SetIndices(ib.get(), base), D3D_OK);
            // Arguments are minimum index 0, 3 vertices, start index 0 and 1 triangle.
            EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
            ASSERT_EQ(device->EndScene(), D3D_OK);
            ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            const Image shot = window->ReadPixels();
            EXPECT_EQ(shot.at(400, 300), kGreen);
            // Any triangle reaching the far-off decoy vertex 0 would paint red across the window,
            // so no red means the base vertex was applied.
            EXPECT_EQ(shot.count([](std::uint32_t c) { return c == kRed; }), 0);
            // The index buffer is unbound before ib goes out of scope at the end of the iteration.
            ASSERT_EQ(device->SetIndices(nullptr, 0), D3D_OK);
        }
    }
}

TEST_P(DrawTest, DrawsThatWouldReadOutsideTheBuffersAreRefused) {
    const std::vector<ColorVertex> tri = Triangle(0, 0, 0.5f, 0.5f, kGreen);
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(tri.data(), UINT(tri.size() * sizeof(ColorVertex)), kColorFvf);
    Held<IDirect3DIndexBuffer8> ib;
    ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.out()), D3D_OK);
    // The second triangle, indices 3..5, names vertex 3 of a three-vertex buffer.
    const std::uint16_t indices[6] = {0, 1, 2, 0, 1, 3};  // 3 is past the three vertices
    BYTE* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), D3D_OK);

    // Outside a scene nothing is drawn.
    ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
    // Stream and shader are set, so the refusal can come only from drawing outside
    // BeginScene/EndScene.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetIndices(ib.get(), 0), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL) << "vertices 1..3 of 3";
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
    // 0xFFFFFFFF triangles need three times that many vertices, which wraps in 32 bits; the draw
    // must still be refused.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0xFFFFFFFFu), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    // Starting at index 3 reads 0, 1, 3, and 3 is past the vertices.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 3, 1), D3DERR_INVALIDCALL)
        << "index 3 names no vertex";
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 4, 1), D3DERR_INVALIDCALL)
        << "indices 4..6 of 6";
    EXPECT_EQ(device->SetIndices(ib.get(), 1), D3D_OK);
    // Indices 0, 1, 2 plus base 1 name vertices 1, 2, 3; vertex 3 does not exist.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL)
        << "base vertex 1 moves index 2 past the end";
    EXPECT_EQ(device->SetIndices(ib.get(), 0), D3D_OK);
    // 99 is not a primitive type.
    EXPECT_EQ(device->DrawPrimitive(99, 0, 1), D3DERR_INVALIDCALL);
    // A stride smaller than the vertex format's size.
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), 12), D3D_OK);
    // The same three-vertex buffer at a 12-byte stride, below the colour vertex's size.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Indices locked: the GPU copy may not be what the check would see.
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    // While the index buffer is locked the draw is refused; after Unlock the same call succeeds.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    // No stream at all.
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
    // With the stream unbound a draw has no vertices to read.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // Unbinds ib before it goes out of scope at the end of the test.
    ASSERT_EQ(device->SetIndices(nullptr, 0), D3D_OK);
}

// The quad spans clip -0.5..0.5, i.e. 400 x 300 = 120000 pixels, hence the fill bounds; its
// outline is 2 x (400 + 300) = 1400 pixels, hence the line bounds; four points give exactly four
// pixels.
TEST_P(DrawTest, EveryPrimitiveTypeDraws) {
    // The same clockwise quad as a list, a strip and a fan; its outline as
    // lines; its corners as points.
    const ColorVertex tl{-0.5f, 0.5f, 0.5f, kGreen}, tr{0.5f, 0.5f, 0.5f, kGreen}, br{0.5f, -0.5f, 0.5f, kGreen},
        bl{-0.5f, -0.5f, 0.5f, kGreen};
    const struct {
        const char* name;
        D3DPRIMITIVETYPE type;
        std::vector<ColorVertex> vertices;
        UINT primitives;
        int minCovered, maxCovered;
    } cases[] = {
        {"triangle list", D3DPT_TRIANGLELIST, {tl, tr, br, tl, br, bl}, 2, 118000, 122000},
        {"triangle strip", D3DPT_TRIANGLESTRIP, {tl, tr, bl, br}, 2, 118000, 122000},
        {"triangle fan", D3DPT_TRIANGLEFAN, {tl, tr, br, bl}, 2, 118000, 122000},
        {"line list", D3DPT_LINELIST, {tl, tr, tr, br, br, bl, bl, tl}, 4, 1300, 1500},
        {"line strip", D3DPT_LINESTRIP, {tl, tr, br, bl, tl}, 4, 1300, 1500},
        {"point list", D3DPT_POINTLIST, {tl, tr, br, bl}, 4, 4, 4},
    };
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);  // strips alternate winding
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Held<IDirect3DVertexBuffer8> vb =
            MakeVertices(c.vertices.data(), UINT(c.vertices.size() * sizeof(ColorVertex)), kColorFvf);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(c.type, 0, c.primitives), D3D_OK);
        // One primitive more than the vertices hold; e.g. a third strip triangle would need a
        // fifth vertex.
        EXPECT_EQ(device->DrawPrimitive(c.type, 0, c.primitives + 1), D3DERR_INVALIDCALL) << "one too many";
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Unbinds the stream before vb goes out of scope at the end of the iteration.
        ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
        const int covered = window->ReadPixels().count([](std::uint32_t p) { return p == kGreen; });
        EXPECT_GE(covered, c.minCovered);
        EXPECT_LE(covered, c.maxCovered);
    }
}

TEST_P(DrawTest, VertexFormatsOfMeshesAreReadAtTheirOffsets) {
    // Each format's parts in Direct3D's order; the position, diffuse colour
    // and texture coordinates must be found wherever the other parts put them.
    const std::uint32_t white = 0xFFFFFFFF;
    Held<IDirect3DTexture8> texture;
    // A 1x1 white texel: Direct3D's default first stage multiplies texture by diffuse, so sampling
    // it at any coordinate leaves the expected green or white unchanged.
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.out()), D3D_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(texture->LockRect(0, &r, nullptr, 0), D3D_OK);
    std::memcpy(r.pBits, &white, 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, texture.get()), D3D_OK);

    const DWORD formats[] = {D3DFVF_XYZ,
                             D3DFVF_XYZ | D3DFVF_NORMAL,
                             D3DFVF_XYZ | D3DFVF_DIFFUSE,
                             D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                             D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                             D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                                 (2u << D3DFVF_TEXCOUNT_SHIFT),
                             D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | (1u << 16) /* 3 coordinates */};
    for (DWORD fvf : formats) {
        SCOPED_TRACE(testing::Message() << "FVF 0x" << std::hex << fvf);
        const bool diffuse = fvf & D3DFVF_DIFFUSE;
        // Number of texture coordinate sets, read from the count field.
        const UINT texSets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        // Size code 1 for set 0 means three floats; every other set here is taken as two.
        const UINT texFloats0 = (fvf >> 16 & 3) == 1 ? 3 : 2;
        // Parts are laid out in FVF order: position, normal, point size, diffuse, specular; e.g.
        // the six-part format gives 12 + 12 + 4 + 4 + 4 = 36 bytes before textures.
        UINT stride = 12 + (fvf & D3DFVF_NORMAL ? 12 : 0) + (fvf & D3DFVF_PSIZE ? 4 : 0) + (diffuse ? 4 : 0) +
                      (fvf & D3DFVF_SPECULAR ? 4 : 0);
        // Diffuse sits just before specular when that is present; for the six-part format that is
        // 36 - 4 - 4 = 28.
        const UINT diffuseAt = stride - (fvf & D3DFVF_SPECULAR ? 4 : 0) - 4;
        const UINT texAt = stride;
        // Texture sets follow the colours; for that format two sets of two floats make the stride
        // 36 + 8 + 8 = 52.
        for (UINT i = 0; i < texSets; ++i) stride += (i == 0 ? texFloats0 : 2) * 4;
        const float corners[3][2] = {{-0.5f, -0.5f}, {0.0f, 0.5f}, {0.5f, -0.5f}};
        // Bytes left at 0xCD are never written: if the device read a normal, point size or
        // specular slot as position or colour, the picture would be wrong.
        std::vector<BYTE> data(3 * std::size_t(stride), 0xCD);  // filler where nothing is read
        for (int v = 0; v < 3; ++v) {
            BYTE* p = data.data() + std::size_t(v) * stride;
            const float pos[3] = {corners[v][0], corners[v][1], 0.5f};
            std::memcpy(p, pos, 12);
            if (diffuse) std::memcpy(p + diffuseAt, &kGreen, 4);
            if (texSets) {
                // The centre of the 1x1 texture; only texFloats0 of the three values are copied.
                const float uv[3] = {0.5f, 0.5f, 0.5f};
                std::memcpy(p + texAt, uv, texFloats0 * 4);
            }
        }
        Held<IDirect3DVertexBuffer8> vb = MakeVertices(data.data(), UINT(data.size()), fvf);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(fvf), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), stride), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
        const Image shot = window->ReadPixels();
        // Pixel (400, 320) is clip y -0.07, inside the triangle; without diffuse the vertex is
        // white.
        EXPECT_EQ(shot.at(400, 320), diffuse ? kGreen : 0xFFFFFFFFu);
        // Pixel row 100 is clip y 0.67, above the apex at 0.5.
        EXPECT_EQ(shot.at(400, 100), kBlack) << "outside the triangle";
    }
    EXPECT_EQ(device->SetVertexShader(D3DFVF_NORMAL), D3DERR_INVALIDCALL) << "no position";
    // Nine texture sets is more than the eight Direct3D allows.
    EXPECT_EQ(device->SetVertexShader(D3DFVF_XYZ | (9u << D3DFVF_TEXCOUNT_SHIFT)), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_P(DrawTest, ASecondDeviceOnTheSameWindowStartsFromTheDefaults) {
    // The first device leaves its context with other state...
    ASSERT_EQ(device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    DrawColored(Triangle(0, 0, 0.5f, 0.5f, kRed));
    // Presents a frame cleared with alpha 0 before the second device exists.
    ClearAndPresent(0x00000000);
    // ...and the program makes a new device on the same window.
    CreateDefaultDevice();
    // Direct3D devices start with lighting on, and SetUp only turned it off for the first device.
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    std::vector<ColorVertex> tri = Triangle(0, 0, 0.5f, 0.5f, kGreen);
    const std::vector<ColorVertex> counterClockwise = {tri[0], tri[2], tri[1]};
    tri.insert(tri.end(), counterClockwise.begin(), counterClockwise.end());  // culled by default
    DrawColored(tri);
    const Image shot = window->ReadPixels();
    // A wireframe or flat fill mode left over from the first device would leave the centre or most
    // of the area uncovered.
    EXPECT_EQ(shot.at(400, 300), kGreen) << "solid fill";
    // The triangle covers 400 x 300 / 2 = 60000 pixels when solid.
    EXPECT_GT(shot.count([](std::uint32_t p) { return p == kGreen; }), 50000);
    // The first device's last frame had alpha 0; the corner must now read full-alpha black.
    EXPECT_EQ(shot.at(10, 10), kBlack) << "opaque black clear";
    // Depth writes are on again: a far triangle after a near one stays hidden.
    std::vector<ColorVertex> nearThenFar = Triangle(0, 0, 0.6f, 0.2f, kGreen);
    for (const auto& v : Triangle(0, 0, 0.6f, 0.8f, kRed)) nearThenFar.push_back(v);
    // With writes still off, as the first device left them, red at 0.8 would cover the green at
    // 0.2.
    DrawColored(nearThenFar);
    EXPECT_EQ(window->ReadPixels().at(400, 300), kGreen);
}

TEST_P(DrawTest, PretransformedVerticesArePixels) {
    // Laid out to match XYZRHW plus DIFFUSE: four floats and one colour, 20 bytes per vertex.
    struct Tl {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // A clockwise triangle covering pixels around (100, 100)..(300, 200).
    const Tl tri[3] = {{100, 200, 0.5f, 1, kGreen}, {200, 100, 0.5f, 1, kGreen}, {300, 200, 0.5f, 1, kGreen}};
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(tri, sizeof tri, fvf);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(fvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(Tl)), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
    const Image shot = window->ReadPixels();
    // Just above the base at row 200, midway along it.
    EXPECT_EQ(shot.at(200, 190), kGreen);
    EXPECT_EQ(shot.at(200, 95), kBlack);
    EXPECT_EQ(shot.at(200, 205), kBlack);
    // Left of the left corner at x 100.
    EXPECT_EQ(shot.at(95, 195), kBlack);
}

TEST_P(DrawTest, ZBiasBringsAWireframeInFrontOfItsOwnFaces) {
    // The same triangle in red and then again in green with the strict depth
    // test, flat to the view and tilted in depth: a solid copy at equal
    // depth loses everywhere and wins everywhere with a bias; its edges as
    // lines win along their whole length with a bias, where without one
    // only some of their pixels do.
    ASSERT_EQ(device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
    const struct {
        const char* name;
        float zLeft, zRight;
    } cases[] = {{"facing the view", 0.5f, 0.5f}, {"tilted in depth", 0.2f, 0.8f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Draws red, then green with the given fill and bias, and counts green pixels; EXPECT is
        // used because ASSERT cannot sit in a lambda that returns a count.
        const auto over = [&](DWORD fill, DWORD bias) {
            std::vector<ColorVertex> under = Triangle(0, 0, 0.8f, 0.5f, kRed);
            under[0].z = c.zLeft;
            // The apex takes the mean depth, so in the tilted case depth changes across the
            // triangle.
            under[1].z = (c.zLeft + c.zRight) / 2;
            under[2].z = c.zRight;
            std::vector<ColorVertex> top = under;
            for (ColorVertex& v : top) v.color = kGreen;
            Held<IDirect3DVertexBuffer8> a = MakeVertices(under.data(), UINT(3 * sizeof(ColorVertex)), kColorFvf);
            Held<IDirect3DVertexBuffer8> b = MakeVertices(top.data(), UINT(3 * sizeof(ColorVertex)), kColorFvf);
            EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
            EXPECT_EQ(device->BeginScene(), D3D_OK);
            EXPECT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
            EXPECT_EQ(device->SetStreamSource(0, a.get(), sizeof(ColorVertex)), D3D_OK);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
            // Fill mode and bias apply only to the green draw; both are restored before EndScene
            // so the next call, and the final check, start solid and unbiased.
            EXPECT_EQ(device->SetRenderState(D3DRS_FILLMODE, fill), D3D_OK);
            EXPECT_EQ(device->SetRenderState(D3DRS_ZBIAS, bias), D3D_OK);
            EXPECT_EQ(device->SetStreamSource(0, b.get(), sizeof(ColorVertex)), D3D_OK);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
            EXPECT_EQ(device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID), D3D_OK);
            EXPECT_EQ(device->SetRenderState(D3DRS_ZBIAS, 0), D3D_OK);
            EXPECT_EQ(device->EndScene(), D3D_OK);
            EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            EXPECT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
            return window->ReadPixels().count([](std::uint32_t p) { return p == kGreen; });
        };
        EXPECT_EQ(over(D3DFILL_SOLID, 0), 0) << "equal depth loses the strict test";
        EXPECT_GT(over(D3DFILL_SOLID, 2), 100000) << "about 0.8 x 0.8 x 2 of the window's 480000 pixels";
        // Unbiased edges tie with the red faces at equal depth, so only some of their pixels pass;
        // the biased edges should pass along their whole length.
        const int wireUnbiased = over(D3DFILL_WIREFRAME, 0), wireBiased = over(D3DFILL_WIREFRAME, 2);
        EXPECT_GT(wireBiased, 1500) << "the three edges, a few hundred pixels each";
        EXPECT_LT(wireUnbiased, wireBiased);
    }
    DWORD bias = 99;
    EXPECT_EQ(device->GetRenderState(D3DRS_ZBIAS, &bias), D3D_OK);
    // The bias was reset to 0 after every draw, so 99 must have been overwritten with 0.
    EXPECT_EQ(bias, 0u);
}

TEST_P(DrawTest, GetInfoCountsTheLastPresentedFramesDrawCallsAndTriangles) {
    // Prefilled with 99 so a returned 0 proves the record was written.
    D3DDEVINFO_TOLVANE_DRAWCALLS calls{99};
    D3DDEVINFO_D3DVERTEXSTATS stats{99, 99};
    ASSERT_EQ(device->GetInfo(D3DDEVINFOID_TOLVANE_DRAWCALLS, &calls, sizeof calls), D3D_OK);
    EXPECT_EQ(calls.DrawCalls, 0u) << "nothing presented yet";
    // One frame: a triangle, a two-triangle strip, four lines, and a refused draw.
    const ColorVertex tl{-0.5f, 0.5f, 0.5f, kGreen}, tr{0.5f, 0.5f, 0.5f, kGreen}, br{0.5f, -0.5f, 0.5f, kGreen},
        bl{-0.5f, -0.5f, 0.5f, kGreen};
    // Vertices 0..3 serve the triangle and the strip; vertices 4..11 are four lines tracing the
    // outline.
    const ColorVertex quad[] = {tl, tr, bl, br, tl, tr, tr, br, br, bl, bl, tl};
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(quad, sizeof quad, kColorFvf);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(ColorVertex)), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 4, 4), D3D_OK);
    // Five lines from vertex 4 need vertices up to 13 of 12, so the call is refused and must not
    // be counted.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 4, 5), D3DERR_INVALIDCALL);
    // Within the frame the last presented frame is what is told.
    ASSERT_EQ(device->GetInfo(D3DDEVINFOID_TOLVANE_DRAWCALLS, &calls, sizeof calls), D3D_OK);
    // Nothing has been presented since the device was made, so the count is still 0 though three
    // draws have gone in.
    EXPECT_EQ(calls.DrawCalls, 0u);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
    ASSERT_EQ(device->GetInfo(D3DDEVINFOID_TOLVANE_DRAWCALLS, &calls, sizeof calls), D3D_OK);
    // Three draws were accepted; the refused one adds nothing.
    EXPECT_EQ(calls.DrawCalls, 3u);
    ASSERT_EQ(device->GetInfo(D3DDEVINFOID_VERTEXSTATS, &stats, sizeof stats), D3D_OK);
    // One list triangle plus two strip triangles.
    EXPECT_EQ(stats.NumRenderedTriangles, 3u) << "lines are not triangles";
    EXPECT_EQ(stats.NumExtraClippingTriangles, 0u);
    // An empty frame counts nothing.
    ClearAndPresent(kBlack);
    ASSERT_EQ(device->GetInfo(D3DDEVINFOID_TOLVANE_DRAWCALLS, &calls, sizeof calls), D3D_OK);
    EXPECT_EQ(calls.DrawCalls, 0u);
    // Wrong records and unknown ids.
    EXPECT_EQ(device->GetInfo(D3DDEVINFOID_VERTEXSTATS, &stats, sizeof stats - 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetInfo(D3DDEVINFOID_VERTEXSTATS, nullptr, sizeof stats), D3DERR_INVALIDCALL);
    // An unknown id fails with E_FAIL rather than D3DERR_INVALIDCALL.
    EXPECT_EQ(device->GetInfo(1, &stats, sizeof stats), E_FAIL);
}

}  // namespace
}  // namespace tolvane::test
