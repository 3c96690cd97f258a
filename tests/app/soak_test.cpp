// Long runs of the program's open path on the real main window and device
// under Xvfb: hundreds of LoadMesh cycles over textured meshes of every
// encoding and texture format, a damaged file and a texture declined at the
// question. After a warm-up, resident memory, open file descriptors and the
// GL objects alive in the device's context must stay flat, and at the end
// every texture slot is free. Also the texture engine at its capacity on the
// real device: 2048 textures held, the next refused, all given back.
#include "app/TolvaU1.h"
#include "app/common.h"
#include "driver.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "image_fixtures.h"
#include "xfile_test_support.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstddef>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testdrv::CurrentModal;
using testdrv::Driver;
using testdrv::PressModalButton;
using testdrv::ProgramReady;
using testdrv::RunProgram;
using testdrv::XFilesDir;

namespace {


// --- What the process holds -------------------------------------------------------------

struct Usage {
    long residentKiB = 0;
    long heapKiB = 0;  // bytes the program holds from the allocator
    int fds = 0;
    int glTextures = 0, glBuffers = 0;
};

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Under the address sanitizer its allocator serves every allocation, and
// freed memory stays resident in its quarantine for a while by design.
long HeapKiB() {
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return long(mallinfo2().uordblks / 1024);
#endif
}

int OpenFds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// GL names are small integers handed out from 1 and reused once deleted, so
// asking about every name up to a bound counts the live objects.
using IsFn = unsigned char (*)(unsigned);
int CountGl(const char* function, unsigned upTo) {
    QOpenGLContext* c = QOpenGLContext::currentContext();
    if (!c) return -1;
    auto is = reinterpret_cast<IsFn>(c->getProcAddress(function));
    if (!is) return -1;
    int n = 0;
    for (unsigned name = 1; name <= upTo; ++name) n += is(name) ? 1 : 0;
    return n;
}

Usage Measure() {
    // The device leaves its context current on the program's thread between frames.
    return {ResidentKiB(), HeapKiB(), OpenFds(), CountGl("glIsTexture", 8192), CountGl("glIsBuffer", 8192)};
}

std::string Show(const Usage& u) {
    return "resident " + std::to_string(u.residentKiB) + " KiB, heap " + std::to_string(u.heapKiB) + " KiB, " +
           std::to_string(u.fds) + " fds, " +
           std::to_string(u.glTextures) + " GL textures, " + std::to_string(u.glBuffers) + " GL buffers";
}

// No slot holds a texture or a user, and no name is kept (a failed load may
// leave an empty name at the end of the list, which the next free trims).
bool AllSlotsFree() {
    for (const TTE_Entry& e : TE_Entries)
        if (e.RefCount != 0 || e.Texture) return false;
    if (!TE_Names) return false;
    for (int i = 0; i < TE_Names->Count(); ++i)
        if (!TE_Names->Strings(i).empty()) return false;
    return true;
}

// --- The files ---------------------------------------------------------------------------

// A quad facing the start view with one material naming `texture`.
void WriteQuad(const fs::path& file, const std::string& texture) {
    std::ofstream(file) << "xof 0303txt 0032\nMesh {\n 4; -1;-1;5;, 1;-1;5;, 1;1;5;, -1;1;5;;\n"
                           " 2; 3;0,3,2;, 3;0,2,1;;\n MeshMaterialList { 1; 2; 0, 0;\n"
                           "  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \""
                        << texture << "\"; } }\n }\n"
                           " MeshTextureCoords { 4; 0;1;, 1;1;, 1;0;, 0;0;; }\n}\n";
}

constexpr int kRounds = 30;  // 13 files each: 390 opens
constexpr int kWarmUp = 3;   // rounds before the first figures
constexpr int kCapacity = 2048;  // as start-up sets it

enum class Answer { none, okToQuestions, cancelThenWarning, warning };

struct Cycle {
    std::string file;
    Answer answer;
    bool loads;  // CurMesh holds a mesh afterwards
};

// The cycle's files in `dir`, beside the samples they use.
std::vector<Cycle> MakeCycles(const fs::path& dir, const fs::path& samples) {
    std::vector<Cycle> cycles;
    const auto sample = [&](const char* relative) { return (samples / relative).string(); };
    // The samples as they are: text meshes with BMP, JPEG and PNG textures,
    // a binary mesh and a compressed one.
    cycles.push_back({sample("sdk/tiger/tiger.x"), Answer::none, true});
    cycles.push_back({sample("sdk/airplane/airplane 2.x"), Answer::none, true});
    cycles.push_back({sample("sdk/cell/cell.x"), Answer::none, true});
    cycles.push_back({sample("assimp/test.x"), Answer::none, true});
    cycles.push_back({sample("sdk/misc/teapot.x"), Answer::none, true});
    cycles.push_back({sample("sdk/prt/cube_on_plane.x"), Answer::none, true});
    // The tiger compressed (text and binary tokens) beside its texture.
    fs::create_symlink(samples / "sdk/tiger/tiger.bmp", dir / "tiger.bmp");
    const xtest::Bytes tiger = xtest::ReadFile(samples / "sdk/tiger/tiger.x");
    fixtures::WriteFile((dir / "tiger_tzip.x").string(), xtest::Compress(tiger, "tzip"));
    cycles.push_back({(dir / "tiger_tzip.x").string(), Answer::none, true});
    // TGA and DDS textures, and a packed DIB.
    fs::create_symlink(samples / "assimp/top.tga", dir / "top.tga");
    WriteQuad(dir / "tga.x", "top.tga");
    cycles.push_back({(dir / "tga.x").string(), Answer::none, true});
    xtest::Bytes dxt;
    for (int i = 0; i < 16 * 8 + 4 * 8 + 8 + 8 + 8; ++i) dxt.push_back(std::byte(i * 37));
    fixtures::WriteFile((dir / "blocks.dds").string(), fixtures::Dds(16, 16, 5, fixtures::DdsFourCC("DXT1"), dxt));
    WriteQuad(dir / "dds.x", "blocks.dds");
    cycles.push_back({(dir / "dds.x").string(), Answer::none, true});
    const fixtures::Bytes bmp = fixtures::BmpTrueColour(24, fixtures::SixColours(false), false);
    fixtures::WriteFile((dir / "packed.dib").string(), fixtures::Bytes(bmp.begin() + 14, bmp.end()));
    WriteQuad(dir / "dib.x", "packed.dib");
    cycles.push_back({(dir / "dib.x").string(), Answer::none, true});
    // A missing texture, gone on without; a damaged file; and a decompression
    // bomb for a texture, declined.
    WriteQuad(dir / "missing.x", "nothere.bmp");
    cycles.push_back({(dir / "missing.x").string(), Answer::okToQuestions, true});
    cycles.push_back({sample("assimp/OV_GetNextToken"), Answer::warning, false});
    const fixtures::Bytes bomb = fixtures::JpegBomb(16384, 4096, 4);
    fixtures::WriteFile((dir / "bomb.jpg").string(), bomb);
    WriteQuad(dir / "bomb.x", "bomb.jpg");
    cycles.push_back({(dir / "bomb.x").string(), Answer::cancelThenWarning, false});
    return cycles;
}

TEST(Soak, HundredsOfOpensLeaveMemoryDescriptorsAndGlObjectsFlat) {
    const fs::path samples = XFilesDir();
    if (samples.empty() || !fs::is_directory(samples)) GTEST_SKIP() << "TOLVANE_XFILES_DIR is not set or absent";
    const fs::path dir = fs::temp_directory_path() / ("tolvane-soak-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<Cycle> cycles = MakeCycles(dir, samples);

    struct State {
        int loadsDone = 0, questions = 0, warnings = 0;
        Usage start, end;
        long residentMax = 0;
    };
    auto st = std::make_shared<State>();
    Driver d;
    d.When("ready", ProgramReady);
    int opens = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const Cycle& c : cycles) {
            const int n = ++opens;
            d.Do("open " + std::to_string(n), [c, st] {
                QTimer::singleShot(0, [c, st] {
                    Form1->LoadMesh(c.file);
                    ++st->loadsDone;
                });
            });
            const auto done = [st, n] { return st->loadsDone == n && !CurrentModal().present; };
            switch (c.answer) {
                case Answer::none: break;
                case Answer::okToQuestions:
                    // Asked once per material whose texture is missing; answered OK each time.
                    d.When("questions " + std::to_string(n), [st, n] {
                        const testdrv::Modal m = CurrentModal();
                        if (m.present) {
                            if (m.text.find("Could not load texture file [") == std::string::npos) ADD_FAILURE() << m.text;
                            ++st->questions;
                            PressModalButton("OK");
                            return false;
                        }
                        return st->loadsDone == n;
                    });
                    break;
                case Answer::cancelThenWarning:
                    d.When("question " + std::to_string(n), [] { return CurrentModal().present; }, [st, c] {
                        const testdrv::Modal m = CurrentModal();
                        EXPECT_NE(m.text.find("Could not load texture file [" + (fs::path(c.file).parent_path() / "bomb.jpg").string() + "]"),
                                  std::string::npos) << m.text;
                        ++st->questions;
                        PressModalButton("Cancel");
                    });
                    [[fallthrough]];
                case Answer::warning:
                    d.When("warning " + std::to_string(n), [] { return CurrentModal().present; }, [st] {
                        EXPECT_EQ(CurrentModal().text, "Error loading mesh or associated textures.");
                        ++st->warnings;
                        PressModalButton("OK");
                    });
                    break;
            }
            d.When("opened " + std::to_string(n), done, [c, st, round] {
                EXPECT_EQ(CurMesh.Mesh != nullptr, c.loads) << c.file;
                if (round >= kWarmUp) st->residentMax = std::max(st->residentMax, ResidentKiB());
            });
        }
        if (round == kWarmUp - 1) d.Do("figures after the warm-up", [st] { st->start = Measure(); });
    }
    d.Do("figures at the end", [st] {
        st->end = Measure();
        std::printf("soak: %d opens; after warm-up: %s\nsoak: at the end:      %s (resident peak %ld KiB)\n",
                    st->loadsDone, Show(st->start).c_str(), Show(st->end).c_str(), st->residentMax);
        // The last file of a round is the declined one: nothing is displayed now.
        EXPECT_FALSE(CurMesh.Mesh);
        EXPECT_TRUE(AllSlotsFree());
        ASSERT_GE(st->start.glTextures, 0) << "no GL context current on the program's thread";
        EXPECT_EQ(st->end.fds, st->start.fds);
        EXPECT_EQ(st->end.glTextures, st->start.glTextures);
        EXPECT_EQ(st->end.glBuffers, st->start.glBuffers);
        // A leak of one mesh or texture per open would add far more than
        // this over 350 opens.
        EXPECT_LT(st->end.heapKiB - st->start.heapKiB, 2 * 1024) << "the heap in use grew";
#if !defined(__SANITIZE_ADDRESS__)
        // Allocators keep some of what was freed resident.
        EXPECT_LT(st->end.residentKiB - st->start.residentKiB, 8 * 1024) << "resident memory grew";
        EXPECT_LT(st->residentMax - st->start.residentKiB, 48 * 1024) << "resident memory peaked";
#endif
    });
    RunProgram(d);
    EXPECT_EQ(st->loadsDone, opens);
    EXPECT_EQ(st->warnings, 2 * kRounds);
    EXPECT_EQ(st->questions, 2 * kRounds);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(Soak, TheTextureEngineHolds2048TexturesRefusesTheNextAndGivesAllBack) {
    const fs::path dir = fs::temp_directory_path() / ("tolvane-capacity-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> names;
    for (int i = 0; i <= kCapacity; ++i) {
        fixtures::Picture p = fixtures::SixColours(false);
        p.pixels[0] = {std::uint8_t(i), std::uint8_t(i >> 8), 7, 255};
        names.push_back((dir / ("t" + std::to_string(i) + ".bmp")).string());
        fixtures::WriteFile(names.back(), fixtures::BmpTrueColour(24, p, false));
    }
    auto before = std::make_shared<Usage>();
    Driver d;
    d.When("ready", ProgramReady, [&names, before] {
        ASSERT_EQ(TE_Capacity, kCapacity);
        *before = Measure();
        for (int i = 0; i < kCapacity; ++i) ASSERT_EQ(TE_Load(names[i], 0), i) << names[i];
        const Usage full = Measure();
        EXPECT_EQ(full.glTextures, before->glTextures + kCapacity);
        EXPECT_EQ(TE_Load(names[kCapacity], 0), -1) << "the engine is full";
        EXPECT_FALSE(CurrentModal().present) << "a full engine refuses without asking";
        EXPECT_EQ(TE_Load(names[5], 0), 5) << "a name already held is still shared";
        TE_Free(5);
        for (int i = 0; i < kCapacity; ++i) TE_Free(i);
        EXPECT_TRUE(AllSlotsFree());
        const Usage after = Measure();
        std::printf("capacity: %d textures: %s; full: %s; after: %s\n", kCapacity, Show(*before).c_str(),
                    Show(full).c_str(), Show(after).c_str());
        EXPECT_EQ(after.glTextures, before->glTextures);
        EXPECT_EQ(after.fds, before->fds);
    });
    RunProgram(d);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
