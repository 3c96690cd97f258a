// The overlay keys in the real main window under Xvfb on the real device:
// each key changes the picture of the SDK's skinned figure and pressed again
// gives the same picture back, pixel for pixel; the inspector's highlight
// does the same through the window's overlays. One process per test (ctest
// passes --gtest_filter).
#include "app/TolvaU1.h"
#include "app/common.h"
#include "driver.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using testdrv::AfterFrames;
using testdrv::CurrentModal;
using testdrv::Differing;
using testdrv::Driver;
using testdrv::GrabPanel;
using testdrv::NotBlue;
using testdrv::PressModalButton;
using testdrv::ProgramReady;
using testdrv::RunProgram;
using testdrv::XFilesDir;
using testdrv::Xdo;

namespace {


// Queues the load on the program's event loop through a zero-delay single-shot timer, so the load
// runs there and not inside the driver's step. It then waits until a mesh is current and no modal
// dialog is up, and presses Home once that holds.
void OpenFramed(Driver& d, const std::string& file) {
    d.Do("open " + file, [file] { QTimer::singleShot(0, [file] { Form1->LoadMesh(file); }); });
    d.When("loaded", [] {
        // The condition is polled, so any dialog the load raises is answered with OK on one poll
        // and the condition can come true on a later one.
        if (CurrentModal().present) PressModalButton("OK");
        return CurMesh.Mesh && !CurrentModal().present;
    }, [] { Xdo("key Home"); });
}

// Grabs the bare picture with no overlay on. Then, for each key: press it, wait until more than 30
// pixels differ and check the overlay's flag, press it again, wait for the flag to go off, and
// after three more frames expect the bare picture exactly.
TEST(OverlaysWindow, EachOverlayKeyChangesThePictureAndAgainRestoresIt) {
    const std::string tiny = XFilesDir() + "/animation/tiny_4anim.x";
    // Skipped when no sample folder is set or the skinned figure is not in it.
    if (XFilesDir().empty() || !fs::exists(tiny)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    // Shared so the grab made in one step's action is the one later steps compare against; every
    // lambda holds a copy of the pointer, not of the image.
    auto bare = std::make_shared<QImage>();
    d.When("ready", ProgramReady);
    OpenFramed(d, tiny);
    d.When("framed and drawn", AfterFrames(5), [bare] {
        *bare = GrabPanel();
        EXPECT_GT(NotBlue(*bare), 2000) << "the figure is in view";
        EXPECT_FALSE(Form1->Overlays().AnyOn());
    });
    const struct {
        const char* key;
        overlays::TOverlay overlay;
    } keys[] = {{"k", overlays::TOverlay::Skeleton}, {"v", overlays::TOverlay::Normals},
                {"b", overlays::TOverlay::Box},      {"g", overlays::TOverlay::Grid},
                {"w", overlays::TOverlay::Wireframe}, {"t", overlays::TOverlay::Stats}};
    // The key and overlay are copied into locals and captured by value, so each queued step holds
    // its own copy.
    for (const auto& k : keys) {
        const std::string key = k.key;
        const overlays::TOverlay overlay = k.overlay;
        d.Do("press " + key, [key] { Xdo("key " + key); });
        d.When(key + " shows its overlay", [bare] { return Differing(*bare, GrabPanel()) > 30; }, [overlay] {
            EXPECT_TRUE(Form1->Overlays().On(overlay));
        });
        d.Do("press " + key + " again", [key] { Xdo("key " + key); });
        d.When(key + " off", [overlay] { return !Form1->Overlays().On(overlay); });
        // Waiting three frames after the flag goes off makes the comparison use a picture drawn
        // with the overlay already off.
        d.When(key + " gives the picture back", AfterFrames(3), [bare, key] {
            EXPECT_EQ(Differing(*bare, GrabPanel()), 0) << key << " pressed twice: the design's picture exactly";
        });
    }
    // The inspector's selection, set and cleared through the window.
    d.Do("highlight a frame", [] { Form1->Overlays().SetHighlight(overlays::THighlight::Frame(2)); });
    // The highlight is cleared in this step's action, once the picture is seen to change; the next
    // step then expects the bare picture again.
    d.When("the frame is highlighted", [bare] { return Differing(*bare, GrabPanel()) > 30; },
           [] { Form1->Overlays().SetHighlight(overlays::THighlight::None()); });
    d.When("cleared", AfterFrames(3), [bare] { EXPECT_EQ(Differing(*bare, GrabPanel()), 0); });
    RunProgram(d);
}

// Turns the skeleton on with k, starts playback with space, grabs a picture once playing, and
// passes when a later picture differs from it by more than 50 pixels; space is then pressed once
// more.
TEST(OverlaysWindow, SkeletonFollowsThePlayingFigure) {
    const std::string tiny = XFilesDir() + "/animation/tiny_4anim.x";
    if (XFilesDir().empty() || !fs::exists(tiny)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto a = std::make_shared<QImage>();
    d.When("ready", ProgramReady);
    OpenFramed(d, tiny);
    d.When("framed", AfterFrames(3), [] { Xdo("key k"); });
    d.When("skeleton on", [] { return Form1->Overlays().On(overlays::TOverlay::Skeleton); }, [] { Xdo("key space"); });
    d.When("playing", [] { return Form1->AnimationPlaying(); }, [a] { *a = GrabPanel(); });
    d.When("the picture moves", [a] { return Differing(*a, GrabPanel()) > 50; }, [] { Xdo("key space"); });
    RunProgram(d);
}

}  // namespace
