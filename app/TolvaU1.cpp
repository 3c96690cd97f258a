#include "app/TolvaU1.h"
#include "app/look/draw.h"

#include "app/camera.h"
#include "app/common.h"
#include "app/look/framing.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "input/dx8di.h"
#include "sys/timing.h"
#include "sys/xcomdlg.h"
#include "win/winapi.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

using vcl::TObject;

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kTitle = "Tolvane v1.1";
constexpr const char* kAboutText = "Tolvane v1.1\n\nA viewer for DirectX .X mesh files.";

constexpr D3DCOLOR kClearColor = 0xFF000080;
constexpr int kInspectorWidth = 320;  // the side panel beside Panel1

// While the open file is read again for --watch: the texture loader asks
// nothing.
bool reloading = false;

template <class Method>
vcl::TNotifyEvent Bind(TForm1* form, Method m) {
    return [form, m](TObject* sender) { (form->*m)(sender); };
}

}  // namespace

// --- Layout -----------------------------------------------------------------------

TForm1::TForm1() : vcl::TForm("Form1") {
    SetClientSize(512, 403);  // a 512 x 384 panel above a 19-pixel status bar
    SetPosition(vcl::TPosition::poScreenCenter);
    SetKeyPreview(true);

    MainMenu1 = CreateMainMenu();
    vcl::TMenuItem* items = MainMenu1->Items();
    Menu1 = items->Add("Menu1", "&File");
    Menu2 = Menu1->Add("Menu2", "&Open X file...", vcl::VK_F3);
    N4 = Menu1->Add("N4", "-");
    Menu14 = Menu1->Add("Menu14", "File &Information...", vcl::VK_F4);
    N1 = Menu1->Add("N1", "-");
    Menu15 = Menu1->Add("Menu15", "&About Tolvane...", vcl::VK_F1);
    N5 = Menu1->Add("N5", "-");
    Menu3 = Menu1->Add("Menu3", "E&xit");
    Menu4 = items->Add("Menu4", "&View");
    Menu13 = Menu4->Add("Menu13", "&Camera Enabled", vcl::VK_F5);
    N3 = Menu4->Add("N3", "-");
    Menu5 = Menu4->Add("Menu5", "Fill Mode");
    Menu6 = Menu5->Add("Menu6", "Point");
    Menu7 = Menu5->Add("Menu7", "Wireframe");
    Menu8 = Menu5->Add("Menu8", "Solid");
    Menu9 = Menu4->Add("Menu9", "Shade Mode");
    Menu10 = Menu9->Add("Menu10", "Flat");
    Menu11 = Menu9->Add("Menu11", "Gouraud");
    N2 = Menu4->Add("N2", "-");
    Menu12 = Menu4->Add("Menu12", "&Filter Textures", vcl::VK_F6);
    Menu16 = Menu4->Add("Menu16", "Erase Background.", vcl::VK_F7);

    for (vcl::TMenuItem* radio : {Menu6, Menu7, Menu8, Menu10, Menu11}) radio->SetRadioItem(true);
    Menu8->SetChecked(true);
    Menu11->SetChecked(true);
    Menu16->SetChecked(true);

    Menu2->OnClick = Bind(this, &TForm1::Menu2Click);
    Menu14->OnClick = Bind(this, &TForm1::Menu14Click);
    Menu15->OnClick = Bind(this, &TForm1::Menu15Click);
    Menu3->OnClick = Bind(this, &TForm1::Menu3Click);
    Menu13->OnClick = Bind(this, &TForm1::Menu13Click);
    Menu6->OnClick = Menu7->OnClick = Menu8->OnClick = Bind(this, &TForm1::MenuFillMode);
    Menu10->OnClick = Menu11->OnClick = Bind(this, &TForm1::MenuShadeMode);
    Menu12->OnClick = Bind(this, &TForm1::Menu12Click);
    Menu16->OnClick = Bind(this, &TForm1::Menu16Click);

    StatusBar1 = CreateStatusBar(19, {100, 50});
    Panel1 = CreatePanel();
    SidePanel1 = CreateSidePanel(kInspectorWidth);
    TInspectorPanel::THooks hooks;
    hooks.posed = [this] { Posed(); };
    hooks.highlight = [this](int frame, int mesh) { HighlightInView(frame, mesh); };
    inspector_ = std::make_unique<TInspectorPanel>(SidePanel1, animation_, CurMesh, shown_, std::move(hooks));
    drawShown_ = [this](ID3DXMesh* mesh, DWORD subset) { shown_.DrawSubset(mesh, subset); };

    OnActivate = Bind(this, &TForm1::FormActivate);
    OnDestroy = Bind(this, &TForm1::FormDestroy);
    OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
    OnKeyUp = [this](TObject* s, WORD& k, vcl::TShiftState sh) { FormKeyUp(s, k, sh); };
    OnDropFiles = [this](TObject* s, const std::vector<std::string>& files) { FormDropFiles(s, files); };
}

