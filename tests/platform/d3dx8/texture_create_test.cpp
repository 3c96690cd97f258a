// D3DXCreateTextureFromFileExA on a recording device: sizes, formats, mip
// chains, colour keys and failures, from files the tests write and from the
// real sample textures.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "d3dx8/d3dx8.h"
#include "d3dx8/textures/image_texture.h"
#include "image_fixtures.h"
#include "texture_recording_device.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// The sample folder: the environment's TOLVANE_XFILES_DIR, else the one the
// build was configured with; null when neither names a folder.
const char* SamplesDir() {
    // An unset or empty variable, or one that names no folder, falls through to the build-time
    // default. That default is checked the same way, and null tells the sample tests to skip.
    const char* env = std::getenv("TOLVANE_XFILES_DIR");
    if (env && *env && fs::is_directory(env)) return env;
    return fs::is_directory(TOLVANE_XFILES_DEFAULT) ? TOLVANE_XFILES_DEFAULT : nullptr;
}

// Prints eight upper-case hex digits with alpha first, so 0xFF804020 becomes "FF804020" and a
// failed comparison reads as ARGB.
std::string Hex(D3DCOLOR c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", c);
    return buf;
}

// Converts a whole level's texels so that a mismatch between vectors of strings prints readable
// colours instead of decimal numbers.
std::vector<std::string> HexAll(const std::vector<D3DCOLOR>& v) {
    std::vector<std::string> out;
    for (D3DCOLOR c : v) out.push_back(Hex(c));
    return out;
}

// Each test gets a fresh temporary folder for the files it writes, and a recording device whose
// live-texture count must be back at zero when the test ends.
class CreateTexture : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder. It edits the
        // array in place, so the template must be a writable char array, not a string literal.
        char tmpl[] = "/tmp/tolvane-texture-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Held locals are destroyed before TearDown runs, so any texture still counted here was
        // never released.
        EXPECT_EQ(device_.liveTextures, 0) << "a texture was leaked";
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // Returns the full path, so a test can write and load a file in one expression.
    std::string Write(const std::string& name, const Bytes& bytes) {
        WriteFile(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // The arguments the program passes.
    HRESULT Load(const std::string& path, IDirect3DTexture8** texture, D3DXIMAGE_INFO* info = nullptr) {
        // Width, height and mip levels of 0 with D3DFMT_UNKNOWN take the size, format and chain
        // from the file. The first test shows the result: a 3 x 2 bitmap becomes a 3 x 2 X8R8G8B8
        // texture with 2 levels. No colour key and no palette are asked for.
        return D3DXCreateTextureFromFileExA(&device_, path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                            D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, info, nullptr, texture);
    }
    // The mkdtemp folder, which TearDown deletes with everything written inside it.
    std::string dir_;
    // Counts live textures and records the formats it is asked for. Tests set it to refuse formats
    // or fail locks before they load.
    RecordingDevice device_;
};

// Holds the texture a test made and gives it back.
struct Held {
    // Filled through &p by the create call. It stays null when creation fails, and the destructor
    // then does nothing.
    IDirect3DTexture8* p = nullptr;
    ~Held() {
        if (p) p->Release();
    }
    // Valid only while p is non-null and came from a RecordingDevice, whose textures the tests
    // treat as RecordingTexture.
    RecordingTexture& get() const { return *static_cast<RecordingTexture*>(p); }
};

TEST_F(CreateTexture, TakesSizeAndFormatFromTheFileAndBuildsTheFullChain) {
    Held t;
    D3DXIMAGE_INFO info{};
    // The bitmap is 24-bit with no alpha, so the texture takes X8R8G8B8 while info.Format reports
    // the file's own R8G8B8.
    ASSERT_EQ(Load(Write("six.bmp", BmpTrueColour(24, SixColours(false), false)), &t.p, &info), D3D_OK);
    ASSERT_NE(t.p, nullptr);
    EXPECT_EQ(t.get().format(), D3DFMT_X8R8G8B8);
    EXPECT_EQ(t.get().pool(), D3DPOOL_MANAGED);
    ASSERT_EQ(t.get().levels().size(), 2u);  // 3 x 2, 1 x 1
    EXPECT_EQ(t.get().levels()[0].width, 3u);
    EXPECT_EQ(t.get().levels()[0].height, 2u);
    EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
    EXPECT_EQ(HexAll(t.get().Texels(0)),
              (std::vector<std::string>{"FFFF0000", "FF00FF00", "FF0000FF", "FFFFFFFF", "FF000000", "FF804020"}));
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.Depth, 1u);
    // MipLevels in the information describes the file, which holds one level, not the texture's
    // two.
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
}

