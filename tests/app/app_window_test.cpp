// The real main window under Xvfb on the real device: start-up, the frame
// loop, the view commands and keys, opening files. Each test runs the whole
// program once (one process per test: ctest passes --gtest_filter).
#include "app/TolvaU1.h"
#include "app/look/lighting.h"
#include "app/common.h"
#include "driver.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "input/dx8di.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using testdrv::AfterFrames;
using testdrv::CountNot;
using testdrv::CurrentModal;
using testdrv::Differing;
using testdrv::Driver;
using testdrv::NotBlue;
using testdrv::GrabPanel;
using testdrv::MainWindowFocused;
using testdrv::ModalFocused;
using testdrv::PressModalButton;
using testdrv::ProgramReady;
using testdrv::RunProgram;
using testdrv::XFilesDir;
using testdrv::Xdo;

namespace {

// The status bar's second panel at the starting speed of 100; tests compare it with EXPECT_EQ, so
// the leading space and the two spaces before the bracket must match exactly.
const std::string kSpeed100 = " Speed: 100  (Use \"+\" to increase or \"-\" to decrease speed.)";

// Reads TOLVANE_SOURCE_DIR and falls back to the current directory when it is unset, so the sample
// path is then resolved from wherever the test process runs.
std::string SourceDir() {
    const char* s = std::getenv("TOLVANE_SOURCE_DIR");
    return s ? s : ".";
}
// The crate sample: later steps expect it to load with 16 faces, 36 vertices, 2 subsets and one
// texture name.
std::string Sample() { return SourceDir() + "/samples/tolvane_crate.x"; }


// Reads a render state back from the live device, so tests check what was actually sent to it
// rather than what the menus show; v is preset, so a call that writes nothing yields that known
// value instead of garbage.
DWORD RenderState(D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEAD;
    D3DDevice->GetRenderState(s, &v);
    return v;
}
// The same read for texture stage 0 only, which is the stage the filtering checks look at.
DWORD StageState(D3DTEXTURESTAGESTATETYPE s) {
    DWORD v = 0xDEAD;
    D3DDevice->GetTextureStageState(0, s, &v);
    return v;
}

// The expected properties of one menu item, found by its component name; a shortcut of 0 means
// none, and radio marks the items of a group in which one item is checked.
struct MenuRow {
    const char* name;
    const char* caption;
    WORD shortcut;
    bool radio;
    bool checked;
};

// The expected menu in order: separators have the caption "-", Solid and Gouraud start checked in
// their radio groups, and the --light test reuses this table to show that additions leave the
// menus alone.
const MenuRow kMenuTable[] = {
    {"Menu1", "&File", 0, false, false},
    {"Menu2", "&Open X file...", vcl::VK_F3, false, false},
    {"N4", "-", 0, false, false},
    {"Menu14", "File &Information...", vcl::VK_F4, false, false},
    {"N1", "-", 0, false, false},
    {"Menu15", "&About Tolvane...", vcl::VK_F1, false, false},
    {"N5", "-", 0, false, false},
    {"Menu3", "E&xit", 0, false, false},
    {"Menu4", "&View", 0, false, false},
    {"Menu13", "&Camera Enabled", vcl::VK_F5, false, false},
    {"N3", "-", 0, false, false},
    {"Menu5", "Fill Mode", 0, false, false},
    {"Menu6", "Point", 0, true, false},
    {"Menu7", "Wireframe", 0, true, false},
    {"Menu8", "Solid", 0, true, true},
    {"Menu9", "Shade Mode", 0, false, false},
    {"Menu10", "Flat", 0, true, false},
    {"Menu11", "Gouraud", 0, true, true},
    {"N2", "-", 0, false, false},
    {"Menu12", "&Filter Textures", vcl::VK_F6, false, true},  // checked by start-up on llvmpipe
    {"Menu16", "Erase Background.", vcl::VK_F7, false, true},
};

// Checks, once the program is ready, every menu item, the status bar, the window sizes, the
// device's present parameters and its first render states; then that frames clear the panel to
// plain blue, that a frame-rate report appears, and that shutdown releases everything.
TEST(AppWindow, StartupLayoutAndFirstFrames) {
    Driver d;
    d.When("ready", ProgramReady, [] {
        for (const MenuRow& row : kMenuTable) {
            SCOPED_TRACE(row.name);
            vcl::TMenuItem* item = Form1->MainMenu1->FindItem(row.name);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Caption(), row.caption);
            EXPECT_EQ(item->ShortCut(), row.shortcut);
            EXPECT_EQ(item->RadioItem(), row.radio);
            EXPECT_EQ(item->Checked(), row.checked);
            EXPECT_TRUE(item->Enabled());
        }
        // Only File and View are top-level items; the other rows are their children, which
        // FindItem still reaches by name.
        EXPECT_EQ(Form1->MainMenu1->Items()->Count(), 2);
        EXPECT_EQ(Form1->StatusBar1->Panels(1)->Text(), kSpeed100);
        // Panel 0 stays empty until the first frame-rate report; the "first report" step below
        // waits for that text.
        EXPECT_EQ(Form1->StatusBar1->Panels(0)->Text(), "") << "panel 0 before the first report";
        EXPECT_EQ(Form1->StatusBar1->Panels(0)->Width(), 100);
        EXPECT_EQ(Form1->StatusBar1->Height(), 19);
        EXPECT_EQ(vcl::Application->Title(), "Tolvane v1.1");
        EXPECT_EQ(Form1->Caption(), "Tolvane v1.1");
        EXPECT_EQ(Form1->Panel1->Width(), 512);
        EXPECT_EQ(Form1->Panel1->Height(), 384);
        EXPECT_EQ(Form1->ClientWidth(), 512);
        // 403 is the 384-pixel panel plus the 19-pixel status bar under it.
        EXPECT_EQ(Form1->ClientHeight(), 403);
        // The device: windowed on the desktop's format, 800 x 600, depth buffer.
        EXPECT_EQ(D3DPP.Windowed, TRUE);
        // The back buffer is 800 x 600 even though the panel it is shown in is 512 x 384.
        EXPECT_EQ(D3DPP.BackBufferWidth, 800u);
        EXPECT_EQ(D3DPP.BackBufferHeight, 600u);
        EXPECT_EQ(D3DPP.BackBufferCount, 0u);
        EXPECT_EQ(D3DPP.BackBufferFormat, D3DFMT_X8R8G8B8);
        EXPECT_EQ(D3DPP.EnableAutoDepthStencil, TRUE);
        EXPECT_EQ(D3DPP.AutoDepthStencilFormat, D3DFMT_D16);
        // Linear filtering switched on by start-up's click; lighting off.
        EXPECT_EQ(StageState(D3DTSS_MAGFILTER), D3DTEXF_LINEAR);
        EXPECT_EQ(StageState(D3DTSS_MINFILTER), D3DTEXF_LINEAR);
        EXPECT_EQ(StageState(D3DTSS_MIPFILTER), D3DTEXF_LINEAR);
        EXPECT_EQ(RenderState(D3DRS_LIGHTING), 0u);
        EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), 1u);
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_SOLID);
        EXPECT_EQ(RenderState(D3DRS_SHADEMODE), D3DSHADE_GOURAUD);
        EXPECT_TRUE(TE_Ready);
        EXPECT_EQ(TE_Capacity, 2048);
        EXPECT_NE(DI, nullptr);
        EXPECT_NE(DIMouse, nullptr);
    });
    // AfterFrames(5) waits for five frames drawn after the previous step; with no mesh loaded, the
    // picture may hold no pixel other than the clear colour.
    d.When("frames", AfterFrames(5), [] {
        const QImage panel = GrabPanel();
        ASSERT_FALSE(panel.isNull());
        EXPECT_EQ(panel.width(), 512);
        EXPECT_EQ(panel.height(), 384);
        EXPECT_EQ(CountNot(panel, 0, 0, 128, 0), 0) << "an empty view clears to (0, 0, 128)";
    });
    // Waits for any report text, then demands digits, a point, exactly two decimals and " fps",
    // for example "59.94 fps"; Fps itself must be above 1.
    d.When("first report", [] { return !Form1->StatusBar1->Panels(0)->Text().empty(); }, [] {
        const std::string text = Form1->StatusBar1->Panels(0)->Text();
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d\d fps)"))) << text;
        EXPECT_GT(Fps, 1.0f);
    });
    // The lambda given first to RunProgram runs after the program has ended and checks that every
    // global the start-up set is back to its empty state.
    RunProgram(d, [] {
        // Shutdown ran in full: textures, graphics and input closed.
        EXPECT_FALSE(Ready);
        EXPECT_FALSE(TE_Ready);
        EXPECT_FALSE(D3DDevice);
        EXPECT_FALSE(D3D);
        EXPECT_EQ(DI, nullptr);
        EXPECT_EQ(DIMouse, nullptr);
    });
}

