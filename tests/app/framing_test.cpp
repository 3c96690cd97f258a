// Framing: the bounding sphere of a mesh's positions, and the frame that
// brings any sphere into view inside the fixed projection.
#include "app/look/framing.h"

#include "d3dx8/scene.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct P3 {
    float x, y, z;
};

// A mesh that is only a vertex buffer: position, then a normal (FVF XYZ |
// NORMAL, 24 bytes a vertex), or what the case asks for.
class BufferMesh final : public ID3DXMesh {
public:
    BufferMesh(const std::vector<P3>& positions, DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL)
        : fvf_(fvf), count_(static_cast<DWORD>(positions.size())) {
        const UINT stride = D3DXGetFVFVertexSize(fvf);
        data_.assign(static_cast<std::size_t>(stride) * positions.size(), 0xAB);
        for (std::size_t i = 0; i < positions.size(); ++i) std::memcpy(&data_[i * stride], &positions[i], 12);
    }
    ~BufferMesh() = default;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    DWORD GetNumFaces() override { return 0; }
    DWORD GetNumVertices() override { return count_; }
    DWORD GetFVF() override { return fvf_; }
    DWORD GetOptions() override { return D3DXMESH_SYSTEMMEM; }
    HRESULT GetDevice(IDirect3DDevice8**) override { return E_FAIL; }
    HRESULT DrawSubset(DWORD) override { return E_FAIL; }
    HRESULT OptimizeInplace(DWORD, const DWORD*, DWORD*, DWORD*, ID3DXBuffer**) override { return E_FAIL; }
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE*, DWORD*) override { return E_FAIL; }
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer8**) override { return E_FAIL; }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer8**) override { return E_FAIL; }
    HRESULT LockVertexBuffer(DWORD, BYTE** data) override {
        if (refuseLock) return E_FAIL;
        ++locks;
        *data = data_.data();
        return S_OK;
    }
    HRESULT UnlockVertexBuffer() override {
        --locks;
        return S_OK;
    }
    HRESULT LockIndexBuffer(DWORD, BYTE**) override { return E_FAIL; }
    HRESULT UnlockIndexBuffer() override { return E_FAIL; }
    HRESULT LockAttributeBuffer(DWORD, DWORD**) override { return E_FAIL; }
    HRESULT UnlockAttributeBuffer() override { return E_FAIL; }
    HRESULT CloneMeshFVF(DWORD, DWORD, IDirect3DDevice8*, ID3DXMesh** clone) override {
        if (clone) *clone = nullptr;
        return E_FAIL;
    }

    bool refuseLock = false;
    int locks = 0;

private:
    DWORD fvf_;
    DWORD count_;
    std::vector<BYTE> data_;
};

// The eight corners of a box about (cx, cy, cz) with half sides (hx, hy, hz).
std::vector<P3> Box(double cx, double cy, double cz, double hx, double hy, double hz) {
    std::vector<P3> v;
    for (int i = 0; i < 8; ++i)
        v.push_back({static_cast<float>(cx + ((i & 1) ? hx : -hx)), static_cast<float>(cy + ((i & 2) ? hy : -hy)),
                     static_cast<float>(cz + ((i & 4) ? hz : -hz))});
    return v;
}

struct SphereCase {
    const char* name;
    std::vector<P3> positions;
    double x, y, z, radius;  // expected
};
void PrintTo(const SphereCase& c, std::ostream* os) { *os << c.name; }

std::vector<SphereCase> SphereCases() {
    std::vector<P3> mixed = Box(0, 0, 0, 1, 2, 3);
    mixed.insert(mixed.begin() + 3, {kNaN, 0, 0});
    mixed.push_back({1e30f, kInf, 0});
    mixed.push_back({0, 0, -kInf});
    mixed.push_back({kNaN, kNaN, kNaN});
    // A point inside the box does not move the sphere.
    std::vector<P3> inner = Box(5, 6, 7, 2, 2, 2);
    inner.push_back({5.5f, 6.5f, 7.5f});
    return {
        {"UnitCubeAtTheOrigin", Box(0, 0, 0, 1, 1, 1), 0, 0, 0, std::sqrt(3.0)},
        {"Tiny", Box(0.25, -0.5, 0.125, 0.001, 0.0005, 0.0002), 0.25, -0.5, 0.125,
         std::sqrt(0.001 * 0.001 + 0.0005 * 0.0005 + 0.0002 * 0.0002)},
        {"Huge", Box(0, 0, 0, 1e6, 5e5, 2.5e5), 0, 0, 0, std::sqrt(1e12 + 2.5e11 + 6.25e10)},
        {"FarFromTheOrigin", Box(1e5, -2e5, 3e5, 4, 2, 1), 1e5, -2e5, 3e5, std::sqrt(16.0 + 4.0 + 1.0)},
        {"BoxCentreNotTheAverage", inner, 5, 6, 7, std::sqrt(12.0)},
        {"NonFinitePositionsLeftOut", mixed, 0, 0, 0, std::sqrt(1.0 + 4.0 + 9.0)},
        {"OnePoint", {{3, 4, 5}}, 3, 4, 5, kNoExtentRadius},
        {"OnePointMany", {{3, 4, 5}, {3, 4, 5}, {kNaN, 1, 1}, {3, 4, 5}}, 3, 4, 5, kNoExtentRadius},
    };
}