TEST_F(CreateTexture, ImagesWithAlphaBecomeA8R8G8B8) {
    Held t;
    // SixColours(true) carries partial alphas, from FF down to 00. The PNG keeps them, so the
    // texture must be A8R8G8B8 and each texel keeps its own alpha.
    ASSERT_EQ(Load(Write("six.png", Png(SixColours(true), true)), &t.p), D3D_OK);
    EXPECT_EQ(t.get().format(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(HexAll(t.get().Texels(0)),
              (std::vector<std::string>{"FFFF0000", "8000FF00", "000000FF", "40FFFFFF", "FF000000", "C8804020"}));
}

TEST_F(CreateTexture, RoundsUpToPowersOfTwoOnlyWhenTheDeviceNeedsThem) {
    // One file serves every row; only the device caps change between loads.
    const std::string path = Write("six.tga", Tga(SixColours(false), false, true, false));
    const struct {
        const char* name;
        DWORD textureCaps;
        DWORD maxSide;
        UINT w, h, levels;
    } rows[] = {
        {"any size", 0, 0, 3, 2, 2},
        {"powers of two", D3DPTEXTURECAPS_POW2, 0, 4, 2, 3},
        {"powers of two up to 2", D3DPTEXTURECAPS_POW2, 2, 2, 2, 2},
    };
    // maxSide 0 leaves the size unlimited. POW2 rounds 3 x 2 up to 4 x 2, whose chain is 4 x 2, 2
    // x 1, 1 x 1. Capping that rounding at 2 gives 2 x 2 and a chain of two levels.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The caps stay on the fixture's device into the next row, so every row sets both fields.
        device_.caps.TextureCaps = r.textureCaps;
        device_.caps.MaxTextureWidth = device_.caps.MaxTextureHeight = r.maxSide;
        // Declared inside the loop, so each row's texture is released before the next load.
        Held t;
        ASSERT_EQ(Load(path, &t.p), D3D_OK);
        ASSERT_EQ(t.get().levels().size(), r.levels);
        EXPECT_EQ(t.get().levels()[0].width, r.w);
        EXPECT_EQ(t.get().levels()[0].height, r.h);
        EXPECT_EQ(t.get().levels().back().width, 1u);
        EXPECT_EQ(t.get().levels().back().height, 1u);
        EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
    }
}

TEST_F(CreateTexture, RescalesAndMakesMipsWithTheFilters) {
    // 4 x 4 of four 2 x 2 quadrants: level 1 is the quadrants, level 2 their mean.
    Picture p;
    p.width = p.height = 4;
    const Rgba q[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) p.pixels.push_back(q[(y / 2) * 2 + x / 2]);
    Held t;
    // D3DX_DEFAULT mip levels asks for the full chain 4 x 4, 2 x 2, 1 x 1. The box filter averages
    // each 2 x 2 block, so level 1 comes out as exactly the four quadrant colours.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(&device_, Write("quads.bmp", BmpTrueColour(24, p, true)).c_str(), 0, 0,
                                           D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_BOX,
                                           D3DX_FILTER_BOX, 0, nullptr, nullptr, &t.p),
              D3D_OK);
    ASSERT_EQ(t.get().levels().size(), 3u);
    EXPECT_EQ(HexAll(t.get().Texels(1)), (std::vector<std::string>{"FFFF0000", "FF00FF00", "FF0000FF", "FFFFFFFF"}));
    // Each channel is the mean of two 255s and two 0s, which is 127.5, stored as 0x80.
    EXPECT_EQ(HexAll(t.get().Texels(2)), (std::vector<std::string>{"FF808080"}));

    // Asked size, levels and format: 2 x 2, one level, R5G6B5.
    Held small;
    // Reuses the file written above. Asking for 2 x 2 with the box filter averages each quadrant
    // into one texel. Pure colours survive R5G6B5 and read back at full intensity.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(&device_, (dir_ + "/quads.bmp").c_str(), 2, 2, 1, 0, D3DFMT_R5G6B5,
                                           D3DPOOL_SYSTEMMEM, D3DX_FILTER_BOX, D3DX_DEFAULT, 0, nullptr, nullptr,
                                           &small.p),
              D3D_OK);
    EXPECT_EQ(small.get().format(), D3DFMT_R5G6B5);
    EXPECT_EQ(small.get().pool(), D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(small.get().levels().size(), 1u);
    EXPECT_EQ(HexAll(small.get().Texels(0)),
              (std::vector<std::string>{"FFFF0000", "FF00FF00", "FF0000FF", "FFFFFFFF"}));
}

TEST_F(CreateTexture, ColourKeyMakesMatchingTexelsTransparentBlack) {
    Held t;
    // 0xFF0000FF is opaque blue, the third of the six colours. Only that texel matches, and it
    // becomes 00000000 rather than blue with zero alpha.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(&device_, Write("six.bmp", BmpTrueColour(24, SixColours(false), false)).c_str(),
                                           0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                           0xFF0000FF, nullptr, nullptr, &t.p),
              D3D_OK);
    EXPECT_EQ(t.get().format(), D3DFMT_A8R8G8B8);  // the key needs an alpha channel
    EXPECT_EQ(HexAll(t.get().Texels(0)),
              (std::vector<std::string>{"FFFF0000", "FF00FF00", "00000000", "FFFFFFFF", "FF000000", "FF804020"}));
}

// --- DDS ----------------------------------------------------------------------------

Bytes Dxt1Solid(unsigned c565) {
    // Builds a DXT1 block with both end colours set to c565, little-endian, and all sixteen 2-bit
    // indices 0, so every texel decodes to that colour.
    return FromInts({int(c565 & 0xFF), int(c565 >> 8), int(c565 & 0xFF), int(c565 >> 8), 0, 0, 0, 0});
}

TEST_F(CreateTexture, DxtFilesWithEveryLevelStayCompressed) {
    // 8 x 4 DXT1, 4 levels (8x4: 2 blocks; 4x2, 2x1, 1x1: 1 block each).
    const Bytes body = Concat(Dxt1Solid(0xF800), Dxt1Solid(0xF800), Dxt1Solid(0x07E0), Dxt1Solid(0x001F),
                              Dxt1Solid(0xFFFF));
    Held t;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(Load(Write("full.dds", Dds(8, 4, 4, DdsFourCC("DXT1"), body)), &t.p, &info), D3D_OK);
    EXPECT_EQ(t.get().format(), D3DFMT_DXT1);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.MipLevels, 4u);
    ASSERT_EQ(t.get().levels().size(), 4u);
    EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
    // Packed gives the level's bytes without row padding, so they compare directly with the blocks
    // written to the file.
    const auto packed = [&](UINT level) {
        const d3dx::Surface s = t.get().Packed(level);
        return Bytes(s.bytes.begin(), s.bytes.end());
    };
    EXPECT_EQ(packed(0), Concat(Dxt1Solid(0xF800), Dxt1Solid(0xF800)));
    EXPECT_EQ(packed(3), Dxt1Solid(0xFFFF));
    // Level 2 is 2 x 1, so its single blue block decodes to just two texels.
    EXPECT_EQ(HexAll(t.get().Texels(2)), (std::vector<std::string>{"FF0000FF", "FF0000FF"}));
}

