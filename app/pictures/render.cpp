#include "app/pictures/render.h"
#include "app/look/draw.h"

#include "app/animation/animation.h"
#include "app/look/framing.h"
#include "app/look/lighting.h"
#include "app/overlays/overlays.h"
#include "app/pictures/coverage.h"
#include "app/pictures/picture.h"
#include "gfx/DX8GFX.h"
#include "gfx/DX8TEXT.h"
#include "gfx/DX8XMESH.h"
#include "offscreen/offscreen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "tolvane: %s\n", text.c_str()); }

// The slots the viewer's texture engine has.
constexpr std::uint16_t kTextureSlots = 2048;

// What can be told about a file before the loader sees it: that it is there,
// readable, a plain file, not empty, and starts as a .X file does. The
// loader's own failure says less, so these reasons go first.
bool CheckMeshFile(const std::string& fileName, std::string& reason) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = fileName + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        reason = fileName + ": " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        reason = fileName + ": is a folder, not a .X file";
        ok = false;
    } else if (!S_ISREG(info.st_mode)) {
        reason = fileName + ": not a plain file";
        ok = false;
    } else if (info.st_size == 0) {
        reason = fileName + ": the file is empty";
        ok = false;
    } else {
        char magic[4] = {};
        ssize_t n = 0;
        do n = read(fd, magic, sizeof magic);
        while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof magic) || std::memcmp(magic, "xof ", sizeof magic) != 0) {
            reason = fileName + ": not a DirectX .X file (no \"xof \" header)";
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// The textures of this render already said to be left out: materials that
// share a texture that cannot be loaded ask for it once each.
std::set<std::string> leftOut;

// The viewer's texture load without its question: a texture that cannot be
// loaded is left out, said once on stderr, and the mesh goes on without it.
bool LoadTextureOrLeaveOut(const char* FileName, std::int32_t, ComRef<IDirect3DTexture8>& Texture) {
    if (TE_LoadTextureFile(FileName, Texture)) return true;
    try {
        if (!leftOut.insert(FileName).second) return true;
    } catch (const std::bad_alloc&) {
    }
    Say(std::string("texture ") + FileName + " left out: it cannot be loaded");
    return true;
}

// Everything one render holds, released in the order the viewer's shutdown
// and module clean-up release it: the mesh, the textures, the device, the
// window, the runtime.
class TRenderRun {
public:
    ~TRenderRun() {
        overlays_.Forget();
        lighting_.SwitchOff(D3DDevice.get());
        lighting_.Forget();
        shown_ = {};
        if (mesh_.Mesh) MeshFree(mesh_, true);
        if (TE_Ready) TE_Close();
        CloseGraphics();
        window_.reset();
        DX8GFX_Finalization();
    }

    // The picture as RGBA bytes, or false with the reason.
    bool Run(const TCommandLine& command, std::vector<std::uint32_t>& picture, std::string& reason) {
        const int width = command.renderWidth, height = command.renderHeight;
        width_ = width;
        height_ = height;
        leftOut.clear();
        DX8GFX_Initialization();
        window_ = offscreen::TOffscreenWindow::Create(width, height, reason);
        if (!window_) {
            reason = "no OpenGL without a display: " + reason;
            return false;
        }
        // The back buffer is the picture: the device is made at its size.
        if (!InitGraphics(window_->Handle(), false, width, height, 16, 1, true, true)) {
            reason = "could not initialize the Direct3D 8 device (is libd3d8.so installed beside the program?)";
            return false;
        }
        if (!TE_Init(kTextureSlots, LoadTextureOrLeaveOut)) {
            reason = "out of memory for the texture engine";
            return false;
        }
        // The viewer's fixed states after start-up: dithering, lighting off
        // (until it is switched on below), and texture filtering linear where
        // the device has it, as the viewer starts.
        D3DDevice->SetRenderState(D3DRS_DITHERENABLE, TRUE);
        D3DDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        constexpr DWORD kLinear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
        const DWORD filter = (D3DCaps.TextureFilterCaps & kLinear) == kLinear ? D3DTEXF_LINEAR : D3DTEXF_NONE;
        D3DDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
        D3DDevice->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
        D3DDevice->SetTextureStageState(0, D3DTSS_MIPFILTER, filter);

        MeshLoadX(command.fileName, 0, mesh_);
        if (!mesh_.Mesh) {
            reason = command.fileName + ": the mesh cannot be loaded (a damaged file, or no mesh in it)";
            return false;
        }

        // Framed for the picture's own aspect from the side asked for
        // through the pictures' lens, then lit from the camera. A skinned
        // figure is drawn as skinning poses it, at its rest pose, or as --set
        // and --time pose it; without --up, a Biped figure standing along Z
        // stands up.
        TFraming how{command.viewSide, command.upAxis, kPictureFieldOfView};
        if (command.poseGiven) {
            if (!PoseAt(command, reason)) return false;
            if (!command.upGiven) how.up = FirstSightUpAxis(mesh_.Mesh.get(), pose_.get(), command.fileName.c_str());
        } else {
            TAnimationPlayer skin;
            skin.Open(command.fileName, 1);
            skin.SetTicksPerSecond(command.ticksPerSecond);
            skin.ShowRest(mesh_);
            if (!command.upGiven) how.up = FirstSightUpAxis(mesh_.Mesh.get(), skin.Scene(), command.fileName.c_str());
        }
        for (unsigned i = 0; i < overlays::kOverlayCount; ++i)
            overlays_.Set(overlays::TOverlay(i), (command.renderOverlays >> i) & 1u);
        overlaySource_.mesh = &mesh_;
        overlaySource_.scene = pose_.get();
        overlaySource_.fileName = command.fileName;
        overlaySource_.up = how.up;
        overlaySource_.viewWidth = width;
        overlaySource_.viewHeight = height;

        const float aspect = float(double(width) / double(height));
        if (!Place(how, aspect)) {
            reason = command.fileName + ": the mesh has no vertex to draw";
            return false;
        }
        if (!lighting_.SwitchOn(D3DDevice.get())) Say("the device cannot light the model; it is drawn unlit");
        // The statistics tell one frame's time and draw calls: two frames are
        // drawn first (the first uploads the textures and buffers) and the
        // second is timed, so the two frames of the picture agree.
        if (overlays_.On(overlays::TOverlay::Stats)) {
            std::vector<std::uint32_t> unused;
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 2; ++i) {
                start = std::chrono::steady_clock::now();
                if (!Draw(0xFF000000, unused)) {
                    reason = "the picture cannot be drawn or read back (out of memory?)";
                    return false;
                }
            }
            overlaySource_.frameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }

        if (!DrawPicture(picture, reason)) return false;
        // A model seen only from behind its faces (a single-sided sheet
        // turned away) would leave the picture (nearly) empty. It is drawn
        // with both sides of its faces, and, for a side view, from the
        // mirrored side too; the brighter picture is kept (a sheet whose
        // normals disagree with its winding is lit from one side only).
        if (Covered(picture) * 200 < picture.size()) {
            D3DDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            if (!DrawPicture(picture, reason)) return false;
            D3DDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            if (how.view == TView::Iso || how.view == TView::Right) {
                how.fromLeft = true;
                Place(how, aspect);
                std::vector<std::uint32_t> mirrored;
                if (!DrawPicture(mirrored, reason)) return false;
                if (Brightness(mirrored) > Brightness(picture)) picture.swap(mirrored);
            }
        }
        return true;
    }

private:
    // --set and --time: the figure as the set poses it at that time. False,
    // with the reason, for a set the file does not have.
    bool PoseAt(const TCommandLine& command, std::string& reason) {
        pose_.reset(new (std::nothrow) d3dx::XScene);
        auto poser = std::unique_ptr<d3dx::XScenePoser>(new (std::nothrow) d3dx::XScenePoser);
        if (!pose_ || !poser) {
            reason = "out of memory for the animation";
            return false;
        }
        // The mesh load has written the reader's lines on the file's quirks.
        d3dx::XSceneOptions options;
        options.ticksPerSecond = command.ticksPerSecond;
        options.repeatQuirkWarnings = false;
        if (FAILED(d3dx::LoadXScene(command.fileName.c_str(), *pose_, options))) {
            reason = command.fileName + ": its animation cannot be read";
            return false;
        }
        const std::size_t sets = pose_->sets.size();
        if (std::size_t(command.renderSet) >= sets) {
            reason = command.fileName + ": no animation set " + std::to_string(command.renderSet) + " (it has " +
                     std::to_string(sets) + (sets == 1 ? " set" : " sets") + ", numbered from 0)";
            return false;
        }
        if (pose_->numVertices != mesh_.Mesh->GetNumVertices() || pose_->fvf != mesh_.FVF ||
            pose_->stride != mesh_.VertexSize || !poser->Build(*pose_)) {
            reason = command.fileName + ": its animation does not fit its mesh";
            return false;
        }
        BYTE* data = nullptr;
        if (FAILED(mesh_.Mesh->LockVertexBuffer(0, &data)) || !data) {
            reason = "the mesh's vertices cannot be written";
            return false;
        }
        const double ticks = command.renderTime * pose_->ticksPerSecond;
        poser->Pose(*pose_, command.renderSet, ticks, reinterpret_cast<std::byte*>(data));
        mesh_.Mesh->UnlockVertexBuffer();
        overlaySource_.set = command.renderSet;
        overlaySource_.ticks = ticks;
        return true;
    }

    // The framed world, view and projection (the light follows the view).
    bool Place(const TFraming& how, float aspect) {
        TFrame frame{};
        if (!FrameMesh(mesh_.Mesh.get(), aspect, frame, how)) return false;
        D3DXMATRIX view, projection;
        ViewMatrix(frame.Eye, frame.Target, view);
        ProjectionMatrix(aspect, projection, how.fieldOfView);
        D3DDevice->SetTransform(D3DTS_WORLD, &frame.World);
        D3DDevice->SetTransform(D3DTS_VIEW, &view);
        D3DDevice->SetTransform(D3DTS_PROJECTION, &projection);
        lighting_.FollowView(D3DDevice.get());
        // A mesh of more faces than the picture has pixels is drawn with only
        // the faces that can show (the same pixels). Not without normals: the
        // lit copy's normals come from all the faces.
        shown_ = {};
        if (mesh_.FVF & D3DFVF_NORMAL) {
            D3DXMATRIX worldView, all;
            D3DXMatrixMultiply(&worldView, &frame.World, &view);
            D3DXMatrixMultiply(&all, &worldView, &projection);
            shown_.Mesh = FacesInPicture(mesh_.Mesh.get(), all, width_, height_, DWORD(width_) * DWORD(height_));
            if (shown_.Mesh) {
                shown_.FVF = mesh_.FVF;
                shown_.VertexSize = mesh_.VertexSize;
                shown_.Materials = mesh_.Materials;
                shown_.TexIndex = mesh_.TexIndex;
                shown_.NumSubsets = mesh_.NumSubsets;
            }
        }
        return true;
    }

    // The picture from two frames, on black and on white.
    bool DrawPicture(std::vector<std::uint32_t>& picture, std::string& reason) {
        std::vector<std::uint32_t> onWhite;
        if (!Draw(0xFF000000, picture) || !Draw(0xFFFFFFFF, onWhite)) {
            reason = "the picture cannot be drawn or read back (out of memory?)";
            return false;
        }
        if (!PictureFromTwoClears(picture, onWhite)) {
            reason = "the two frames were read back at different sizes";
            return false;
        }
        return true;
    }

    // The sum of the opaque pixels' grey levels (bytes R, G, B, A).
    static std::uint64_t Brightness(const std::vector<std::uint32_t>& picture) {
        std::uint64_t sum = 0;
        for (std::uint32_t p : picture) {
            const auto* b = reinterpret_cast<const unsigned char*>(&p);
            if (b[3]) sum += std::uint64_t(b[0]) + b[1] + b[2];
        }
        return sum;
    }

    // Opaque pixels of a picture (bytes R, G, B, A).
    static std::size_t Covered(const std::vector<std::uint32_t>& picture) {
        std::size_t n = 0;
        for (std::uint32_t p : picture) n += reinterpret_cast<const unsigned char*>(&p)[3] != 0;
        return n;
    }

    // One frame on a background of `clear`, read back.
    bool Draw(D3DCOLOR clear, std::vector<std::uint32_t>& pixels) {
        if (FAILED(D3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0))) return false;
        if (FAILED(D3DDevice->BeginScene())) return false;
        // The faces left out of shown_ give no pixel and no depth: the
        // overlays meet the same depth buffer.
        DrawMesh(shown_.Mesh ? shown_ : mesh_, lighting_, materials_);
        if (overlays_.AnyOn()) overlays_.Draw(D3DDevice.get(), overlaySource_);
        D3DDevice->EndScene();
        if (FAILED(D3DDevice->Present(nullptr, nullptr, nullptr, nullptr))) return false;
        return window_->ReadPixels(pixels);
    }

    std::unique_ptr<offscreen::TOffscreenWindow> window_;
    TMeshSource mesh_;
    TMeshSource shown_;  // the faces of mesh_ that can show, sharing its materials; or no mesh
    int width_ = 0, height_ = 0;
    lighting::TLighting lighting_;
    std::vector<D3DMATERIAL8> materials_;  // lit
    std::unique_ptr<d3dx::XScene> pose_;  // --set and --time: the scene posed
    overlays::TOverlays overlays_;         // --overlays
    overlays::TSource overlaySource_;
};

}  // namespace

int RenderPicture(const TCommandLine& command) {
    std::string reason;
    if (!CheckMeshFile(command.fileName, reason)) {
        Say(reason);
        return 1;
    }
    // The output folder is tried before any work: a thumbnailer that cannot
    // write learns it at once.
    TPictureFile out;
    if (!out.Open(command.renderOut, reason)) {
        Say(command.renderOut + ": " + reason);
        return 1;
    }
    std::vector<std::uint32_t> picture;  // RGBA bytes once drawn
    {
        TRenderRun run;
        if (!run.Run(command, picture, reason)) {
            Say(reason);
            return 1;
        }
    }
    std::vector<unsigned char> png;
    const bool encoded = EncodePng(picture.data(), picture.size() * sizeof picture[0], command.renderWidth,
                                   command.renderHeight, png, reason);
    picture = {};
    if (!encoded || !out.Commit(png, reason)) {
        Say(command.renderOut + ": " + reason);
        return 1;
    }
    return 0;
}
