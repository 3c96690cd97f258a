// The graphics modules on the real Direct3D runtime (loaded by name, as the
// program loads it) over a headless OpenGL context: the device module's
// creation rules, the texture engine with the real image loader, and mesh
// sources loaded from .X files.
#include "d3dx8/d3dx8.h"
#include "egl_surface.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using tolvane::test::EglWindow;

namespace {

// One headless window and the runtime loaded for the whole program.
class GraphicsEnv : public ::testing::Environment {
public:
    // Runs once for the whole program: the graphics module is initialised and a 512 x 384 headless
    // window is made; when the window fails its error is kept in reason so that every test can
    // skip with it. The temporary folder is named after the process id, so runs side by side do
    // not share files.
    void SetUp() override {
        DX8GFX_Initialization();
        std::string error;
        window = EglWindow::Create(512, 384, &error);
        if (!window) reason = error;
        dir = fs::temp_directory_path() / ("tolvane-gfx-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    // The modules are finalised before the window is dropped and the temporary folder with every
    // written fixture is removed.
    void TearDown() override {
        DX8TEXT_Finalization();
        DX8GFX_Finalization();
        window.reset();
        fs::remove_all(dir);
    }
    std::unique_ptr<EglWindow> window;
    std::string reason;
    fs::path dir;
};
// Set in main before the tests run; every helper and test reads the window and folder through it.
GraphicsEnv* env = nullptr;

// Writes a 24-bit true-colour BMP of six colours under the given name in the temporary folder and
// returns its full path; writing the same name again overwrites it.
std::string WriteBmp(const std::string& name) {
    const std::string path = (env->dir / name).string();
    fixtures::WriteFile(path, fixtures::BmpTrueColour(24, fixtures::SixColours(), false));
    return path;
}

// AddRef raises the count and Release returns the count after lowering it, so the result is the
// count as it was, with nothing changed.
ULONG RefCountOf(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// Each test starts from a windowed 800 x 600 16-bit device made for the shared window, and is
// skipped when no window could be made; the texture engine is closed before the graphics.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env->window) GTEST_SKIP() << env->reason;
        ASSERT_TRUE(InitGraphics(env->window->hwnd(), false, 800, 600, 16, 1, true, true));
    }
    void TearDown() override {
        TE_Close();
        CloseGraphics();
    }
};

// --- The device module ------------------------------------------------------------

TEST_F(GraphicsTest, WindowedTakesTheDesktopFormatAndNoBackBufferCount) {
    // Windowed mode must ignore the requested depth, 8 bits included, and the back buffer count of
    // 3, taking the desktop's format and a count of 0.
    for (int bits : {16, 24, 32, 8}) {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(InitGraphics(env->window->hwnd(), false, 800, 600, bits, 3, true, true));
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(D3D->GetAdapterDisplayMode(0, &mode), D3D_OK);
        EXPECT_EQ(D3DPP.BackBufferFormat, mode.Format);
        EXPECT_EQ(D3DPP.BackBufferCount, 0u);
        EXPECT_EQ(D3DPP.Windowed, TRUE);
        EXPECT_EQ(D3DPP.SwapEffect, D3DSWAPEFFECT_DISCARD);
        EXPECT_EQ(D3DPP.hDeviceWindow, env->window->hwnd());
        EXPECT_EQ(D3DPP.EnableAutoDepthStencil, TRUE);
        EXPECT_EQ(D3DPP.AutoDepthStencilFormat, D3DFMT_D16);
        EXPECT_EQ(D3DPP.Flags, 0u);
        EXPECT_EQ(D3DPP.FullScreen_RefreshRateInHz, 0u);
        EXPECT_EQ(D3DPP.FullScreen_PresentationInterval, 0u);
        EXPECT_TRUE(D3DCaps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR);
        EXPECT_TRUE(D3DCaps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR);
    }
}

// Twenty-four bits in full screen is refused before any device is made: no Direct3D object is held
// and the device from SetUp is still the same pointer.
TEST_F(GraphicsTest, FullScreenWithTwentyFourBitsIsRefusedBeforeAnyDevice) {
    IDirect3DDevice8* before = D3DDevice.get();
    EXPECT_FALSE(InitGraphics(env->window->hwnd(), true, 800, 600, 24, 1, true, true));
    EXPECT_FALSE(D3D);
    EXPECT_EQ(D3DDevice.get(), before) << "a failure before device creation keeps the earlier device";
}

// On this headless surface full screen fails at device creation, which must leave both globals
// empty.
TEST_F(GraphicsTest, RefusedDeviceCreationHoldsNothing) {
    // Full screen is not available here: creation fails, and neither object is held.
    EXPECT_FALSE(InitGraphics(env->window->hwnd(), true, 800, 600, 16, 1, true, true));
    EXPECT_FALSE(D3D);
    EXPECT_FALSE(D3DDevice);
}

// A second CloseGraphics on already released globals must leave them empty and not fail.
TEST_F(GraphicsTest, CloseGraphicsTwiceDoesNothingTheSecondTime) {
    CloseGraphics();
    EXPECT_FALSE(D3D);
    EXPECT_FALSE(D3DDevice);
    CloseGraphics();
    EXPECT_FALSE(D3D);
}

// A plain test with no fixture, so no device is made first; the runtime is loaded again at the end
// so later tests find it.
TEST(GraphicsModule, WithoutTheRuntimeInitGraphicsFailsAndHoldsNothing) {
    if (!env->window) GTEST_SKIP() << env->reason;
    DX8GFX_Finalization();  // unloads the runtime
    EXPECT_FALSE(InitGraphics(env->window->hwnd(), false, 800, 600, 16, 1, true, true));
    EXPECT_FALSE(D3D);
    EXPECT_FALSE(D3DDevice);
    CloseGraphics();
    DX8GFX_Initialization();
}

// --- The texture engine with the real loader ----------------------------------------

int loaderCalls = 0;
// When set, CountingLoader loads this file whatever name is asked for, so names such as "a" load a
// real texture.
std::string fixedFile;

// Counts each call, so tests can tell a fresh load from a shared slot.
bool CountingLoader(const char* name, std::int32_t tag, ComRef<IDirect3DTexture8>& texture) {
    ++loaderCalls;
    return TE_DefaultLoader(fixedFile.empty() ? name : fixedFile.c_str(), tag, texture);
}
// Answers that loading may go on while leaving no texture, which TE_Load reports as NO_TEXTURE.
bool GoOnWithout(const char*, std::int32_t, ComRef<IDirect3DTexture8>& texture) {
    ++loaderCalls;
    texture.reset();
    return true;
}

class TextureEngineTest : public GraphicsTest {
protected:
    // The loader's counter and fixed file are globals, so each test resets them.
    void SetUp() override {
        GraphicsTest::SetUp();
        loaderCalls = 0;
        fixedFile.clear();
    }
};

TEST_F(TextureEngineTest, NamesAreSharedIgnoringCaseWithOneLoad) {
    const std::string a = WriteBmp("a.bmp");
    ASSERT_TRUE(TE_Init(16, CountingLoader));
    const std::int32_t first = TE_Load(a, 5);
    ASSERT_EQ(first, 0);
    const std::string upper = (env->dir / "A.BMP").string();
    // The same path in upper case finds the first slot without calling the loader again and raises
    // the slot's count to 2.
    EXPECT_EQ(TE_Load(upper, 9), first);
    EXPECT_EQ(loaderCalls, 1);
    EXPECT_EQ(TE_Entries[0].RefCount, 2);
    EXPECT_EQ(TE_Entries[0].Tag, 5) << "the first load's tag stays";
    EXPECT_TRUE(TE_Entries[0].Texture);
    EXPECT_EQ(TE_Names->Strings(0), a);
    TE_Free(first);
    EXPECT_EQ(TE_Entries[0].RefCount, 1);
    EXPECT_TRUE(TE_Entries[0].Texture);
    // The last free releases the texture, clears the tag and trims the name list back to empty.
    TE_Free(first);
    EXPECT_FALSE(TE_Entries[0].Texture);
    EXPECT_EQ(TE_Entries[0].Tag, 0);
    EXPECT_EQ(TE_Names->Count(), 0);
}

// Trace: a, b, c take slots 0, 1, 2; freeing 2 trims the list to 2 names, freeing 0 leaves an
// empty name; d then reuses slot 0 and e is appended as slot 2.
TEST_F(TextureEngineTest, FreedSlotsAreTrimmedAndTheLowestFreeOneIsReused) {
    fixedFile = WriteBmp("tex.bmp");
    ASSERT_TRUE(TE_Init(16, CountingLoader));
    EXPECT_EQ(TE_Load("a", 0), 0);
    EXPECT_EQ(TE_Load("b", 0), 1);
    EXPECT_EQ(TE_Load("c", 0), 2);
    TE_Free(2);  // the highest: the list shrinks back
    EXPECT_EQ(TE_Names->Count(), 2);
    TE_Free(0);  // in the middle: an empty name stays
    EXPECT_EQ(TE_Names->Count(), 2);
    EXPECT_EQ(TE_Names->Strings(0), "");
    EXPECT_EQ(TE_Load("d", 0), 0) << "the first free slot is taken first";
    EXPECT_EQ(TE_Load("e", 0), 2);
    TE_Free(2);
    // Freeing 2 and then 1 trims both trailing names, leaving only slot 0, still held by d.
    TE_Free(1);
    EXPECT_EQ(TE_Names->Count(), 1);
    EXPECT_EQ(TE_Entries[1].RefCount, 0);
    EXPECT_EQ(TE_Entries[0].RefCount, 1);
}

// With capacity 2 a third name is refused before the loader runs, so it is called only twice.
TEST_F(TextureEngineTest, AFullEngineRefusesWithoutCallingTheLoader) {
    fixedFile = WriteBmp("tex.bmp");
    ASSERT_TRUE(TE_Init(2, CountingLoader));
    EXPECT_EQ(TE_Load("a", 0), 0);
    EXPECT_EQ(TE_Load("b", 0), 1);
    EXPECT_EQ(TE_Load("c", 0), -1);
    EXPECT_EQ(loaderCalls, 2);
    // A name already held is still shared when the engine is full, in any letter case.
    EXPECT_EQ(TE_Load("B", 0), 1) << "known names are still shared";
}

TEST_F(TextureEngineTest, CapacityZeroRefusesEveryName) {
    ASSERT_TRUE(TE_Init(0, CountingLoader));
    EXPECT_EQ(TE_Load(WriteBmp("a.bmp"), 0), -1);
    EXPECT_EQ(loaderCalls, 0);
}

// Capacity 2048 gives slots 0 to 2047 in order; the 2049th name is refused.
TEST_F(TextureEngineTest, SlotsRunUpTo2047AtCapacity2048) {
    fixedFile = WriteBmp("tex.bmp");
    ASSERT_TRUE(TE_Init(2048, CountingLoader));
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(TE_Load("t" + std::to_string(i), 0), i);
    EXPECT_EQ(TE_Load("one more", 0), -1);
    EXPECT_EQ(TE_Names->Count(), 2048);
}

// A name that ends with no texture is not kept, so the same name calls the loader again.
TEST_F(TextureEngineTest, GoingOnWithoutATextureGivesNoTexture) {
    ASSERT_TRUE(TE_Init(8, GoOnWithout));
    EXPECT_EQ(TE_Load("missing.bmp", 0), NO_TEXTURE);
    EXPECT_EQ(TE_Load("missing.bmp", 0), NO_TEXTURE) << "a failed name is not remembered";
    EXPECT_EQ(loaderCalls, 2);
    EXPECT_EQ(TE_Entries[0].RefCount, 0);
    EXPECT_EQ(TE_Names->Count(), 1) << "the appended empty name stays until a free trims it";
    EXPECT_EQ(TE_Names->Strings(0), "");
}

// Out of range values (65535, -1, 8) and unused slots in range (1, 7) must leave slot 0's count
// unchanged.
TEST_F(TextureEngineTest, FreeingUnknownSlotsDoesNothing) {
    ASSERT_TRUE(TE_Init(8, nullptr));
    const std::int32_t s = TE_Load(WriteBmp("a.bmp"), 0);
    ASSERT_EQ(s, 0);
    for (std::int32_t slot : {65535, -1, 8, 1, 7}) {
        TE_Free(slot);
        EXPECT_EQ(TE_Entries[0].RefCount, 1) << slot;
    }
    EXPECT_EQ(TE_Names->Count(), 1);
}

// With no loader given, a missing file and a file that starts like a BMP but is not one both make
// TE_Load return -1.
TEST_F(TextureEngineTest, TheDefaultLoaderFailsOnMissingAndDamagedFiles) {
    ASSERT_TRUE(TE_Init(8, nullptr));
    EXPECT_EQ(TE_Load((env->dir / "nothere.bmp").string(), 0), -1);
    const std::string bad = (env->dir / "bad.bmp").string();
    std::ofstream(bad) << "BM this is no bitmap";
    EXPECT_EQ(TE_Load(bad, 0), -1);
    EXPECT_FALSE(TE_Entries[0].Texture);
}

// TE_Load refuses before TE_Init; with an extra reference held, a second TE_Init must drop the
// engine's own one, leaving the count at 1.
TEST_F(TextureEngineTest, NotReadyRefusesAndASecondInitReleasesWhatWasHeld) {
    EXPECT_EQ(TE_Load("a", 0), -1);
    ASSERT_TRUE(TE_Init(8, nullptr));
    ASSERT_EQ(TE_Load(WriteBmp("a.bmp"), 0), 0);
    IDirect3DTexture8* tex = TE_Entries[0].Texture.get();
    tex->AddRef();
    EXPECT_EQ(RefCountOf(tex), 2u);
    ASSERT_TRUE(TE_Init(8, nullptr));
    EXPECT_EQ(RefCountOf(tex), 1u) << "the engine's reference was given back";
    tex->Release();
    EXPECT_EQ(TE_Names->Count(), 0);
    TE_Close();
    EXPECT_FALSE(TE_Ready);
    EXPECT_EQ(TE_Load("a", 0), -1);
}

// --- Mesh sources --------------------------------------------------------------------

std::string WriteX(const std::string& name, const std::string& materials) {
    // A text .X mesh of six vertices and three triangles; the given material text goes inside the
    // Mesh block, before its closing brace.
    const std::string path = (env->dir / name).string();
    std::ofstream(path) << "xof 0303txt 0032\nMesh {\n 6; 0;0;5;, 1;0;5;, 1;1;5;, 0;1;5;, 2;0;5;, 2;1;5;;\n"
                           " 3; 3;0,3,2;, 3;0,2,1;, 3;1,2,5;;\n"
                        << materials << "}\n";
    return path;
}

std::string Material(float r, const char* texture) {
    // A material with red r, green 0.5, blue 0.25, alpha 1, power 7, specular 0.1, 0.2, 0.3 and no
    // emission, with a TextureFilename only when texture is given.
    std::string m = " Material { " + std::to_string(r) + ";0.5;0.25;1;; 7; 0.1;0.2;0.3;; 0;0;0;; ";
    if (texture) m += "TextureFilename { \"" + std::string(texture) + "\"; } ";
    return m + "}\n";
}

class MeshSourceTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ASSERT_TRUE(TE_Init(2048, nullptr));
    }
    void TearDown() override {
        MeshFree(ms, true);
        GraphicsTest::TearDown();
    }
    TMeshSource ms;
};

