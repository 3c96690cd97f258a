// Textures: formats, levels, locking, and stage 0's filtering and
// modulation, read back through real drawing.
#include <cstring>

#include "device_fixture.h"

namespace tolvane::test {
namespace {

// Fixture for texture tests that turns lighting off after the base set-up, and offers Make to
// build and fill a texture's top level through LockRect.
class TextureTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // If the base set-up skipped or failed fatally, the device may not exist, so nothing more
        // is set.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    }

    // A texture of one level filled row by row from `rows` (bytes per row
    // given by the level's pitch).
    Held<IDirect3DTexture8> Make(UINT width, UINT height, D3DFORMAT format, const void* bytes, UINT rowBytes,
                                 UINT levels = 1) {
        // On a failed create the empty Held is returned, and the caller's ASSERT_TRUE stops the
        // test.
        Held<IDirect3DTexture8> t;
        EXPECT_EQ(device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, t.out()), D3D_OK);
        if (!t) return t;
        D3DLOCKED_RECT r{};
        EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        if (!r.pBits) return t;
        // DXT formats store 4 x 4 blocks, so each copied row is a block row: a height of 4 gives
        // (4+3)/4 = 1 row and a height of 5 gives 2.
        const UINT rows = (format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5)
                              ? (height + 3) / 4
                              : height;
        // Copies rowBytes into each Pitch-spaced row. Pitch may be wider than rowBytes, so one
        // memcpy of the whole image could put rows in the wrong place.
        for (UINT y = 0; y < rows; ++y)
            std::memcpy(static_cast<BYTE*>(r.pBits) + std::size_t(y) * std::size_t(r.Pitch),
                        static_cast<const BYTE*>(bytes) + std::size_t(y) * rowBytes, rowBytes);
        EXPECT_EQ(t->UnlockRect(0), D3D_OK);
        return t;
    }
};

TEST_F(TextureTest, MagnifiedTwoByTwoIsHardEdgedWithPointAndBlendedWithLinear) {
    // Black and white checker, A8R8G8B8.
    const std::uint32_t texels[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    // Row bytes 8: two 4-byte texels per row.
    Held<IDirect3DTexture8> t = Make(2, 2, D3DFMT_A8R8G8B8, texels, 8);
    ASSERT_TRUE(t);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    // A pixel counts as grey when its red is neither within 8 of 0 nor within 8 of 255, which
    // allows for rounding.
    const auto isGrey = [](std::uint32_t p) { return Red(p) > 8 && Red(p) < 247; };

    // Direct3D's default is point filtering.
    DrawTexturedQuad();
    Image shot = window->ReadPixels();
    EXPECT_EQ(shot.count(isGrey), 0) << "point filtering must give only black and white";
    EXPECT_EQ(shot.at(100, 100), 0xFF000000u);  // top-left texel
    EXPECT_EQ(shot.at(700, 100), 0xFFFFFFFFu);  // top-right texel
    EXPECT_EQ(shot.at(100, 500), 0xFFFFFFFFu);
    EXPECT_EQ(shot.at(700, 500), 0xFF000000u);

    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
    DrawTexturedQuad();
    shot = window->ReadPixels();
    // A blend spreads a gradient over most of the window, so the test demands a large count of
    // grey pixels rather than exact values.
    EXPECT_GT(shot.count(isGrey), 100000) << "linear filtering must blend the texels";
    EXPECT_NEAR(Red(shot.at(400, 300)), 128, 8) << "the centre is the average of all four";

    // NONE reads as point again.
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_NONE), D3D_OK);
    DrawTexturedQuad();
    // Only MAGFILTER goes back to NONE, and the magnified quad is sampled with it, so MINFILTER
    // staying LINEAR does not show.
    EXPECT_EQ(window->ReadPixels().count(isGrey), 0);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// Stage 0 multiplies texture by diffuse. White times green gives green, red times green gives 0 in
