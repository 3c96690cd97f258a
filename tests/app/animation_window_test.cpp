// Animation in the real main window under Xvfb on the real device: Space,
// N and --animate on the SDK's four-set figure, pictures at two times, and a
// file without animation ignoring the keys. One process per test (ctest
// passes --gtest_filter).
#include "app/TolvaU1.h"
#include "app/camera.h"
#include "app/common.h"
#include "driver.h"
#include "gfx/DX8XMESH.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testdrv::AfterFrames;
using testdrv::Differing;
using testdrv::MeshPositions;
using testdrv::OpenAndWait;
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


// A step condition: the pose has stopped, the same positions over `frames`
// frames drawn one after another.
std::function<bool()> PoseStill(int frames) {
    auto last = std::make_shared<std::vector<float>>();
    auto frame = std::make_shared<std::int64_t>(-1);
    auto same = std::make_shared<int>(0);
    return [=] {
        if (*frame == FrameStart) return false;
        *frame = FrameStart;
        std::vector<float> now = MeshPositions();
        *same = now == *last ? *same + 1 : 0;
        *last = std::move(now);
        return *same >= frames;
    };
}

// The figure stands along z, feet near 0: seen from the side, from far off.
void LookAtTheFigure() {
    CamEye = D3DXVECTOR3(-900.0f, 0.0f, 250.0f);
    CamTarget = D3DXVECTOR3(0.0f, 0.0f, 250.0f);
    Form1->SetMatrices();
}