TEST_F(MeshSourceTest, TexturesComeFromTheMeshFilesFolderAndAreShared) {
    WriteBmp("hull.bmp");
    const std::string file = WriteX("ship.x", " MeshMaterialList { 3; 3; 0, 1, 2;\n" + Material(1, "hull.bmp") +
                                                  Material(0.5f, "HULL.BMP") + Material(0.2f, nullptr) + " }\n");
    MeshLoadX(file, 7, ms);
    ASSERT_TRUE(ms.Mesh);
    ASSERT_EQ(ms.NumSubsets, 3u);
    EXPECT_EQ(ms.TexIndex[0], 0);
    // hull.bmp and HULL.BMP name one file and share slot 0, so its count is 2 and it keeps this
    // load's tag 7.
    EXPECT_EQ(ms.TexIndex[1], 0) << "one file in any letter case shares one slot";
    EXPECT_EQ(ms.TexIndex[2], NO_TEXTURE);
    EXPECT_EQ(TE_Entries[0].RefCount, 2);
    EXPECT_EQ(TE_Entries[0].Tag, 7);
    EXPECT_EQ(TE_Names->Strings(0), (env->dir / "hull.bmp").string());
    EXPECT_EQ(ms.FVF, ms.Mesh->GetFVF());
    EXPECT_EQ(ms.VertexSize, D3DXGetFVFVertexSize(ms.FVF));
    for (std::uint32_t i = 0; i < ms.NumSubsets; ++i) {
        const D3DMATERIAL8& m = ms.Materials[i];
        // The loaded materials must take their ambient colour from the diffuse one.
        EXPECT_EQ(std::memcmp(&m.Ambient, &m.Diffuse, sizeof m.Ambient), 0) << "ambient = diffuse, subset " << i;
        EXPECT_FLOAT_EQ(m.Power, 7.0f);
    }
    // Drawing binds each subset's texture; the last one (none) stays bound.
    MeshRender(ms);
    // The third subset has no texture, so after drawing nothing is bound to stage 0.
    ComRef<IDirect3DTexture8> bound;
    D3DDevice->GetTexture(0, bound.put());
    EXPECT_FALSE(bound);
    // Freed here to check the emptied record and slot; the TearDown call then frees an already
    // empty record.
    MeshFree(ms, true);
    EXPECT_EQ(TE_Entries[0].RefCount, 0);
    EXPECT_EQ(TE_Names->Count(), 0);
    EXPECT_FALSE(ms.Mesh);
    EXPECT_EQ(ms.NumSubsets, 0u);
}