// every channel, and with no texture bound the diffuse colour shows alone.
TEST_F(TextureTest, StageZeroModulatesTextureAndDiffuse) {
    const std::uint32_t white = 0xFFFFFFFF;
    Held<IDirect3DTexture8> t = Make(1, 1, D3DFMT_A8R8G8B8, &white, 4);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    struct V {
        float x, y, z;
        D3DCOLOR c;
        float u, v;
    };
    // Every vertex has texture coordinate (0, 0), so the whole triangle samples the single texel.
    // V's fields follow the XYZ, DIFFUSE, TEX1 order of fvf.
    const V tri[3] = {{-0.5f, -0.5f, 0.5f, 0xFF00FF00, 0, 0},
                      {0, 0.5f, 0.5f, 0xFF00FF00, 0, 0},
                      {0.5f, -0.5f, 0.5f, 0xFF00FF00, 0, 0}};
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    Held<IDirect3DVertexBuffer8> vb = MakeVertices(tri, sizeof tri, fvf);
    // Clears to black each time, so the centre pixel is either the triangle's colour or black; the
    // scene is redrawn after every change.
    const auto draw = [&] {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(fvf), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), sizeof(V)), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    };
    draw();
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF00FF00u) << "white texture x green diffuse";
    // Now a half-red texture: green x red = black.
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    const std::uint32_t red = 0xFFFF0000;
    // Overwrites the only texel in place; the next draw must pick up the locked change.
    std::memcpy(r.pBits, &red, 4);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    draw();
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF000000u) << "red texture x green diffuse";
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    draw();
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF00FF00u) << "no texture: the diffuse colour";
    // Unbinds the stream before vb is released at the end of the test.
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
}

// One texel of each format, drawn and read back. The back buffer has no
// alpha (the desktop's format), so only the colour shows.
struct FormatCase {
    const char* name;
    D3DFORMAT format;
    std::vector<BYTE> texel;  // one pixel, or one 4 x 4 block for DXT
    std::uint32_t expected;   // read back as 0xAARRGGBB
    // Largest allowed difference per channel. The 16-bit and DXT cases get 4 because their 4- to
    // 6-bit channels are widened to 8 bits.
    int tolerance;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TextureFormats : public TextureTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TextureFormats, DrawTheirColour) {
    const FormatCase& c = GetParam();
    const bool dxt = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5;
    // DXT textures are 4 x 4, so one block fills them; other formats use 1 x 1. texel.size()
    // serves as the row bytes, which is one whole row in both cases.
    const UINT size = dxt ? 4 : 1;
    Held<IDirect3DTexture8> t = Make(size, size, c.format, c.texel.data(), UINT(c.texel.size()));
    ASSERT_TRUE(t);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Width, size);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    DrawTexturedQuad();
    const std::uint32_t p = window->ReadPixels().at(400, 300);
    SCOPED_TRACE(testing::Message() << "got " << Hex(p) << ", expected " << Hex(c.expected));
    // Each channel, alpha included, must lie within the case's tolerance of the expected colour.
    EXPECT_NEAR(Alpha(p), Alpha(c.expected), c.tolerance);
    EXPECT_NEAR(Red(p), Red(c.expected), c.tolerance);
    EXPECT_NEAR(Green(p), Green(c.expected), c.tolerance);
    EXPECT_NEAR(Blue(p), Blue(c.expected), c.tolerance);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// DXT blocks of one colour: colour0 = colour1 = the 5:6:5 value, all indices 0.