TEST_F(CreateTexture, DxtFilesMissingLevelsOrRefusedAreDecoded) {
    // A DXT5 block is an 8-byte alpha block followed by a DXT1-style colour block. Here both alpha
    // ends are 128 with zero indices, and the colour is red. The file holds one level but a full
    // chain is wanted, so the texture is decoded to A8R8G8B8 and the 2 x 2 and 1 x 1 levels are
    // made; the last reads 80FF0000.
    const std::string oneLevel = Write("one.dds", Dds(4, 4, 1, DdsFourCC("DXT5"),
                                                       Concat(FromInts({128, 128, 0, 0, 0, 0, 0, 0}), Dxt1Solid(0xF800))));
    {
        Held t;
        ASSERT_EQ(Load(oneLevel, &t.p), D3D_OK);
        EXPECT_EQ(t.get().format(), D3DFMT_A8R8G8B8);
        ASSERT_EQ(t.get().levels().size(), 3u);
        EXPECT_EQ(HexAll(t.get().Texels(2)), (std::vector<std::string>{"80FF0000"}));
    }
    {
        const Bytes body = Concat(Dxt1Solid(0x001F), Dxt1Solid(0x001F), Dxt1Solid(0x001F));
        // The fixture's device is reused, so formatsAsked is cleared here and the comparison below
        // sees only this load's requests.
        device_.refusedFormats = {D3DFMT_DXT1};
        device_.formatsAsked.clear();
        Held t;
        ASSERT_EQ(Load(Write("refused.dds", Dds(4, 4, 3, DdsFourCC("DXT1"), body)), &t.p), D3D_OK);
        EXPECT_EQ(t.get().format(), D3DFMT_A8R8G8B8);
        EXPECT_EQ(HexAll(t.get().Texels(0)), std::vector<std::string>(16, "FF0000FF"));
        // The loader asks for the file's DXT1 first. Once that is refused, it falls back to
        // A8R8G8B8 with the blocks decoded to opaque blue.
        EXPECT_EQ(device_.formatsAsked, (std::vector<D3DFORMAT>{D3DFMT_DXT1, D3DFMT_A8R8G8B8}));
    }
}

// A DDS file whose levels the texture takes as they lie is read from the
// file straight into the texture's rows: every level as the file holds it,
// the rows' padding untouched, the same texture and file information as
// when the same bytes are loaded from memory. Sizes whose rows are not a
// multiple of anything, a file of one level asked for one level, and a
// level large enough to be read in two halves at once.
TEST_F(CreateTexture, DdsLevelsGoFromTheFileStraightIntoTheTexture) {
    // A linear congruential generator seeded with 99, whose top byte at each step becomes the next
    // data byte. The data is deterministic but has no pattern that could hide a misplaced row.
    const auto noise = [](std::size_t n) {
        Bytes b(n);
        std::uint32_t seed = 99;
        for (std::byte& x : b) {
            seed = seed * 1664525u + 1013904223u;
            x = std::byte(seed >> 24);
        }
        return b;
    };
    // Flag 0x40 marks an RGB format and 0x01 adds alpha bits, per the DDS pixel-format layout. The
    // R5G6B5 and X8R8G8B8 rows use 0x40 alone.
    const auto argb = DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    const struct {
        const char* name;
        int width, height, levels;
        DdsPixelFormat format;
        std::size_t bodyBytes;
        UINT mipsAsked;
    } rows[] = {
        {"A8R8G8B8 64 x 32, full chain", 64, 32, 7, argb, 4 * (2048 + 512 + 128 + 32 + 8 + 2 + 1), 0},
        {"DXT1 16 x 8, full chain", 16, 8, 5, DdsFourCC("DXT1"), 8 * (8 + 2 + 1 + 1 + 1), 0},
        {"R5G6B5 7 x 3, full chain", 7, 3, 3, DdsMasks(0x40, 16, 0xF800, 0x7E0, 0x1F, 0), 2 * (21 + 3 + 1), 0},
        {"X8R8G8B8 33 x 5, one level of one", 33, 5, 1, DdsMasks(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), 4 * 165, 1},
        {"A8R8G8B8 4096 x 2048, one level of one (two halves)", 4096, 2048, 1, argb, std::size_t{4} << 23, 1},
    };
    // bodyBytes sums the chain. A8R8G8B8 64 x 32 has 2048 + 512 + ... + 1 texels of 4 bytes. DXT1
    // 16 x 8 has 8 + 2 + 1 + 1 + 1 blocks of 8 bytes. 4 << 23 is 4096 x 2048 x 4. A mipsAsked of 0
    // wants the full chain and 1 wants one level.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes file = Dds(r.width, r.height, std::uint32_t(r.levels), r.format, noise(r.bodyBytes));
        const std::string path = Write("straight.dds", file);
        Held fromFile, fromMemory;
        D3DXIMAGE_INFO fileInfo{}, memoryInfo{};
        ASSERT_EQ(D3DXCreateTextureFromFileExA(&device_, path.c_str(), 0, 0, r.mipsAsked, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0,
                                               &fileInfo, nullptr, &fromFile.p),
                  D3D_OK);
        // Loads the same bytes through the memory path. Both results must agree in format, image
        // information and level bytes.
        ASSERT_EQ(d3dx::CreateTextureFromMemory(&device_, file, 0, 0, r.mipsAsked, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, &memoryInfo,
                                                &fromMemory.p),
                  D3D_OK);
        EXPECT_EQ(fromFile.get().format(), fromMemory.get().format());
        // Compares the whole D3DXIMAGE_INFO byte for byte, so a field set on one path and not the
        // other is caught.
        EXPECT_EQ(std::memcmp(&fileInfo, &memoryInfo, sizeof fileInfo), 0);
        EXPECT_EQ(fileInfo.MipLevels, UINT(r.levels));
        ASSERT_EQ(fromFile.get().levels().size(), std::size_t(r.levels));
        ASSERT_EQ(fromMemory.get().levels().size(), std::size_t(r.levels));
        std::size_t at = 128;  // the levels follow the header, packed
        for (int i = 0; i < r.levels; ++i) {
            const auto& level = fromFile.get().levels()[std::size_t(i)];
            const d3dx::Surface packed = fromFile.get().Packed(UINT(i));
            // at starts past the 4-byte magic and the 124-byte header. The bound keeps std::equal
            // from reading past the end of the file.
            ASSERT_LE(at + packed.bytes.size(), file.size());
            EXPECT_TRUE(std::equal(packed.bytes.begin(), packed.bytes.end(), file.begin() + std::ptrdiff_t(at)))
                << "level " << i << " is the file's";
            EXPECT_TRUE(level.bytes == fromMemory.get().levels()[std::size_t(i)].bytes) << "level " << i;
            // RowBytes is the data in one row; the recording device's pitch is expected to exceed
            // it by 7. The last padding byte of the first row must still read 0xCD after the load,
            // showing that the copy wrote only row data.
            const std::size_t row = std::size_t(d3dx::RowBytes(fromFile.get().format(), level.width));
            EXPECT_EQ(level.bytes[level.pitch - 1], std::byte{0xCD}) << "level " << i << ": padding untouched";
            EXPECT_EQ(level.pitch - row, 7u);
            // Levels lie back to back in the file, so the next one starts where this one's packed
            // bytes end.
            at += packed.bytes.size();
        }
    }
}