// A white material with an optional own TextureFilename and an EffectInstance naming one texture
// parameter.
std::string EffectMaterial(const char* own, const char* param, const char* texture) {
    std::string m = " Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; ";
    if (own) m += "TextureFilename { \"" + std::string(own) + "\"; } ";
    return m + "EffectInstance { \"car.fx\"; EffectParamString { \"" + param + "\"; \"" + texture + "\"; } } }\n";
}

// The first material's only texture is an environment map and is not taken; the second has its own
// name, which wins over its effect's; the third takes its effect's diffuse texture.
TEST_F(MeshSourceTest, AMaterialWithoutATextureTakesItsEffectsAndOwnNamesComeFirst) {
    WriteBmp("body.bmp");
    WriteBmp("own.bmp");
    const std::string file =
        WriteX("racer.x", " MeshMaterialList { 3; 3; 0, 1, 2;\n" + EffectMaterial(nullptr, "g_txEnvMap", "own.bmp") +
                              EffectMaterial("own.bmp", "diffuseTexture", "body.bmp") +
                              EffectMaterial(nullptr, "diffuseTexture", "body.bmp") + " }\n");
    MeshLoadX(file, 0, ms);
    ASSERT_TRUE(ms.Mesh);
    ASSERT_EQ(ms.NumSubsets, 3u);
    EXPECT_EQ(ms.TexIndex[0], NO_TEXTURE) << "an environment map is not the material's texture";
    ASSERT_NE(ms.TexIndex[1], NO_TEXTURE);
    ASSERT_NE(ms.TexIndex[2], NO_TEXTURE);
    EXPECT_EQ(TE_Names->Strings(ms.TexIndex[1]), (env->dir / "own.bmp").string()) << "the material's own name first";
    EXPECT_EQ(TE_Names->Strings(ms.TexIndex[2]), (env->dir / "body.bmp").string());
    // Drawn, the last subset leaves its texture bound: the effect's.
    MeshRender(ms);
    ComRef<IDirect3DTexture8> bound;
    D3DDevice->GetTexture(0, bound.put());
    EXPECT_EQ(bound.get(), TE_Entries[ms.TexIndex[2]].Texture.get());
    EXPECT_TRUE(bound);
}

