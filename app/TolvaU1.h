// The main window: layout, start-up and shutdown, the frame loop, the camera
// and the commands of the menus and keys.
#pragma once

#include "app/look/lighting.h"
#include "app/animation/animation.h"
#include "app/look/framing.h"
#include "app/inspector/panel.h"
#include "app/inspector/shown.h"
#include "app/overlays/overlays.h"
#include "d3dx8/d3dx8.h"
#include "sys/filewatch.h"
#include "toolkit/toolkit.h"
#include "win/comref.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TForm1 : public vcl::TForm {
public:
    TForm1();

    // Layout.
    vcl::TMainMenu* MainMenu1 = nullptr;
    vcl::TMenuItem* Menu1 = nullptr;   // &File
    vcl::TMenuItem* Menu2 = nullptr;   // &Open X file...   F3
    vcl::TMenuItem* N4 = nullptr;
    vcl::TMenuItem* Menu14 = nullptr;  // File &Information...   F4
    vcl::TMenuItem* N1 = nullptr;
    vcl::TMenuItem* Menu15 = nullptr;  // &About Tolvane...   F1
    vcl::TMenuItem* N5 = nullptr;
    vcl::TMenuItem* Menu3 = nullptr;   // E&xit
    vcl::TMenuItem* Menu4 = nullptr;   // &View
    vcl::TMenuItem* Menu13 = nullptr;  // &Camera Enabled   F5
    vcl::TMenuItem* N3 = nullptr;
    vcl::TMenuItem* Menu5 = nullptr;   // Fill Mode
    vcl::TMenuItem* Menu6 = nullptr;   // Point
    vcl::TMenuItem* Menu7 = nullptr;   // Wireframe
    vcl::TMenuItem* Menu8 = nullptr;   // Solid
    vcl::TMenuItem* Menu9 = nullptr;   // Shade Mode
    vcl::TMenuItem* Menu10 = nullptr;  // Flat
    vcl::TMenuItem* Menu11 = nullptr;  // Gouraud
    vcl::TMenuItem* N2 = nullptr;
    vcl::TMenuItem* Menu12 = nullptr;  // &Filter Textures   F6
    vcl::TMenuItem* Menu16 = nullptr;  // Erase Background.   F7
    vcl::TStatusBar* StatusBar1 = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    // Beyond the layout: the inspector beside Panel1 (key I), hidden at start.
    vcl::TSidePanel* SidePanel1 = nullptr;

    // Window events.
    void FormActivate(vcl::TObject* sender);
    void FormDestroy(vcl::TObject* sender);
    void FormKeyPress(vcl::TObject* sender, char& key);
    void FormKeyUp(vcl::TObject* sender, WORD& key, vcl::TShiftState shift);

    // Application notifications.
    void AppOnIdle(vcl::TObject* sender, bool& done);
    void AppOnActivate(vcl::TObject* sender);
    void AppOnDeactivate(vcl::TObject* sender);

    // Menu commands.
    void Menu2Click(vcl::TObject* sender);   // open
    void Menu14Click(vcl::TObject* sender);  // file information
    void Menu15Click(vcl::TObject* sender);  // about
    void Menu3Click(vcl::TObject* sender);   // exit
    void Menu13Click(vcl::TObject* sender);  // camera mode
    void MenuFillMode(vcl::TObject* sender);
    void MenuShadeMode(vcl::TObject* sender);
    void Menu12Click(vcl::TObject* sender);  // texture filtering
    void Menu16Click(vcl::TObject* sender);  // background clearing

    void UpdateStatusBar();
    void hHalt(const std::string& msg);
    void SetMatrices();
    void OpenDialog();
    void LoadMesh(const std::string& fileName);
    void GetUserInput();
    void Animate(std::int32_t elapsed, float factor);
    void RenderFrame();

    // Beyond the window layout, for a Linux desktop: a file named on the
    // command line is opened once start-up has finished, and a file dropped
    // on the window is opened; both exactly as a file chosen in the open
    // dialog (LoadMesh). Unused, they change nothing.
    void OpenAfterStartup(const std::string& fileName);
    void FormDropFiles(vcl::TObject* sender, const std::vector<std::string>& files);

    // Additions from the command line (--frame, --light, --watch, --animate,
    // --view, --up, --ticks-per-second), set before the message loop runs; each is off unless
    // given. `view` is the side Home frames from, `up` the model's up axis.
    struct TAdditions {
        bool frame = false;
        bool light = false;
        bool watch = false;
        bool animate = false;
        TView view = TView::Iso;
        TUpAxis up = TUpAxis::PosY;
        double ticksPerSecond = 0;  // --ticks-per-second, 0: the loader's rule
        // No --up given: under --frame each file opened takes the up axis
        // FirstSightUpAxis finds for it (a Biped figure standing along Z
        // stands up) instead of `up`.
        bool firstSightUp = false;
    };
    void SetAdditions(const TAdditions& additions) {
        additions_ = additions;
        animation_.SetTicksPerSecond(additions.ticksPerSecond);
        view_ = additions.view;
        up_ = additions.up;
    }

    // Home, and every open under --frame: the whole loaded mesh in view
    // (framing world transform, framed pose and speed, sent at once) from
    // the current view side and up axis. When the file's scene has been read
    // (its figure is drawn posed), the sphere framed holds the rest pose and
    // the poses of the set shown. False, changing nothing, without a mesh.
    bool FrameView();
    // The view keys (1, 3, 7, 9, and Home for the --view side) and U: the
    // side or the next up axis, then FrameView.
    bool FrameFrom(TView view);
    bool StepUpAxis();
    TView View() const { return view_; }
    bool AnimationPlaying() const { return animation_.Playing(); }
    TUpAxis UpAxis() const { return up_; }
    // --watch: opens the open file again in place of CurMesh, keeping the
    // pose, the speed and every view setting (under --frame: framed anew).
    // A reload that fails keeps CurMesh, asks nothing and writes one line to
    // standard error. False when it failed.
    bool ReloadMesh();
    // The idle frame's look at the watched files (under --watch).
    void PollWatch();
    // The L key and --light: the device's lighting on (one white light from
    // the camera) or back off to the unlit picture. Does nothing before
    // start-up has made the device.
    void ToggleLighting();
    bool LightingOn() const { return lighting_.On(); }
    // The inspector (I) and its timeline keys: [ and ] slower and faster,
    // , and . one key back and forward.
    void ToggleInspector();
    TInspectorPanel* Inspector() { return inspector_.get(); }
    const TAnimationPlayer& Animation() const { return animation_; }
    const TShownMeshes& ShownMeshes() const { return shown_; }
    // The frame and mesh the inspector chose (-1: none), for the view's
    // highlight.
    int HighlightFrame() const { return highlightFrame_; }
    int HighlightMesh() const { return highlightMesh_; }
    // The overlays (K skeleton, V normals, B bounding box, G ground grid,
    // W wireframe, T statistics) and the highlight of a selected frame, mesh
    // or vertex range: the inspector sets it with Overlays().SetHighlight.
    // Off at start; while none is on, the frame draws as designed.
    overlays::TOverlays& Overlays() { return overlays_; }
    // The overlay keys: true when `key` (a virtual key code) is one of them.
    bool OverlayKey(WORD key);