// A comma locale, built with localedef when the machine has none.
TEST(AppWindow, FrameRateUsesTheLocaleDecimalSeparator) {
    // The folder name carries the process id, so test processes running at the same time build
    // their locales in separate folders.
    const fs::path dir = fs::temp_directory_path() / ("tolvane-locale-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Builds a German UTF-8 locale into that folder; all output is discarded, and only the exit
    // code and the created entry are checked.
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // The folder is removed before skipping because GTEST_SKIP returns from the test at once.
    if (std::system(cmd.c_str()) != 0 || !fs::exists(dir / "de_DE.UTF-8")) {
        fs::remove_all(dir);
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (package 'locales' missing?)";
    }
    // LOCPATH points the C library at the built locale and LC_ALL selects it; both are set before
    // the Driver runs the program, so its locale set-up sees them.
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    Driver d;
    d.When("first report", [] { return ProgramReady() && !Form1->StatusBar1->Panels(0)->Text().empty(); }, [] {
        const std::string text = Form1->StatusBar1->Panels(0)->Text();
        // With the comma locale the report must read, for example, "59,94 fps".
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+,\d\d fps)"))) << text;
    });
    RunProgram(d);
    fs::remove_all(dir);
}

// Loads the crate, takes its solid coverage as a baseline, then steps through Point, Wireframe,
// Solid, Flat, Gouraud, filtering off and Erase Background off, checking the device state after
// each click and the picture after a few frames.
TEST(AppWindow, EraseBackgroundFillModesAndFiltering) {
    Driver d;
    auto solid = std::make_shared<int>(0);
    // LoadMesh is called straight from the step: the crate raises no question boxes, so it returns
    // without waiting for an answer.
    d.When("ready", ProgramReady, [] { Form1->LoadMesh(Sample()); });
    d.When("crate drawn", AfterFrames(4), [solid] {
        ASSERT_TRUE(CurMesh.Mesh);
        *solid = NotBlue(GrabPanel());
        EXPECT_GT(*solid, 5000) << "the sample covers part of the start view";
        Form1->Menu6->Click();  // Point
    });
    d.When("points", AfterFrames(3), [solid] {
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_POINT);
        EXPECT_TRUE(Form1->Menu6->Checked());
        EXPECT_FALSE(Form1->Menu7->Checked());
        EXPECT_FALSE(Form1->Menu8->Checked());
        const int points = NotBlue(GrabPanel());
        EXPECT_GT(points, 0);
        // Points must cover less than a tenth of the solid picture: with a baseline of 6000, fewer
        // than 600 pixels.
        EXPECT_LT(points * 10, *solid) << "points cover far fewer pixels than solid faces";
        Form1->Menu7->Click();  // Wireframe
    });
    d.When("wireframe", AfterFrames(3), [solid] {
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_WIREFRAME);
        EXPECT_FALSE(Form1->Menu6->Checked());
        EXPECT_TRUE(Form1->Menu7->Checked());
        EXPECT_FALSE(Form1->Menu8->Checked());
        const int lines = NotBlue(GrabPanel());
        EXPECT_GT(lines, 0);
        // Lines must cover less than a third of the solid picture: with a baseline of 6000, fewer
        // than 2000.
        EXPECT_LT(lines * 3, *solid);
        Form1->Menu6->Click();  // Point after Wireframe
        // Checked at once, without waiting for a frame: the click itself sets the render state.
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_POINT);
        EXPECT_TRUE(Form1->Menu6->Checked());
        EXPECT_FALSE(Form1->Menu7->Checked());
        // Clicking the already checked radio item sends the fill mode again, which must still be
        // POINT.
        Form1->Menu6->Click();  // the checked item again sends its state again
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_POINT);
        Form1->Menu8->Click();
    });
    d.When("solid again", AfterFrames(3), [solid] {
        EXPECT_EQ(RenderState(D3DRS_FILLMODE), D3DFILL_SOLID);
        // Back to solid, within a twentieth of the baseline: with a baseline of 6000, between 5700
        // and 6300 pixels.
        EXPECT_NEAR(NotBlue(GrabPanel()), *solid, *solid / 20);
        Form1->Menu10->Click();  // Flat
        EXPECT_EQ(RenderState(D3DRS_SHADEMODE), D3DSHADE_FLAT);
        EXPECT_TRUE(Form1->Menu10->Checked());
        EXPECT_FALSE(Form1->Menu11->Checked());
        Form1->Menu11->Click();
        EXPECT_EQ(RenderState(D3DRS_SHADEMODE), D3DSHADE_GOURAUD);
        // Filtering off: all three stage-0 filters to none.
        Form1->Menu12->Click();
        EXPECT_FALSE(Form1->Menu12->Checked());
        EXPECT_EQ(StageState(D3DTSS_MAGFILTER), D3DTEXF_NONE);
        EXPECT_EQ(StageState(D3DTSS_MINFILTER), D3DTEXF_NONE);
        EXPECT_EQ(StageState(D3DTSS_MIPFILTER), D3DTEXF_NONE);
        // Erase Background off, then the mesh goes: its pixels stay.
        Form1->Menu16->Click();
        EXPECT_FALSE(Form1->Menu16->Checked());
        // Frees the mesh directly rather than through a menu, so the next frames draw nothing over
        // the last picture.
        MeshFree(CurMesh, true);
    });
    d.When("kept", AfterFrames(4), [solid] {
        const int kept = NotBlue(GrabPanel());
        // With clearing off, more than half the crate's pixels must still be there four frames
        // later.
        EXPECT_GT(kept, *solid / 2) << "without clearing, pixels nothing covers keep their colour";
        // Turning Erase Background back on makes the next frames clear the whole panel to blue
        // again.
        Form1->Menu16->Click();
    });
    d.When("cleared", AfterFrames(3), [] { EXPECT_EQ(NotBlue(GrabPanel()), 0); });
    RunProgram(d);
}