TEST_F(MeshSourceTest, NamesNotFoundAsWrittenAreFoundBesideTheModelAndSaidOnce) {
    fs::create_directories(env->dir / "Tex");
    fixtures::WriteFile((env->dir / "Tex" / "Skin.bmp").string(),
                        fixtures::BmpTrueColour(24, fixtures::SixColours(), false));
    WriteBmp("mummy.bmp");
    // Both absolute paths are missing as written: mummy.bmp is found by file name beside the
    // model, and skin.BMP by its folder and file name, which must resolve to Tex/Skin.bmp.
    const std::string file = WriteX(
        "mummy.x", " MeshMaterialList { 3; 3; 0, 1, 2;\n" + Material(1, "D:\\Art\\Monster\\mummy.bmp") +
                       Material(1, "D:\\Art\\Monster\\mummy.bmp") +
                       Material(1, "C:/Users/someone/Desktop/Tex/skin.BMP") + " }\n");
    testing::internal::CaptureStderr();
    MeshLoadX(file, 0, ms);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ms.Mesh);
    ASSERT_EQ(ms.NumSubsets, 3u);
    ASSERT_NE(ms.TexIndex[0], NO_TEXTURE);
    EXPECT_EQ(ms.TexIndex[1], ms.TexIndex[0]) << "one file, one slot";
    ASSERT_NE(ms.TexIndex[2], NO_TEXTURE);
    EXPECT_EQ(TE_Names->Strings(ms.TexIndex[0]), (env->dir / "mummy.bmp").string());
    EXPECT_EQ(TE_Names->Strings(ms.TexIndex[2]), (env->dir / "Tex" / "Skin.bmp").string());
    // Each name resolved this way is reported once on stderr, so the repeated mummy path gives one
    // line only.
    EXPECT_EQ(said, "tolvane: texture \"D:\\Art\\Monster\\mummy.bmp\" not found as written; using " +
                        (env->dir / "mummy.bmp").string() + " (its file name beside the model)\n"
                        "tolvane: texture \"C:/Users/someone/Desktop/Tex/skin.BMP\" not found as written; using " +
                        (env->dir / "Tex" / "Skin.bmp").string() + " (its folder and file name beside the model)\n");
}

