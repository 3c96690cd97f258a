// Real meshes drawn by the real runtime (libd3d8.so, loaded by name as the
// program loads it) on a headless EGL surface: pixels appear where the mesh
// projects and nowhere else, and subsets draw with their own textures.
#include "xfile_test_support.h"

#include "egl_surface.h"
#include "screen_stub.h"

#include <dlfcn.h>

#include <set>

#include <cmath>

namespace {

using namespace xtest;
using tolvane::test::EglWindow;
using tolvane::test::Image;

// Drawn pixels are found by comparing the low 24 bits against this colour. Alpha is masked off in
// every comparison.
constexpr D3DCOLOR kClear = 0xFF203040u;

class MeshDraw : public testing::Test {
protected:
    void SetUp() override {
        tolvane::test::SetScreenBits(24);
        // The runtime is opened by name, the same way the program opens it. RTLD_LOCAL keeps its
        // symbols out of the global namespace.
        void* library = dlopen(TOLVANE_D3D8_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        void* symbol = dlsym(library, "Direct3DCreate8");
        ASSERT_NE(symbol, nullptr);
        PFN_Direct3DCreate8 create;
        // Standard C++ has no direct cast from an object pointer to a function pointer, so the
        // bits are copied instead.
        std::memcpy(&create, &symbol, sizeof create);
        d3d_ = create(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        std::string error;
        window_ = EglWindow::Create(800, 600, &error);
        // A skip in SetUp skips the test body, but TearDown still runs, and it handles a null
        // device.
        if (!window_) GTEST_SKIP() << "no headless OpenGL here: " << error;
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), S_OK);
        D3DPRESENT_PARAMETERS p{};
        p.Windowed = TRUE;
        p.hDeviceWindow = window_->hwnd();
        p.BackBufferWidth = 800;
        p.BackBufferHeight = 600;
        // The back buffer takes the format of the adapter's display mode, not a fixed format.
        p.BackBufferFormat = mode.Format;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device_),
                  S_OK);
        // The program's fixed states: no lighting, so vertices take the
        // material-free diffuse (white) modulated by the texture.
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        device_->SetRenderState(D3DRS_ZENABLE, 1);
        // The camera sits at z = -4 looking at the origin, with a 45-degree field and a 4:3
        // aspect. The world matrix is the identity, so view * projection is all that Project needs
        // to repeat on the CPU.
        D3DXMATRIX world, view, proj;
        D3DXMatrixIdentity(&world);
        const D3DXVECTOR3 eye(0, 0, -4), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&proj, 3.14159265f / 4, 800.0f / 600.0f, 0.1f, 100.0f);
        device_->SetTransform(D3DTS_WORLD, &world);
        device_->SetTransform(D3DTS_VIEW, &view);
        device_->SetTransform(D3DTS_PROJECTION, &proj);
        D3DXMatrixMultiply(&viewProj_, &view, &proj);
    }

    // The device is released before the Direct3D object that made it. The window goes last, since
    // the device was created on its handle.
    void TearDown() override {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        window_.reset();
    }

    // Where the mesh's vertices land on the 800 x 600 back buffer.
    struct Box {
        // The start values are inverted, so the first vertex sets all four edges. A mesh with no
        // vertices leaves x0 > x1, which the tests' ASSERT_LT catches.
        int x0 = 800, y0 = 600, x1 = -1, y1 = -1;
    };
    Box Project(ID3DXMesh* mesh) {
        Box b;
        BYTE* v = nullptr;
        EXPECT_EQ(mesh->LockVertexBuffer(0, &v), S_OK);
        // Only the position, the first 12 bytes of each vertex, is read. The stride comes from the
        // mesh's FVF, so it works whatever else each vertex holds.
        const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
        for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
            float p[3];
            std::memcpy(p, v + std::size_t(i) * stride, 12);
            const float* m = &viewProj_.m[0][0];
            // Row vector times matrix: output column j uses m[j], m[4 + j], m[8 + j] and m[12 + j]
            // of the row-major 4 x 4.
            const float x = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12];
            const float y = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13];
            const float w = p[0] * m[3] + p[1] * m[7] + p[2] * m[11] + m[15];
            // Normalised coordinates from -1 to 1 map to 0 to 800 across. y is flipped, because
            // screen rows grow downward, so a vertex at x/w = 0, y/w = 0 lands on (400, 300).
            const int sx = int(std::floor((x / w + 1) * 400)), sy = int(std::floor((1 - y / w) * 300));
            b.x0 = std::min(b.x0, sx);
            b.y0 = std::min(b.y0, sy);
            b.x1 = std::max(b.x1, sx);
            b.y1 = std::max(b.y1, sy);
        }
        mesh->UnlockVertexBuffer();
        return b;
    }

    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    std::unique_ptr<EglWindow> window_;
    D3DXMATRIX viewProj_;
};

