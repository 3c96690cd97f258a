// The faces a picture can show, on the real device (headless EGL): a mesh of
// many faces smaller than a pixel drawn whole and drawn with only the faces
// FacesInPicture keeps gives the same pixels, lit, from several sides, with
// faces reaching behind the eye; and the cases where it keeps the mesh.
#include "app/pictures/coverage.h"

#include "app/look/lighting.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "device_fixture.h"

using namespace tolvane::test;

namespace {

// A bumpy square of n x n vertices over [-1, 1] (cells far smaller than a
// pixel in the window, heights at random, normals leaning with them) in two
// materials, and two large triangles that reach from in front of the eyes
// below to behind them.
std::string BumpySheet(int n) {
    std::ostringstream x;
    x << "xof 0303txt 0032\nMesh {\n" << n * n + 6 << ";\n";
    const auto noise = [](std::uint32_t i) { return float((i * 2654435761u) >> 8) / float(1u << 24) - 0.5f; };
    for (int i = 0; i < n * n; ++i)
        x << (2.0 * (i % n) / (n - 1) - 1) << ";" << 0.02 * noise(std::uint32_t(i)) << ";" << (2.0 * (i / n) / (n - 1) - 1)
          << ";,\n";
    x << "-4;-1;-9;, 4;-1;-9;, 0;-1;2;,\n";  // under the sheet, from behind the eyes to beyond it
    x << "-9;3;-2;, -9;3.5;-2;, 1;0.5;0.5;;\n";
    const int faces = 2 * (n - 1) * (n - 1) + 2;
    x << faces << ";\n";
    for (int r = 0; r + 1 < n; ++r)
        for (int c = 0; c + 1 < n; ++c) {
            const int a = r * n + c;
            x << "3;" << a << "," << a + n << "," << a + 1 << ";,\n3;" << a + 1 << "," << a + n << "," << a + n + 1 << ";,\n";
        }
    x << "3;" << n * n << "," << n * n + 2 << "," << n * n + 1 << ";,\n3;" << n * n + 3 << "," << n * n + 4 << ","
      << n * n + 5 << ";;\n";
    x << "MeshNormals {\n" << n * n + 6 << ";\n";
    for (int i = 0; i < n * n + 6; ++i)
        x << noise(std::uint32_t(i) + 7u) << ";1;" << noise(std::uint32_t(i) + 99u) << ";" << (i + 1 < n * n + 6 ? ",\n" : ";\n");
    x << faces << ";\n";
    for (int f = 0; f < faces; ++f) {
        x << "3;";
        if (f < faces - 2) {
            const int r = f / 2 / (n - 1), c = f / 2 % (n - 1), a = r * n + c;
            if (f % 2 == 0) x << a << "," << a + n << "," << a + 1;
            else x << a + 1 << "," << a + n << "," << a + n + 1;
        } else if (f == faces - 2) {
            x << n * n << "," << n * n + 2 << "," << n * n + 1;
        } else {
            x << n * n + 3 << "," << n * n + 4 << "," << n * n + 5;
        }
        x << (f + 1 < faces ? ";,\n" : ";;\n");
    }
    x << "}\nMeshMaterialList { 2; " << faces << ";\n";
    for (int f = 0; f < faces; ++f) x << (f < faces / 2 ? 0 : 1) << (f + 1 < faces ? ",\n" : ";\n");
    x << "Material { 0.9;0.5;0.2;1;; 20; 1;1;1;; 0;0;0;; }\nMaterial { 0.2;0.6;0.9;1;; 0; 0;0;0;; 0;0;0;; }\n}\n}\n";
    return x.str();
}

class Coverage : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        D3DXMatrixPerspectiveFovLH(&projection, 1.57079637f, 4.0f / 3.0f, 1.0f, 2048.0f);
        ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
        const std::string text = BumpySheet(400);
        ASSERT_EQ(D3DXLoadMeshFromXInMemory(text.data(), DWORD(text.size()), D3DXMESH_SYSTEMMEM, device.get(), nullptr,
                                            nullptr, nullptr, mesh.out()),
                  S_OK);
        ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
        ASSERT_TRUE(lighting.SwitchOn(device.get()));
    }
    void TearDown() override {
        lighting.SwitchOff(device.get());
        lighting.Forget();
        DeviceTest::TearDown();
    }

    // The view from `eye` towards the origin; its world x view x projection.
    D3DXMATRIX Look(float x, float y, float z) {
        D3DXMATRIX view, all;
        const D3DXVECTOR3 eye(x, y, z), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        EXPECT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        lighting.FollowView(device.get());
        D3DXMatrixMultiply(&all, &view, &projection);
        return all;
    }

    // Both materials' subsets of `drawn`, lit, read back.
    Image Draw(ID3DXMesh* drawn) {
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        for (DWORD subset = 0; subset < 2; ++subset) {
            D3DMATERIAL8 material{};
            material.Diffuse = material.Ambient = subset ? D3DCOLORVALUE{0.2f, 0.6f, 0.9f, 1} : D3DCOLORVALUE{0.9f, 0.5f, 0.2f, 1};
            material.Specular = {1, 1, 1, 1};
            material.Power = subset ? 0.0f : 20.0f;
            EXPECT_EQ(device->SetMaterial(&material), D3D_OK);
            lighting::ApplyMaterialSpecular(device.get(), material);
            EXPECT_EQ(lighting.MeshToDraw(drawn)->DrawSubset(subset), S_OK);
        }
        EXPECT_EQ(device->EndScene(), D3D_OK);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        return window->ReadPixels();
    }

    D3DXMATRIX projection;
    Held<ID3DXMesh> mesh;
    lighting::TLighting lighting;
};

