// D3DXCreateTextureFromFileExA end to end on the real OpenGL device (headless
// EGL): levels, formats and sizes as the device reports them, texels read
// back by drawing and through LockRect.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "d3dx8/d3dx8.h"
#include "device_fixture.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;
using namespace tolvane::test;

namespace {

// The sample folder: the environment's TOLVANE_XFILES_DIR, else the one the
// build was configured with; null when neither names a folder.
const char* SamplesDir() {
    // An empty variable counts as unset, so a blank TOLVANE_XFILES_DIR falls through to the
    // configured default instead of failing the directory check.
    const char* env = std::getenv("TOLVANE_XFILES_DIR");
    if (env && *env && fs::is_directory(env)) return env;
    return fs::is_directory(TOLVANE_XFILES_DEFAULT) ? TOLVANE_XFILES_DEFAULT : nullptr;
}

// Each test gets the device from DeviceTest with lighting off, plus a fresh temporary folder for
// its picture files, which TearDown removes.
class TextureOnDevice : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // When the base fixture skipped or failed, there may be no usable device, so nothing here
        // may touch it.
        if (IsSkipped() || HasFatalFailure()) return;
        // With lighting off, the drawn colour comes from the texture alone, so the pixel checks
        // can compare exact texel values.
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        // mkdtemp rewrites the six X's in place, so the template must be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/tolvane-texdev-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Drops the stage-0 binding before the base fixture tears the device down.
        if (device) device->SetTexture(0, nullptr);
        DeviceTest::TearDown();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing; dir_ stays empty when
        // SetUp stopped before creating the folder.
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const fixtures::Bytes& bytes) {
        fixtures::WriteFile(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // The call as the program makes it.
    HRESULT Load(const std::string& path, Held<IDirect3DTexture8>& texture) {
        // In D3DX, zero width, height and level count with D3DFMT_UNKNOWN take size and format
        // from the file and ask for a full mip chain.
        return D3DXCreateTextureFromFileExA(device.get(), path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                            D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr,
                                            texture.out());
    }
    D3DSURFACE_DESC Desc(IDirect3DTexture8* t, UINT level) {
        D3DSURFACE_DESC d{};
        // EXPECT rather than ASSERT because the helper returns a value; on failure the caller gets
        // a zeroed description.
        EXPECT_EQ(t->GetLevelDesc(level, &d), D3D_OK);
        return d;
    }
    // Texel (0, 0) of a 32-bit level, read through LockRect.
    std::uint32_t FirstTexel(IDirect3DTexture8* t, UINT level) {
        D3DLOCKED_RECT r{};
        // A null rectangle locks the whole level.
        EXPECT_EQ(t->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::uint32_t v = 0;
        // pBits stays null if the lock failed, which leaves the result 0; memcpy avoids an
        // unaligned or aliased 32-bit read.
        if (r.pBits) std::memcpy(&v, r.pBits, 4);
        EXPECT_EQ(t->UnlockRect(level), D3D_OK);
        return v;
    }
    std::string dir_;
};

TEST_F(TextureOnDevice, BitmapDrawsWithItsColoursAndHasAFullChain) {
    // 4 x 2: left half red, right half blue.
    fixtures::Picture p;
    p.width = 4;
    p.height = 2;
    // Pixel i sits at column i % 4, so columns 0 and 1 of both rows are red and columns 2 and 3
    // are blue.
    for (int i = 0; i < 8; ++i)
        p.pixels.push_back(i % 4 < 2 ? fixtures::Rgba{255, 0, 0, 255} : fixtures::Rgba{0, 0, 255, 255});
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device.get(), Write("halves.bmp", fixtures::BmpTrueColour(24, p, false)).c_str(),
                                         t.out()),
              D3D_OK);
    // A full chain for 4 x 2 is 1 + floor(log2 4) = 3 levels: 4 x 2, 2 x 1, 1 x 1.
    ASSERT_EQ(t->GetLevelCount(), 3u);
    const UINT sizes[3][2] = {{4, 2}, {2, 1}, {1, 1}};
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        const D3DSURFACE_DESC d = Desc(t.get(), i);
        EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
        EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(d.Width, sizes[i][0]);
        EXPECT_EQ(d.Height, sizes[i][1]);
    }
    // Level 1 is 2 x 1, and its left texel covers only the red columns, so it stays pure red.
    EXPECT_EQ(Hex(FirstTexel(t.get(), 1)), Hex(0xFFFF0000));
    // X8R8G8B8 leaves the top byte unspecified, so alpha is forced on; (255 + 0) / 2 rounds to
    // 0x80 in both red and blue.
    EXPECT_EQ(Hex(FirstTexel(t.get(), 2) | 0xFF000000u), Hex(0xFF800080));  // the mean of red and blue

    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    DrawTexturedQuad();
    const Image shot = window->ReadPixels();
    // The left part of the drawn quad shows red and the right part shows blue.
    EXPECT_EQ(Hex(shot.at(100, 150)), Hex(0xFFFF0000));
    EXPECT_EQ(Hex(shot.at(700, 450)), Hex(0xFF0000FF));
}