TEST_F(CreateTexture, UncompressedDdsKeepsItsFormatAndFileLevels) {
    // 4 x 4 R5G6B5 with 2 of 3 levels in the file; level 1 is not the mean of
    // level 0, so a copied level is told apart from a made one.
    Bytes body;
    // Each 16-bit texel is written little-endian, so 0xF800 is stored as 0x00, 0xF8. There are
    // sixteen red texels for 4 x 4, then four blue ones for the 2 x 2 level.
    for (int i = 0; i < 16; ++i) body = Concat(body, FromInts({0x00, 0xF8}));  // red
    for (int i = 0; i < 4; ++i) body = Concat(body, FromInts({0x1F, 0x00}));   // blue
    Held t;
    ASSERT_EQ(Load(Write("rgb565.dds", Dds(4, 4, 2, DdsMasks(0x40, 16, 0xF800, 0x7E0, 0x1F, 0), body)), &t.p),
              D3D_OK);
    EXPECT_EQ(t.get().format(), D3DFMT_R5G6B5);
    // The file holds two levels; the loader makes the third, 1 x 1.
    ASSERT_EQ(t.get().levels().size(), 3u);
    EXPECT_EQ(HexAll(t.get().Texels(0)), std::vector<std::string>(16, "FFFF0000"));
    EXPECT_EQ(HexAll(t.get().Texels(1)), std::vector<std::string>(4, "FF0000FF"));
    EXPECT_EQ(HexAll(t.get().Texels(2)), std::vector<std::string>(1, "FF0000FF"));  // made from level 1

    // A device that refuses the format gets X8R8G8B8 (no alpha in the file).
    device_.refusedFormats = {D3DFMT_R5G6B5};
    Held x;
    // With R5G6B5 refused and no alpha in the masks, X8R8G8B8 is chosen. Level 1 still shows the
    // file's blue rather than a mean of red, so the file level survives the conversion.
    ASSERT_EQ(Load(dir_ + "/rgb565.dds", &x.p), D3D_OK);
    EXPECT_EQ(x.get().format(), D3DFMT_X8R8G8B8);
    EXPECT_EQ(HexAll(x.get().Texels(1)), std::vector<std::string>(4, "FF0000FF"));
}

// --- Names and defaults ---------------------------------------------------------------

TEST_F(CreateTexture, FindsWindowsNamesAndUsesTheDefaultsOfTheShortForm) {
    // The file is stored as maps/Hull.bmp. The name asked uses backslashes, a doubled separator
    // and different letter case, and the load must resolve each of these.
    fs::create_directories(dir_ + "/maps");
    WriteFile(dir_ + "/maps/Hull.bmp", BmpTrueColour(24, SixColours(false), false));
    Held t;
    // The short form gets the same results as Load: managed pool, the full chain of 2 for 3 x 2,
    // and X8R8G8B8 for a 24-bit bitmap.
    ASSERT_EQ(D3DXCreateTextureFromFileA(&device_, (dir_ + "\\MAPS\\\\hull.BMP").c_str(), &t.p), D3D_OK);
    EXPECT_EQ(t.get().pool(), D3DPOOL_MANAGED);
    EXPECT_EQ(t.get().levels().size(), 2u);
    EXPECT_EQ(t.get().format(), D3DFMT_X8R8G8B8);
}

// --- Failures ----------------------------------------------------------------------------

