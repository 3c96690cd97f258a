// The view additions on the real main window and device under Xvfb: Home and
// --frame bring any model into view (tiny, huge, far from the origin, the
// real samples), flying then crosses it at the framed speed; --watch opens
// the file again when it or its texture changes on disk. Each test runs the
// whole program once (one process per test: ctest passes --gtest_filter).
#include "app/TolvaU1.h"
#include "app/common.h"
#include "driver.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "image_fixtures.h"
#include "input/dx8di.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testdrv::AfterFrames;
using testdrv::CountNot;
using testdrv::CurrentModal;
using testdrv::Driver;
using testdrv::NotBlue;
using testdrv::GrabPanel;
using testdrv::PressModalButton;
using testdrv::ProgramReady;
using testdrv::RunProgram;
using testdrv::XFilesDir;
using testdrv::Xdo;

namespace {

bool IsBlue(QRgb p) { return std::abs(qRed(p)) <= 12 && std::abs(qGreen(p)) <= 12 && std::abs(qBlue(p) - 128) <= 12; }

// Where the model's pixels lie in the panel.
struct Extent {
    int covered = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
    bool TouchesAnEdge(const QImage& img) const {
        return covered > 0 && (left == 0 || top == 0 || right == img.width() - 1 || bottom == img.height() - 1);
    }
};
Extent ExtentOf(const QImage& img) {
    Extent e;
    e.left = img.width();
    e.top = img.height();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (IsBlue(img.pixel(x, y))) continue;
            ++e.covered;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
        }
    return e;
}
std::string Describe(const Extent& e) {
    std::ostringstream s;
    s << e.covered << " pixels in x " << e.left << ".." << e.right << ", y " << e.top << ".." << e.bottom;
    return s.str();
}

// The model is in the panel, touches neither edge and fills a fair share of it.
void ExpectFramed(const QImage& img, const std::string& what) {
    const Extent e = ExtentOf(img);
    SCOPED_TRACE(what + ": " + Describe(e));
    ASSERT_FALSE(img.isNull());
    EXPECT_FALSE(e.TouchesAnEdge(img)) << "the model reaches the panel's edge";
    EXPECT_GT(e.covered, img.width() * img.height() / 10) << "a tenth of the panel at least";
    EXPECT_GT(std::max(5 * (e.bottom - e.top) / img.height(), 5 * (e.right - e.left) / img.width()), 1)
        << "two fifths of the panel's height or width";
}

bool IsIdentity(const D3DMATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}
D3DMATRIX Transform(D3DTRANSFORMSTATETYPE t) {
    D3DMATRIX m{};
    D3DDevice->GetTransform(t, &m);
    return m;
}
DWORD RenderState(D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEAD;
    D3DDevice->GetRenderState(s, &v);
    return v;
}