TEST_F(TextureOnDevice, CompressedDdsStaysCompressedAndDraws) {
    // 4 x 4 DXT1 with its 3 levels, every block green.
    const fixtures::Bytes block = fixtures::FromInts({0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0});
    Held<IDirect3DTexture8> t;
    // DXT1 levels never take less than one 4 x 4 block, so 4 x 4, 2 x 2 and 1 x 1 each use one
    // block.
    ASSERT_EQ(Load(Write("green.dds", fixtures::Dds(4, 4, 3, fixtures::DdsFourCC("DXT1"),
                                                    fixtures::Concat(block, block, block))),
                   t),
              D3D_OK);
    ASSERT_EQ(t->GetLevelCount(), 3u);
    // The compressed format is kept rather than decoded to 32 bits.
    EXPECT_EQ(Desc(t.get(), 0).Format, D3DFMT_DXT1);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    DrawTexturedQuad();
    EXPECT_EQ(Hex(window->ReadPixels().at(400, 300)), Hex(0xFF00FF00));
}

TEST_F(TextureOnDevice, AlphaImagesAreA8R8G8B8WithOddSizesKept) {
    fixtures::Picture p = fixtures::SixColours(true);  // 3 x 2
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(Load(Write("six.png", fixtures::Png(p, true)), t), D3D_OK);
    // 1 + floor(log2 3) = 2 levels; the 3 x 2 top level is not rounded up to a power of two.
    ASSERT_EQ(t->GetLevelCount(), 2u);
    EXPECT_EQ(Desc(t.get(), 0).Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(Desc(t.get(), 0).Width, 3u);
    EXPECT_EQ(Desc(t.get(), 0).Height, 2u);
    EXPECT_EQ(Hex(FirstTexel(t.get(), 0)), Hex(0xFFFF0000));
}

// w x h (h = w unless given) in four quadrants: red, green / blue, white
// (top-left first).
fixtures::Picture Quadrants(int w, int h = 0) {
    // A height of zero means square.
    if (h == 0) h = w;
    fixtures::Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t(w) * std::size_t(h));
    const fixtures::Rgba q[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = q[(y >= h / 2) * 2 + (x >= w / 2)];
    return p;
}

// Compares only the three colour bytes, each within 3, and ignores alpha; lossy JPEG and DXT1
// output need this slack.
bool Near(std::uint32_t c, std::uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((c >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 3) return false;
    return true;
}

// The device reports the largest texture it makes (8192 at most, which keeps
// one texture with its chain within 341 MiB), and textures of 4096 and 8192
// square load at their own size with no question and draw; a larger picture
// is shrunk to the largest.
TEST_F(TextureOnDevice, LargeTexturesLoadAtTheirOwnSizeAndDraw) {
    D3DCAPS8 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    ASSERT_LE(caps.MaxTextureWidth, 8192u);
    // Smaller GL limits skip the test rather than fail it, since the rows below need 8192.
    if (caps.MaxTextureWidth < 8192) GTEST_SKIP() << "this GL holds textures of " << caps.MaxTextureWidth << " only";
    EXPECT_EQ(caps.MaxTextureHeight, 8192u);
    const fixtures::Rgba red{255, 0, 0, 255};
    // Each level m takes max(1, m / 4) squared blocks; for n = 8 that is 4, 1, 1, 1 blocks for 8,
    // 4, 2, 1. The loop halves m down to 1, so n must be a power of two.
    const auto dxt1Chain = [](int n) {
        fixtures::Bytes body;
        // 0xF800 sets only the red bits of R5G6B5.
        const fixtures::Bytes block = fixtures::FromInts({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});  // red
        for (int m = n;; m /= 2) {
            for (int i = 0; i < std::max(1, m / 4) * std::max(1, m / 4); ++i) body.insert(body.end(), block.begin(), block.end());
            if (m == 1) break;
        }
        return body;
    };
    // The wide TGA is 16384 x 256 and is expected back as 8192 x 256, with width cut to the device
    // maximum and height kept.
    const struct {
        const char* name;
        std::function<fixtures::Bytes()> file;
        UINT width, height;
        bool quadrants;  // else all red
    } rows[] = {
        {"q.png", [] { return fixtures::Png(Quadrants(4096), false); }, 4096, 4096, true},
        {"q.tga", [] { return fixtures::Tga(Quadrants(4096), false, false, false); }, 4096, 4096, true},
        {"q.bmp", [] { return fixtures::BmpTrueColour(24, Quadrants(4096), false); }, 4096, 4096, true},
        {"r.jpg", [&] { return fixtures::JpegSolid(4096, 4096, red); }, 4096, 4096, false},
        {"r.dds", [&] { return fixtures::Dds(4096, 4096, 13, fixtures::DdsFourCC("DXT1"), dxt1Chain(4096)); }, 4096,
         4096, false},
        {"big.jpg", [&] { return fixtures::JpegSolid(8192, 8192, red); }, 8192, 8192, false},
        {"big.dds", [&] { return fixtures::Dds(8192, 8192, 14, fixtures::DdsFourCC("DXT1"), dxt1Chain(8192)); }, 8192,
         8192, false},
        {"wide.tga", [] { return fixtures::Tga(Quadrants(16384, 256), false, true, false); }, 8192, 256, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Held<IDirect3DTexture8> t;
        const std::string path = Write(r.name, r.file());
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(D3DXCreateTextureFromFileExA(device.get(), path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                               D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, &info, nullptr, t.out()),
                  D3D_OK);
        // Deleting each file once loaded means only one large picture is on disk at a time.
        fs::remove(path);
        EXPECT_EQ(Desc(t.get(), 0).Width, r.width);
        EXPECT_EQ(Desc(t.get(), 0).Height, r.height);
        // For example, 4096 gives 13 levels, and 8192 x 256 gives 14.
        EXPECT_EQ(t->GetLevelCount(), 1 + UINT(std::log2(double(std::max(r.width, r.height)))));
        ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
        DrawTexturedQuad();
        const Image shot = window->ReadPixels();
        // One sample point sits inside each quadrant of the drawn quad.
        if (r.quadrants) {
            EXPECT_EQ(Hex(shot.at(100, 150)), Hex(0xFFFF0000));
            EXPECT_EQ(Hex(shot.at(700, 150)), Hex(0xFF00FF00));
            EXPECT_EQ(Hex(shot.at(100, 450)), Hex(0xFF0000FF));
            EXPECT_EQ(Hex(shot.at(700, 450)), Hex(0xFFFFFFFF));
        } else {
            EXPECT_TRUE(Near(shot.at(400, 300), 0xFFFF0000)) << Hex(shot.at(400, 300));
        }
        // Unbinding before t leaves scope keeps the device from holding the texture across
        // iterations.
        ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    }
}

TEST_F(TextureOnDevice, SampleTigerTextureLoadsAndDraws) {
    const char* root = SamplesDir();
    // An empty path marks a missing sample folder, and the check below skips the test.
    const std::string path = root ? std::string(root) + "/sdk/tiger/tiger.bmp" : "";
    if (path.empty() || !fs::exists(path)) GTEST_SKIP() << "sample textures absent (TOLVANE_XFILES_DIR)";
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(Load(path, t), D3D_OK);
    // For a 256-wide top level, 1 + log2 256 = 9 levels, the last being 1 wide.
    ASSERT_EQ(t->GetLevelCount(), 9u);
    EXPECT_EQ(Desc(t.get(), 0).Width, 256u);
    EXPECT_EQ(Desc(t.get(), 8).Width, 1u);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    DrawTexturedQuad();
    const Image shot = window->ReadPixels();
    // Counts pixels with any non-zero colour bits, ignoring alpha.
    EXPECT_GT(shot.count([](std::uint32_t c) { return (c & 0xFFFFFF) != 0; }), 400000) << "the tiger is drawn";
}

}  // namespace