// Drives the speed keys down to their lower limit, Escape and F5 for camera mode, F4 without a
// mesh, the About box while frames go on behind it, F4 with the crate, and finally Exit from the
// menu.
TEST(AppWindow, SpeedKeysCameraKeysAndMessages) {
    Driver d;
    // Plus raises the speed from its start-up value of 100 to 101.
    d.When("ready", ProgramReady, [] { Xdo("key plus"); });
    d.When("plus", [] { return Speed == 101; }, [] {
        EXPECT_EQ(Form1->StatusBar1->Panels(1)->Text(),
                  " Speed: 101  (Use \"+\" to increase or \"-\" to decrease speed.)");
        // The speed is set directly to 2, so that a single minus reaches the limit of 1.
        Speed = 2;
        Xdo("key minus");
    });
    // One key at a time, each waited for: the status line is rewritten by
    // every minus, even at 1.
    d.When("minus to 1", [] { return Speed == 1; }, [] {
        EXPECT_EQ(Form1->StatusBar1->Panels(1)->Text(),
                  " Speed: 1  (Use \"+\" to increase or \"-\" to decrease speed.)");
        // Overwriting the text with "x" lets the next step see whether minus rewrote the line even
        // when the speed itself stays the same.
        Form1->StatusBar1->Panels(1)->SetText("x");
        Xdo("key minus");
    });
    d.When("minus stops at 1", [] { return Form1->StatusBar1->Panels(1)->Text() != "x"; }, [] {
        EXPECT_EQ(Speed, 1);
        EXPECT_EQ(Form1->StatusBar1->Panels(1)->Text(),
                  " Speed: 1  (Use \"+\" to increase or \"-\" to decrease speed.)");
        Form1->StatusBar1->Panels(1)->SetText("x");
        Xdo("key minus");
    });
    d.When("minus at 1 still rewrites", [] { return Form1->StatusBar1->Panels(1)->Text() != "x"; }, [] {
        EXPECT_EQ(Speed, 1);
        // Escape while camera mode is already off; there is no condition to wait for, so a fixed
        // sleep follows before the check.
        Xdo("key Escape");  // camera mode off: nothing
    });
    d.Sleep(400);
    d.Do("esc off", [] {
        EXPECT_FALSE(CameraEnabled);
        EXPECT_FALSE(Form1->Menu13->Checked());
        Xdo("key F5");
    });
    d.When("F5 on", [] { return CameraEnabled; }, [] {
        EXPECT_TRUE(Form1->Menu13->Checked());
        Xdo("key Escape");
    });
    d.When("esc leaves camera mode", [] { return !CameraEnabled; }, [] {
        EXPECT_FALSE(Form1->Menu13->Checked());
        Xdo("key F5");
    });
    d.When("F5 on again", [] { return CameraEnabled; }, [] { Xdo("key F5"); });
    d.When("F5 off", [] { return !CameraEnabled; }, [] {
        EXPECT_FALSE(Form1->Menu13->Checked());
        // F4 with no mesh loaded; the 600 ms sleep gives any box the time to appear before the
        // check that none did.
        Xdo("key F4");  // no mesh: nothing
    });
    d.Sleep(600);
    d.Do("no info without a mesh", [] {
        EXPECT_FALSE(CurrentModal().present);
        Xdo("key F1");
    });
    // Records FrameStart while the About box is open; the next step waits for it to change, which
    // shows that frames keep being drawn behind the modal box.
    auto framesAtOpen = std::make_shared<std::int64_t>(0);
    d.When("about", [] { return CurrentModal().present; }, [framesAtOpen] {
        const testdrv::Modal m = CurrentModal();
        EXPECT_EQ(m.text, "Tolvane v1.1\n\nA viewer for DirectX .X mesh files.");
        EXPECT_EQ(m.title, "Tolvane v1.1");
        EXPECT_EQ(m.buttons, std::vector<std::string>{"OK"});
        *framesAtOpen = FrameStart;
    });
    d.When("frames go on behind the message window", [framesAtOpen] { return FrameStart != *framesAtOpen; },
           [] {
               EXPECT_TRUE(PressModalButton("OK"));
               // Loads the crate after OK, so that the F4 below has a mesh to describe.
               Form1->LoadMesh(Sample());
           });
    // Waits for the focus to come back to the main window, because the keys sent by Xdo go to
    // whichever window has the focus.
    d.When("the focus back in the main window", MainWindowFocused, [] { Xdo("key F4"); });
    d.When("info", [] { return CurrentModal().present; }, [] {
        // The counts come from the crate: 16 faces, 36 vertices and 2 subsets.
        EXPECT_EQ(CurrentModal().text, "Current x-Mesh have 16 Faces, 36 Vertices and 2 Subsets.");
        EXPECT_EQ(CurrentModal().title, "Tolvane v1.1");
        PressModalButton("OK");
    });
    // Exit from the menu ends the program; the lambda below then checks what shutdown released.
    d.When("closed", [] { return !CurrentModal().present; }, [] { Form1->Menu3->Click(); });
    RunProgram(d, [] {
        EXPECT_FALSE(TE_Ready);
        EXPECT_FALSE(D3DDevice);
        EXPECT_EQ(DI, nullptr);
        // Even after shutdown the mesh is still held; the check after RunProgram returns shows
        // that module clean-up then releases it.
        EXPECT_TRUE(CurMesh.Mesh) << "the displayed mesh is released only at module clean-up";
    });
    EXPECT_FALSE(CurMesh.Mesh);
}