void TForm1::UpdateStatusBar() {
    StatusBar1->Panels(1)->SetText(
        vcl::Format(" Speed: %d  (Use \"+\" to increase or \"-\" to decrease speed.)", {Speed}));
}

void TForm1::hHalt(const std::string& msg) {
    MessageBoxA(Handle(), msg.c_str(), "Error", MB_OK | MB_ICONERROR);
    Close();
}

// --- Start-up and shutdown -------------------------------------------------------------

void TForm1::FormActivate(TObject*) {
    UpdateStatusBar();
    MeshClear(CurMesh);
    vcl::Application->SetTitle(kTitle);
    SetCaption(kTitle);

    vcl::Application->OnIdle = [this](TObject* s, bool& done) { AppOnIdle(s, done); };
    vcl::Application->OnActivate = Bind(this, &TForm1::AppOnActivate);
    vcl::Application->OnRestore = Bind(this, &TForm1::AppOnActivate);
    vcl::Application->OnDeactivate = Bind(this, &TForm1::AppOnDeactivate);
    vcl::Application->OnMinimize = Bind(this, &TForm1::AppOnDeactivate);

    if (!DI_Init()) {
        hHalt("Error initializing DirectInput.\nYou must have installed DirectX 8 or better.");
        return;
    }
    if (!DI_InitMouse(Handle())) {
        hHalt("Error initializing mouse.");
        return;
    }
    if (!InitGraphics(Panel1->Handle(), false, 800, 600, 16, 1, true, true)) {
        hHalt("Could not initialize DirectX Graphics.\nYou must have installed DirectX 8 or better \n"
              "and a 16, 24 or 32 bpp desktop to run this program.");
        return;
    }
    if (!TE_Init(2048, LoadTextureOrAsk)) {
        hHalt("Error initializing texture engine.");
        return;
    }
    D3DDevice->SetRenderState(D3DRS_DITHERENABLE, TRUE);

    constexpr DWORD kLinear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    Menu12->SetEnabled((D3DCaps.TextureFilterCaps & kLinear) == kLinear);
    if (Menu12->Enabled()) Menu12->Click();

    D3DDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    ResetCamera();
    SetMatrices();
    Ready = true;
    if (additions_.light) ToggleLighting();

    // A file from the command line: opened from the message loop, like a
    // menu command, once this sequence has returned.
    if (hasStartFile_) vcl::Application->QueueCall([this, file = startFile_] { LoadMesh(file); });
}

void TForm1::FormDestroy(TObject*) {
    Ready = false;
    overlays_.Forget();  // its buffers hold the device
    lighting_.Forget();  // the mesh copy holds the device
    animation_.Close();
    TE_Close();
    CloseGraphics();
    DI_Close();
}

void TForm1::AppOnActivate(TObject*) { AppActive = true; }
void TForm1::AppOnDeactivate(TObject*) { AppActive = false; }

// --- Camera ---------------------------------------------------------------------------

float TForm1::ProjectionAspect() {
    // A client area with no height keeps the last finite aspect ratio.
    // The inspector beside the panel is no part of the picture.
    const int w = ClientWidth() - (SidePanel1 && SidePanel1->Visible() ? SidePanel1->Width() : 0);
    const int h = ClientHeight();
    if (h > 0) lastAspect_ = static_cast<float>(static_cast<double>(w) / static_cast<double>(h));
    return lastAspect_;
}