TEST_F(MeshSourceTest, AFileWithoutMaterialsIsRefused) {
    // A material list with no materials refuses the whole mesh and leaves no materials array.
    const std::string file = WriteX("nomat.x", " MeshMaterialList { 0; 0; }\n");
    MeshLoadX(file, 0, ms);
    EXPECT_FALSE(ms.Mesh);
    EXPECT_EQ(ms.NumSubsets, 0u);
    EXPECT_EQ(ms.Materials, nullptr);
}

TEST_F(MeshSourceTest, AMeshWithoutAListGetsOneDefaultMaterial) {
    // A mesh with no material list still gets one subset, with no texture.
    MeshLoadX(WriteX("plain.x", ""), 0, ms);
    ASSERT_TRUE(ms.Mesh);
    EXPECT_EQ(ms.NumSubsets, 1u);
    EXPECT_EQ(ms.TexIndex[0], NO_TEXTURE);
}

int answers = 0;
// Loads normally and, only when the default loader fails, counts the refusal and asks to stop, as
// pressing Cancel would.
bool DeclineAfterTwo(const char* name, std::int32_t tag, ComRef<IDirect3DTexture8>& texture) {
    if (TE_DefaultLoader(name, tag, texture)) return true;
    ++answers;
    return false;  // the user pressed Cancel
}