// Writes a small text .X file whose materials name missing textures.
std::string WriteMissingTextureMesh(const fs::path& dir) {
    // Four vertices, two triangles with one material each; the two materials name textures that
    // differ only by case, so each one raises its own question.
    const fs::path file = dir / "missing.x";
    std::ofstream(file) << R"(xof 0303txt 0032
Mesh {
 4; 0;0;5;, 1;0;5;, 1;1;5;, 0;1;5;;
 2; 3;0,3,2;, 3;0,2,1;;
 MeshMaterialList { 2; 2; 0, 1;
  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "nothere.bmp"; } }
  Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "NOTHERE.bmp"; } }
 }
}
)";
    return file.string();
}

TEST(AppWindow, OpeningFilesAsksAboutMissingTexturesAndWarnsOnce) {
    const fs::path dir = fs::temp_directory_path() / ("tolvane-open-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string missing = WriteMissingTextureMesh(dir);
    const std::string damaged = (dir / "damaged.x").string();
    // A damaged file: the text ends in the middle of its vertex list.
    std::ofstream(damaged) << "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;";
    auto questions = std::make_shared<int>(0);

    Driver d;
    // The open dialog: F3, the name, Enter.
    d.When("ready", ProgramReady, [] { Xdo("key F3"); });
    d.When("dialog", [] { return CurrentModal().present; });
    // Waits until the dialog has the focus before typing, so no character of the name is lost; the
    // path is quoted inside the Xdo command.
    d.When("type the name", ModalFocused, [] {
        Xdo("type --delay 2 '" + Sample() + "'");
        Xdo("key Return");
    });
    // The crate's single texture is loaded once: one name and a reference count of 1.
    d.When("opened", [] { return CurMesh.Mesh && !CurrentModal().present; }, [] {
        EXPECT_EQ(CurMesh.NumSubsets, 2u);
        EXPECT_EQ(TE_Entries[0].RefCount, 1);
        EXPECT_EQ(TE_Names->Count(), 1);
    });
    d.Do("open missing (OK twice)", [missing] {
        // LoadMesh is posted to the event loop so that this step returns and the later steps can
        // answer the modal questions that it raises.
        QTimer::singleShot(0, [missing] { Form1->LoadMesh(missing); });
    });
    // One question per material, in material order: first nothere.bmp, then NOTHERE.bmp.
    for (int i = 0; i < 2; ++i)
        d.When("question " + std::to_string(i), [] { return CurrentModal().present; }, [questions, i] {
            const testdrv::Modal m = CurrentModal();
            EXPECT_EQ(m.title, "Warning");
            EXPECT_NE(m.text.find("Could not load texture file ["), std::string::npos) << m.text;
            EXPECT_NE(m.text.find("].\nPress [Cancel] to abort loading."), std::string::npos) << m.text;
            EXPECT_NE(m.text.find(i == 0 ? "nothere.bmp" : "NOTHERE.bmp"), std::string::npos);
            ++*questions;
            PressModalButton("OK");
        });
    d.When("loaded untextured", [] { return CurMesh.Mesh && !CurrentModal().present; }, [questions] {
        EXPECT_EQ(*questions, 2) << "asked once per material";
        EXPECT_EQ(CurMesh.TexIndex[0], NO_TEXTURE);
        EXPECT_EQ(CurMesh.TexIndex[1], NO_TEXTURE);
        // Opening the new file gave back the crate's texture: no references left and no texture
        // object.
        EXPECT_EQ(TE_Entries[0].RefCount, 0) << "the first file's texture was given back";
        EXPECT_FALSE(TE_Entries[0].Texture);
        // The name slot taken for the failed loads stays empty until a free trims it.
        ASSERT_EQ(TE_Names->Count(), 1);
        EXPECT_EQ(TE_Names->Strings(0), "");
    });
    d.Sleep(500);
    // After 500 ms no further box is open; then the same file is opened again, to be cancelled
    // this time.
    d.Do("no further warning", [missing] {
        EXPECT_FALSE(CurrentModal().present);
        QTimer::singleShot(0, [missing] { Form1->LoadMesh(missing); });
    });
    d.When("question, cancel", [] { return CurrentModal().present; }, [] {
        EXPECT_EQ(CurrentModal().title, "Warning");
        // Cancel at the first question aborts the loading, which then shows exactly one error box.
        PressModalButton("Cancel");
    });
    d.When("one warning", [] { return CurrentModal().present; }, [] {
        EXPECT_EQ(CurrentModal().text, "Error loading mesh or associated textures.");
        EXPECT_EQ(CurrentModal().title, "Warning");
        EXPECT_EQ(CurrentModal().buttons, std::vector<std::string>{"OK"});
        PressModalButton("OK");
    });
    d.Sleep(500);
    // The aborted load leaves no mesh, so the panel must be all blue; then the damaged file is
    // opened, again posted to the event loop.
    d.Do("empty view", [damaged] {
        EXPECT_FALSE(CurrentModal().present) << "exactly one warning";
        EXPECT_FALSE(CurMesh.Mesh);
        EXPECT_EQ(NotBlue(GrabPanel()), 0);
        QTimer::singleShot(0, [damaged] { Form1->LoadMesh(damaged); });
    });
    d.When("damaged file warning", [] { return CurrentModal().present; }, [] {
        EXPECT_EQ(CurrentModal().text, "Error loading mesh or associated textures.");
        PressModalButton("OK");
    });
    d.Sleep(500);
    d.Do("only one", [] {
        EXPECT_FALSE(CurrentModal().present);
        EXPECT_FALSE(CurMesh.Mesh);
    });
    RunProgram(d);
    fs::remove_all(dir);
}

// A file named on the command line: opened once start-up has finished, by
// LoadMesh with its questions, as from the open dialog.
TEST(AppWindow, FileFromTheCommandLineOpensOnceStartUpHasFinished) {
    // Only question steps are registered, with no ready step first: the file is opened as part of
    // start-up, and each question checks that start-up had already finished.
    const fs::path dir = fs::temp_directory_path() / ("tolvane-cmdline-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string missing = WriteMissingTextureMesh(dir);
    auto questions = std::make_shared<int>(0);
    Driver d;
    for (int i = 0; i < 2; ++i)
        d.When("question " + std::to_string(i), [] { return CurrentModal().present; }, [questions] {
            EXPECT_TRUE(Ready) << "start-up has finished before the file is opened";
            EXPECT_TRUE(TE_Ready);
            EXPECT_TRUE(Form1->Menu12->Checked()) << "the whole start-up sequence ran first";
            EXPECT_EQ(CurrentModal().title, "Warning");
            EXPECT_NE(CurrentModal().text.find("Could not load texture file ["), std::string::npos);
            ++*questions;
            PressModalButton("OK");
        });
    d.When("loaded", [] { return CurMesh.Mesh && !CurrentModal().present; }, [questions] {
        EXPECT_EQ(*questions, 2);
        EXPECT_EQ(CurMesh.NumSubsets, 2u);
        EXPECT_EQ(CurMesh.TexIndex[0], NO_TEXTURE);
    });
    d.When("drawn", AfterFrames(4), [] { EXPECT_GT(NotBlue(GrabPanel()), 1000); });
    d.Sleep(500);
    d.Do("no further box", [] { EXPECT_FALSE(CurrentModal().present); });
    // The lambda hands the file to OpenAfterStartup; the steps above then answer its two questions
    // and check the result.
    RunProgram(d, {}, true, [missing] { Form1->OpenAfterStartup(missing); });
    fs::remove_all(dir);
}

// --- Start-up on machines that lack something ------------------------------------
// The test program copies itself into a folder with only some of the runtime
// libraries and runs there as a child, which reports what it saw.

std::string Escape(const std::string& s) {
    // Turns newlines into the two characters backslash and n, so each report stays on one line;
    // the expected reports below are written the same way.
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Runs only as the child of a StartupTest case, which sets TOLVANE_CHILD_REPORT; it records every
// box shown during start-up and, if start-up succeeds, the filtering state.
TEST(Child, StartupReport) {
    const char* report = std::getenv("TOLVANE_CHILD_REPORT");
    if (!report) GTEST_SKIP() << "runs only as a child of the start-up tests";
    auto out = std::make_shared<std::ofstream>(report);
    Driver d;
    // While waiting, each open box is written as a "box|" line with whether D3D and the device
    // exist, and is then closed with OK; the condition turns true only when the program is ready,
    // within 30 seconds.
    d.When("start-up ends", [out] {
        const testdrv::Modal m = CurrentModal();
        if (m.present) {
            *out << "box|" << m.title << "|" << Escape(m.text) << "|d3d=" << (D3D ? 1 : 0)
                 << "|device=" << (D3DDevice ? 1 : 0) << "\n";
            PressModalButton("OK");
            return false;
        }
        return ProgramReady();
    }, [out] {
        DWORD mag = 0, min = 0, mip = 0;
        D3DDevice->GetTextureStageState(0, D3DTSS_MAGFILTER, &mag);
        D3DDevice->GetTextureStageState(0, D3DTSS_MINFILTER, &min);
        D3DDevice->GetTextureStageState(0, D3DTSS_MIPFILTER, &mip);
        *out << "ready|menu12 enabled=" << Form1->Menu12->Enabled() << " checked=" << Form1->Menu12->Checked()
             << "|filters=" << mag << "," << min << "," << mip << "\n";
    }, 30000);
    // After the program ends the child adds an "ended|" line, so the parent can tell a finished
    // run from one that stopped early.
    RunProgram(d, [out] { *out << "ended|ready=" << Ready << "\n"; }, false);
}

// One machine set-up: the libraries copied next to the child, and the exact report that it must
// write.
struct StartupCase {
    const char* name;
    std::vector<std::string> libraries;  // relative to the build folder
    std::string expected;                // the child's report
};
// Names the case in test listings.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }


class StartupTest : public ::testing::TestWithParam<StartupCase> {};

// Copies the running test program and the chosen libraries into a fresh folder, runs it there as
// the child with its filter, and compares the child's report with the expected one exactly.
TEST_P(StartupTest, ReportsTheFailingStepOnceAndEnds) {
    const StartupCase& c = GetParam();
    const char* binEnv = std::getenv("TOLVANE_BIN_DIR");
    ASSERT_NE(binEnv, nullptr);
    // The library paths of each case are taken relative to the parent of TOLVANE_BIN_DIR.
    const fs::path build = fs::path(binEnv).parent_path();
    const fs::path dir = fs::temp_directory_path() / ("tolvane-start-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Copies the running test executable itself, so the child is the same program as the parent.
    fs::copy_file("/proc/self/exe", dir / "app_window_test");
    // Gives the owner full rights on the copy, so that the child can be executed.
    fs::permissions(dir / "app_window_test", fs::perms::owner_all);
    for (const std::string& lib : c.libraries) {
        ASSERT_TRUE(fs::exists(build / lib)) << lib;
        fs::copy_file(build / lib, dir / fs::path(lib).filename());
    }
    const fs::path report = dir / "report.txt";
    // The child's output goes to log.txt, which is printed with any failing expectation.
    const std::string cmd = "TOLVANE_CHILD_REPORT='" + report.string() + "' '" + (dir / "app_window_test").string() +
                            "' --gtest_filter=Child.StartupReport >'" + (dir / "log.txt").string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(report);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream logIn(dir / "log.txt");
    const std::string log((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(got, c.expected) << log;
    fs::remove_all(dir);
}

// Four machines, each with different libraries beside the child; in every case the child ends with
// ready=0, because Ready is reset by shutdown even after a start-up that succeeded.
INSTANTIATE_TEST_SUITE_P(
    Machines, StartupTest,
    ::testing::Values(
        StartupCase{"NoDirectInput", {"bin/libd3d8.so"},
                    "box|Error|Error initializing DirectInput.\\nYou must have installed DirectX 8 or "
                    "better.|d3d=0|device=0\nended|ready=0\n"},
        StartupCase{"MouseRefused", {"bin/libd3d8.so", "refusecoop/libdinput8.so"},
                    "box|Error|Error initializing mouse.|d3d=0|device=0\nended|ready=0\n"},
        StartupCase{"NoDirect3D", {"bin/libdinput8.so"},
                    "box|Error|Could not initialize DirectX Graphics.\\nYou must have installed DirectX 8 or "
                    "better \\nand a 16, 24 or 32 bpp desktop to run this program.|d3d=0|device=0\n"
                    "ended|ready=0\n"},
        StartupCase{"NoLinearFiltering", {"nolinear/libd3d8.so", "bin/libdinput8.so"},
                    "ready|menu12 enabled=0 checked=0|filters=1,1,0\nended|ready=0\n"}),
    [](const ::testing::TestParamInfo<StartupCase>& i) { return std::string(i.param.name); });

// --- The tiger -------------------------------------------------------------------------

TEST(AppWindow, TigerFromInsideThenFlownBackIntoView) {
    // Turns the camera, opens the tiger with camera mode off and checks the old pose stays; F5
    // then jumps inside the model at the reset pose, and holding the right button flies back until
    // the whole tiger is in view.
    const std::string tiger = XFilesDir() + "/sdk/tiger/tiger.x";
    if (XFilesDir().empty() || !fs::exists(tiger)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto nose = std::make_shared<int>(0);
    auto viewAtOpen = std::make_shared<D3DMATRIX>();
    d.When("ready", ProgramReady, [] {
        // Turn the camera a little first, so the old pose differs from the reset one.
        Xdo("key F5");
    });
    // Moving the mouse 60 pixels to the right while camera mode is on turns the view.
    d.When("camera on", [] { return CameraEnabled; }, [] { Xdo("mousemove_relative -- 60 0"); });
    // The view's _31 element becomes nonzero once the turn has reached the device, so the old pose
    // differs from the reset pose.
    d.When("open with camera mode off once turned", [] {
        D3DMATRIX v;
        D3DDevice->GetTransform(D3DTS_VIEW, &v);
        return v._31 != 0.0f;
    }, [tiger, viewAtOpen] {
        Xdo("key F5");
        Form1->LoadMesh(tiger);
        ASSERT_TRUE(CurMesh.Mesh);
        D3DDevice->GetTransform(D3DTS_VIEW, viewAtOpen.get());
    });
    // The AfterFrames closure is created once here and kept by this lambda, so its frame count
    // carries over from one call to the next.
    d.When("old pose stays", [frames = AfterFrames(5)] { return frames() && !CameraEnabled; }, [viewAtOpen, nose] {
        EXPECT_FALSE(CameraEnabled);
        D3DMATRIX now;
        D3DDevice->GetTransform(D3DTS_VIEW, &now);
        // Compared byte for byte: no transform at all may reach the device while camera mode is
        // off.
        EXPECT_EQ(0, std::memcmp(&now, viewAtOpen.get(), sizeof now)) << "no transforms while camera mode is off";
        EXPECT_NE(viewAtOpen->_31, 0.0f) << "the old pose was turned";
        Xdo("key F5");
    });
    // The reset pose looks straight along +z: _31 is zero and _33 is one.
    d.When("jumps to the reset pose", [] {
        D3DMATRIX v;
        D3DDevice->GetTransform(D3DTS_VIEW, &v);
        return CameraEnabled && std::abs(v._31) < 1e-6f && std::abs(v._33 - 1.0f) < 1e-6f;
    }, [nose] {
        *nose = NotBlue(GrabPanel());
        EXPECT_GT(*nose, 0) << "from inside, only the nose shows";
        // Sets the speed to 3 so that minus makes it 2; the next step waits for that before
        // pressing the right mouse button.
        Speed = 3;
        Xdo("key minus");
    });
    d.When("slower", [] { return Speed == 2; }, [] { Xdo("mousedown 3"); });
    // The right button is held until the eye is behind z = -3, then released.
    d.When("flown back", [] { return CamEye.z < -3.0f; }, [] { Xdo("mouseup 3"); });
    d.When("released", [] { return !SecondaryHeld; });
    d.When("whole tiger", AfterFrames(4), [nose] {
        const QImage img = GrabPanel();
        const int covered = NotBlue(img);
        EXPECT_GT(covered, 2000);
        // The whole model is in view: nothing touches the panel's border.
        int edge = 0;
        // Counts the not-blue pixels along the top and bottom rows, one pixel at a time with a
        // tolerance of 12.
        for (int x = 0; x < img.width(); ++x)
            edge += CountNot(img.copy(x, 0, 1, 1), 0, 0, 128, 12) + CountNot(img.copy(x, img.height() - 1, 1, 1), 0, 0, 128, 12);
        EXPECT_EQ(edge, 0) << "the tiger reaches the border";
        Xdo("key Escape");
    });
    RunProgram(d);
}

// --- Lighting (the L key and --light) ------------------------------------------------

// Places the camera on the -z side of the loaded mesh's bounding box, looking
// along +z at its centre, far enough for the whole box to be in view.
void LookAtMesh() {
    // Reads each vertex's first three floats as its position, stepping by VertexSize through the
    // locked buffer.
    BYTE* v = nullptr;
    ASSERT_EQ(CurMesh.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &v), S_OK);
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (DWORD i = 0; i < CurMesh.Mesh->GetNumVertices(); ++i) {
        float p[3];
        std::memcpy(p, v + std::size_t(i) * CurMesh.VertexSize, sizeof p);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    CurMesh.Mesh->UnlockVertexBuffer();
    // For a box with x from -1 to 1 and y from 0 to 4, half is max(2, 4) / 2 = 2, so the eye sits
    // 2.5 in front of the box's near face and the target lies one unit further along +z.
    const float cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    // Seen through a quarter turn of view, the front face fills the view
    // from its own half-width away; a quarter more keeps a margin.
    const float half = std::max(hi[0] - lo[0], hi[1] - lo[1]) / 2;
    CamEye = D3DXVECTOR3(cx, cy, lo[2] - std::max(1.25f * half, 1.0f));
    CamTarget = D3DXVECTOR3(cx, cy, CamEye.z + 1.0f);
    Form1->SetMatrices();
}

// Blue within a summed distance of 12 from (0, 0, 128), across all three channels together.
bool IsBlue(QRgb c) { return std::abs(qRed(c)) + std::abs(qGreen(c)) + std::abs(qBlue(c) - 128) <= 12; }

// How much the light varies over the model: for each pixel of the model in
// both pictures, lit brightness over unlit brightness (the texture and the
// unlit white cancel out, leaving the lit colour's share); the 95th minus
// the 5th percentile of that ratio.
double ShadingSpread(const QImage& lit, const QImage& unlit) {
    // Skips pixels that are background in either picture, and pixels whose unlit sum is below 90,
    // where small values would give unstable ratios.
    std::vector<double> ratios;
    for (int y = 0; y < lit.height() && y < unlit.height(); ++y)
        for (int x = 0; x < lit.width() && x < unlit.width(); ++x) {
            const QRgb a = lit.pixel(x, y), b = unlit.pixel(x, y);
            const int below = qRed(b) + qGreen(b) + qBlue(b);
            if (IsBlue(a) || IsBlue(b) || below < 90) continue;
            ratios.push_back(double(qRed(a) + qGreen(a) + qBlue(a)) / below);
        }
    // With fewer than 20 ratios the spread is 0, which fails the > 0.3 checks; with 1000 ratios it
    // is ratios[950] minus ratios[50].
    if (ratios.size() < 20) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() * 95 / 100] - ratios[ratios.size() * 5 / 100];
}

void SaveShot(const QImage& img, const std::string& name) {
    // Saves a picture only when TOLVANE_SHOT_DIR is set.
    if (const char* dir = std::getenv("TOLVANE_SHOT_DIR")) img.save(QString::fromStdString(std::string(dir) + "/" + name));
}

// L lights the model and L again gives back the unlit picture exactly, for a
// mesh with normals (the teapot) and one without (the tiger, whose loaded
// mesh keeps its format).
TEST(AppWindow, LightingKeyLightsRealFilesAndGivesBackTheUnlitPicture) {
    const std::string teapot = XFilesDir() + "/sdk/misc/teapot.x";
    const std::string tiger = XFilesDir() + "/sdk/tiger/tiger.x";
    if (XFilesDir().empty() || !fs::exists(teapot) || !fs::exists(tiger))
        GTEST_SKIP() << "no sample files at " << XFilesDir();
    // Shared by the steps of one file; the tiger's steps overwrite the teapot's pictures.
    struct Shots {
        QImage unlit, lit;
    };
    auto shots = std::make_shared<Shots>();
    Driver d;
    for (const std::string& file : {teapot, tiger}) {
        const std::string name = fs::path(file).stem().string();
        // For the second file ProgramReady is already true, so this step runs right after the
        // teapot's last step.
        d.When("open " + name, ProgramReady, [file] {
            Form1->LoadMesh(file);
            ASSERT_TRUE(CurMesh.Mesh);
            LookAtMesh();
        });
        d.When(name + " unlit", AfterFrames(4), [shots, name] {
            shots->unlit = GrabPanel();
            SaveShot(shots->unlit, name + "-unlit.png");
            EXPECT_GT(NotBlue(shots->unlit), 5000) << "the model is in view";
            EXPECT_FALSE(Form1->LightingOn());
            Xdo("key l");
        });
        d.When(name + " lit", [] { return Form1->LightingOn(); });
        d.When(name + " lit drawn", AfterFrames(4), [shots, name] {
            shots->lit = GrabPanel();
            SaveShot(shots->lit, name + "-lit.png");
            EXPECT_EQ(RenderState(D3DRS_LIGHTING), DWORD(TRUE));
            EXPECT_EQ(RenderState(D3DRS_NORMALIZENORMALS), DWORD(TRUE));
            EXPECT_GT(Differing(shots->lit, shots->unlit), 2000) << "lighting changes the picture";
            EXPECT_GT(ShadingSpread(shots->lit, shots->unlit), 0.3) << "lit faces shade from light to dark";
            // With 6000 unlit pixels, the lit silhouette must be within 6000 / 50 + 20 = 140
            // pixels of it.
            EXPECT_NEAR(NotBlue(shots->lit), NotBlue(shots->unlit), NotBlue(shots->unlit) / 50 + 20)
                << "the same silhouette";
            // The loaded mesh is what it was: F4 describes the file's mesh.
            EXPECT_EQ(CurMesh.Mesh->GetFVF(), CurMesh.FVF);
            // The light follows the camera's line of sight.
            CamTarget = D3DXVECTOR3(CamEye.x + 0.6f, CamEye.y, CamEye.z + 0.8f);
            Form1->SetMatrices();
            D3DLIGHT8 light{};
            ASSERT_EQ(D3DDevice->GetLight(lighting::kLightIndex, &light), D3D_OK);
            EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
            EXPECT_NEAR(light.Direction.x, 0.6f, 1e-5f);
            EXPECT_NEAR(light.Direction.y, 0.0f, 1e-5f);
            EXPECT_NEAR(light.Direction.z, 0.8f, 1e-5f);
            LookAtMesh();
            // Shift+L, the capital letter, toggles lighting off just as the lower-case key turned
            // it on.
            Xdo("key shift+l");  // 'L'
        });
        d.When(name + " unlit again", [] { return !Form1->LightingOn(); });
        d.When(name + " unlit again drawn", AfterFrames(4), [shots] {
            const QImage again = GrabPanel();
            // Not a single pixel may differ from the picture taken before lighting was turned on.
            EXPECT_EQ(Differing(again, shots->unlit), 0) << "L twice gives back the unlit picture";
            EXPECT_EQ(RenderState(D3DRS_LIGHTING), DWORD(FALSE));
            EXPECT_EQ(RenderState(D3DRS_AMBIENT), 0u);
            EXPECT_EQ(RenderState(D3DRS_NORMALIZENORMALS), DWORD(FALSE));
            EXPECT_EQ(RenderState(D3DRS_SPECULARENABLE), DWORD(FALSE));
        });
    }
    RunProgram(d);
}

// --light starts lit once the whole start-up sequence has run; the menus
// are the design's.
TEST(AppWindow, LightOptionStartsLitAfterStartUp) {
    // The teapot is optional here: without it, only the start-up state and the menus are checked.
    const std::string teapot = XFilesDir() + "/sdk/misc/teapot.x";
    Driver d;
    d.When("ready", ProgramReady, [teapot] {
        EXPECT_TRUE(Form1->LightingOn());
        EXPECT_EQ(RenderState(D3DRS_LIGHTING), DWORD(TRUE));
        // Filter Textures is checked by the last part of start-up, so its check shows --light did
        // not cut the sequence short.
        EXPECT_TRUE(Form1->Menu12->Checked()) << "the start-up sequence ran to its end";
        EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), DWORD(TRUE));
        EXPECT_EQ(Form1->MainMenu1->Items()->Count(), 2);
        for (const MenuRow& row : kMenuTable) {
            vcl::TMenuItem* item = Form1->MainMenu1->FindItem(row.name);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Caption(), row.caption);
        }
        if (fs::exists(teapot)) {
            Form1->LoadMesh(teapot);
            ASSERT_TRUE(CurMesh.Mesh);
            LookAtMesh();
        }
    });
    auto lit = std::make_shared<QImage>();
    d.When("drawn", AfterFrames(4), [lit] {
        *lit = GrabPanel();
        Xdo("key l");
    });
    d.When("off", [] { return !Form1->LightingOn(); });
    d.When("drawn unlit", AfterFrames(4), [lit, teapot] {
        EXPECT_EQ(RenderState(D3DRS_LIGHTING), DWORD(FALSE));
        if (fs::exists(teapot)) {
            // The picture lit since start-up against the same view with L turned off.
            EXPECT_GT(ShadingSpread(*lit, GrabPanel()), 0.3) << "opened files are lit";
        }
    });
    // The additions are handed to the form through this lambda, so --light is in force when the
    // program starts.
    RunProgram(d, {}, true, [] {
        TForm1::TAdditions additions;
        additions.light = true;
        Form1->SetAdditions(additions);
    });
}

}  // namespace