TEST_F(CreateTexture, EveryFailureReturnsAnErrorAndNoTexture) {
    const std::string good = Write("good.bmp", BmpTrueColour(24, SixColours(false), false));
    // 60 bytes keep the 54-byte BMP headers but only 6 of the 24 pixel bytes, which are two rows
    // of 9 bytes each padded to 12.
    Bytes cut = BmpTrueColour(24, SixColours(false), false);
    cut.resize(60);
    const std::string bad = Write("bad.bmp", cut);
    // 0x200 | 0xFC00 are the DDS caps2 cube-map flag and the six face flags. The body holds six 2
    // x 2 faces at 4 bytes per texel.
    const std::string cube = Write("cube.dds", Dds(2, 2, 1, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                                                   Bytes(16 * 6), 0x200 | 0xFC00));
    const std::string empty = Write("empty.png", {});
    // A header declaring 8192 x 8192 with no pixels after it.
    Bytes header = BmpTrueColour(24, SixColours(false), false);
    header.resize(54);
    // Width at offset 18 and height at 22 are little-endian. Writing 0x00 then 0x20 into their low
    // two bytes makes each 0x2000, which is 8192.
    for (const std::size_t at : {18u, 22u}) header[at + 1] = std::byte{0x20}, header[at] = std::byte{0};
    const std::string headerOnly = Write("header.bmp", header);
    // A sparse file just over the size cap: refused before anything is read.
    const std::string huge = Write("huge.bmp", BmpTrueColour(24, SixColours(false), false));
    // The valid bitmap stays at the start of the file, so only the size can cause the refusal.
    fs::resize_file(huge, d3dx::kMaxImageFileBytes + 1);
    const struct {
        const char* name;
        std::string path;
        HRESULT expected;
        std::function<void(RecordingDevice&)> setUp;
    } rows[] = {
        {"missing file", dir_ + "/none.bmp", D3DXERR_INVALIDDATA, nullptr},
        {"a folder", dir_, D3DXERR_INVALIDDATA, nullptr},
        {"truncated", bad, D3DXERR_INVALIDDATA, nullptr},
        {"empty", empty, D3DXERR_INVALIDDATA, nullptr},
        {"declaring more pixels than it holds", headerOnly, D3DXERR_INVALIDDATA, nullptr},
        {"larger than the cap", huge, D3DXERR_INVALIDDATA, nullptr},
        {"cube map", cube, D3DXERR_INVALIDDATA, nullptr},
        {"device refuses every format", good, D3DERR_INVALIDCALL,
         [](RecordingDevice& d) { d.refusedFormats = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}; }},
        {"locking fails", good, E_FAIL, [](RecordingDevice& d) { d.failLocks = true; }},
    };
    // Each row gets its own device, so one row's refusals or failed locks never carry into the
    // next, and its live count covers only that load.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingDevice device;
        if (r.setUp) r.setUp(device);
        IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(&device);  // must be overwritten
        EXPECT_EQ(D3DXCreateTextureFromFileExA(&device, r.path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                               D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr,
                                               &texture),
                  r.expected);
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(device.liveTextures, 0);
    }
    // A non-null value that is not a texture, so the check that follows catches a call that
    // returns without writing the out pointer.
    IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(&device_);
    EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, good.c_str(), &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(D3DXCreateTextureFromFileA(&device_, nullptr, &texture), D3DERR_INVALIDCALL);
    // With no out pointer there is nothing to clear, so only the return code is checked.
    EXPECT_EQ(D3DXCreateTextureFromFileA(&device_, good.c_str(), nullptr), D3DERR_INVALIDCALL);
    // An explicit width of 2^20 is rejected as a call error, not as bad data.
    EXPECT_EQ(D3DXCreateTextureFromFileExA(&device_, good.c_str(), 1u << 20, 4, 0, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3DERR_INVALIDCALL);
    device_.caps.TextureCaps = D3DPTEXTURECAPS_POW2;  // an absurd asked size is not rounded into range
    // Under POW2, (1 << 20) + 1 would round up to 2^21; the call must fail instead.
    EXPECT_EQ(D3DXCreateTextureFromFileExA(&device_, good.c_str(), 4, (1u << 20) + 1, 0, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
}

// A truncation sweep through the whole call, from memory: every prefix of
// each kind of file fails and leaves no texture behind.
TEST_F(CreateTexture, TruncatedFilesNeverMakeATexture) {
    const Bytes files[] = {BmpPalette(8, 3, 2, {{1, 2, 3, 255}, {4, 5, 6, 255}}, {0, 1, 0, 1, 0, 1}, false),
                           Png(SixColours(true), true), Tga(SixColours(true), true, true, false),
                           JpegSolid(8, 8, {9, 99, 199, 255}),
                           Dds(4, 4, 3, DdsFourCC("DXT1"), Concat(Dxt1Solid(1), Dxt1Solid(2), Dxt1Solid(3)))};
    // n runs from 0 to size - 1, so every proper prefix is tried, the empty one included. ASSERT
    // stops at the first prefix that loads, so the report names one length.
    for (const Bytes& whole : files)
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            IDirect3DTexture8* texture = nullptr;
            ASSERT_TRUE(FAILED(d3dx::CreateTextureFromMemory(&device_, prefix, 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                             &texture)))
                << n << " of " << whole.size() << " bytes";
            ASSERT_EQ(texture, nullptr);
        }
}

// --- Hostile files ------------------------------------------------------------------------

Bytes Text(const std::string& s) {
    // Copies the raw bytes without a terminator, so escapes such as \x01 become data bytes.
    Bytes b;
    for (char c : s) b.push_back(std::byte(static_cast<unsigned char>(c)));
    return b;
}

// Inputs that made stb_image misbehave behind this loader: each is refused
// (the program then asks its texture question) and, under the sanitizers,
// without a report. The bombs declare 2^26 and 2^24 pixels, 16 and 4 times
// the pixel cap, with a few bytes of data.
TEST_F(CreateTexture, HostileFilesAreRefused) {
    const struct {
        const char* name;
        Bytes file;
    } rows[] = {
        {"jpeg signature one byte late, broken Huffman table",
         FromInts({0xFF, 0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xFF, 0x01, 0xFF, 0xD9})},
        {"16-bit PGM with two data bytes", Text("P5\n1 1\n755\n\x01\x02")},
        {"PPM with a width past 2^31", Text("P6\n2222222222 1\n1")},
        {"jpeg bomb of 16384 x 4096", JpegBomb(16384, 4096, 4)},
        {"jpeg bomb of 8192 x 2048", JpegBomb(8192, 2048, 4)},
        // 139 KB: a scan of one bit a block, then 63 scans of end-of-band
        // runs, each walking all 2^20 blocks in about 130 bytes.
        {"progressive jpeg of 8192 x 8192 with 64 scans", JpegProgressive(8192, 8192, 63)},
        {"png bomb of 16384 x 16384", [] {
             Picture p;
             p.width = p.height = 64;
             p.pixels.assign(64 * 64, {1, 2, 3, 255});
             Bytes b = Png(p, false);
             // IHDR width and height made 16384, its CRC made right again.
             for (const std::size_t at : {16u, 20u}) b[at + 2] = std::byte{0x40}, b[at + 3] = std::byte{0};
             // Computes CRC-32 as PNG defines it, bit by bit with the reflected polynomial
             // 0xEDB88320. It covers bytes 12 to 28, the chunk type and its 13 data bytes, and the
             // result is stored big-endian at 29 to 32.
             const std::uint32_t crc = [&] {
                 std::uint32_t c = 0xFFFFFFFFu;
                 for (std::size_t i = 12; i < 29; ++i) {
                     c ^= unsigned(b[i]);
                     // (0u - (c & 1)) is all ones when the low bit is set and zero otherwise, so
                     // the polynomial is xored in only then, without a branch.
                     for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
                 }
                 return ~c;
             }();
             for (int i = 0; i < 4; ++i) b[29 + std::size_t(i)] = std::byte((crc >> (24 - 8 * i)) & 0xFF);
             return b;
         }()},
    };
    // Pins the fixture sizes, so each bomb stays tiny against the size it declares; the 16384 x
    // 4096 JPEG is 144 bytes.
    EXPECT_EQ(rows[3].file.size(), 144u);
    EXPECT_LT(rows[5].file.size(), 140000u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const DWORD maxSide : {0u, 4096u}) {  // no device limit, and Direct3D 8 hardware's
            // A fresh device for each row and limit keeps formatsAsked and liveTextures to a
            // single load.
            RecordingDevice device;
            device.caps.MaxTextureWidth = device.caps.MaxTextureHeight = maxSide;
            IDirect3DTexture8* texture = nullptr;
            EXPECT_TRUE(FAILED(d3dx::CreateTextureFromMemory(&device, r.file, 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                             D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                             D3DX_FILTER_TRIANGLE, 0, nullptr, &texture)));
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(device.liveTextures, 0);
            EXPECT_TRUE(device.formatsAsked.empty()) << "refused before a texture was asked for";
        }
    }
}

