// The overlays on the real device (headless EGL): each one changes the
// picture and switched off gives the same picture back, pixel for pixel;
// every device state is given back; the skeleton follows the pose; the
// normals, box and highlight lines are what the mesh and scene say; names
// and indices that name nothing draw nothing.
#include "app/overlays/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "device_fixture.h"

using namespace tolvane::test;

namespace {

// A unit cube with normals under frame Child (translated one unit up) under
// Root, and one animation set that moves Child two units along +x over 100
// ticks (looping).
constexpr char kFigure[] = R"(xof 0303txt 0032
Frame Root {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Frame Child {
    FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }
    Mesh Cube {
      8;
      -0.5;-0.5;-0.5;, 0.5;-0.5;-0.5;, 0.5;0.5;-0.5;, -0.5;0.5;-0.5;,
      -0.5;-0.5;0.5;, 0.5;-0.5;0.5;, 0.5;0.5;0.5;, -0.5;0.5;0.5;;
      12;
      3;0,3,2;, 3;0,2,1;, 3;4,5,6;, 3;4,6,7;, 3;0,4,7;, 3;0,7,3;,
      3;1,2,6;, 3;1,6,5;, 3;0,1,5;, 3;0,5,4;, 3;3,7,6;, 3;3,6,2;;
      MeshNormals {
        8;
        -0.577;-0.577;-0.577;, 0.577;-0.577;-0.577;, 0.577;0.577;-0.577;, -0.577;0.577;-0.577;,
        -0.577;-0.577;0.577;, 0.577;-0.577;0.577;, 0.577;0.577;0.577;, -0.577;0.577;0.577;;
        12;
        3;0,3,2;, 3;0,2,1;, 3;4,5,6;, 3;4,6,7;, 3;0,4,7;, 3;0,7,3;,
        3;1,2,6;, 3;1,6,5;, 3;0,1,5;, 3;0,5,4;, 3;3,7,6;, 3;3,6,2;;
      }
      MeshMaterialList { 1; 12; 0,0,0,0,0,0,0,0,0,0,0,0;; Material { 0.8;0.2;0.2;1;; 0; 0;0;0;; 0;0;0;; } }
    }
  }
}
AnimationSet Move {
  Animation { {Child} AnimationKey { 2; 2; 0;3;0,1,0;;, 100;3;2,1,0;;; } }
}
)";

class OverlaysOnDevice : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(device->SetRenderState(D3DRS_DITHERENABLE, TRUE), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(2.5f, 2.5f, -4.0f), at(0.3f, 0.6f, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 0.5f, 100.0f);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);

        char name[] = "/tmp/tolvane-overlays-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        file = name;
        std::ofstream(file, std::ios::binary) << kFigure;

        ID3DXMesh* loaded = nullptr;
        ASSERT_EQ(D3DXLoadMeshFromX(file.c_str(), D3DXMESH_SYSTEMMEM, device.get(), nullptr, nullptr, nullptr, &loaded),
                  S_OK);
        ms.Mesh = ComRef<ID3DXMesh>::Adopt(loaded);
        ASSERT_EQ(ms.Mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
        ms.FVF = ms.Mesh->GetFVF();
        ms.VertexSize = D3DXGetFVFVertexSize(ms.FVF);
        ms.NumSubsets = 1;
        ASSERT_EQ(d3dx::LoadXScene(file.c_str(), scene), S_OK);
        ASSERT_EQ(scene.frames.size(), 2u);
        ASSERT_EQ(scene.sets.size(), 1u);

        source.mesh = &ms;
        source.fileName = file;
    }
    void TearDown() override {
        overlays.Forget();
        ms.Mesh.reset();
        if (!file.empty()) std::remove(file.c_str());
        DeviceTest::TearDown();
    }

    std::vector<DWORD> RenderStates() {
        std::vector<DWORD> all(D3DRS_MAX);
        for (DWORD s = 0; s < D3DRS_MAX; ++s) device->GetRenderState(s, &all[s]);
        return all;
    }

    // One frame as the window draws it: the mesh, then the overlays that are on.
    Image Frame() {
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000080, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        D3DMATERIAL8 material{};
        material.Diffuse = {0.8f, 0.2f, 0.2f, 1};
        device->SetMaterial(&material);
        EXPECT_EQ(ms.Mesh->DrawSubset(0), S_OK);
        if (overlays.AnyOn()) overlays.Draw(device.get(), source);
        EXPECT_EQ(device->EndScene(), D3D_OK);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        return window->ReadPixels();
    }

    static int Differing(const Image& a, const Image& b) {
        if (a.pixels.size() != b.pixels.size()) return int(std::max(a.pixels.size(), b.pixels.size()));
        int n = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
        return n;
    }

    // Pixels of about `colour` (dithering may move a channel by a step).
    static int Count(const Image& shot, D3DCOLOR colour) {
        return shot.count([colour](std::uint32_t p) {
            return std::abs(Red(p) - Red(colour)) <= 8 && std::abs(Green(p) - Green(colour)) <= 8 &&
                   std::abs(Blue(p) - Blue(colour)) <= 8;
        });
    }

    std::string file;
    TMeshSource ms;
    d3dx::XScene scene;
    overlays::TOverlays overlays;
    overlays::TSource source;
};