// Slot 0 is held by other.bmp beforehand; one.bmp and two.bmp take slots 1 and 2, and when
// gone.bmp is declined both are given back and the names trim to the one slot.
TEST_F(MeshSourceTest, DecliningTheThirdTextureGivesBackExactlyTheFirstTwo) {
    ASSERT_TRUE(TE_Init(2048, DeclineAfterTwo));
    fixedFile.clear();
    WriteBmp("one.bmp");
    WriteBmp("two.bmp");
    const std::string other = WriteBmp("other.bmp");
    ASSERT_EQ(TE_Load(other, 0), 0);  // a slot held by someone else
    const std::string file = WriteX("three.x", " MeshMaterialList { 3; 3; 0, 1, 2;\n" + Material(1, "one.bmp") +
                                                   Material(1, "two.bmp") + Material(1, "gone.bmp") + " }\n");
    answers = 0;
    MeshLoadX(file, 0, ms);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(ms.Mesh);
    EXPECT_EQ(ms.NumSubsets, 0u);
    EXPECT_EQ(TE_Entries[0].RefCount, 1) << "the other user's slot is untouched";
    EXPECT_EQ(TE_Entries[1].RefCount, 0);
    EXPECT_EQ(TE_Entries[2].RefCount, 0);
    EXPECT_EQ(TE_Names->Count(), 1);
}