std::vector<BYTE> Dxt1Block(std::uint16_t c565) {
    // Colour0 and colour1 are stored low byte first. The four index bytes of 0 choose colour0 for
    // all 16 texels.
    return {BYTE(c565), BYTE(c565 >> 8), BYTE(c565), BYTE(c565 >> 8), 0, 0, 0, 0};
}
std::vector<BYTE> Dxt3Block(std::uint16_t c565, BYTE alpha4) {
    // DXT3 begins with 8 bytes of 4-bit alphas, two per byte. Putting alpha4 in both nibbles gives
    // every texel that alpha.
    std::vector<BYTE> b(8, BYTE(alpha4 | (alpha4 << 4)));
    for (BYTE x : Dxt1Block(c565)) b.push_back(x);
    return b;
}
std::vector<BYTE> Dxt5Block(std::uint16_t c565, BYTE alpha) {
    // DXT5 begins with alpha0, alpha1 and 6 bytes of 3-bit indices. All-zero indices choose alpha0
    // for every texel.
    std::vector<BYTE> b = {alpha, alpha, 0, 0, 0, 0, 0, 0};
    for (BYTE x : Dxt1Block(c565)) b.push_back(x);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    All, TextureFormats,
    ::testing::Values(FormatCase{"A8R8G8B8", D3DFMT_A8R8G8B8, {0x30, 0x60, 0x90, 0x80}, 0xFF906030, 1},
                      FormatCase{"X8R8G8B8", D3DFMT_X8R8G8B8, {0x30, 0x60, 0x90, 0x00}, 0xFF906030, 1},
                      FormatCase{"R5G6B5", D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FF, 4},
                      FormatCase{"X1R5G5B5", D3DFMT_X1R5G5B5, {0xE0, 0x03}, 0xFF00FF00, 4},
                      FormatCase{"A1R5G5B5", D3DFMT_A1R5G5B5, {0x1F, 0x00}, 0xFF0000FF, 4},
                      FormatCase{"A4R4G4B4", D3DFMT_A4R4G4B4, {0x0F, 0x8F}, 0xFFFF00FF, 4},
                      FormatCase{"L8", D3DFMT_L8, {0x40}, 0xFF404040, 1},
                      FormatCase{"A8_Black", D3DFMT_A8, {0x80}, 0xFF000000, 1},
                      FormatCase{"DXT1", D3DFMT_DXT1, Dxt1Block(0x07E0), 0xFF00FF00, 4},
                      FormatCase{"DXT3", D3DFMT_DXT3, Dxt3Block(0xF800, 0x8), 0xFFFF0000, 4},
                      FormatCase{"DXT5", D3DFMT_DXT5, Dxt5Block(0x001F, 0x40), 0xFF0000FF, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureTest, MipFilterNoneDrawsTheBaseLevelOnly) {
    // 64 x 64 with a full chain: level 0 red, the smaller levels green.
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, t.out()), D3D_OK);
    // A full chain from 64 x 64 has 7 levels: 64, 32, 16, 8, 4, 2, 1.
    ASSERT_EQ(t->GetLevelCount(), 7u);
    for (UINT level = 0; level < 7; ++level) {
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(t->GetLevelDesc(level, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, 64u >> level);
        D3DLOCKED_RECT r{};
        ASSERT_EQ(t->LockRect(level, &r, nullptr, 0), D3D_OK);
        // Pitch is exactly 4 bytes per texel here, so texel (x, y) sits at y * Pitch + 4 * x.
        EXPECT_EQ(r.Pitch, INT(4 * desc.Width));
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                // Only level 0 is red, so red at the centre means the base level was sampled and
                // green means some smaller level was.
                const std::uint32_t c = level == 0 ? 0xFFFF0000 : 0xFF00FF00;
                std::memcpy(static_cast<BYTE*>(r.pBits) + y * UINT(r.Pitch) + 4 * x, &c, 4);
            }
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    }
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    // 64 texels onto 8 pixels: level 3 when mipmapping.
    const float w = 8.0f / 400, h = 8.0f / 300;
    // The quad is only a few pixels across, so the texture is minified and mipmapping would pick a
    // smaller level.
    DrawTexturedQuad(-w, -h, w, h);
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFFFF0000u) << "MIPFILTER NONE (the default): base level";
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT), D3D_OK);
    DrawTexturedQuad(-w, -h, w, h);
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF00FF00u) << "MIPFILTER POINT: a smaller level";
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
    DrawTexturedQuad(-w, -h, w, h);
    EXPECT_EQ(window->ReadPixels().at(400, 300), 0xFF00FF00u) << "MIPFILTER LINEAR: between levels 2 and 4";
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(TextureTest, CreationChecksItsArguments) {
    // Level counts: a 4 x 4 chain has 3 levels (4, 2, 1), so asking for 4 is refused. A 3 x 5 full
    // chain runs 5, 2, 1, which is 3 levels. A 16 x 4 DXT5 chain runs 16, 8, 4, 2, 1, which is 5,
    // because the longer side sets the count.
    struct Case {
        const char* name;
        UINT width, height, levels;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
        DWORD levelCount;
    } cases[] = {
        {"zero width", 0, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"zero height", 4, 0, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"more levels than the chain", 4, 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"unknown format", 4, 4, 1, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"depth format", 4, 4, 1, D3DFMT_D16, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"unknown pool", 4, 4, 1, D3DFMT_A8R8G8B8, 7, D3DERR_INVALIDCALL, 0},
        {"wider than the GPU allows", 1u << 20, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"non-power-of-two, full chain", 3, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 3},
        {"the whole chain asked for", 3, 5, 3, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, D3D_OK, 3},
        {"system memory, one level", 8, 8, 1, D3DFMT_L8, D3DPOOL_SYSTEMMEM, D3D_OK, 1},
        {"DXT5 full chain", 16, 4, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, D3D_OK, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* t = reinterpret_cast<IDirect3DTexture8*>(this);  // must be overwritten
        EXPECT_EQ(device->CreateTexture(c.width, c.height, c.levels, 0, c.format, c.pool, &t), c.expected);
        if (c.expected == D3D_OK) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->GetLevelCount(), c.levelCount);
            t->Release();
        } else {
            // A failed create must overwrite the sentinel with nullptr.
            EXPECT_EQ(t, nullptr);
        }
    }
    // A null out pointer is refused.
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr), D3DERR_INVALIDCALL);
}