TEST_F(OverlaysOnDevice, EachOverlayChangesThePictureAndOffGivesItBackExactly) {
    const Image bare = Frame();
    const std::vector<DWORD> states = RenderStates();
    for (unsigned i = 0; i < overlays::kOverlayCount; ++i) {
        const auto overlay = overlays::TOverlay(i);
        SCOPED_TRACE(overlays::OverlayName(overlay));
        EXPECT_TRUE(overlays.Toggle(overlay));
        EXPECT_TRUE(overlays.AnyOn());
        const Image on = Frame();
        EXPECT_GT(Differing(bare, on), 3) << "the overlay shows (the normals are a few short lines)";
        EXPECT_EQ(RenderStates(), states) << "every render state is given back";
        EXPECT_FALSE(overlays.Toggle(overlay));
        EXPECT_FALSE(overlays.AnyOn());
        EXPECT_EQ(Differing(bare, Frame()), 0) << "off again, the bare picture exactly";
    }
}

TEST_F(OverlaysOnDevice, AllOverlaysTogetherGiveTheBarePictureBackWhenOff) {
    const Image bare = Frame();
    for (unsigned i = 0; i < overlays::kOverlayCount; ++i) overlays.Set(overlays::TOverlay(i), true);
    source.scene = &scene;
    const Image all = Frame();
    EXPECT_GT(Differing(bare, all), 1000);
    for (unsigned i = 0; i < overlays::kOverlayCount; ++i) overlays.Set(overlays::TOverlay(i), false);
    EXPECT_EQ(Differing(bare, Frame()), 0);
}

TEST_F(OverlaysOnDevice, LinesAreWhatTheMeshAndSceneSay) {
    // The corners whose normal (from the cube's centre at (0, 1, 0)) faces
    // the eye at (2.5, 2.5, -4): a normal line at each.
    const auto Facing = [](double ex, double ey, double ez) {
        std::size_t n = 0;
        for (int c = 0; c < 8; ++c) {
            const double d[3] = {c & 1 ? 1.0 : -1.0, c & 2 ? 1.0 : -1.0, c & 4 ? 1.0 : -1.0};
            const double p[3] = {0.5 * d[0], 1 + 0.5 * d[1], 0.5 * d[2]};
            n += d[0] * (ex - p[0]) + d[1] * (ey - p[1]) + d[2] * (ez - p[2]) > 0;
        }
        return n;
    };
    const std::size_t facing = Facing(2.5, 2.5, -4);
    ASSERT_GT(facing, 0u);
    ASSERT_LT(facing, 8u);
    const struct {
        overlays::TOverlay overlay;
        std::size_t vertices;
    } cases[] = {
        {overlays::TOverlay::Skeleton, 2},           // Root to Child
        {overlays::TOverlay::Normals, 2 * facing},   // one line at each vertex facing the eye
        {overlays::TOverlay::Box, 24},               // 12 edges
        {overlays::TOverlay::Grid, 84},              // 21 lines each way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(overlays::OverlayName(c.overlay));
        overlays.Set(c.overlay, true);
        Frame();
        EXPECT_EQ(overlays.LineVertices(), c.vertices);
        overlays.Set(c.overlay, false);
    }
    // Seen from the other side, the other corners' normals.
    overlays.Set(overlays::TOverlay::Normals, true);
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(-2.5f, -0.5f, 6.0f), at(0, 1, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    Frame();
    EXPECT_EQ(overlays.LineVertices(), 2 * Facing(-2.5, -0.5, 6));
    EXPECT_NE(Facing(-2.5, -0.5, 6), facing);
}

// A plane of n x n vertices over [-1, 1] x [-1, 1] at z = 0, its normals
// towards -z; with `twice`, every position twice, the second normal leaning
// towards +x (a crease at every vertex), the same faces over both.
std::string Plane(int n, bool twice) {
    std::string x = "xof 0303txt 0032\nMesh {\n";
    const int copies = twice ? 2 : 1, count = n * n * copies, faces = 2 * (n - 1) * (n - 1) * copies;
    const auto list = [&](auto item, int items) {
        for (int i = 0; i < items; ++i) x += item(i) + (i + 1 < items ? ",\n" : ";\n");
    };
    x += std::to_string(count) + ";\n";
    list([&](int i) {
        const int k = i % (n * n);
        return std::to_string(-1 + 2.0 * (k % n) / (n - 1)) + ";" + std::to_string(-1 + 2.0 * (k / n) / (n - 1)) + ";0;";
    }, count);
    const auto faceList = [&] {
        x += std::to_string(faces) + ";\n";
        list([&](int f) {
            const int copy = f / (2 * (n - 1) * (n - 1)), q = f % (2 * (n - 1) * (n - 1)) / 2;
            const int a = copy * n * n + q / (n - 1) * n + q % (n - 1), b = a + 1, c = a + n, d = c + 1;
            return f % 2 ? "3;" + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) + ";"
                         : "3;" + std::to_string(a) + "," + std::to_string(c) + "," + std::to_string(b) + ";";
        }, faces);
    };
    faceList();
    x += "MeshNormals {\n" + std::to_string(count) + ";\n";
    list([&](int i) { return std::string(i < n * n ? "0;0;-1;" : "0.6;0;-0.8;"); }, count);
    faceList();
    x += "}\n}\n";
    return x;
}