// A JPEG larger than the device's largest texture is decoded at a reduced
// scale and shrunk the rest of the way, each axis clamped to the device's
// largest as for any picture; the image information gives the file's size.
TEST_F(CreateTexture, ALargeJpegIsDecodedReducedToTheDevicesLimit) {
    // The 128 x 64 picture exceeds 32 on both axes. Each axis is clamped on its own, giving 32 x
    // 32 rather than keeping the 2 : 1 shape.
    device_.caps.MaxTextureWidth = device_.caps.MaxTextureHeight = 32;
    Held t;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(Load(Write("big.jpg", JpegSolid(128, 64, {10, 200, 90, 255})), &t.p, &info), D3D_OK);
    EXPECT_EQ(info.Width, 128u);
    EXPECT_EQ(info.Height, 64u);
    ASSERT_FALSE(t.get().levels().empty());
    EXPECT_EQ(t.get().levels()[0].width, 32u);
    EXPECT_EQ(t.get().levels()[0].height, 32u);
    for (const D3DCOLOR c : t.get().Texels(0)) {
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        // JPEG is lossy and shrinking blends neighbours, so each channel may be off by up to 4.
        ASSERT_TRUE(std::abs(r - 10) <= 4 && std::abs(g - 200) <= 4 && std::abs(b - 90) <= 4) << Hex(c);
    }
}

// --- Large textures ----------------------------------------------------------------------

// n x n in four quadrants: red, green / blue, white (top-left first).
Picture Quadrants(int n) {
    Picture p;
    p.width = p.height = n;
    p.pixels.resize(std::size_t(n) * std::size_t(n));
    const Rgba q[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) p.pixels[std::size_t(y) * std::size_t(n) + std::size_t(x)] = q[(y >= n / 2) * 2 + (x >= n / 2)];
    return p;
}

// DXT1 blocks of one colour for an n x n level and every level below it.
Bytes Dxt1Chain(int n, unsigned c565) {
    Bytes body;
    for (int m = n;; m /= 2) {
        // Each level takes ceil(m / 4) squared blocks, so levels below 4 x 4 still take one. For n
        // = 8 that is 4, then 1, 1 and 1. The loop ends after the 1 x 1 level.
        const std::size_t blocks = std::size_t((m + 3) / 4) * std::size_t((m + 3) / 4);
        const Bytes block = Dxt1Solid(c565);
        for (std::size_t i = 0; i < blocks; ++i) body.insert(body.end(), block.begin(), block.end());
        if (m == 1) break;
    }
    return body;
}

// The texel at (x, y) of a 32-bit level of the recording device.
D3DCOLOR TexelAt(const RecordingTexture& t, UINT level, UINT x, UINT y) {
    // at() throws on a level past the chain instead of reading outside it.
    const RecordingTexture::Level& l = t.levels().at(level);
    D3DCOLOR c;
    // Reads four bytes at row y, column x as a host-order D3DCOLOR. This is valid only for 32-bit
    // formats, so the DXT1 rows never call it.
    std::memcpy(&c, l.bytes.data() + y * l.pitch + x * 4, 4);
    // The X byte of X8R8G8B8 is unused, so it is forced to FF to compare against opaque colours.
    return t.format() == D3DFMT_X8R8G8B8 ? c | 0xFF000000u : c;
}

