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

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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


// Pixels that differ between two pictures of the panel.
int Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

std::vector<float> Positions() {
    std::vector<float> out;
    BYTE* data = nullptr;
    if (!CurMesh.Mesh || FAILED(CurMesh.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) return out;
    const DWORD n = CurMesh.Mesh->GetNumVertices();
    for (DWORD i = 0; i < n; ++i) {
        float p[3];
        std::memcpy(p, data + std::size_t(i) * CurMesh.VertexSize, 12);
        out.insert(out.end(), p, p + 3);
    }
    CurMesh.Mesh->UnlockVertexBuffer();
    return out;
}

// A step condition: the pose has stopped, the same positions over `frames`
// frames drawn one after another.
std::function<bool()> PoseStill(int frames) {
    auto last = std::make_shared<std::vector<float>>();
    auto frame = std::make_shared<std::int64_t>(-1);
    auto same = std::make_shared<int>(0);
    return [=] {
        if (*frame == FrameStart) return false;
        *frame = FrameStart;
        std::vector<float> now = Positions();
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

// Opens `file` from the message loop (as a menu command would), answering
// any texture question with OK.
void OpenAndWait(Driver& d, const std::string& file) {
    d.Do("open " + file, [file] { QTimer::singleShot(0, [file] { Form1->LoadMesh(file); }); });
    d.When("loaded", [] {
        if (CurrentModal().present) PressModalButton("OK");
        return CurMesh.Mesh && !CurrentModal().present;
    });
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
        *unposed = Positions();
        *counts = {CurMesh.Mesh->GetNumFaces(), CurMesh.Mesh->GetNumVertices(), CurMesh.NumSubsets};
        Xdo("key space");
    });
    d.When("moved from the unposed mesh", [unposed] { return Positions() != *unposed; }, [] { LookAtTheFigure(); });
    d.When("first picture", AfterFrames(3), [a] {
        *a = GrabPanel();
        EXPECT_GT(NotBlue(*a), 500) << "the figure is in view";
    });
    // The figure moves while playing: a picture that differs from the first.
    d.When("second picture", [a] { return Differing(*a, GrabPanel()) > 50; }, [] { Xdo("key space"); });
    auto paused = std::make_shared<std::vector<float>>();
    d.When("paused", PoseStill(5), [paused, a] {
        *paused = Positions();
        *a = GrabPanel();
    });
    d.Sleep(400);
    d.When("the pose stays", AfterFrames(3), [paused, a, counts] {
        EXPECT_EQ(Positions(), *paused);
        EXPECT_EQ(Differing(*a, GrabPanel()), 0) << "paused, the picture stays";
        // The drawn record is the loaded one: its counts are unchanged.
        EXPECT_EQ(*counts, (std::vector<DWORD>{CurMesh.Mesh->GetNumFaces(), CurMesh.Mesh->GetNumVertices(),
                                                CurMesh.NumSubsets}));
        Xdo("key n");
    });
    d.When("next set shown", [paused] { return Positions() != *paused; });
    OpenAndWait(d, still);
    auto heli = std::make_shared<std::vector<float>>();
    d.When("still file drawn", AfterFrames(2), [heli] {
        *heli = Positions();
        Xdo("key space");
    });
    d.Sleep(500);
    d.When("keys ignored", AfterFrames(3), [heli] {
        EXPECT_EQ(Positions(), *heli) << "a file without animation ignores Space";
        Xdo("key n");
    });
    d.Sleep(400);
    d.When("N ignored", AfterFrames(2), [heli] { EXPECT_EQ(Positions(), *heli); });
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
        d.When("first frames " + file, AfterFrames(2), [first] { *first = Positions(); });
        d.Sleep(300);
        d.When("moving " + file, [first] { return Positions() != *first; });
    }
    RunProgram(d, {}, true, [] {
        TForm1::TAdditions additions;
        additions.animate = true;
        Form1->SetAdditions(additions);
    });
}

}  // namespace