void TForm1::SetMatrices() {
    D3DXMATRIX world, view, projection;
    if (framed_)
        world = frameWorld_;
    else
        D3DXMatrixIdentity(&world);
    D3DDevice->SetTransform(D3DTS_WORLD, &world);

    ViewMatrix(CamEye, CamTarget, view);
    D3DDevice->SetTransform(D3DTS_VIEW, &view);

    ProjectionMatrix(ProjectionAspect(), projection);
    D3DDevice->SetTransform(D3DTS_PROJECTION, &projection);
    lighting_.FollowView(D3DDevice.get());
}

bool TForm1::FrameView() {
    if (!CurMesh.Mesh || !D3DDevice) return false;
    TBoundingSphere sphere;
    const TFraming how{view_, up_, kFieldOfView};
    TFrame frame;
    if (animation_.Scene() && animation_.AnimationSphere(CurMesh, sphere))
        frame = FrameSphere(sphere, ProjectionAspect(), how);
    else if (!FrameMesh(CurMesh.Mesh.get(), ProjectionAspect(), frame, how))
        return false;
    if (!framed_) unframedSpeed_ = Speed;
    framed_ = true;
    frameWorld_ = frame.World;
    Yaw = frame.Yaw;
    Pitch = frame.Pitch;
    CamEye = frame.Eye;
    CamTarget = frame.Target;
    Speed = frame.Speed;
    UpdateStatusBar();
    // Sent at once: the frame is seen whether or not camera mode is on.
    SetMatrices();
    return true;
}

bool TForm1::FrameFrom(TView view) {
    view_ = view;
    return FrameView();
}

bool TForm1::StepUpAxis() {
    up_ = NextUpAxis(up_);
    return FrameView();
}

void TForm1::Posed() {
    if (lighting_.On()) lighting_.SourceMoved();
    overlays_.SourceChanged();
}

void TForm1::Unframe() {
    framed_ = false;
    Speed = unframedSpeed_;
    UpdateStatusBar();
    // The model's own units again, with the pose just reset: a framed world
    // must not stay on for a mesh that was not framed.
    SetMatrices();
}

void TForm1::GetUserInput() {
    if (!CameraEnabled) return;
    std::int32_t dx = 0, dy = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0;
    if (DI_ReadMouse(dx, dy, c1, c2, c3, c4, c5, c6)) {
        TurnCamera(dx, dy);
        SetMatrices();
    } else {
        DI_AcquireMouse(true);  // lost while in the background: retried every frame
    }
}

void TForm1::Animate(std::int32_t elapsed, float factor) {
    if (!CameraEnabled) return;
    MoveCamera(elapsed, Speed, factor);
}

// --- Frame loop --------------------------------------------------------------------------

void BeginFrame() { FrameStart = GetTimeCounter(); }