class BoundingSphereTest : public ::testing::TestWithParam<SphereCase> {};

TEST_P(BoundingSphereTest, HoldsEveryFinitePositionAboutTheBoxCentre) {
    const SphereCase& c = GetParam();
    BufferMesh mesh(c.positions);
    TBoundingSphere s;
    ASSERT_TRUE(MeshBoundingSphere(&mesh, s));
    EXPECT_EQ(mesh.locks, 0) << "the buffer is unlocked again";
    const double tol = 1e-6 * std::max({1.0, std::abs(c.x), std::abs(c.y), std::abs(c.z), c.radius});
    EXPECT_NEAR(s.x, c.x, tol);
    EXPECT_NEAR(s.y, c.y, tol);
    EXPECT_NEAR(s.z, c.z, tol);
    EXPECT_NEAR(s.radius, c.radius, c.radius * 1e-6);
    for (const P3& p : c.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        const double d = std::hypot(p.x - s.x, p.y - s.y, p.z - s.z);
        EXPECT_LE(d, s.radius * (1 + 1e-12));
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, BoundingSphereTest, ::testing::ValuesIn(SphereCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundingSphereTest, NoSphereWithoutAFinitePosition) {
    TBoundingSphere s;
    s.radius = 42;
    EXPECT_FALSE(MeshBoundingSphere(nullptr, s)) << "no mesh";

    BufferMesh empty({});
    EXPECT_FALSE(MeshBoundingSphere(&empty, s)) << "no vertices";

    BufferMesh nonFinite({{kNaN, 0, 0}, {0, kInf, 0}, {0, 0, -kInf}});
    EXPECT_FALSE(MeshBoundingSphere(&nonFinite, s)) << "no finite position";
    EXPECT_EQ(nonFinite.locks, 0);

    BufferMesh transformed(Box(0, 0, 0, 1, 1, 1), D3DFVF_XYZRHW);
    EXPECT_FALSE(MeshBoundingSphere(&transformed, s)) << "screen positions";

    BufferMesh noPosition(Box(0, 0, 0, 1, 1, 1), D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    EXPECT_FALSE(MeshBoundingSphere(&noPosition, s)) << "no position";

    BufferMesh locked(Box(0, 0, 0, 1, 1, 1));
    locked.refuseLock = true;
    EXPECT_FALSE(MeshBoundingSphere(&locked, s)) << "buffer not lockable";

    EXPECT_EQ(s.radius, 42) << "out is left alone";

    TFrame f{};
    f.Speed = 7;
    EXPECT_FALSE(FrameMesh(nullptr, 1.0f, f));
    EXPECT_FALSE(FrameMesh(&nonFinite, 1.0f, f));
    EXPECT_EQ(f.Speed, 7);
}

TEST(BoundingSphereTest, ReadsPositionsOfAnyStride) {
    // Position, normal and one texture coordinate pair: 32 bytes a vertex.
    BufferMesh mesh(Box(1, 2, 3, 1, 1, 1), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    TBoundingSphere s;
    ASSERT_TRUE(MeshBoundingSphere(&mesh, s));
    EXPECT_NEAR(s.x, 1, 1e-9);
    EXPECT_NEAR(s.y, 2, 1e-9);
    EXPECT_NEAR(s.z, 3, 1e-9);
    EXPECT_NEAR(s.radius, std::sqrt(3.0), 1e-6);
}

// --- Placement ----------------------------------------------------------------------

struct Clip {
    double x, y, z, w;
};

Clip Transform(const P3& p, const D3DXMATRIX& m) {
    const double v[4] = {p.x, p.y, p.z, 1.0};
    double r[4];
    for (int c = 0; c < 4; ++c) {
        r[c] = 0;
        for (int k = 0; k < 4; ++k) r[c] += v[k] * static_cast<double>(m.m[k][c]);
    }
    return {r[0], r[1], r[2], r[3]};
}

// Points on the sphere itself: the frame must hold all of them.
std::vector<P3> SpherePoints(const TBoundingSphere& s) {
    std::vector<P3> v;
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j < 24; ++j) {
            const double th = 3.14159265358979 * i / 12, ph = 6.28318530717959 * j / 24;
            v.push_back({static_cast<float>(s.x + s.radius * std::sin(th) * std::cos(ph)),
                         static_cast<float>(s.y + s.radius * std::cos(th)),
                         static_cast<float>(s.z + s.radius * std::sin(th) * std::sin(ph))});
        }
    return v;
}

struct FrameCase {
    const char* name;
    TBoundingSphere sphere;
    float aspect;
    bool fineSpeed = true;  // speed 1 crosses the framed model in over ten seconds
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FramePlacementTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramePlacementTest, WholeSphereInViewInsideThePlanesAndFillingMostOfIt) {
    const FrameCase& c = GetParam();
    const TFrame f = FrameSphere(c.sphere, c.aspect);

    EXPECT_EQ(std::bit_cast<std::uint32_t>(f.Yaw), 0x3FC90FDBu) << "start heading, along +Z";
    EXPECT_EQ(f.Pitch, 0.0f);
    EXPECT_EQ(f.Target.x, f.Eye.x);
    EXPECT_EQ(f.Target.y, f.Eye.y);
    EXPECT_FLOAT_EQ(f.Target.z - f.Eye.z, 1.0f) << "target one unit ahead";

    D3DXMATRIX view, projection, wv, wvp;
    ViewMatrix(f.Eye, f.Target, view);
    const float aspect = std::isfinite(c.aspect) && c.aspect > 0 ? c.aspect : 1.0f;
    ProjectionMatrix(aspect, projection);
    D3DXMatrixMultiply(&wv, &f.World, &view);
    D3DXMatrixMultiply(&wvp, &wv, &projection);

    double maxX = 0, maxY = 0, nearest = 1e300, farthest = 0;
    for (const P3& p : SpherePoints(c.sphere)) {
        const Clip e = Transform(p, wv);  // eye space: z is the depth
        nearest = std::min(nearest, e.z);
        farthest = std::max(farthest, e.z);
        const Clip q = Transform(p, wvp);
        ASSERT_GT(q.w, 0.0);
        maxX = std::max(maxX, std::abs(q.x / q.w));
        maxY = std::max(maxY, std::abs(q.y / q.w));
        EXPECT_GT(q.z / q.w, 0.0);
        EXPECT_LT(q.z / q.w, 1.0);
    }
    SCOPED_TRACE(::testing::Message() << "extent x " << maxX << " y " << maxY << " depth " << nearest << ".."
                                      << farthest);
    EXPECT_LT(maxX, 0.97) << "inside the sides, with a margin";
    EXPECT_LT(maxY, 0.97);
    EXPECT_GT(std::max(maxX, maxY), 0.8) << "fills the narrower direction";
    EXPECT_GT(nearest, 10.0 * kNearPlane) << "well clear of the near plane";
    EXPECT_LT(farthest, kFrameDepthLimit + 0.01) << "well clear of the far plane";
    EXPECT_LT(kFrameDepthLimit, kFarPlane / 1.5);

    // Flight: from the eye through the far side of the model in a few
    // seconds, and speed 1 still moves by small steps.
    const double unitsPerSecond = 10.0 * f.Speed;
    EXPECT_GE(f.Speed, 1);
    EXPECT_GT(farthest / unitsPerSecond, 1.5);
    EXPECT_LT(farthest / unitsPerSecond, 4.0);
    if (c.fineSpeed) {
        EXPECT_LT(10.0 / (farthest - nearest), 0.1) << "speed 1 crosses the model in over ten seconds";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spheres, FramePlacementTest,
    ::testing::Values(FrameCase{"Radius0001", {0.5, -0.25, 2.0, 0.001}, 512.0f / 403.0f},
                      FrameCase{"Radius1e6", {0, 0, 0, 1e6}, 512.0f / 403.0f},
                      FrameCase{"Radius1e6FarOut", {3e6, -1e6, 2e6, 1e6}, 512.0f / 403.0f},
                      FrameCase{"FarFromTheOrigin", {1e5, -2e5, 3e5, 4.0}, 512.0f / 403.0f},
                      FrameCase{"NoExtent", {3, 4, 5, kNoExtentRadius}, 512.0f / 403.0f},
                      FrameCase{"Square", {1, 1, 1, 1}, 1.0f}, FrameCase{"Wide", {1, 1, 1, 1}, 3.0f},
                      FrameCase{"Tall", {1, 1, 1, 1}, 0.5f}, FrameCase{"VeryTall", {1, 1, 1, 1}, 0.1f},
                      FrameCase{"Sliver", {1, 1, 1, 1}, 0.01f, false},
                      FrameCase{"NoAspect", {1, 1, 1, 1}, 0.0f},
                      FrameCase{"NaNAspect", {1, 1, 1, 1}, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramePlacementTest, SameFrameForTheSameShapeAtAnySizeAndPlace) {
    // Framed units do not depend on the model's own: the speed and the pose
    // are those of any other model.
    const TFrame a = FrameSphere({0, 0, 0, 0.001}, 1.25f);
    const TFrame b = FrameSphere({1e5, 2e5, -3e5, 1e6}, 1.25f);
    EXPECT_EQ(a.Speed, b.Speed);
    EXPECT_EQ(a.Eye.z, b.Eye.z);
    EXPECT_FLOAT_EQ(a.World._11 * 0.001f, b.World._11 * 1e6f);
}

TEST(FramePlacementTest, FrameMeshFramesTheMeshSphere) {
    BufferMesh mesh(Box(1e5, -2e5, 3e5, 4, 2, 1));
    TFrame f{};
    ASSERT_TRUE(FrameMesh(&mesh, 512.0f / 403.0f, f));
    const TFrame g = FrameSphere({1e5, -2e5, 3e5, std::sqrt(21.0)}, 512.0f / 403.0f);
    EXPECT_EQ(std::memcmp(&f.World, &g.World, sizeof f.World), 0);
    EXPECT_LE(f.Speed, g.Speed);
    // A box: its middle is the sphere's centre (to the float world's
    // precision this far out).
    EXPECT_NEAR(f.Eye.x, 0.0f, 0.5);
    EXPECT_NEAR(f.Eye.y, 0.0f, 0.5);
    EXPECT_LT(f.Eye.z, 0.0f);
    EXPECT_GE(f.Eye.z, g.Eye.z) << "a box needs no more room than its sphere";
    // The box centre lands on the origin of framed units.
    const Clip centre = Transform({1e5f, -2e5f, 3e5f}, f.World);
    EXPECT_NEAR(centre.x, 0, 0.5);
    EXPECT_NEAR(centre.y, 0, 0.5);
    EXPECT_NEAR(centre.z, 0, 0.5);
}


// --- Views, up axes and the pictures' lens ---------------------------------------------

// Each view from its side, through either lens: the whole sphere in view and
// filling it, the line of sight towards the centre, and Yaw and Pitch giving
// that line of sight by the camera's formula (so turning and flying go on
// from the framed pose).
TEST(FrameViews, EachSideSeesTheWholeSphereAlongItsLineOfSight) {
    const struct {
        TView view;
        double dx, dy, dz;  // expected line of sight
        double yawDeg, pitchDeg;
    } views[] = {{TView::Front, 0, 0, 1, 90, 0},
                 {TView::Right, -1, 0, 0, 180, 0},
                 {TView::Top, 0, -1, 0, 90, -90},
                 {TView::Iso, -std::cos(M_PI / 6) * std::sin(M_PI / 4), -0.5, std::cos(M_PI / 6) * std::cos(M_PI / 4),
                  135, -30}};
    const TBoundingSphere sphere{1e3, -2e3, 5e2, 7.5};
    for (const auto& v : views)
        for (float fov : {kFieldOfView, kPictureFieldOfView})
            for (float aspect : {512.0f / 403.0f, 1.0f, 0.5f}) {
                SCOPED_TRACE(::testing::Message() << "view " << int(v.view) << " fov " << fov << " aspect " << aspect);
                const TFrame f = FrameSphere(sphere, aspect, {v.view, TUpAxis::PosY, fov});
                EXPECT_NEAR(f.Yaw, v.yawDeg * M_PI / 180, 1e-6);
                EXPECT_NEAR(f.Pitch, v.pitchDeg * M_PI / 180, 1e-6);
                const double cy = std::cos(double(f.Yaw)), sy = std::sin(double(f.Yaw));
                const double cp = std::cos(double(f.Pitch)), sp = std::sin(double(f.Pitch));
                const double sight[3] = {f.Target.x - f.Eye.x, f.Target.y - f.Eye.y, f.Target.z - f.Eye.z};
                const double camera[3] = {cy * cp, sp, sy * cp};
                const double expected[3] = {v.dx, v.dy, v.dz};
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(sight[k], expected[k], 1e-4) << "target one unit along the line of sight, " << k;
                    EXPECT_NEAR(camera[k], expected[k], 1e-6) << "the camera's line of sight, " << k;
                }
                // The eye looks at the framed centre (the origin).
                const double eye[3] = {f.Eye.x, f.Eye.y, f.Eye.z};
                const double d = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(-eye[k] / d, expected[k], 1e-6);

                D3DXMATRIX view, projection, wv, wvp;
                ViewMatrix(f.Eye, f.Target, view);
                ProjectionMatrix(aspect, projection, fov);
                D3DXMatrixMultiply(&wv, &f.World, &view);
                D3DXMatrixMultiply(&wvp, &wv, &projection);
                double maxX = 0, maxY = 0;
                for (const P3& p : SpherePoints(sphere)) {
                    const Clip q = Transform(p, wvp);
                    ASSERT_GT(q.w, 0.0);
                    maxX = std::max(maxX, std::abs(q.x / q.w));
                    maxY = std::max(maxY, std::abs(q.y / q.w));
                    EXPECT_GT(q.z / q.w, 0.0);
                    EXPECT_LT(q.z / q.w, 1.0);
                }
                EXPECT_LT(std::max(maxX, maxY), 0.97) << "inside, with a margin";
                EXPECT_GT(std::max(maxX, maxY), 0.8) << "filling the view";
            }
}

// The top view has +Z at the top of the view; every other view +Y.
TEST(FrameViews, TopViewHasTheFarSideUpOthersTheYAxis) {
    const TBoundingSphere sphere{0, 0, 0, 1};
    for (TView v : {TView::Front, TView::Right, TView::Top, TView::Iso}) {
        const TFrame f = FrameSphere(sphere, 1.0f, {v});
        D3DXMATRIX view;
        ViewMatrix(f.Eye, f.Target, view);
        // The view's second column is the camera's up in world space.
        const double upY = view._22, upZ = view._32;
        if (v == TView::Top)
            EXPECT_NEAR(upZ, 1.0, 1e-5);
        else
            EXPECT_GT(upY, 0.8) << int(v);
    }
    // The design's camera never looks that steeply: its view keeps +Y up.
    D3DXMATRIX steep;
    ViewMatrix({0, 0, 0}, {0, -1.7320508f, 1}, steep);
    EXPECT_GT(steep._22, 0.4);
}

// Each up axis is a rotation (no mirror: the faces keep their winding) that
// brings that axis of the model to +Y, about the sphere's centre.
TEST(FrameViews, EachUpAxisStandsAlongYWithoutMirroring) {
    const struct {
        TUpAxis up;
        const char* name;
        P3 axis;
    } ups[] = {{TUpAxis::PosY, "+Y", {0, 1, 0}}, {TUpAxis::NegY, "-Y", {0, -1, 0}}, {TUpAxis::PosZ, "+Z", {0, 0, 1}},
               {TUpAxis::NegZ, "-Z", {0, 0, -1}}, {TUpAxis::PosX, "+X", {1, 0, 0}}, {TUpAxis::NegX, "-X", {-1, 0, 0}}};
    const TBoundingSphere sphere{10, 20, 30, 2};
    TUpAxis stepped = TUpAxis::PosY;
    for (const auto& u : ups) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(stepped, u.up) << "U steps in this order";
        stepped = NextUpAxis(stepped);
        TUpAxis parsed = TUpAxis::PosY;
        EXPECT_TRUE(ParseUpAxis(u.name, parsed));
        EXPECT_EQ(parsed, u.up);
        EXPECT_STREQ(UpAxisName(u.up), u.name);
        const TFrame f = FrameSphere(sphere, 1.0f, {TView::Front, u.up});
        const Clip centre = Transform({10, 20, 30}, f.World);
        EXPECT_NEAR(centre.x, 0, 1e-4);
        EXPECT_NEAR(centre.y, 0, 1e-4);
        EXPECT_NEAR(centre.z, 0, 1e-4);
        const Clip top = Transform({10 + 2 * u.axis.x, 20 + 2 * u.axis.y, 30 + 2 * u.axis.z}, f.World);
        EXPECT_NEAR(top.y, kFramedRadius, 1e-3) << "the axis points up";
        EXPECT_NEAR(top.x, 0, 1e-3);
        EXPECT_NEAR(top.z, 0, 1e-3);
        const D3DXMATRIX& w = f.World;
        const double det = w._11 * (w._22 * w._33 - w._23 * w._32) - w._12 * (w._21 * w._33 - w._23 * w._31) +
                           w._13 * (w._21 * w._32 - w._22 * w._31);
        EXPECT_GT(det, 0) << "a rotation, not a mirror";
    }
    EXPECT_EQ(stepped, TUpAxis::PosY) << "after -X, +Y again";
    TUpAxis out = TUpAxis::NegX;
    EXPECT_TRUE(ParseUpAxis("+z", out));
    EXPECT_EQ(out, TUpAxis::PosZ);
    for (const char* bad : {"", "Z", "+W", "++Y", "+Y "}) EXPECT_FALSE(ParseUpAxis(bad, out)) << bad;
    TView view = TView::Front;
    EXPECT_TRUE(ParseView("ISO", view));
    EXPECT_EQ(view, TView::Iso);
    EXPECT_FALSE(ParseView("side", view));
}

// The pictures' lens sees the model from farther off than the window's.
TEST(FrameViews, PictureLensStandsFartherBack) {
    const TBoundingSphere sphere{0, 0, 0, 1};
    const TFrame wide = FrameSphere(sphere, 1.0f, {TView::Front, TUpAxis::PosY, kFieldOfView});
    const TFrame narrow = FrameSphere(sphere, 1.0f, {TView::Front, TUpAxis::PosY, kPictureFieldOfView});
    EXPECT_NEAR(kPictureFieldOfView, 35 * M_PI / 180, 1e-6);
    EXPECT_LT(narrow.Eye.z, 2.2 * wide.Eye.z) << "more than twice as far";
}

TEST(EncloseSphere, HoldsBothSpheres) {
    const struct {
        TBoundingSphere a, b;
    } cases[] = {{{0, 0, 0, 1}, {0, 0, 0, 0.5}}, {{0, 0, 0, 1}, {5, 0, 0, 1}}, {{0, 0, 0, 0.5}, {0, 0, 0, 3}},
                 {{1, 2, 3, 1}, {-4, 6, 1, 2}}, {{0, 0, 0, 2}, {1, 0, 0, 2}}};
    for (const auto& c : cases) {
        TBoundingSphere s = c.a;
        EncloseSphere(s, c.b);
        for (const TBoundingSphere& t : {c.a, c.b}) {
            const double d = std::sqrt((s.x - t.x) * (s.x - t.x) + (s.y - t.y) * (s.y - t.y) + (s.z - t.z) * (s.z - t.z));
            EXPECT_LE(d + t.radius, s.radius * (1 + 1e-12));
        }
        EXPECT_LE(s.radius, std::max(c.a.radius, c.b.radius) +
                                std::sqrt((c.a.x - c.b.x) * (c.a.x - c.b.x) + (c.a.y - c.b.y) * (c.a.y - c.b.y) +
                                          (c.a.z - c.b.z) * (c.a.z - c.b.z)))
            << "no larger than needed";
    }
}


// The sphere FrameMesh frames.
TBoundingSphere SphereOf(const std::vector<P3>& points) {
    TBoundingSphere s;
    PositionsBoundingSphere(points.data(), std::uint32_t(points.size()), sizeof(P3), s);
    return s;
}

// FrameMesh comes as near as the mesh's own points allow from the view's
// side (but no nearer than four fifths of the sphere's distance): every
// point inside the view with the margin, the widest one at it.
TEST(FrameViews, MeshFrameFitsItsPointsFromEachSide) {
    // A lopsided model too: a long arm off a small block.
    std::vector<P3> lopsided = Box(0, 0, 0, 0.5, 0.5, 0.5);
    for (const P3& p : Box(3, 0.2, 0, 2.5, 0.05, 0.05)) lopsided.push_back(p);
    // And a dense wavy sheet, whose centring looks only at the points that can be an edge.
    std::vector<P3> sheet;
    for (int i = 0; i < 150; ++i)
        for (int j = 0; j < 150; ++j)
            sheet.push_back({float(i * 0.05 - 3), float(std::sin(i * 0.3) * std::cos(j * 0.2) + 0.01 * j),
                             float(j * 0.03 + 1)});
    std::vector<P3> boxes[] = {Box(0, 1, 0, 0.2, 1.0, 0.1), Box(5, 0, -3, 2, 0.01, 2), Box(0, 0, 0, 1, 1, 1)};
    for (const std::vector<P3>* each : {&boxes[0], &boxes[1], &boxes[2], &lopsided, &sheet})
        for (TView v : {TView::Front, TView::Right, TView::Top, TView::Iso})
            for (float fov : {kFieldOfView, kPictureFieldOfView}) {
                const std::vector<P3>& box = *each;
                SCOPED_TRACE(::testing::Message() << "view " << int(v) << " fov " << fov << " box " << box[7].x);
                BufferMesh mesh(box);
                const float aspect = 512.0f / 403.0f;
                TFrame f{};
                ASSERT_TRUE(FrameMesh(&mesh, aspect, f, {v, TUpAxis::PosY, fov}));
                D3DXMATRIX view, projection, wv, wvp;
                ViewMatrix(f.Eye, f.Target, view);
                ProjectionMatrix(aspect, projection, fov);
                D3DXMatrixMultiply(&wv, &f.World, &view);
                D3DXMatrixMultiply(&wvp, &wv, &projection);
                double extent = 0, nearest = 1e300, lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
                for (const P3& p : box) {
                    const Clip q = Transform(p, wvp);
                    ASSERT_GT(q.w, 0.0);
                    extent = std::max({extent, std::abs(q.x / q.w), std::abs(q.y / q.w)});
                    nearest = std::min(nearest, Transform(p, wv).z);
                    for (int k = 0; k < 2; ++k) {
                        const double v = (k ? q.y : q.x) / q.w;
                        lo[k] = std::min(lo[k], v);
                        hi[k] = std::max(hi[k], v);
                    }
                }
                // The widest point at the margin, unless the nearest point
                // holds the eye back (a tenth of the framed radius from it).
                EXPECT_LT(extent, 1 / kFrameMargin + 0.01);
                const TFrame g = FrameSphere(SphereOf(box), aspect, {v, TUpAxis::PosY, fov});
                // Distances along the line of sight to the framed centre.
                const auto along = [](const TFrame& t) {
                    return -(double(t.Eye.x) * (t.Target.x - t.Eye.x) + double(t.Eye.y) * (t.Target.y - t.Eye.y) +
                             double(t.Eye.z) * (t.Target.z - t.Eye.z));
                };
                const double d = along(g), e = along(f);
                EXPECT_GE(e, 0.8 * d * 0.999) << "no nearer than four fifths of the sphere's distance";
                if (nearest > kFramedRadius / 10 + 0.5 && e > 0.8 * d * 1.01) {
                    EXPECT_NEAR(extent, 1 / kFrameMargin, 0.01) << "the widest point at the margin";
                }
                // Perspective makes the near side larger: about the middle.
                EXPECT_NEAR(lo[0] + hi[0], 0.0, 0.1) << "in the middle across";
                EXPECT_NEAR(lo[1] + hi[1], 0.0, 0.1) << "in the middle up";
                EXPECT_GT(nearest, 5.0) << "clear of the near plane";
            }
}

// --- The up axis at first sight ------------------------------------------------------

d3dx::XScene SceneWithFrames(std::vector<std::string> names) {
    d3dx::XScene scene;
    for (std::string& n : names) {
        d3dx::XFrame f;
        f.name = std::move(n);
        f.parent = scene.frames.empty() ? -1 : 0;
        scene.frames.push_back(std::move(f));
    }
    return scene;
}

// A Biped figure (a frame named Bip01, any case) whose mesh is tallest
// along Z stands on +Z; a Z-tall model without one, a Biped standing along
// Y or lying along X, and a cube keep +Y.
TEST(FirstSightUp, OnlyABipedFigureTallestAlongZIsTurned) {
    const struct {
        const char* what;
        std::vector<P3> mesh;
        std::vector<std::string> frames;
        TUpAxis expected;
    } cases[] = {
        {"Biped tallest along Z", Box(0, 0, 0, 0.4, 0.2, 1.8), {"Scene_Root", "Bip01", "Bip01 Pelvis"}, TUpAxis::PosZ},
        {"BIP01 in capitals", Box(5, -3, 90, 0.4, 0.3, 1.8), {"BIP01"}, TUpAxis::PosZ},
        {"bip01 in small letters, not the root", Box(0, 0, 0, 1, 1, 3), {"Armature", "bip01"}, TUpAxis::PosZ},
        {"Z-tall without Bip01", Box(0, 0, 0, 0.4, 0.2, 1.8), {"Root", "Bip01 Pelvis", "Bip011"}, TUpAxis::PosY},
        {"no frames at all", Box(0, 0, 0, 0.4, 0.2, 1.8), {}, TUpAxis::PosY},
        {"Biped standing along Y", Box(0, 0, 0, 0.4, 1.8, 0.2), {"Bip01"}, TUpAxis::PosY},
        {"Biped lying along X", Box(0, 0, 0, 1.8, 0.4, 1.0), {"Bip01"}, TUpAxis::PosY},
        {"Biped as tall along Z as along Y", Box(0, 0, 0, 0.4, 1.8, 1.8), {"Bip01"}, TUpAxis::PosY},
        {"Biped cube", Box(0, 0, 0, 1, 1, 1), {"Bip01"}, TUpAxis::PosY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BufferMesh mesh(c.mesh);
        const d3dx::XScene scene = SceneWithFrames(c.frames);
        EXPECT_EQ(FirstSightUpAxis(&mesh, &scene, nullptr), c.expected);
        EXPECT_EQ(mesh.locks, 0) << "the buffer unlocked";
    }
    // Positions that are not finite take no part in the box.
    BufferMesh withNaN({{0, 0, -2}, {0.5f, 0.5f, 2}, {kNaN, 100, 0}, {0, kInf, 0}});
    EXPECT_TRUE(TallestAlongZ(&withNaN));
    // No mesh, a buffer that cannot be read: +Y.
    const d3dx::XScene biped = SceneWithFrames({"Bip01"});
    EXPECT_EQ(FirstSightUpAxis(nullptr, &biped, nullptr), TUpAxis::PosY);
    BufferMesh refused(Box(0, 0, 0, 0.4, 0.2, 1.8));
    refused.refuseLock = true;
    EXPECT_EQ(FirstSightUpAxis(&refused, &biped, nullptr), TUpAxis::PosY);
}

// Without a scene already read, the frames come from the file, and only
// for a mesh tallest along Z (a file that cannot be read keeps +Y).
TEST(FirstSightUp, FramesAreReadFromTheFileWhenNoSceneIsGiven) {
    const auto file = [](const char* frame) {
        std::string x = "xof 0303txt 0032\nFrame ";
        x += frame;
        x += " { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
             "Mesh { 3; 0;0;0;, 1;0;0;, 0;0;2;; 1; 3;0,1,2;; } }\n";
        return x;
    };
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path biped = dir / ("tolvane-firstsight-biped-" + std::to_string(::getpid()) + ".x");
    const std::filesystem::path other = dir / ("tolvane-firstsight-other-" + std::to_string(::getpid()) + ".x");
    std::ofstream(biped) << file("Bip01");
    std::ofstream(other) << file("Root");
    BufferMesh tall(Box(0, 0, 0, 0.4, 0.2, 1.8)), upright(Box(0, 0, 0, 0.4, 1.8, 0.2));
    EXPECT_EQ(FirstSightUpAxis(&tall, nullptr, biped.c_str()), TUpAxis::PosZ);
    EXPECT_EQ(FirstSightUpAxis(&tall, nullptr, other.c_str()), TUpAxis::PosY);
    EXPECT_EQ(FirstSightUpAxis(&upright, nullptr, biped.c_str()), TUpAxis::PosY);
    EXPECT_EQ(FirstSightUpAxis(&tall, nullptr, (dir / "tolvane-no-such-file.x").c_str()), TUpAxis::PosY);
    EXPECT_EQ(FirstSightUpAxis(&tall, nullptr, nullptr), TUpAxis::PosY);
    std::filesystem::remove(biped);
    std::filesystem::remove(other);
}

}  // namespace