// The window is rebuilt with the S3TC extension hidden, and the old device is reset before its
// window is replaced. Block formats must then report D3DERR_NOTAVAILABLE with a null result, while
// an uncompressed texture and a clear still work on the same device.
TEST_F(TextureTest, BlockFormatsFailCleanlyWithoutS3tc) {
    EglWindow::Options options;
    options.hiddenExtensions = {"GL_EXT_texture_compression_s3tc"};
    device.reset();
    MakeWindow(options);
    ASSERT_TRUE(window);
    CreateDefaultDevice();
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << format);
        // Non-null sentinel, as in CreationChecksItsArguments.
        IDirect3DTexture8* t = reinterpret_cast<IDirect3DTexture8*>(this);
        EXPECT_EQ(device->CreateTexture(8, 8, 0, 0, format, D3DPOOL_MANAGED, &t), D3DERR_NOTAVAILABLE);
        EXPECT_EQ(t, nullptr);
    }
    Held<IDirect3DTexture8> plain;
    EXPECT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, plain.out()), D3D_OK);
    ClearAndPresent(0xFF000080);
    EXPECT_EQ(window->ReadPixels().at(0, 0), 0xFF000080u);
}

TEST_F(TextureTest, LockingChecksLevelsRectanglesAndPairs) {
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(device->CreateTexture(16, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out()), D3D_OK);
    // A 16 x 8 full chain has widths 16, 8, 4, 2, 1 and heights 8, 4, 2, 1, 1: 5 levels, so level
    // 5 is out of range.
    ASSERT_EQ(t->GetLevelCount(), 5u);
    D3DLOCKED_RECT r{};
    EXPECT_EQ(t->LockRect(5, &r, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(r.pBits, nullptr);
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL) << "not locked";
    EXPECT_EQ(t->LockRect(0, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
    // outside ends at 17, past the width of 16; empty has equal left and right; negative starts at
    // -1.
    const RECT outside = {8, 0, 17, 4}, empty = {4, 4, 4, 6}, negative = {-1, 0, 2, 2};
    EXPECT_EQ(t->LockRect(0, &r, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->LockRect(0, &r, &empty, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->LockRect(0, &r, &negative, 0), D3DERR_INVALIDCALL);

    D3DLOCKED_RECT whole{};
    ASSERT_EQ(t->LockRect(0, &whole, nullptr, 0), D3D_OK);
    // 16 texels of 4 bytes each.
    EXPECT_EQ(whole.Pitch, 64);
    // A texture level takes one lock at a time, unlike the vertex buffer below, where a second
    // lock succeeds.
    EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3DERR_INVALIDCALL) << "already locked";
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    const RECT part = {2, 3, 6, 5};
    ASSERT_EQ(t->LockRect(0, &r, &part, 0), D3D_OK);
    // part starts at column 2, row 3: 3 * 64 + 2 * 4 = 200 bytes into the level.
    EXPECT_EQ(static_cast<BYTE*>(r.pBits) - static_cast<BYTE*>(whole.pBits), 3 * 64 + 2 * 4);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    // The smallest level: 1 x 1.
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(t->GetLevelDesc(4, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    EXPECT_EQ(t->GetLevelDesc(5, &desc), D3DERR_INVALIDCALL);

    // DXT rectangles start on block edges.
    Held<IDirect3DTexture8> dxt;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, dxt.out()), D3D_OK);
    // unaligned starts at x 2, which is not a multiple of 4; aligned starts at block column 1,
    // block row 2.
    const RECT unaligned = {2, 0, 6, 4}, aligned = {4, 8, 8, 12};
    EXPECT_EQ(dxt->LockRect(0, &r, &unaligned, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(dxt->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 32) << "four blocks of 8 bytes per block row";
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
    ASSERT_EQ(dxt->LockRect(0, &r, &aligned, 0), D3D_OK);
    // Block row 2 at 32 bytes per row plus block column 1 at 8 bytes: 64 + 8 = 72.
    EXPECT_EQ(static_cast<BYTE*>(r.pBits) - static_cast<BYTE*>(whole.pBits), 2 * 32 + 8);
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
}

TEST_F(TextureTest, BuffersLockWithinTheirLength) {
    Held<IDirect3DVertexBuffer8> vb;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, kColorFvf, D3DPOOL_MANAGED, vb.out()), D3D_OK);
    BYTE* p = reinterpret_cast<BYTE*>(this);
    // Offset 65 lies past the 64 bytes. A failed lock writes nullptr over the sentinel.
    EXPECT_EQ(vb->Lock(65, 0, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(p, nullptr);
    // 60 + 8 = 68 runs past the end, and a size of 0xFFFFFFFF cannot fit at all.
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 0xFFFFFFFFu, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL) << "not locked";
    BYTE* whole = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &whole, 0), D3D_OK);
    // A second lock succeeds while the first is held, and each of the two Unlocks below succeeds.
    ASSERT_EQ(vb->Lock(48, 0, &p, 0), D3D_OK) << "size 0 means to the end";
    EXPECT_EQ(p - whole, 48);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 64u);
    EXPECT_EQ(desc.FVF, kColorFvf);

    Held<IDirect3DVertexBuffer8> none;
    // A length of zero is refused.
    EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, none.out()), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(8, 0, kColorFvf, D3DPOOL_MANAGED, none.out()), D3DERR_INVALIDCALL)
        << "shorter than one vertex";
    Held<IDirect3DIndexBuffer8> ib;
    // An index buffer takes only an index format. The 12 bytes hold three 32-bit indices.
    EXPECT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, ib.out()), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, ib.out()), D3D_OK);
    D3DINDEXBUFFER_DESC idesc{};
    ASSERT_EQ(ib->GetDesc(&idesc), D3D_OK);
    EXPECT_EQ(idesc.Format, D3DFMT_INDEX32);
    EXPECT_EQ(idesc.Size, 12u);
}