void TForm1::RenderFrame() {
    const DWORD flags = D3DCLEAR_ZBUFFER | (Menu16->Checked() ? D3DCLEAR_TARGET : 0);
    D3DDevice->Clear(0, nullptr, flags, kClearColor, 1.0f, 0);
    D3DDevice->BeginScene();
    if (overlays_.AnyOn() || restForOverlays_) FollowOverlays();
    if (CurMesh.Mesh) DrawMesh(CurMesh, lighting_, litMaterials_, shown_.AllShown() ? TDrawSubset{} : drawShown_);
    if (overlays_.AnyOn()) DrawOverlays();
    D3DDevice->EndScene();
    D3DDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

void TForm1::FollowOverlays() {
    const DWORD bytes = CurMesh.Mesh ? CurMesh.Mesh->GetNumVertices() * CurMesh.VertexSize : 0;
    BYTE* data = nullptr;
    if (!overlays_.NeedsFrames() || !CurMesh.Mesh) {
        // Back to the still mesh exactly, unless the animation has posed it since.
        if (restForOverlays_ && animation_.CurrentSet() < 0 && CurMesh.Mesh && stillVertices_.size() == bytes &&
            SUCCEEDED(CurMesh.Mesh->LockVertexBuffer(0, &data)) && data) {
            std::memcpy(data, stillVertices_.data(), bytes);
            CurMesh.Mesh->UnlockVertexBuffer();
            Posed();
        }
        restForOverlays_ = restTried_ = false;
        stillVertices_ = {};
        return;
    }
    if (restForOverlays_ || restTried_) return;
    // A skinned figure shown still is drawn at its skinned rest pose while
    // its frames are shown; its still vertices are kept to go back to. Once
    // a set is shown, the set poses it.
    restTried_ = true;
    if (animation_.CurrentSet() >= 0 || FAILED(CurMesh.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || !data)
        return;
    try {
        stillVertices_.assign(data, data + bytes);
    } catch (const std::bad_alloc&) {
        stillVertices_ = {};
    }
    CurMesh.Mesh->UnlockVertexBuffer();
    if (stillVertices_.size() == bytes && animation_.ShowRest(CurMesh)) {
        restForOverlays_ = true;
        Posed();
    } else {
        stillVertices_ = {};
    }
}

void TForm1::DrawOverlays() {
    overlays::TSource source;
    source.mesh = CurMesh.Mesh ? &CurMesh : nullptr;
    source.scene = animation_.Scene();
    source.fileName = shownFile_;
    // The frames as the mesh was posed this frame: the set shown at its
    // time, or the frames' own matrices.
    if (source.scene && animation_.CurrentSet() >= 0) {
        source.set = animation_.CurrentSet();
        source.ticks = animation_.Seconds(frameNow_) * source.scene->ticksPerSecond;
    }
    // The up axis turns the model only while it is framed.
    source.up = framed_ ? up_ : TUpAxis::PosY;
    source.frameSeconds = double(FrameTime) / 10000.0;
    overlays_.Draw(D3DDevice.get(), source);
}

void EndFrame() {
    while (GetTimeCounter() == FrameStart) Sleep(0);
    FrameDelta = GetTimeCounter() - FrameStart;
    FrameTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(TimeElapsed(FrameStart, GetTimeCounter()))));
    ++FpsFrames;
    FpsAccum += FrameDelta;
    if (FpsAccum > TimerFrequency) {
        // The integer product keeps its low 64 bits; the quotient is formed in
        // extended precision and stored as single.
        const auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(FpsFrames) *
                                                       static_cast<std::uint64_t>(TimerFrequency));
        Fps = static_cast<float>(static_cast<long double>(product) / static_cast<long double>(FpsAccum));
        Form1->StatusBar1->Panels(0)->SetText(vcl::Format("%.2f fps", {static_cast<double>(Fps)}));
        FpsFrames = 0;
        FpsAccum = 0;
    }
}

void TForm1::AppOnIdle(TObject*, bool& done) {
    done = false;
    if (Ready && additions_.watch) PollWatch();
    if (!Ready || !AppActive) return;
    BeginFrame();
    frameNow_ = GetTimeCounter();
    animation_.Frame(CurMesh, frameNow_);  // nothing unless playing
    inspector_->Follow(frameNow_);         // nothing unless shown
    // A lit mesh without normals is drawn from a copy with computed normals:
    // while the figure moves, that copy follows each pose; so do the overlays.
    if (animation_.Playing() && lighting_.On()) lighting_.SourceMoved();
    if (animation_.Playing()) overlays_.SourceChanged();
    RenderFrame();
    GetUserInput();
    if (PrimaryHeld) Animate(FrameTime, kMoveFactor);
    if (SecondaryHeld) Animate(FrameTime, -kMoveFactor);
    EndFrame();
}

// --- Opening files -------------------------------------------------------------------------

void TForm1::Menu2Click(TObject*) { OpenDialog(); }

void TForm1::OpenDialog() {
    static constexpr char kFilter[] = "Microsoft X files\0*.x\0";  // the literal adds the final zero
    std::string fileName;
    OpenFileDialog(Handle(), nullptr, nullptr, kFilter, ".x", 0, fileName);
    if (!fileName.empty()) LoadMesh(fileName);
}

void TForm1::OpenAfterStartup(const std::string& fileName) {
    hasStartFile_ = true;
    startFile_ = fileName;
}

void TForm1::FormDropFiles(TObject*, const std::vector<std::string>& files) {
    // Of several files the first is opened: the viewer shows one at a time.
    // Before start-up has finished there is no device to load into.
    if (!Ready || files.empty()) return;
    LoadMesh(files.front());
}

