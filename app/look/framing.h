// Framing: the whole of a mesh brought into view. Plain functions over a
// mesh's vertex buffer, free of the window, so the window (Home, --frame) and
// the picture renderer place the camera the same way.
//
// The projection is fixed (field of view pi/2, near 1, far 2048; pictures
// take a narrower lens, kPictureFieldOfView), so instead
// of fitting the planes to the model the model is brought to the camera's
// scale: a world transform (uniform scale and translation) maps the mesh's
// bounding sphere to a sphere about the origin with a radius of about 100
// units, and the eye stands on its near side at the distance where the sphere
// fits the view in both directions with a small margin. The whole sphere then
// lies between about 55 and 260 units from the eye in a view wider than tall
// (never nearer than 10 nor farther than 1024), well inside the planes,
// whatever the mesh's own size and place.
#pragma once

#include "app/look/views.h"

#include "app/camera.h"
#include "d3dx8/d3dx8.h"

#include <cstdint>

namespace d3dx {
struct XScene;
}

// The smallest sphere about the centre of the box of the mesh's finite
// positions that holds them all. Held in double: a model far from the
// origin keeps its extent.
struct TBoundingSphere {
    double x = 0.0, y = 0.0, z = 0.0;
    double radius = 0.0;  // > 0 (a mesh with no extent gets kNoExtentRadius)
};

// The radius given to a mesh whose finite positions are all one point.
inline constexpr double kNoExtentRadius = 1.0;

// A framed view: the world transform that brings the model to the camera's
// scale (turned so that its up axis points along +Y), the camera pose in
// those units (looking at the sphere's centre from the view's side; the
// target one unit ahead of the eye, Yaw and Pitch giving the same line of
// sight as the camera's arithmetic does), and the flight speed that takes
// the eye through the model in about two and a half seconds.
struct TFrame {
    D3DXMATRIX World;
    D3DXVECTOR3 Eye, Target;
    float Yaw, Pitch;
    std::int32_t Speed;
};

// How to frame: the side, the up axis, and the projection's vertical field
// of view.
struct TFraming {
    TView view = TView::Front;
    TUpAxis up = TUpAxis::PosY;
    float fieldOfView = kFieldOfView;
    // The eye on the model's left instead of its right (Right and Iso
    // mirrored across the X = 0 plane: Yaw pi - yaw).
    bool fromLeft = false;
};

// The lens of pictures (--render): 35 degrees vertically, so the model is
// seen from farther off, less in perspective and less head-on to the light.
inline constexpr float kPictureFieldOfView = 0.610865238f;

// The view's margin: the framed sphere fills 1/kFrameMargin of the view's
// narrower direction.
inline constexpr double kFrameMargin = 1.1;
// The framed sphere's radius.
inline constexpr double kFramedRadius = 100.0;
// The farthest point of the framed sphere stays this near to the eye (half
// the far plane's depth); only a view about eight times taller than it is
// wide needs a smaller sphere for that.
inline constexpr double kFrameDepthLimit = 1024.0;
// Seconds the flight speed takes from the eye through the far side of the
// framed sphere.
inline constexpr double kFrameCrossingSeconds = 2.5;

// The bounding sphere of the mesh's vertex positions; positions with a
// non-finite coordinate are left out. False (out unchanged) for no mesh, no
// vertices, a vertex format without a 3D position, a buffer that cannot be
// locked, or no finite position.
bool MeshBoundingSphere(ID3DXMesh* mesh, TBoundingSphere& out);
// The same over `count` vertices `stride` bytes apart, each starting with
// three floats x, y, z (unaligned reads). False when none is finite.
bool PositionsBoundingSphere(const void* vertices, std::uint32_t count, std::uint32_t stride,
                             TBoundingSphere& out);

// `into` grows to hold `other` as well (the smallest sphere holding both).
void EncloseSphere(TBoundingSphere& into, const TBoundingSphere& other);

// The frame of a sphere for a projection of aspect ratio `aspect` (width /
// height; not finite or not positive counts as 1), from `how`'s side.
TFrame FrameSphere(const TBoundingSphere& sphere, float aspect, const TFraming& how = {});
// MeshBoundingSphere, then FrameSphere. False (out unchanged) when the mesh
// has no sphere.
bool FrameMesh(ID3DXMesh* mesh, float aspect, TFrame& out, const TFraming& how = {});

// The view every view of the program uses: up is +Y, except for a line of
// sight within a ten-thousandth of the vertical (the top view; the camera's
// own turns stop at about 60 degrees), where up is +Z.
void ViewMatrix(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXMATRIX& out);
// The projection: vertical field of view `fieldOfView` (the window's is
// kFieldOfView), near and far planes kNearPlane and kFarPlane.
void ProjectionMatrix(float aspect, D3DXMATRIX& out, float fieldOfView = kFieldOfView);

// --- The up axis at first sight ---------------------------------------------------

// Whether the box of the mesh's finite positions is taller along Z than
// along X and along Y. False when the mesh has no box (as MeshBoundingSphere).
bool TallestAlongZ(ID3DXMesh* mesh);
// Whether the scene has a frame named "Bip01" (any case): the root of a
// 3ds Max Biped rig.
bool HasBipedRoot(const d3dx::XScene& scene);
// The up axis a model is first shown with when none is asked for (pictures,
// thumbnails and the window's --frame; an explicit --up wins): +Z for a
// 3ds Max Biped figure standing along Z (a frame named Bip01 and the mesh as
// drawn, posed at rest, tallest along Z), otherwise +Y, the .X convention.
// `scene` is the file's scene when it has been read, else null: the frames
// are then read from `fileName`, and only for a mesh tallest along Z.
TUpAxis FirstSightUpAxis(ID3DXMesh* mesh, const d3dx::XScene* scene, const char* fileName);