TEST_F(Coverage, OnlyTheFacesThatCanShowGiveTheSamePixels) {
    const struct {
        float x, y, z;
    } eyes[] = {{0, 2.5f, -3}, {3, 1.5f, -1}, {0, 6, -0.5f}, {-2, 1, -2.5f}};
    for (const auto& e : eyes) {
        SCOPED_TRACE(::testing::Message() << "eye " << e.x << " " << e.y << " " << e.z);
        const D3DXMATRIX all = Look(e.x, e.y, e.z);
        ComRef<ID3DXMesh> cut = FacesInPicture(mesh.get(), all, 800, 600, 0);
        ASSERT_TRUE(cut);
        EXPECT_LT(cut->GetNumFaces(), mesh->GetNumFaces() / 2) << "most faces hold no pixel centre";
        EXPECT_LT(cut->GetNumVertices(), mesh->GetNumVertices());
        EXPECT_EQ(cut->GetFVF(), mesh->GetFVF());
        const Image whole = Draw(mesh.get());
        const Image shown = Draw(cut.get());
        ASSERT_EQ(whole.pixels.size(), shown.pixels.size());
        std::size_t differ = 0, lit = 0;
        for (std::size_t i = 0; i < whole.pixels.size(); ++i) {
            differ += whole.pixels[i] != shown.pixels[i];
            lit += (whole.pixels[i] & 0xFFFFFFu) != 0;
        }
        EXPECT_EQ(differ, 0u) << "pixels that differ";
        EXPECT_GT(lit, 20000u) << "the sheet fills much of the picture";
    }
}

TEST_F(Coverage, TheMeshIsDrawnAsItIsWhenCuttingSavesLittle) {
    const D3DXMATRIX all = Look(0, 2.5f, -3);
    EXPECT_FALSE(FacesInPicture(mesh.get(), all, 800, 600, mesh->GetNumFaces() + 1)) << "fewer faces than asked for";
    EXPECT_FALSE(FacesInPicture(nullptr, all, 800, 600, 0));
    EXPECT_FALSE(FacesInPicture(mesh.get(), all, 0, 600, 0));
    // Seen from right above at a picture of 100 times the pixels, most faces hold a centre.
    const D3DXMATRIX near = Look(0, 1.2f, -0.01f);
    EXPECT_FALSE(FacesInPicture(mesh.get(), near, 8000, 6000, 0));
}

}  // namespace