// A box of 8 corners about (cx, cy, cz) with half sides (hx, hy, hz), each
// side drawn from both faces, one white material, optionally textured.
std::string BoxText(double cx, double cy, double cz, double hx, double hy, double hz, const char* texture = nullptr) {
    std::ostringstream s;
    s.precision(12);
    s << "xof 0303txt 0032\nMesh {\n 8;\n";
    for (int i = 0; i < 8; ++i)
        s << "  " << std::fixed << (cx + ((i & 1) ? hx : -hx)) << ";" << (cy + ((i & 2) ? hy : -hy)) << ";"
          << (cz + ((i & 4) ? hz : -hz)) << ";" << (i < 7 ? "," : ";") << "\n";
    const int quads[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    s << " 24;\n";
    int n = 0;
    for (const auto& q : quads) {
        const int tris[4][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}, {q[0], q[2], q[1]}, {q[0], q[3], q[2]}};
        for (const auto& t : tris) s << "  3;" << t[0] << "," << t[1] << "," << t[2] << ";" << (++n < 24 ? "," : ";") << "\n";
    }
    s << " MeshMaterialList { 1; 24;";
    for (int i = 0; i < 24; ++i) s << " 0" << (i < 23 ? "," : ";");
    s << "\n  Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;";
    if (texture) s << " TextureFilename { \"" << texture << "\"; }";
    s << " }\n }\n";
    if (texture) {
        s << " MeshTextureCoords { 8;";
        for (int i = 0; i < 8; ++i) s << " " << ((i & 1) ? 1 : 0) << ".0;" << ((i & 2) ? 0 : 1) << ".0;" << (i < 7 ? "," : ";");
        s << " }\n";
    }
    s << "}\n";
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
// Written beside the file, then renamed over it, as editors save.
void ReplaceFile(const fs::path& path, const std::string& bytes) {
    const fs::path temp = path.parent_path() / (".~" + path.filename().string());
    WriteFile(temp, bytes);
    fs::rename(temp, path);
}
std::string SolidBmp(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    fixtures::Picture p;
    p.width = p.height = 4;
    p.pixels.assign(16, {r, g, b, 255});
    const fixtures::Bytes bytes = fixtures::BmpTrueColour(24, p, false);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class TempDir {
public:
    explicit TempDir(const std::string& tag)
        : path_(fs::temp_directory_path() / ("tolvane-" + tag + "-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Standard error into a file for the life of the object.
class StderrCapture {
public:
    StderrCapture() : file_(fs::temp_directory_path() / ("tolvane-stderr-" + std::to_string(getpid()))) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        Restore();
        std::error_code ec;
        fs::remove(file_, ec);
    }
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // The lines written so far that contain `text`.
    int Lines(const std::string& text) const {
        std::fflush(stderr);
        std::ifstream in(file_);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// Answers every texture question of a load with OK, then waits for the mesh.
void AnswerQuestionsUntilLoaded(Driver& d, const std::string& name) {
    d.When(name, [] {
        if (CurrentModal().present) {
            if (CurrentModal().title == "Warning" && CurrentModal().buttons.size() == 2) PressModalButton("OK");
            return false;
        }
        return static_cast<bool>(CurMesh.Mesh);
    }, {}, 60000);
}

// --- Home -------------------------------------------------------------------------

struct ModelCase {
    const char* name;
    double cx, cy, cz, hx, hy, hz;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class FramingWindowTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FramingWindowTest, HomeFramesTheModelAndTheButtonsFlyThroughItAtTheFramedSpeed) {
    const ModelCase& c = GetParam();
    TempDir dir(std::string("frame-") + c.name);
    const fs::path file = dir.path() / "model.x";
    WriteFile(file, BoxText(c.cx, c.cy, c.cz, c.hx, c.hy, c.hz));

    Driver d;
    auto framed = std::make_shared<Extent>();
    auto eyeAtFrame = std::make_shared<float>(0.0f);
    auto largestStep = std::make_shared<float>(0.0f);
    auto lastEye = std::make_shared<float>(0.0f);
    d.When("ready", ProgramReady, [file] {
        Form1->LoadMesh(file.string());
        ASSERT_TRUE(CurMesh.Mesh);
    });
    d.When("drawn as designed", AfterFrames(3), [] {
        EXPECT_TRUE(IsIdentity(Transform(D3DTS_WORLD)));
        Xdo("key Home");
    });
    d.When("framed", [] { return Speed != 100; });
    d.When("framed frames", AfterFrames(4), [framed, eyeAtFrame, name = std::string(c.name)] {
        EXPECT_FALSE(IsIdentity(Transform(D3DTS_WORLD))) << "the framing world transform is sent";
        EXPECT_GE(Speed, 1);
        EXPECT_EQ(Form1->StatusBar1->Panels(1)->Text(),
                  " Speed: " + std::to_string(Speed) + "  (Use \"+\" to increase or \"-\" to decrease speed.)");
        const QImage img = GrabPanel();
        img.save(QString::fromStdString("framed-" + name + ".png"));
        ExpectFramed(img, "framed with Home");
        *framed = ExtentOf(img);
        *eyeAtFrame = CamEye.z;
        Xdo("key F5");
    });
    d.When("camera on", [] { return CameraEnabled; }, [lastEye] {
        *lastEye = CamEye.z;
        Xdo("mousedown 1");
    });
    // Forwards for a quarter of the way to the model's centre, frame by frame.
    d.When("flown forwards", [eyeAtFrame, largestStep, lastEye] {
        *largestStep = std::max(*largestStep, CamEye.z - *lastEye);
        *lastEye = CamEye.z;
        return CamEye.z > *eyeAtFrame * 0.75f;
    }, [] { Xdo("mouseup 1"); });
    d.When("released", [] { return !PrimaryHeld; });
    d.When("nearer", AfterFrames(4), [framed, eyeAtFrame, largestStep] {
        const QImage img = GrabPanel();
        const Extent e = ExtentOf(img);
        SCOPED_TRACE("after flying: " + Describe(e));
        EXPECT_GT(e.covered, framed->covered * 5 / 4) << "the model grew as the eye came nearer";
        EXPECT_LT(CamEye.z, *eyeAtFrame * 0.5f) << "still on the near side";
        // A frame on a busy machine can take a tenth of a second or more; a
        // jump past the model would be a whole framing distance.
        EXPECT_LT(*largestStep, -*eyeAtFrame * 0.1f) << "no step jumps a tenth of the way";
        Xdo("key Escape");
    });
    RunProgram(d);
}

INSTANTIATE_TEST_SUITE_P(Models, FramingWindowTest,
                         ::testing::Values(ModelCase{"Tiny", 0.3, -0.2, 0.5, 0.0006, 0.0005, 0.0006},
                                           ModelCase{"Huge", 0, 0, 0, 6e5, 5e5, 5e5},
                                           ModelCase{"FarFromTheOrigin", 2e5, -1e5, 3e5, 3, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Home without a mesh does nothing; a file opened without --frame is seen
// as designed again, at the speed from before framing.
TEST(FramingWindow, HomeWithoutAMeshDoesNothingAndAnUnframedOpenIsTheDesignsView) {
    TempDir dir("frame-home");
    const fs::path file = dir.path() / "box.x";
    WriteFile(file, BoxText(0, 0, 5, 1, 1, 1));
    Driver d;
    auto designView = std::make_shared<D3DMATRIX>();
    d.When("ready", ProgramReady, [designView] {
        *designView = Transform(D3DTS_VIEW);
        Speed = 42;
        Xdo("key Home");
    });
    d.Sleep(500);
    d.Do("nothing", [file] {
        EXPECT_EQ(Speed, 42);
        EXPECT_TRUE(IsIdentity(Transform(D3DTS_WORLD)));
        EXPECT_EQ(CamEye.z, 0.0f);
        Form1->LoadMesh(file.string());
        Xdo("key Home");
    });
    auto framedSpeed = std::make_shared<std::int32_t>(0);
    d.When("framed", [] { return Speed != 42; }, [framedSpeed] {
        EXPECT_FALSE(IsIdentity(Transform(D3DTS_WORLD)));
        *framedSpeed = Speed;
        Xdo("key plus");
    });
    d.When("faster", [framedSpeed] { return Speed != *framedSpeed; }, [file, designView] {
        Form1->LoadMesh(file.string());
        EXPECT_EQ(Speed, 42) << "the speed from before framing";
        EXPECT_TRUE(IsIdentity(Transform(D3DTS_WORLD)));
        const D3DMATRIX view = Transform(D3DTS_VIEW);
        EXPECT_EQ(std::memcmp(designView.get(), &view, sizeof view), 0) << "the reset pose";
    });
    RunProgram(d);
}

// --frame: the file from the command line and every later open are framed.
TEST(FramingWindow, FrameOptionFramesEveryFileOpened) {
    TempDir dir("frame-option");
    const fs::path tiny = dir.path() / "tiny.x", far = dir.path() / "far.x";
    WriteFile(tiny, BoxText(0.3, -0.2, 0.5, 0.0006, 0.0005, 0.0006));
    WriteFile(far, BoxText(2e5, -1e5, 3e5, 3, 2, 2));
    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; });
    d.When("framed at once", AfterFrames(4), [far] {
        EXPECT_FALSE(CameraEnabled);
        EXPECT_FALSE(IsIdentity(Transform(D3DTS_WORLD)));
        ExpectFramed(GrabPanel(), "the file from the command line");
        Speed = 3;
        Form1->LoadMesh(far.string());
    });
    d.When("second file", AfterFrames(4), [] {
        EXPECT_NE(Speed, 3) << "the framed speed";
        ExpectFramed(GrabPanel(), "opened later");
    });
    RunProgram(d, {}, true, [tiny] {
        Form1->SetAdditions({true, false, false, false});
        Form1->OpenAfterStartup(tiny.string());
    });
}

// --frame without --up stands each file's Biped figure (a frame named Bip01,
// tallest along Z) up by itself, and keeps +Y for other files; an explicit
// --up (here -Y) is kept for every file.
void ExpectFirstSightUp(bool upGiven) {
    TempDir dir("frame-biped");
    const fs::path biped = dir.path() / "biped.x", other = dir.path() / "other.x";
    const std::string box = BoxText(0, 0, 0, 0.4, 0.25, 2).substr(std::string("xof 0303txt 0032\n").size());
    WriteFile(biped, "xof 0303txt 0032\nFrame Bip01 {\n" + box + "}\n");
    WriteFile(other, "xof 0303txt 0032\nFrame Root {\n" + box + "}\n");
    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; });
    d.When("first file", AfterFrames(3), [upGiven, other] {
        EXPECT_EQ(Form1->UpAxis(), upGiven ? TUpAxis::NegY : TUpAxis::PosZ);
        Form1->LoadMesh(other.string());
    });
    d.When("second file", AfterFrames(3), [upGiven] {
        EXPECT_EQ(Form1->UpAxis(), upGiven ? TUpAxis::NegY : TUpAxis::PosY);
    });
    RunProgram(d, {}, true, [biped, upGiven] {
        TForm1::TAdditions additions;
        additions.frame = true;
        additions.up = upGiven ? TUpAxis::NegY : TUpAxis::PosY;
        additions.firstSightUp = !upGiven;
        Form1->SetAdditions(additions);
        Form1->OpenAfterStartup(biped.string());
    });
}
TEST(FramingWindow, FrameOptionStandsABipedFigureUp) { ExpectFirstSightUp(false); }
TEST(FramingWindow, FrameOptionKeepsAnUpAxisGivenForEveryFile) { ExpectFirstSightUp(true); }

// The real samples with --frame: the SDK's dwarf (two units tall, textures
// missing here) and the island scene. Screenshots are kept in the test's
// folder.
struct SampleCase {
    const char* name;
    const char* path;
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }
class FramingSampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(FramingSampleTest, FramedFromTheCommandLine) {
    const SampleCase& c = GetParam();
    const std::string file = XFilesDir() + "/" + c.path;
    if (XFilesDir().empty() || !fs::exists(file)) GTEST_SKIP() << "no sample file " << file;
    Driver d;
    AnswerQuestionsUntilLoaded(d, "loaded");
    d.When("framed", AfterFrames(5), [name = std::string(c.name)] {
        const QImage img = GrabPanel();
        img.save(QString::fromStdString("framed-" + name + ".png"));
        ExpectFramed(img, name);
    });
    RunProgram(d, {}, true, [file] {
        Form1->SetAdditions({true, false, false, false});
        Form1->OpenAfterStartup(file);
    });
}

INSTANTIATE_TEST_SUITE_P(Samples, FramingSampleTest,
                         ::testing::Values(SampleCase{"Dwarf", "sdk/dwarf/DwarfWithEffectInstance.x"},
                                           SampleCase{"Island", "sdk/island/island.x"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- View keys and the up axis ------------------------------------------------------

// The whole model in the panel, clear of its edges, spanning much of it; its
// on-screen width over height.
double FramedAspect(const QImage& img, const std::string& what) {
    const Extent e = ExtentOf(img);
    SCOPED_TRACE(what + ": " + Describe(e));
    EXPECT_GT(e.covered, 500);
    EXPECT_FALSE(e.TouchesAnEdge(img));
    EXPECT_GT(std::max(double(e.right - e.left) / img.width(), double(e.bottom - e.top) / img.height()), 0.5)
        << "fills the panel one way";
    img.save(QString::fromStdString("view-" + what + ".png"));
    return double(e.right - e.left + 1) / double(e.bottom - e.top + 1);
}

// A block 1 wide (x), 3 tall (y) and 0.4 deep (z): 1 front, 3 right, 7 top
// and 9 (and Home) the three-quarter view frame it from their side at once,
// with Yaw and Pitch on the camera's own line of sight; U steps the up axis
// (+Y, -Y, +Z ...) and frames again.
TEST(FramingWindow, ViewKeysFrameFromTheirSideAndUStepsTheUpAxis) {
    TempDir dir("frame-views");
    const fs::path file = dir.path() / "block.x";
    WriteFile(file, BoxText(5, 2, -3, 0.5, 1.5, 0.2));
    Driver d;
    auto seen = std::make_shared<int>(0);
    struct Step {
        const char* key;
        const char* what;
        std::function<void(const QImage&)> check;
    };
    const std::vector<Step> steps = {
        {"1", "front", [](const QImage& img) {
             EXPECT_EQ(Form1->View(), TView::Front);
             EXPECT_EQ(Yaw, 1.57079637f);
             EXPECT_EQ(Pitch, 0.0f);
             EXPECT_NEAR(CamEye.x, 0.0f, 0.5f) << "centred: the box is symmetric";
             EXPECT_LT(CamEye.z, 0.0f);
             EXPECT_LT(FramedAspect(img, "front"), 0.5) << "1 by 3";
         }},
        {"3", "right", [](const QImage& img) {
             EXPECT_EQ(Form1->View(), TView::Right);
             EXPECT_NEAR(Yaw, 3.14159265, 1e-6);
             EXPECT_GT(CamEye.x, 0.0f);
             EXPECT_LT(FramedAspect(img, "right"), 0.25) << "0.4 by 3";
         }},
        {"7", "top", [](const QImage& img) {
             EXPECT_EQ(Form1->View(), TView::Top);
             EXPECT_NEAR(Pitch, -1.5707963, 1e-6);
             EXPECT_GT(CamEye.y, 0.0f);
             EXPECT_GT(FramedAspect(img, "top"), 1.8) << "1 by 0.4";
         }},
        {"9", "iso", [](const QImage& img) {
             EXPECT_EQ(Form1->View(), TView::Iso);
             EXPECT_NEAR(Yaw, 2.3561945, 1e-6);
             EXPECT_NEAR(Pitch, -0.5235988, 1e-6);
             EXPECT_GT(CamEye.x, 0.0f) << "to the right";
             EXPECT_GT(CamEye.y, 0.0f) << "above";
             EXPECT_LT(CamEye.z, 0.0f) << "in front";
             FramedAspect(img, "iso");
         }},
        {"1", "front-again", [](const QImage&) { EXPECT_EQ(Form1->UpAxis(), TUpAxis::PosY); }},
        {"u", "up-minus-y", [](const QImage& img) {
             EXPECT_EQ(Form1->UpAxis(), TUpAxis::NegY);
             EXPECT_LT(FramedAspect(img, "up-minus-y"), 0.5);
         }},
        {"u", "up-plus-z", [](const QImage& img) {
             EXPECT_EQ(Form1->UpAxis(), TUpAxis::PosZ);
             EXPECT_GT(FramedAspect(img, "up-plus-z"), 1.8) << "now 1 wide and 0.4 tall";
         }},
        {"Home", "home", [](const QImage& img) {
             EXPECT_EQ(Form1->View(), TView::Iso) << "Home: the three-quarter view";
             EXPECT_EQ(Form1->UpAxis(), TUpAxis::PosZ) << "the up axis stays";
             FramedAspect(img, "home");
         }},
    };
    d.When("ready", ProgramReady, [file] {
        Form1->LoadMesh(file.string());
        ASSERT_TRUE(CurMesh.Mesh);
    });
    d.When("drawn as designed", AfterFrames(3), [] { EXPECT_TRUE(IsIdentity(Transform(D3DTS_WORLD))); });
    for (const Step& step : steps) {
        auto before = std::make_shared<D3DMATRIX>();
        d.Do(std::string("key ") + step.key, [before, key = std::string(step.key)] {
            *before = Transform(D3DTS_VIEW);
            Xdo("key " + key);
        });
        d.When(std::string("framed ") + step.what, AfterFrames(4), [step, seen] {
            step.check(GrabPanel());
            ++*seen;
        });
    }
    d.Do("all seen", [seen, n = int(steps.size())] { EXPECT_EQ(*seen, n); });
    RunProgram(d);
}

// --- --watch ------------------------------------------------------------------------

QRgb Centre() {
    const QImage img = GrabPanel();
    return img.isNull() ? 0 : img.pixel(img.width() / 2, img.height() / 2);
}
bool Near(QRgb p, int r, int g, int b) {
    return std::abs(qRed(p) - r) <= 16 && std::abs(qGreen(p) - g) <= 16 && std::abs(qBlue(p) - b) <= 16;
}

// What must survive a reload: the pose, the speed, the view settings.
struct Kept {
    D3DMATRIX view;
    D3DXVECTOR3 eye;
    float yaw;
    std::int32_t speed;
    DWORD shade;
};
Kept Now() { return {Transform(D3DTS_VIEW), CamEye, Yaw, Speed, RenderState(D3DRS_SHADEMODE)}; }
void ExpectKept(const Kept& before) {
    const Kept now = Now();
    EXPECT_EQ(std::memcmp(&now.view, &before.view, sizeof now.view), 0) << "the view transform";
    EXPECT_EQ(now.eye.z, before.eye.z);
    EXPECT_EQ(now.yaw, before.yaw);
    EXPECT_EQ(now.speed, before.speed);
    EXPECT_EQ(now.shade, before.shade);
    EXPECT_TRUE(Form1->Menu10->Checked()) << "flat shading stays chosen";
}

// Waits for a new mesh after a change: reloaded, with no question and the
// pose kept. How soon is measured by bench/reload.sh, not bounded here.
void ExpectReload(Driver& d, const std::string& name, std::shared_ptr<ID3DXMesh*> old,
                  std::shared_ptr<Kept> kept) {
    d.When(name, [old] { return CurMesh.Mesh && CurMesh.Mesh.get() != *old; }, [kept] {
        EXPECT_FALSE(CurrentModal().present);
        ExpectKept(*kept);
    });
}
// A step condition: standard error has said that a reload failed `n` times.
std::function<bool()> ReloadFailures(const StderrCapture& err, int n) {
    return [&err, n] { return err.Lines("could not reload") >= n; };
}

TEST(WatchWindow, RewrittenReplacedAndTruncatedFilesReloadKeepingThePose) {
    TempDir dir("watch");
    const fs::path file = dir.path() / "model.x";
    WriteFile(file, BoxText(0, 0, 5, 1, 1, 1));
    StderrCapture err;
    auto old = std::make_shared<ID3DXMesh*>(nullptr);
    auto kept = std::make_shared<Kept>();
    auto covered = std::make_shared<int>(0);

    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; });
    d.When("drawn", AfterFrames(3), [=] {
        // A pose and settings of the user's own.
        CamEye = D3DXVECTOR3(0.0f, 0.0f, -2.0f);
        CamTarget = D3DXVECTOR3(0.0f, 0.0f, -1.0f);
        Speed = 37;
        Form1->SetMatrices();
        Form1->Menu10->Click();  // flat
    });
    d.When("posed", AfterFrames(3), [=] {
        *covered = NotBlue(GrabPanel());
        EXPECT_GT(*covered, 1000);
        *kept = Now();
        *old = CurMesh.Mesh.get();
        WriteFile(file, BoxText(0, 0, 5, 2, 2, 2));  // in place, twice the size
    });
    ExpectReload(d, "rewritten in place", old, kept);
    d.When("bigger", AfterFrames(3), [=] {
        const int now = NotBlue(GrabPanel());
        EXPECT_GT(now, *covered * 2) << "the new mesh is drawn";
        *covered = now;
        *old = CurMesh.Mesh.get();
        ReplaceFile(file, BoxText(0, 0, 5, 0.5, 0.5, 0.5));
    });
    ExpectReload(d, "replaced by a rename", old, kept);
    d.When("smaller", AfterFrames(3), [=] {
        const int now = NotBlue(GrabPanel());
        EXPECT_LT(now, *covered / 4);
        *covered = now;
        *old = CurMesh.Mesh.get();
        const std::string whole = BoxText(0, 0, 5, 1.5, 1.5, 1.5);
        WriteFile(file, whole.substr(0, whole.size() / 2));  // an exporter half-way
    });
    d.When("truncated: the old mesh stays", ReloadFailures(err, 1), [=, &err] {
        EXPECT_EQ(CurMesh.Mesh.get(), *old);
        EXPECT_FALSE(CurrentModal().present) << "no box, no question";
        EXPECT_EQ(err.Lines("could not reload"), 1);
        EXPECT_NEAR(NotBlue(GrabPanel()), *covered, *covered / 10 + 50);
        ExpectKept(*kept);
        WriteFile(file, BoxText(0, 0, 5, 1.5, 1.5, 1.5));  // then finished
    });
    ExpectReload(d, "the complete write", old, kept);
    d.When("whole", AfterFrames(3), [=, &err] {
        EXPECT_GT(NotBlue(GrabPanel()), *covered * 3);
        EXPECT_EQ(err.Lines("could not reload"), 1) << "one line for the one failure";
    });
    RunProgram(d, {}, true, [file] {
        Form1->SetAdditions({false, false, true, false});
        Form1->OpenAfterStartup(file.string());
    });
}

TEST(WatchWindow, ChangedDamagedAndRepairedTexturesReloadWithoutAQuestion) {
    TempDir dir("watch-texture");
    const fs::path file = dir.path() / "model.x", texture = dir.path() / "skin.bmp";
    WriteFile(texture, SolidBmp(255, 0, 0));
    // Named in other letter case, as files from Windows are.
    WriteFile(file, BoxText(0, 0, 3, 1, 1, 1, "Skin.BMP"));
    StderrCapture err;
    auto old = std::make_shared<ID3DXMesh*>(nullptr);

    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; });
    d.When("red", [] { return Near(Centre(), 255, 0, 0); }, [=] {
        ReplaceFile(texture, SolidBmp(0, 255, 0));
    });
    d.When("green", [] { return Near(Centre(), 0, 255, 0); }, [=] {
        *old = CurMesh.Mesh.get();
        const std::string blue = SolidBmp(0, 0, 255);
        WriteFile(texture, blue.substr(0, 40));  // cut short: a damaged image
    });
    d.When("damaged: the old mesh and texture stay", ReloadFailures(err, 1), [=, &err] {
        EXPECT_FALSE(CurrentModal().present) << "no question during a reload";
        EXPECT_EQ(CurMesh.Mesh.get(), *old);
        EXPECT_TRUE(Near(Centre(), 0, 255, 0));
        EXPECT_EQ(err.Lines("could not reload"), 1);
        WriteFile(texture, SolidBmp(0, 0, 255));
    });
    d.When("blue", [] { return Near(Centre(), 0, 0, 255); }, [] {
        EXPECT_FALSE(CurrentModal().present);
    });
    RunProgram(d, {}, true, [file] {
        Form1->SetAdditions({false, false, true, false});
        Form1->OpenAfterStartup(file.string());
    });
    EXPECT_EQ(TE_Names, nullptr) << "the texture engine closed";
}

// A texture the model names where it is not (an absolute Windows path) is
// found beside the model, and that file is the one watched.
TEST(WatchWindow, ATextureFoundBesideTheModelIsTheFileWatched) {
    TempDir dir("watch-beside");
    const fs::path file = dir.path() / "model.x", texture = dir.path() / "skin.bmp";
    WriteFile(texture, SolidBmp(255, 0, 0));
    WriteFile(file, BoxText(0, 0, 3, 1, 1, 1, "D:\\\\Art\\\\Skin.bmp"));
    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; });
    d.When("red", [] { return Near(Centre(), 255, 0, 0); }, [=] { ReplaceFile(texture, SolidBmp(0, 255, 0)); });
    d.When("green", [] { return Near(Centre(), 0, 255, 0); }, [] { EXPECT_FALSE(CurrentModal().present); });
    RunProgram(d, {}, true, [file] {
        Form1->SetAdditions({false, false, true, false});
        Form1->OpenAfterStartup(file.string());
    });
}

// With --frame and --watch: a file caught half-written at the start gets the
// design's one warning; once whole it is shown, framed, with no box.
TEST(WatchWindow, AFileThatFailedToOpenIsShownFramedOnceWhole) {
    TempDir dir("watch-first");
    const fs::path file = dir.path() / "model.x";
    const std::string whole = BoxText(2e5, -1e5, 3e5, 3, 2, 2);
    WriteFile(file, whole.substr(0, whole.size() / 3));
    StderrCapture err;
    Driver d;
    d.When("warning", [] { return CurrentModal().present; }, [] {
        EXPECT_EQ(CurrentModal().text, "Error loading mesh or associated textures.");
        PressModalButton("OK");
    });
    d.When("empty view", [] { return !CurrentModal().present; }, [=] {
        EXPECT_FALSE(CurMesh.Mesh);
        EXPECT_FALSE(CurrentModal().present);
        WriteFile(file, whole);
    });
    d.When("opened", [] { return static_cast<bool>(CurMesh.Mesh); }, [] {
        EXPECT_FALSE(CurrentModal().present) << "a reload shows no box";
    });
    d.When("framed", AfterFrames(4), [&err] {
        EXPECT_FALSE(IsIdentity(Transform(D3DTS_WORLD)));
        ExpectFramed(GrabPanel(), "reloaded under --frame");
        EXPECT_EQ(err.Lines("could not reload"), 0);
    });
    RunProgram(d, {}, true, [file] {
        Form1->SetAdditions({true, false, true, false});
        Form1->OpenAfterStartup(file.string());
    });
}

TEST(WatchWindow, WithoutTheOptionTheFileIsNotReadAgain) {
    TempDir dir("nowatch");
    const fs::path file = dir.path() / "model.x";
    WriteFile(file, BoxText(0, 0, 5, 1, 1, 1));
    auto old = std::make_shared<ID3DXMesh*>(nullptr);
    Driver d;
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh; }, [=] {
        *old = CurMesh.Mesh.get();
        ReplaceFile(file, BoxText(0, 0, 5, 2, 2, 2));
        WriteFile(file, BoxText(0, 0, 5, 0.5, 0.5, 0.5));
    });
    // Nothing to wait for: the program runs on (time and frames) long past
    // the watcher's quarter-second quiet time, then the mesh is checked.
    d.Sleep(1500);
    d.When("same mesh", AfterFrames(10), [=] { EXPECT_EQ(CurMesh.Mesh.get(), *old); });
    RunProgram(d, {}, true, [file] { Form1->OpenAfterStartup(file.string()); });
}

}  // namespace