// A dense mesh shows one normal in each kNormalSpacing (8) pixel square of
// the screen that its vertices facing the eye fall in (the nearest), so
// seen from afar it shows few; every other normal at that very position (a
// crease's) shows as well.
TEST_F(OverlaysOnDevice, NormalsOfADenseMeshAreSpacedOnTheScreen) {
    constexpr int kSide = 100, kSpacing = 8;
    overlays.Set(overlays::TOverlay::Normals, true);
    std::size_t shown[2][2] = {};  // [distance][twice]
    const float distances[2] = {40.0f, 2.5f};
    for (int far = 0; far < 2; ++far) {
        D3DXMATRIX view, projection, clip;
        const D3DXVECTOR3 eye(0, 0, -distances[far]), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        ASSERT_EQ(device->GetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
        D3DXMatrixMultiply(&clip, &view, &projection);
        // The squares of the 800 x 600 back buffer the plane's vertices fall in.
        std::vector<bool> hit(100 * 75);
        std::size_t squares = 0;
        for (int k = 0; k < kSide * kSide; ++k) {
            const float px = -1 + 2.0f * float(k % kSide) / (kSide - 1), py = -1 + 2.0f * float(k / kSide) / (kSide - 1);
            const float w = px * clip._14 + py * clip._24 + clip._44;
            const float sx = (px * clip._11 + py * clip._21 + clip._41) / w, sy = (px * clip._12 + py * clip._22 + clip._42) / w;
            const int cx = std::min(int((sx + 1) * 0.5f * 800) / kSpacing, 99);
            const int cy = std::min(int((1 - sy) * 0.5f * 600) / kSpacing, 74);
            if (!hit[std::size_t(cy) * 100 + std::size_t(cx)]) ++squares;
            hit[std::size_t(cy) * 100 + std::size_t(cx)] = true;
        }
        for (int twice = 0; twice < 2; ++twice) {
            SCOPED_TRACE(std::string(far ? "near" : "far") + (twice ? ", creased" : ""));
            std::ofstream(file, std::ios::binary | std::ios::trunc) << Plane(kSide, twice);
            ID3DXMesh* loaded = nullptr;
            ASSERT_EQ(D3DXLoadMeshFromX(file.c_str(), D3DXMESH_SYSTEMMEM, device.get(), nullptr, nullptr, nullptr, &loaded),
                      S_OK);
            ms.Mesh = ComRef<ID3DXMesh>::Adopt(loaded);
            ASSERT_EQ(ms.Mesh->GetNumVertices(), DWORD(kSide * kSide * (twice + 1)));
            ms.FVF = ms.Mesh->GetFVF();
            ms.VertexSize = D3DXGetFVFVertexSize(ms.FVF);
            overlays.SourceChanged();
            Frame();
            shown[far][twice] = overlays.LineVertices() / 2;
            // Rounding at a square's edge may place a vertex in its neighbour.
            if (!twice) {
                EXPECT_NEAR(double(shown[far][0]), double(squares), 0.03 * double(squares) + 2);
            }
        }
        EXPECT_EQ(shown[far][1], 2 * shown[far][0]) << "both normals at each position kept";
    }
    EXPECT_LT(shown[0][0], 100u) << "seen from afar, a few normals";
    EXPECT_GT(shown[1][0], 10 * shown[0][0]) << "seen from near, many more";
    EXPECT_LT(shown[1][0], std::size_t(kSide * kSide)) << "never more than one a square";
}

TEST_F(OverlaysOnDevice, SkeletonFollowsThePoseOfTheSetAndTime) {
    source.scene = &scene;
    overlays.Set(overlays::TOverlay::Skeleton, true);
    source.set = 0;
    source.ticks = 0;
    const Image start = Frame();
    source.ticks = 50;  // Child one unit along +x (at 100 the looping set is back at its start)
    const Image end = Frame();
    EXPECT_GT(Differing(start, end), 50) << "the bone moved with its frame";
    // The same pose read from the file by the overlays themselves.
    source.scene = nullptr;
    EXPECT_EQ(Differing(end, Frame()), 0);
    source.set = -1;
    source.ticks = 0;
    EXPECT_EQ(Differing(start, Frame()), 0) << "the frames' own matrices are the set's start here";
}

TEST_F(OverlaysOnDevice, HighlightsDrawTheirSelectionAndIndicesThatNameNothingDrawNothing) {
    const Image bare = Frame();
    source.scene = &scene;
    const struct {
        const char* name;
        overlays::THighlight highlight;
        bool draws;
    } cases[] = {
        {"frame Child", overlays::THighlight::Frame(1), true},
        {"frame Root", overlays::THighlight::Frame(0), true},
        {"mesh Cube", overlays::THighlight::Mesh(0), true},
        {"vertices 0..3", overlays::THighlight::Vertices(0, 4), true},
        {"no such frame", overlays::THighlight::Frame(7), false},
        {"no such mesh", overlays::THighlight::Mesh(1), false},
        {"vertices past the end", overlays::THighlight::Vertices(8, 100), false},
        {"a range that wraps", overlays::THighlight::Vertices(4, 0xFFFFFFFFu), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlays.SetHighlight(c.highlight);
        EXPECT_TRUE(overlays.AnyOn());
        const Image shot = Frame();
        if (c.draws)
            EXPECT_GT(Count(shot, 0xFFFF30FF), 50) << "the selection in the highlight colour";
        else
            EXPECT_EQ(Differing(bare, shot), 0);
    }
    overlays.SetHighlight(overlays::THighlight::None());
    EXPECT_FALSE(overlays.AnyOn());
    EXPECT_EQ(Differing(bare, Frame()), 0);
}

TEST_F(OverlaysOnDevice, WithoutAMeshOrASceneNothingIsDrawnAndNothingFails) {
    source.mesh = nullptr;
    source.fileName = {};
    const Image empty = Frame();
    for (unsigned i = 0; i < overlays::kOverlayCount; ++i) overlays.Set(overlays::TOverlay(i), true);
    overlays.Set(overlays::TOverlay::Stats, false);  // the statistics are words, mesh or not
    overlays.SetHighlight(overlays::THighlight::Frame(0));
    EXPECT_EQ(Differing(empty, Frame()), 0);
    EXPECT_EQ(overlays.LineVertices(), 0u);
}

TEST(OverlayNames, EveryNameReadsBackAndOthersAreRefused) {
    for (unsigned i = 0; i < overlays::kOverlayCount; ++i) {
        overlays::TOverlay o{};
        ASSERT_TRUE(overlays::ParseOverlay(overlays::OverlayName(overlays::TOverlay(i)), o));
        EXPECT_EQ(unsigned(o), i);
    }
    overlays::TOverlay o{};
    EXPECT_TRUE(overlays::ParseOverlay("SKELETON", o));
    EXPECT_EQ(o, overlays::TOverlay::Skeleton);
    for (const char* bad : {"", "skel", "skeletons", "box,grid", " box"}) EXPECT_FALSE(overlays::ParseOverlay(bad, o)) << bad;
}

}  // namespace