void TForm1::LoadMesh(const std::string& fileName) {
    opening_ = true;  // no reload from an idle call while a question is open
    ResetCamera();
    lighting_.Forget();
    if (CurMesh.Mesh) MeshFree(CurMesh, true);
    TMeshSource temp;
    MeshLoadX(fileName, 0, temp);
    CurMesh = temp;
    animation_.Open(fileName, TimerFrequency);
    inspector_->FileOpened(fileName);
    shownFile_ = fileName;
    OverlaysFileChanged();
    if (!CurMesh.Mesh)
        MessageBoxA(Handle(), "Error loading mesh or associated textures.", "Warning", MB_OK | MB_ICONWARNING);
    opening_ = false;
    // With an addition in use a skinned figure is drawn as skinning poses it.
    if (CurMesh.Mesh && AdditionInUse()) animation_.ShowRest(CurMesh);

    if (CurMesh.Mesh && additions_.frame && additions_.firstSightUp)
        up_ = FirstSightUpAxis(CurMesh.Mesh.get(), animation_.Scene(), fileName.c_str());
    // --frame frames every mesh opened; otherwise a framed world ends here.
    const bool framedNow = additions_.frame && FrameView();
    if (!framedNow && framed_) Unframe();
    if (additions_.watch) {
        // The file is followed even when it failed to open: it may be
        // mid-write, and its next version is shown as soon as it is whole.
        openFile_ = fileName;
        WatchOpenFile();
    }
    if (CurMesh.Mesh && additions_.animate) animation_.Start(CurMesh, GetTimeCounter());
}

// --- Following the open file (--watch) ---------------------------------------------------------

void TForm1::WatchOpenFile() {
    std::vector<std::string> names{openFile_};
    if (CurMesh.Mesh && TE_Names)
        for (std::uint32_t i = 0; i < CurMesh.NumSubsets; ++i) {
            const std::uint16_t slot = CurMesh.TexIndex[i];
            if (slot == NO_TEXTURE || slot >= TE_Names->Count()) continue;
            const std::string& name = TE_Names->Strings(slot);
            bool seen = false;
            for (const std::string& n : names) seen = seen || n == name;
            if (!seen) names.push_back(name);
        }
    std::string error;
    if (!watch_.Watch(names, error)) std::fprintf(stderr, "tolvane: %s\n", error.c_str());
}

void TForm1::PollWatch() {
    if (opening_ || !watch_.Watching() || !watch_.Poll(TFileWatch::Clock::now())) return;
    // In the background no frame is drawn: the new mesh is drawn once, so
    // the window shows it while the user works in the editor.
    if (ReloadMesh() && !AppActive) RenderFrame();
}

bool TForm1::ReloadMesh() {
    if (openFile_.empty() || !TE_Ready) return false;
    reloading = true;
    TMeshSource temp;
    MeshLoadX(openFile_, 0, temp);
    bool ok = static_cast<bool>(temp.Mesh);
    // A texture the new mesh shares with the old one by name was not read
    // again by the load: read it now, so a changed image is seen. Nothing is
    // replaced until every one has been read.
    std::vector<std::pair<std::uint16_t, ComRef<IDirect3DTexture8>>> fresh;
    if (ok && CurMesh.Mesh)
        for (std::uint32_t i = 0; ok && i < temp.NumSubsets; ++i) {
            const std::uint16_t slot = temp.TexIndex[i];
            if (slot == NO_TEXTURE || slot >= TE_Names->Count()) continue;
            bool shared = false, done = false;
            for (std::uint32_t j = 0; j < CurMesh.NumSubsets; ++j) shared = shared || CurMesh.TexIndex[j] == slot;
            for (const auto& f : fresh) done = done || f.first == slot;
            if (!shared || done) continue;
            ComRef<IDirect3DTexture8> texture;
            ok = TE_Loader(TE_Names->Strings(slot).c_str(), TE_Entries[slot].Tag, texture);
            if (ok) fresh.emplace_back(slot, std::move(texture));
        }
    reloading = false;
    if (!ok) {
        if (temp.Mesh) MeshFree(temp, true);
        std::fprintf(stderr, "tolvane: could not reload %s; the previous mesh stays on screen\n",
                     openFile_.c_str());
        return false;
    }
    for (auto& [slot, texture] : fresh)
        if (texture) TE_Entries[slot].Texture = std::move(texture);  // a vanished file keeps its old image
    lighting_.Forget();  // the lit copy belongs to the old mesh
    const bool playing = animation_.Playing();
    if (CurMesh.Mesh) MeshFree(CurMesh, true);
    CurMesh = temp;
    // The new mesh's scene is read afresh; a figure that was playing plays on.
    animation_.Open(openFile_, TimerFrequency);
    inspector_->FileOpened(openFile_);
    OverlaysFileChanged();
    if (AdditionInUse()) animation_.ShowRest(CurMesh);
    if (playing || additions_.animate) animation_.Start(CurMesh, GetTimeCounter());
    if (additions_.frame) FrameView();
    WatchOpenFile();  // the new mesh may name other textures
    return true;
}