TEST_F(MeshDraw, TigerPutsPixelsWhereTheMeshIs) {
    XTEST_REQUIRE_SAMPLES();
    const std::string path = (SamplesDir() / "sdk/tiger/tiger.x").string();
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD count = 0;
    ASSERT_EQ(D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, device_, &adjacency, &materials, &count, &mesh), S_OK);
    adjacency->Release();
    // Faces are sorted by attribute before any subset is drawn.
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(count, 1u);
    const auto* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
    ASSERT_STREQ(m[0].pTextureFilename, "tiger.bmp");
    IDirect3DTexture8* texture = nullptr;
    const std::string texPath = (SamplesDir() / "sdk/tiger/tiger.bmp").string();
    ASSERT_EQ(D3DXCreateTextureFromFileA(device_, texPath.c_str(), &texture), S_OK);

    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    device_->BeginScene();
    device_->SetMaterial(&m[0].MatD3D);
    device_->SetTexture(0, texture);
    EXPECT_EQ(mesh->DrawSubset(0), S_OK);
    EXPECT_EQ(mesh->DrawSubset(1), S_OK);  // no such subset: nothing drawn
    device_->EndScene();
    device_->Present(nullptr, nullptr, nullptr, nullptr);
    // The texture is unbound before it is released at the end of the test.
    device_->SetTexture(0, nullptr);

    const Image shot = window_->ReadPixels();
    ASSERT_EQ(shot.width, 800);
    ASSERT_EQ(shot.height, 600);
    const Box b = Project(mesh);
    ASSERT_LT(b.x0, b.x1);
    ASSERT_LT(b.y0, b.y1);
    int inside = 0, drawnInside = 0, drawnOutside = 0;
    std::set<std::uint32_t> colours;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            // The box gets a one-pixel margin on every side for rasterisation at its edges.
            const bool in = x >= b.x0 - 1 && x <= b.x1 + 1 && y >= b.y0 - 1 && y <= b.y1 + 1;
            const bool drawn = (shot.at(x, y) & 0xFFFFFF) != (kClear & 0xFFFFFF);
            inside += in;
            if (drawn && in) {
                ++drawnInside;
                colours.insert(shot.at(x, y));
            }
            if (drawn && !in) ++drawnOutside;
        }
    EXPECT_EQ(drawnOutside, 0) << "pixels drawn outside the mesh's projection";
    // More than a quarter of the box must be covered, so a mesh drawn as a few stray triangles
    // fails.
    EXPECT_GT(drawnInside, inside / 4) << "the tiger covers too little of its box " << b.x0 << "," << b.y0 << " - "
                                       << b.x1 << "," << b.y1;
    EXPECT_GT(colours.size(), 50u) << "the texture should give many colours";
    // The centre of the box is on the tiger's body.
    EXPECT_NE(shot.at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2) & 0xFFFFFF, kClear & 0xFFFFFF);

    texture->Release();
    materials->Release();
    EXPECT_EQ(mesh->Release(), 0u);
}

TEST_F(MeshDraw, SubsetsDrawOnlyTheirOwnFaces) {
    // Two quads side by side, one per material: drawing subset 1 alone fills
    // the right half of the projection only.
    const std::string text = "xof 0303txt 0032 Mesh { 6; -1;-1;0;, -1;1;0;, 0;-1;0;, 0;1;0;, 1;-1;0;, 1;1;0;;"
                             " 2; 4;0,1,3,2;, 4;2,3,5,4;; MeshMaterialList { 2; 2; 0, 1;;"
                             " Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } } }";
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device_, nullptr, nullptr,
                                        nullptr, &mesh),
              S_OK);
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    device_->BeginScene();
    EXPECT_EQ(mesh->DrawSubset(1), S_OK);
    device_->EndScene();
    device_->Present(nullptr, nullptr, nullptr, nullptr);
    const Image shot = window_->ReadPixels();
    const Box b = Project(mesh);
    const int midX = (b.x0 + b.x1) / 2, midY = (b.y0 + b.y1) / 2;
    // The midpoints of the box's left and right halves, at its vertical centre, are sampled.
    EXPECT_EQ(shot.at((b.x0 + midX) / 2, midY) & 0xFFFFFF, kClear & 0xFFFFFF) << "left quad (subset 0) drawn";
    EXPECT_NE(shot.at((midX + b.x1) / 2, midY) & 0xFFFFFF, kClear & 0xFFFFFF) << "right quad (subset 1) missing";
    // A count of 0 after Release shows that the draws left no reference on the mesh.
    EXPECT_EQ(mesh->Release(), 0u);
}

}  // namespace