TEST_F(MeshSourceTest, DamagedFilesAndAStoppedEngineLeaveTheRecordEmpty) {
    const std::string bad = (env->dir / "bad.x").string();
    // A vertex count far beyond the file's few bytes.
    std::ofstream(bad) << "xof 0303txt 0032\nMesh { 99999999; 1;2;";
    MeshLoadX(bad, 0, ms);
    EXPECT_FALSE(ms.Mesh);
    MeshLoadX((env->dir / "absent.x").string(), 0, ms);
    EXPECT_FALSE(ms.Mesh);
    // With the texture engine closed, even a valid file gives no mesh.
    TE_Close();
    MeshLoadX(WriteX("plain.x", ""), 0, ms);
    EXPECT_FALSE(ms.Mesh) << "no texture engine, no mesh";
}

// Copying a record shares the arrays and adds a reference to the mesh, which goes away when the
// copy does.
TEST_F(MeshSourceTest, CopiesShareTheArraysAndCountTheMesh) {
    MeshLoadX(WriteX("plain.x", ""), 0, ms);
    ASSERT_TRUE(ms.Mesh);
    EXPECT_EQ(RefCountOf(ms.Mesh.get()), 1u);
    {
        const TMeshSource copy = ms;
        EXPECT_EQ(copy.Materials, ms.Materials);
        EXPECT_EQ(RefCountOf(ms.Mesh.get()), 2u);
    }
    EXPECT_EQ(RefCountOf(ms.Mesh.get()), 1u);
    TMeshSource cleared = ms;
    // MeshClear empties the copy without releasing its reference, so the count stays at 2; the
    // Release below takes that reference back.
    MeshClear(cleared);  // forgets without releasing
    EXPECT_FALSE(cleared.Mesh);
    EXPECT_EQ(RefCountOf(ms.Mesh.get()), 2u);
    ms.Mesh->Release();  // the reference the cleared copy forgot
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created with new and handed to googletest, which owns it from then on; env keeps the pointer
    // for the helpers.
    env = new GraphicsEnv;
    ::testing::AddGlobalTestEnvironment(env);
    return RUN_ALL_TESTS();
}
