// Overlays over the drawn model, an addition to the design, each on its own
// key in the window (and for --render by name): the skeleton (a line from
// each frame's origin to each child's, in the current pose, seen through the
// model), the normals (a short line, a fixed fraction of the model's size,
// at the vertices facing the eye, spaced on the screen), the bounding box
// with its size in file units written beside it, a ground grid under the model, a wireframe over the solid
// model, and statistics (frame time, vertices, triangles, draw calls)
// written in the view's corner. Besides, a highlight of one frame, one mesh
// or one range of vertices, which the inspector sets when a row is
// selected.
//
// Everything is drawn in the model's own space under the world transform
// the mesh was drawn with (the framing world, when framed), after the mesh,
// inside the frame's scene, and every device state it changes is given back.
// With nothing on, Draw is never called (AnyOn is false) and the picture is
// the design's. Lines are rebuilt only when what they show changes (a pose,
// another mesh, another overlay); the buffers grow and are then reused, so a
// steady frame allocates nothing.
//
// Plain C++ over the Direct3D 8 device: no toolkit.
#pragma once

#include "app/look/views.h"
#include "app/overlays/names.h"
#include "d3d8/d3d8.h"
#include "d3dx8/scene.h"
#include "gfx/DX8XMESH.h"
#include "win/comref.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace overlays {

// What is drawn distinctly (bright, over the model, seen through it): a
// frame (its bones to its parent and children, a cross at its origin, and
// the box and wireframe of the meshes it holds), a mesh of the scene (its
// box and wireframe), or a range of the loaded mesh's vertices (the box of
// the range and the wireframe of the triangles whose corners all lie in it).
// Indices are checked when drawn: one that names nothing draws nothing.
struct THighlight {
    enum class TKind { None, Frame, Mesh, Vertices };
    TKind kind = TKind::None;
    std::uint32_t index = 0;             // Frame: into scene.frames; Mesh: into scene.meshes
    std::uint32_t first = 0, count = 0;  // Vertices: [first, first + count) of the loaded mesh

    static THighlight None() { return {}; }
    static THighlight Frame(std::uint32_t frame) { return {TKind::Frame, frame, 0, 0}; }
    static THighlight Mesh(std::uint32_t mesh) { return {TKind::Mesh, mesh, 0, 0}; }
    static THighlight Vertices(std::uint32_t first, std::uint32_t count) { return {TKind::Vertices, 0, first, count}; }
    bool operator==(const THighlight&) const = default;
};

// What one frame's overlays are drawn from.
struct TSource {
    const TMeshSource* mesh = nullptr;    // the shown mesh, its vertices as posed (null: no mesh)
    // The file's scene when the viewer has read it (animation, skinning);
    // null otherwise, and the overlays read the frames of `fileName`
    // themselves when the skeleton or a frame or mesh highlight needs them.
    const d3dx::XScene* scene = nullptr;
    std::string_view fileName;
    int set = -1;            // the frames' pose: set `set` at `ticks` (-1: their own matrices)
    double ticks = 0;
    TUpAxis up = TUpAxis::PosY;  // the model's up axis: the grid lies under the model along it
    int viewWidth = 800, viewHeight = 600;  // the back buffer, in pixels, for the text
    double frameSeconds = 0;  // the last frame's duration, for the statistics
};

class TOverlays {
public:
    TOverlays();
    ~TOverlays();
    TOverlays(const TOverlays&) = delete;
    TOverlays& operator=(const TOverlays&) = delete;

    // Switches one overlay; Toggle gives its new state.
    bool Toggle(TOverlay overlay);
    void Set(TOverlay overlay, bool on);
    bool On(TOverlay overlay) const noexcept { return (mask_ >> unsigned(overlay)) & 1u; }
    // Some overlay or a highlight is on: only then does the frame call Draw.
    bool AnyOn() const noexcept { return mask_ != 0 || highlight_.kind != THighlight::TKind::None; }

    // The skeleton or a frame's highlight is on: they show the frames as
    // skinning poses the figure, so the figure should be drawn skinned.
    bool NeedsFrames() const noexcept {
        return On(TOverlay::Skeleton) || highlight_.kind == THighlight::TKind::Frame;
    }

    // The inspector's selection; None clears it.
    void SetHighlight(const THighlight& highlight);
    const THighlight& Highlight() const noexcept { return highlight_; }

    // The mesh's vertices or the pose changed (posing, another file, a
    // reload): the lines are rebuilt at the next Draw. A file opened anew
    // also forgets the frames read for it.
    void SourceChanged() noexcept { dirty_ = true; }
    void FileChanged();

    // Draws what is on, inside BeginScene / EndScene, after the mesh.
    void Draw(IDirect3DDevice8* device, const TSource& source);
    // Releases the device's buffers (before the device goes).
    void Forget();

    // For tests and the statistics: the line vertices last built.
    std::size_t LineVertices() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned mask_ = 0;
    THighlight highlight_;
    bool dirty_ = true;
};

}  // namespace overlays