private:
    // The aspect ratio of the projection: the client area's, or the last
    // finite one while it has no height.
    float ProjectionAspect();
    // Back to the identity world and the speed from before framing.
    void Unframe();
    // Watches the open file and the textures CurMesh holds.
    void WatchOpenFile();
    // A file just opened with an addition in use (--frame, --light,
    // --animate, --view, --up): a skinned figure is drawn skinned, at its
    // rest pose.
    bool AdditionInUse() const { return additions_.frame || additions_.light || additions_.animate; }
    // The figure's vertices were written by a pose: the lit copy follows.
    void Posed();
    // The view's highlight of what the inspector chose (-1: nothing).
    void HighlightInView(int frame, int mesh);
    // The overlays that are on, after the mesh, inside the frame's scene.
    void DrawOverlays();
    // While the skeleton or a frame's highlight is on, a skinned figure
    // shown still is drawn at its skinned rest pose, where its frames are;
    // once neither is on, the still mesh again, exactly.
    void FollowOverlays();
    void OverlaysFileChanged();

    TAdditions additions_;
    bool framed_ = false;           // the world is frameWorld_, not the identity
    D3DXMATRIX frameWorld_{};
    std::int32_t unframedSpeed_ = 0;  // Speed when framing began
    std::string openFile_;          // the file LoadMesh last opened, under --watch
    std::string shownFile_;         // the file LoadMesh last opened
    overlays::TOverlays overlays_;
    std::int64_t frameNow_ = 0;     // the counter the frame's pose was taken at
    bool restForOverlays_ = false;  // the figure is at its skinned rest for the overlays
    bool restTried_ = false;        // ... asked for since the overlays wanted the frames
    std::vector<BYTE> stillVertices_;  // the still mesh's vertices meanwhile
    bool opening_ = false;          // LoadMesh is under way
    TFileWatch watch_;
    lighting::TLighting lighting_;
    TAnimationPlayer animation_;  // Space, N, --animate
    TView view_ = TView::Iso;     // the side framing looks from
    TUpAxis up_ = TUpAxis::PosY;  // the model's up axis while framed
    std::vector<D3DMATERIAL8> litMaterials_;  // what a lit frame draws with
    float lastAspect_ = 512.0f / 403.0f;  // used while the client area has no height
    TShownMeshes shown_;             // meshes the inspector hides are left out
    TDrawSubset drawShown_;          // draws a subset's shown meshes
    std::unique_ptr<TInspectorPanel> inspector_;
    int highlightFrame_ = -1, highlightMesh_ = -1;
    bool hasStartFile_ = false;
    std::string startFile_;
};

// The main window, once created.
extern TForm1* Form1;

void SetCameraEnabled(bool on);
void BeginFrame();
void EndFrame();
// The texture loader handed to the texture engine: asks the user whether to
// go on without a texture that cannot be loaded.
bool LoadTextureOrAsk(const char* FileName, std::int32_t Tag, ComRef<IDirect3DTexture8>& Texture);

// Module start and clean-up of every module, in program order.
void StartModules();
void CleanupModules();