bool LoadTextureOrAsk(const char* FileName, std::int32_t, ComRef<IDirect3DTexture8>& Texture) {
    if (TE_LoadTextureFile(FileName, Texture)) return true;
    // A reload asks nothing: a texture that is not there at all is left out,
    // as OK at the question would; one that is there but unreadable (half
    // written, damaged) fails the reload, which keeps the old mesh.
    if (reloading) return !WatchedFileExists(FileName);
    const std::string text =
        vcl::Format("Could not load texture file [%s].\nPress [Cancel] to abort loading.", {FileName});
    return MessageBoxA(Form1 ? Form1->Handle() : nullptr, text.c_str(), "Warning",
                       MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

void TForm1::Menu14Click(TObject*) {
    if (!CurMesh.Mesh) return;
    vcl::ShowMessage(vcl::Format("Current x-Mesh have %d Faces, %d Vertices and %d Subsets.",
                                 {CurMesh.Mesh->GetNumFaces(), CurMesh.Mesh->GetNumVertices(),
                                  CurMesh.NumSubsets}));
}

// --- View commands and keys -------------------------------------------------------------------

void SetCameraEnabled(bool on) {
    CameraEnabled = on;
    DI_AcquireMouse(on);
}

void TForm1::Menu13Click(TObject*) {
    Menu13->SetChecked(!Menu13->Checked());
    SetCameraEnabled(Menu13->Checked());
}

void TForm1::FormKeyUp(TObject*, WORD& key, vcl::TShiftState shift) {
    if (CameraEnabled && key == vcl::VK_ESCAPE) Menu13->Click();
    // Home, beyond the design's keys: the whole mesh in view, from the
    // --view side (the three-quarter view unless given).
    if (key == vcl::VK_HOME && Ready) FrameFrom(additions_.view);
    // Additions: Space plays or pauses the animation, N goes to the next set
    // (framed anew when the view is framed); a file without animation
    // ignores both. 1, 3, 7, 9 (main keys or keypad) frame from the front,
    // the right, the top, the three-quarter view; U steps the up axis.
    const bool plain = (shift & (vcl::ssCtrl | vcl::ssAlt)) == 0;
    if (plain && key == vcl::VK_SPACE && CurMesh.Mesh && animation_.TogglePlay(CurMesh, GetTimeCounter())) Posed();
    if (plain && key == 'N' && CurMesh.Mesh && animation_.NextSet(CurMesh, GetTimeCounter())) {
        Posed();
        if (framed_) FrameView();
    }
    // I shows and hides the inspector; the timeline follows Space and N.
    if (plain && key == 'I' && Ready) ToggleInspector();
    if (plain && (key == vcl::VK_SPACE || key == 'N')) inspector_->Follow(GetTimeCounter(), true);
    if (!plain || !Ready) return;
    if (OverlayKey(key)) return;
    const WORD digit = key >= 0x60 && key <= 0x69 ? WORD('0' + (key - 0x60)) : key;  // keypad digits
    if (digit == '1') FrameFrom(TView::Front);
    if (digit == '3') FrameFrom(TView::Right);
    if (digit == '7') FrameFrom(TView::Top);
    if (digit == '9') FrameFrom(TView::Iso);
    if (key == 'U') StepUpAxis();
}

void TForm1::OverlaysFileChanged() {
    overlays_.FileChanged();
    restForOverlays_ = restTried_ = false;
    stillVertices_ = {};
}

bool TForm1::OverlayKey(WORD key) {
    // Additions: each overlay on its own key, on and off again.
    overlays::TOverlay overlay;
    switch (key) {
        case 'K': overlay = overlays::TOverlay::Skeleton; break;
        case 'V': overlay = overlays::TOverlay::Normals; break;
        case 'B': overlay = overlays::TOverlay::Box; break;
        case 'G': overlay = overlays::TOverlay::Grid; break;
        case 'W': overlay = overlays::TOverlay::Wireframe; break;
        case 'T': overlay = overlays::TOverlay::Stats; break;
        default: return false;
    }
    overlays_.Toggle(overlay);
    return true;
}

void TForm1::FormKeyPress(TObject*, char& key) {
    if (key == '+') {
        // No upper bound in practice; the count stops short of wrapping negative.
        if (Speed < std::numeric_limits<std::int32_t>::max()) ++Speed;
        UpdateStatusBar();
    } else if (key == '-') {
        if (Speed > 1) --Speed;
        UpdateStatusBar();
    } else if (key == 'l' || key == 'L') {
        ToggleLighting();
    } else if (key == '[' || key == ']') {
        // The animation's speed: a quarter to four times, doubling.
        if (key == ']') inspector_->Faster(GetTimeCounter());
        else inspector_->Slower(GetTimeCounter());
    } else if ((key == ',' || key == '.') && CurMesh.Mesh) {
        // One key of the set shown back or forward, paused there.
        inspector_->StepKey(key == '.' ? +1 : -1, GetTimeCounter());
    }
}

void TForm1::ToggleInspector() {
    // The window grows or shrinks by the inspector's width, so the panel and
    // its picture keep their size; the projection needs nothing new (in a
    // maximized window the panel narrows and the picture stretches, as after
    // any resize, until the next SetMatrices).
    inspector_->Toggle();
}

void TForm1::HighlightInView(int frame, int mesh) {
    // A mesh chosen is highlighted as a mesh, a frame as a frame (its bones
    // and the meshes it holds); the indices are the scene's.
    highlightFrame_ = frame;
    highlightMesh_ = mesh;
    if (mesh >= 0) overlays_.SetHighlight(overlays::THighlight::Mesh(std::uint32_t(mesh)));
    else if (frame >= 0) overlays_.SetHighlight(overlays::THighlight::Frame(std::uint32_t(frame)));
    else overlays_.SetHighlight(overlays::THighlight::None());
}

void TForm1::ToggleLighting() {
    if (!Ready || !D3DDevice) return;
    if (lighting_.On())
        lighting_.SwitchOff(D3DDevice.get());
    else if (!lighting_.SwitchOn(D3DDevice.get()))
        std::fputs("tolvane: the device cannot light the model\n", stderr);
}

void TForm1::MenuFillMode(TObject* sender) {
    static_cast<vcl::TMenuItem*>(sender)->SetChecked(true);
    DWORD value = D3DFILL_SOLID;
    if (Menu6->Checked()) value = D3DFILL_POINT;
    if (Menu7->Checked()) value = D3DFILL_WIREFRAME;
    if (D3DDevice) D3DDevice->SetRenderState(D3DRS_FILLMODE, value);
}

void TForm1::MenuShadeMode(TObject* sender) {
    static_cast<vcl::TMenuItem*>(sender)->SetChecked(true);
    DWORD value = D3DSHADE_GOURAUD;
    if (Menu10->Checked()) value = D3DSHADE_FLAT;
    if (D3DDevice) D3DDevice->SetRenderState(D3DRS_SHADEMODE, value);
}

void TForm1::Menu12Click(TObject*) {
    Menu12->SetChecked(!Menu12->Checked());
    const DWORD value = Menu12->Checked() ? D3DTEXF_LINEAR : D3DTEXF_NONE;
    if (!D3DDevice) return;  // no device before start-up has made one
    D3DDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, value);
    D3DDevice->SetTextureStageState(0, D3DTSS_MINFILTER, value);
    D3DDevice->SetTextureStageState(0, D3DTSS_MIPFILTER, value);
}

void TForm1::Menu16Click(TObject*) { Menu16->SetChecked(!Menu16->Checked()); }

void TForm1::Menu15Click(TObject*) { vcl::ShowMessage(kAboutText); }

void TForm1::Menu3Click(TObject*) { Close(); }