// The alpha test on the textured alpha, as Direct3D 8 gives it: off by
// default (D3DCMP_ALWAYS, reference 0); on, each D3DCMP_ function against
// the reference decides which texels are drawn; the background shows where
// a texel fails.
TEST_F(TextureTest, AlphaTestDrawsTheTexelsWhoseAlphaPassesTheComparison) {
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {{D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_ALPHAREF, 0}, {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}};
    for (const auto& d : defaults) {
        // Sentinel, so a GetRenderState that writes nothing fails the comparison.
        DWORD value = 0xDEAD;
        ASSERT_EQ(device->GetRenderState(d.state, &value), D3D_OK);
        EXPECT_EQ(value, d.value) << "render state " << d.state;
    }
    // Four white texels of alpha 0x00, 0x7F, 0x80, 0xFF, left to right.
    const std::uint32_t texels[4] = {0x00FFFFFF, 0x7FFFFFFF, 0x80FFFFFF, 0xFFFFFFFF};
    // Four texels in one row, 16 row bytes.
    Held<IDirect3DTexture8> t = Make(4, 1, D3DFMT_A8R8G8B8, texels, sizeof texels);
    ASSERT_TRUE(t);
    ASSERT_EQ(device->SetTexture(0, t.get()), D3D_OK);
    constexpr std::uint32_t kBackground = 0xFF123456;  // DrawTexturedQuad's clear
    // The "off" case sets NEVER to show a disabled test ignores the function. The last case passes
    // 0x180; its low byte 0x80 makes GREATEREQUAL draw only texels 2 and 3.
    const struct {
        const char* what;
        BOOL enable;
        DWORD func, ref;
        bool drawn[4];
    } cases[] = {{"off", FALSE, D3DCMP_NEVER, 0x80, {true, true, true, true}},
                 {"never", TRUE, D3DCMP_NEVER, 0x80, {false, false, false, false}},
                 {"less", TRUE, D3DCMP_LESS, 0x80, {true, true, false, false}},
                 {"equal", TRUE, D3DCMP_EQUAL, 0x80, {false, false, true, false}},
                 {"less or equal", TRUE, D3DCMP_LESSEQUAL, 0x80, {true, true, true, false}},
                 {"greater", TRUE, D3DCMP_GREATER, 0x80, {false, false, false, true}},
                 {"not equal", TRUE, D3DCMP_NOTEQUAL, 0x80, {true, true, false, true}},
                 {"greater or equal", TRUE, D3DCMP_GREATEREQUAL, 0x80, {false, false, true, true}},
                 {"always", TRUE, D3DCMP_ALWAYS, 0x80, {true, true, true, true}},
                 {"greater than zero", TRUE, D3DCMP_GREATER, 0, {false, true, true, true}},
                 {"reference above 255 keeps its low byte", TRUE, D3DCMP_GREATEREQUAL, 0x180, {false, false, true, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three states are set for every case, so nothing carries over from the previous one.
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, c.enable), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAFUNC, c.func), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAREF, c.ref), D3D_OK);
        DrawTexturedQuad();
        const Image shot = window->ReadPixels();
        for (int i = 0; i < 4; ++i) {
            // Samples one point per texel, 200 pixels apart.
            const std::uint32_t got = shot.at(100 + 200 * i, 300);
            // A drawn texel shows white in its colour bits; alpha is masked off because the back
            // buffer has none.
            if (c.drawn[i])
                EXPECT_EQ(got & 0xFFFFFFu, 0xFFFFFFu) << "texel " << i << ": " << Hex(got);
            else
                EXPECT_EQ(got, kBackground) << "texel " << i << ": " << Hex(got);
        }
    }
    // Leaves the device with the alpha test off and no texture bound.
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

}  // namespace
}  // namespace tolvane::test