// Quadrants(n) as BI_RLE8 with palette red, green, blue, white: each row
// two colours in runs of up to 255, bottom row first.
Bytes RleQuadrants(int n) {
    Bytes stream;
    // BMP stores rows bottom-up, so y counts down. Rows with y >= n / 2 use palette indices 2 and
    // 3, blue and white; the rest use 0 and 1.
    for (int y = n - 1; y >= 0; --y) {
        for (int half = 0; half < 2; ++half)
            for (int left = n / 2; left > 0; left -= 255) {
                stream.push_back(std::byte(std::min(left, 255)));
                stream.push_back(std::byte((y >= n / 2) * 2 + half));
            }
        // 0, 0 ends a row, and 0, 1 below ends the bitmap, as BI_RLE8 defines them.
        stream.insert(stream.end(), {std::byte{0}, std::byte{0}});
    }
    stream.insert(stream.end(), {std::byte{0}, std::byte{1}});
    return BmpRle(8, n, n, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}, stream);
}

bool Near(D3DCOLOR c, D3DCOLOR expected, int tolerance) {
    // Compares all four channels, alpha included, one byte at a time.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((c >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Real textures of 4096 and 8192 square load at their own size, with the
// whole chain, in every format, on a device whose largest texture is 8192
// (what the GL device reports). The 8192 bitmaps are run-length encoded,
// which keeps the test quick and reads them with the other reader of each.
TEST_F(CreateTexture, EveryFormatLoadsAtItsOwnSizeUpToTheDevicesLargest) {
    device_.caps.MaxTextureWidth = device_.caps.MaxTextureHeight = 8192;
    for (const int n : {4096, 8192}) {
        const Picture quads = Quadrants(n);
        // Only the 8192 TGA and BMP use run-length encoding; at 4096 the plain forms are read.
        const bool rle = n == 8192;
        const struct {
            const char* name;
            std::function<Bytes()> file;
            D3DFORMAT format;
            bool quadrants;  // else one colour: 0xFFFF0000
        } rows[] = {
            {"png", [&] { return Png(quads, false); }, D3DFMT_X8R8G8B8, true},
            {"jpg", [&] { return JpegSolid(n, n, {255, 0, 0, 255}); }, D3DFMT_X8R8G8B8, false},
            {"tga", [&] { return Tga(quads, false, rle, false); }, D3DFMT_X8R8G8B8, true},
            {"bmp", [&] { return rle ? RleQuadrants(n) : BmpTrueColour(24, quads, false); }, D3DFMT_X8R8G8B8, true},
            {"dds", [&] { return Dds(n, n, d3dx::FullMipCount(n, n), DdsFourCC("DXT1"), Dxt1Chain(n, 0xF800)); },
             D3DFMT_DXT1, false},
            {"dds", [&] {
                 Bytes body(std::size_t(n) * std::size_t(n) * 4);
                 for (std::size_t i = 0; i < body.size(); i += 4)
                     body[i + 2] = body[i + 3] = std::byte{255};  // B, G, R, A: opaque red
                 // The file holds one level only, so the loader must make the rest of the full
                 // chain checked below from it.
                 return Dds(n, n, 1, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), body);
             },
             D3DFMT_A8R8G8B8, false},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(n));
            // Rows hold functions, so each file's bytes are built only when its row runs.
            const std::string path = Write(std::string("big.") + r.name, r.file());
            Held t;
            D3DXIMAGE_INFO info{};
            ASSERT_EQ(Load(path, &t.p, &info), D3D_OK);
            // Removing each file once loaded keeps just one large file on disk at a time.
            fs::remove(path);
            EXPECT_EQ(info.Width, UINT(n));
            EXPECT_EQ(t.get().format(), r.format);
            ASSERT_EQ(t.get().levels().size(), d3dx::FullMipCount(n, n));
            EXPECT_EQ(t.get().levels()[0].width, UINT(n));
            EXPECT_EQ(t.get().levels()[0].height, UINT(n));
            EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
            const UINT last = UINT(t.get().levels().size() - 1);
            if (r.quadrants) {
                EXPECT_EQ(Hex(TexelAt(t.get(), 0, 0, 0)), "FFFF0000");
                EXPECT_EQ(Hex(TexelAt(t.get(), 0, UINT(n - 1), 0)), "FF00FF00");
                EXPECT_EQ(Hex(TexelAt(t.get(), 0, 0, UINT(n - 1))), "FF0000FF");
                EXPECT_EQ(Hex(TexelAt(t.get(), 0, UINT(n - 1), UINT(n - 1))), "FFFFFFFF");
                EXPECT_EQ(Hex(TexelAt(t.get(), 1, 0, 0)), "FFFF0000");  // the first mip keeps its corners
                // Level 1 is n / 2 square, so (n / 2 - 1, n / 2 - 1) is its bottom-right corner,
                // in the white quadrant.
                EXPECT_EQ(Hex(TexelAt(t.get(), 1, UINT(n / 2 - 1), UINT(n / 2 - 1))), "FFFFFFFF");
                const D3DCOLOR mean = TexelAt(t.get(), last, 0, 0);  // 1 x 1: the quadrants' mean
                EXPECT_TRUE(Near(mean, 0xFF808080u, 2)) << Hex(mean);
            } else {
                const std::vector<D3DCOLOR> one = t.get().Texels(last);
                ASSERT_EQ(one.size(), 1u);
                EXPECT_TRUE(Near(one[0], 0xFFFF0000u, 2)) << Hex(one[0]);  // JPEG rounds red to FE
                // DXT1 levels hold blocks rather than 32-bit texels, so TexelAt is skipped for
                // them.
                if (r.format != D3DFMT_DXT1) {
                    EXPECT_TRUE(Near(TexelAt(t.get(), 0, UINT(n - 1), UINT(n - 1)), 0xFFFF0000u, 2));
                }
            }
        }
    }
}