TEST(AnimationWindow, SpacePlaysAndPausesNGoesToTheNextSet) {
    const std::string tiny = XFilesDir() + "/animation/tiny_4anim.x";
    const std::string still = XFilesDir() + "/sdk/misc/heli.x";
    if (XFilesDir().empty() || !fs::exists(tiny) || !fs::exists(still)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto unposed = std::make_shared<std::vector<float>>();
    auto a = std::make_shared<QImage>();
    auto counts = std::make_shared<std::vector<DWORD>>();
    d.When("ready", ProgramReady);
    OpenAndWait(d, tiny);
    d.When("drawn unposed", AfterFrames(3), [unposed, counts] {
        *unposed = MeshPositions();
        *counts = {CurMesh.Mesh->GetNumFaces(), CurMesh.Mesh->GetNumVertices(), CurMesh.NumSubsets};
        Xdo("key space");
    });
    d.When("moved from the unposed mesh", [unposed] { return MeshPositions() != *unposed; }, [] { LookAtTheFigure(); });
    d.When("first picture", AfterFrames(3), [a] {
        *a = GrabPanel();
        EXPECT_GT(NotBlue(*a), 500) << "the figure is in view";
    });
    // The figure moves while playing: a picture that differs from the first.
    d.When("second picture", [a] { return Differing(*a, GrabPanel()) > 50; }, [] { Xdo("key space"); });
    auto paused = std::make_shared<std::vector<float>>();
    d.When("paused", PoseStill(5), [paused, a] {
        *paused = MeshPositions();
        *a = GrabPanel();
    });
    d.Sleep(400);
    d.When("the pose stays", AfterFrames(3), [paused, a, counts] {
        EXPECT_EQ(MeshPositions(), *paused);
        EXPECT_EQ(Differing(*a, GrabPanel()), 0) << "paused, the picture stays";
        // The drawn record is the loaded one: its counts are unchanged.
        EXPECT_EQ(*counts, (std::vector<DWORD>{CurMesh.Mesh->GetNumFaces(), CurMesh.Mesh->GetNumVertices(),
                                                CurMesh.NumSubsets}));
        Xdo("key n");
    });
    d.When("next set shown", [paused] { return MeshPositions() != *paused; });
    OpenAndWait(d, still);
    auto heli = std::make_shared<std::vector<float>>();
    d.When("still file drawn", AfterFrames(2), [heli] {
        *heli = MeshPositions();
        Xdo("key space");
    });
    d.Sleep(500);
    d.When("keys ignored", AfterFrames(3), [heli] {
        EXPECT_EQ(MeshPositions(), *heli) << "a file without animation ignores Space";
        Xdo("key n");
    });
    d.Sleep(400);
    d.When("N ignored", AfterFrames(2), [heli] { EXPECT_EQ(MeshPositions(), *heli); });
    RunProgram(d);
}

TEST(AnimationWindow, AnimateOptionPlaysEveryOpenedFile) {
    const std::string tiny = XFilesDir() + "/animation/tiny_4anim.x";
    const std::string cylinder = XFilesDir() + "/animation/anim_test.x";
    if (XFilesDir().empty() || !fs::exists(tiny) || !fs::exists(cylinder)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto first = std::make_shared<std::vector<float>>();
    d.When("ready", ProgramReady);
    for (const std::string& file : {tiny, cylinder}) {
        OpenAndWait(d, file);
        d.When("first frames " + file, AfterFrames(2), [first] { *first = MeshPositions(); });
        d.Sleep(300);
        d.When("moving " + file, [first] { return MeshPositions() != *first; });
    }
    RunProgram(d, {}, true, [] {
        TForm1::TAdditions additions;
        additions.animate = true;
        Form1->SetAdditions(additions);
    });
}


// --- Skinned figures and framing that holds the animation ---------------------------

// Where the figure's pixels lie in the panel (not the design's blue).
struct Extent {
    int covered = 0, left = 0, top = 0, right = -1, bottom = -1;
    double cx() const { return (left + right) / 2.0; }
    double cy() const { return (top + bottom) / 2.0; }
    int w() const { return right - left + 1; }
    int h() const { return bottom - top + 1; }
};
Extent ExtentOf(const QImage& img) {
    Extent e;
    e.left = img.width();
    e.top = img.height();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (std::abs(qRed(p)) <= 12 && std::abs(qGreen(p)) <= 12 && std::abs(qBlue(p) - 128) <= 12) continue;
            ++e.covered;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
        }
    return e;
}
std::string Describe(const Extent& e) {
    return std::to_string(e.covered) + " pixels in x " + std::to_string(e.left) + ".." + std::to_string(e.right) +
           ", y " + std::to_string(e.top) + ".." + std::to_string(e.bottom);
}
// Whole in the panel: drawn, and clear of every edge.
void ExpectWhole(const QImage& img, const Extent& e, int minCovered) {
    EXPECT_GT(e.covered, minCovered) << Describe(e);
    EXPECT_GT(e.left, 0) << Describe(e);
    EXPECT_GT(e.top, 0) << Describe(e);
    EXPECT_LT(e.right, img.width() - 1) << Describe(e);
    EXPECT_LT(e.bottom, img.height() - 1) << Describe(e);
}

// The box of the drawn record's positions along one axis.
float Span(int axis) {
    const std::vector<float> p = MeshPositions();
    float lo = 1e30f, hi = -1e30f;
    for (std::size_t i = axis; i < p.size(); i += 3) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    return hi - lo;
}

std::string SkinnedFixture() { return TOLVANE_APP_FIXTURES "/skinned_turned.x"; }

// Opened with an addition in use (--light here) the skinned fixture stands
// as skinning poses it, and Space plays it from where it stands; opened
// without one it is the design's still mesh (lying) until Space starts it.
TEST(AnimationWindow, SkinnedFigureStandsWhenAnAdditionIsInUseAndSpaceDoesNotTurnIt) {
    Driver d;
    auto before = std::make_shared<Extent>();
    d.When("ready", ProgramReady);
    OpenAndWait(d, SkinnedFixture());
    d.When("opened", AfterFrames(3), [] {
        EXPECT_NEAR(Span(1), 2.0f, 1e-4) << "skinned: standing along y";
        EXPECT_LT(Span(2), 1.0f);
        Xdo("key Home");
    });
    d.When("framed", AfterFrames(4), [before] {
        const QImage img = GrabPanel();
        img.save("skinned-opened.png");
        *before = ExtentOf(img);
        ExpectWhole(img, *before, 2000);
        EXPECT_GT(before->h(), before->w() * 3 / 2) << "upright on screen: " << Describe(*before);
        Xdo("key space");
    });
    d.Sleep(300);
    d.When("playing", AfterFrames(3), [before] {
        EXPECT_TRUE(Form1 && CurMesh.Mesh);
        EXPECT_NEAR(Span(1), 2.0f, 0.25f) << "still standing";
        EXPECT_LT(Span(2), 1.0f) << "not turned over";
        const QImage img = GrabPanel();
        img.save("skinned-playing.png");
        const Extent e = ExtentOf(img);
        ExpectWhole(img, e, 2000);
        EXPECT_NEAR(e.cx(), before->cx(), img.width() * 0.05) << Describe(e) << " was " << Describe(*before);
        EXPECT_NEAR(e.h(), before->h(), before->h() * 0.2) << "about its size";
    });
    // Without an addition: the design's still mesh, then skinned once Space starts it.
    d.Do("no additions", [] { Form1->SetAdditions({}); });
    OpenAndWait(d, SkinnedFixture());
    d.When("design's still mesh", AfterFrames(3), [] {
        EXPECT_NEAR(Span(2), 2.0f, 1e-4) << "the still mesh lies along z";
        Xdo("key space");
    });
    d.When("started", [] { return Span(1) > 1.5f; }, [] { EXPECT_LT(Span(2), 1.0f); }, 30000);
    RunProgram(d, {}, true, [] {
        TForm1::TAdditions additions;
        additions.light = true;
        Form1->SetAdditions(additions);
    });
}

// A figure playing under --frame --animate stays whole in the panel while
// it walks, frame after frame for several seconds; after Home, N frames the
// next set; Space leaves the figure about where it stood.
TEST(AnimationWindow, PlayingFigureStaysWholeInThePanelAndSpaceKeepsItsPlace) {
    const std::string tiny = XFilesDir() + "/animation/tiny_4anim.x";
    if (XFilesDir().empty() || !fs::exists(tiny)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto shots = std::make_shared<int>(0);
    auto smallest = std::make_shared<int>(1 << 30);
    d.When("loaded", [] { return ProgramReady() && CurMesh.Mesh && Form1; }, {}, 30000);
    for (int i = 0; i < 12; ++i) {
        d.Sleep(300);
        d.When("walking " + std::to_string(i), AfterFrames(2), [shots, smallest, i] {
            const QImage img = GrabPanel();
            if (i == 6) img.save("walking.png");
            const Extent e = ExtentOf(img);
            SCOPED_TRACE("shot " + std::to_string(i));
            ExpectWhole(img, e, img.width() * img.height() / 40);
            *smallest = std::min(*smallest, e.covered);
            ++*shots;
        });
    }
    d.When("walked", AfterFrames(1), [shots, smallest] {
        EXPECT_EQ(*shots, 12);
        EXPECT_TRUE(Form1->AnimationPlaying());
        Xdo("key n");
    });
    auto before = std::make_shared<Extent>();
    d.When("next set framed", AfterFrames(4), [before] {
        const QImage img = GrabPanel();
        ExpectWhole(img, ExtentOf(img), 2000);
        Xdo("key space");  // paused
    });
    d.When("paused", AfterFrames(3), [before] {
        *before = ExtentOf(GrabPanel());
        Xdo("key space");  // playing again
    });
    d.Sleep(300);
    d.When("played on", AfterFrames(3), [before] {
        const QImage img = GrabPanel();
        const Extent e = ExtentOf(img);
        ExpectWhole(img, e, 2000);
        EXPECT_NEAR(e.cx(), before->cx(), img.width() * 0.1) << Describe(e) << " was " << Describe(*before);
        EXPECT_NEAR(e.cy(), before->cy(), img.height() * 0.1);
        EXPECT_GT(e.h(), before->h() * 0.7);
        EXPECT_LT(e.h(), before->h() * 1.4);
    });
    RunProgram(d, {}, true, [tiny] {
        TForm1::TAdditions additions;
        additions.frame = true;
        additions.animate = true;
        additions.up = TUpAxis::PosZ;
        Form1->SetAdditions(additions);
        Form1->OpenAfterStartup(tiny);
    });
}
}  // namespace