// A picture larger than the device's largest texture is shrunk to it, each
// axis on its own, with the load filter; the image information keeps the
// file's size.
TEST_F(CreateTexture, ALargerPictureIsShrunkToTheDevicesLargestAxisByAxis) {
    device_.caps.MaxTextureWidth = device_.caps.MaxTextureHeight = 8192;
    const auto solid = [](int w, int h, Rgba c) {
        Picture p;
        p.width = w;
        p.height = h;
        p.pixels.assign(std::size_t(w) * std::size_t(h), c);
        return p;
    };
    const struct {
        const char* name;
        Bytes file;
        UINT fileW, fileH, w, h;
    } rows[] = {
        {"bmp twice as wide (halved)", BmpTrueColour(24, solid(16384, 8, {10, 20, 30, 255}), false), 16384, 8, 8192, 8},
        {"tga taller (resampled)", Tga(solid(4, 10000, {10, 20, 30, 255}), false, true, false), 4, 10000, 4, 8192},
        {"png of the largest side decoded", Png(solid(16384, 64, {10, 20, 30, 255}), false), 16384, 64, 8192, 64},
    };
    // 16384 wide halves to 8192 while 8 stays, and 10000 tall becomes 8192 while 4 stays. For 8192
    // x 8, FullMipCount gives 14 levels.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Held t;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(Load(Write("large", r.file), &t.p, &info), D3D_OK);
        EXPECT_EQ(info.Width, r.fileW);
        EXPECT_EQ(info.Height, r.fileH);
        EXPECT_EQ(t.get().levels()[0].width, r.w);
        EXPECT_EQ(t.get().levels()[0].height, r.h);
        EXPECT_EQ(t.get().levels().size(), d3dx::FullMipCount(r.w, r.h));
        EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{r.w - 1, r.h - 1}, std::pair{r.w / 2, r.h / 2}})
            EXPECT_EQ(Hex(TexelAt(t.get(), 0, x, y)), "FF0A141E") << x << ", " << y;
        EXPECT_EQ(HexAll(t.get().Texels(UINT(t.get().levels().size() - 1))), std::vector<std::string>{"FF0A141E"});
    }
    // Beyond the largest side decoded (a JPEG excepted), the file is refused.
    Held t;
    // At 16385 wide, one more than the PNG row, the bitmap is refused rather than shrunk.
    EXPECT_EQ(Load(Write("wide.bmp", BmpTrueColour(24, solid(16385, 1, {1, 2, 3, 255}), false)), &t.p),
              D3DXERR_INVALIDDATA);
}

// --- The real sample textures ----------------------------------------------------------

TEST_F(CreateTexture, SampleTexturesLoadWithTheirSizes) {
    const char* root = SamplesDir();
    // Skips rather than fails when there is no sample folder. A listed file missing from a present
    // folder is still a failure.
    if (!root || !fs::is_directory(root)) GTEST_SKIP() << "TOLVANE_XFILES_DIR is not set or absent";
    const struct {
        const char* file;
        UINT w, h;
        D3DFORMAT format;
    } rows[] = {
        {"sdk/tiger/tiger.bmp", 256, 256, D3DFMT_R8G8B8},
        {"sdk/airplane/bihull.bmp", 256, 256, D3DFMT_R8G8B8},
        {"sdk/airplane/wings.bmp", 128, 128, D3DFMT_R8G8B8},
        {"sdk/cell/cellceiling.jpg", 256, 256, D3DFMT_R8G8B8},
        {"sdk/cell/cellfloor.jpg", 256, 256, D3DFMT_R8G8B8},
        {"sdk/cell/cellwall.jpg", 256, 256, D3DFMT_R8G8B8},
        {"assimp/test.png", 512, 512, D3DFMT_R8G8B8},
        {"assimp/top.tga", 256, 256, D3DFMT_R8G8B8},
        {"assimp/bottom.tga", 256, 256, D3DFMT_R8G8B8},
        {"assimp/updown.tga", 256, 256, D3DFMT_R8G8B8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = std::string(root) + "/" + r.file;
        if (!fs::exists(path)) {
            ADD_FAILURE() << "sample missing: " << path;
            continue;
        }
        Held t;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(Load(path, &t.p, &info), D3D_OK);
        EXPECT_EQ(info.Width, r.w);
        EXPECT_EQ(info.Height, r.h);
        // info.Format reads R8G8B8 for every listed file, JPEG and PNG included, while the texture
        // is X8R8G8B8.
        EXPECT_EQ(info.Format, r.format);
        EXPECT_EQ(t.get().format(), D3DFMT_X8R8G8B8);
        ASSERT_EQ(t.get().levels().size(), d3dx::FullMipCount(r.w, r.h));
        EXPECT_EQ(t.get().levels()[0].width, r.w);
        EXPECT_TRUE(t.get().EveryLevelWrittenOnce());
        // A real picture has more than one colour.
        const std::vector<D3DCOLOR> top = t.get().Texels(0);
        // Fails if every texel equals the first, as a blank or single-colour decode would.
        EXPECT_NE(std::count(top.begin(), top.end(), top[0]), static_cast<std::ptrdiff_t>(top.size()));
    }
}

TEST_F(CreateTexture, SampleFilesCutShortFail) {
    const char* root = SamplesDir();
    if (!root || !fs::is_directory(root)) GTEST_SKIP() << "TOLVANE_XFILES_DIR is not set or absent";
    for (const char* file : {"sdk/tiger/tiger.bmp", "sdk/cell/cellwall.jpg", "assimp/test.png", "assimp/top.tga"}) {
        SCOPED_TRACE(file);
        const Bytes whole = ReadFile(std::string(root) + "/" + file);
        if (whole.empty()) {
            ADD_FAILURE() << "sample missing";
            continue;
        }
        // Cut points inside the pixel data (TGA files end in a 26-byte footer
        // that the picture does not need).
        for (std::size_t n : {whole.size() / 3, whole.size() / 2, whole.size() - 100, whole.size() - 27}) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            IDirect3DTexture8* texture = nullptr;
            // Loads from memory, so each sample is read once and never written.
            EXPECT_TRUE(FAILED(d3dx::CreateTextureFromMemory(&device_, prefix, 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                             &texture)))
                << n << " of " << whole.size() << " bytes";
            EXPECT_EQ(texture, nullptr);
        }
    }
}

}  // namespace
