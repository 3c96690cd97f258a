/*
 * Frames a model for the camera. A bounding sphere is taken from the positions in a mesh's locked
 * vertex buffer. FrameSphere turns that sphere into a world matrix that scales and moves it to a
 * sphere of kFramedRadius at the origin. It also places the eye on the -Z axis, far enough back to
 * fit the view, and picks a movement speed. ViewMatrix and ProjectionMatrix build the matching
 * left-handed D3DX matrices with +Y up.
 */
#include "app/framing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kQuarterPi = 0.78539816339744831;
// Units a second that speed 1 covers: ten-thousandths of a second times the
// move factor.
constexpr double kUnitsPerSecondPerSpeed = 10000.0 * static_cast<double>(kMoveFactor);

bool Finite(float v) { return std::isfinite(v); }

// memcpy reads the three floats without assuming the vertex bytes are float-aligned.
void ReadPosition(const unsigned char* vertex, float (&p)[3]) { std::memcpy(p, vertex, sizeof p); }

}  // namespace

bool PositionsBoundingSphere(const void* vertices, std::uint32_t count, std::uint32_t stride,
                             TBoundingSphere& out) {
    // The stride must hold at least one position of three floats.
    if (!vertices || count == 0 || stride < 3 * sizeof(float)) return false;
    const auto* bytes = static_cast<const unsigned char*>(vertices);

    // The box of the finite positions gives the centre ...
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        float p[3];
        ReadPosition(bytes + static_cast<std::size_t>(i) * stride, p);
        // Vertices with a NaN or infinite coordinate are skipped in both passes.
        if (!Finite(p[0]) || !Finite(p[1]) || !Finite(p[2])) continue;
        for (int k = 0; k < 3; ++k) {
            const double v = p[k];
            if (!any || v < lo[k]) lo[k] = v;
            if (!any || v > hi[k]) hi[k] = v;
        }
        any = true;
    }
    if (!any) return false;
    // The centre is the middle of the box, not the smallest sphere: x from -2 to 4 gives 1.
    const double c[3] = {lo[0] + (hi[0] - lo[0]) / 2, lo[1] + (hi[1] - lo[1]) / 2, lo[2] + (hi[2] - lo[2]) / 2};

    // ... and the farthest of them the radius.
    double r2 = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        float p[3];
        ReadPosition(bytes + static_cast<std::size_t>(i) * stride, p);
        if (!Finite(p[0]) || !Finite(p[1]) || !Finite(p[2])) continue;
        const double dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    const double r = std::sqrt(r2);
    out.x = c[0];
    out.y = c[1];
    out.z = c[2];
    // When all positions are equal the radius is 0 and kNoExtentRadius is used instead.
    out.radius = r > 0.0 && std::isfinite(r) ? r : kNoExtentRadius;
    return true;
}

bool MeshBoundingSphere(ID3DXMesh* mesh, TBoundingSphere& out) {
    if (!mesh) return false;
    const DWORD count = mesh->GetNumVertices();
    const DWORD fvf = mesh->GetFVF();
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // Transformed positions (XYZRHW) are screen places, not the model's.
    if (count == 0 || position == 0 || position == D3DFVF_XYZRHW) return false;
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (stride < 3 * sizeof(float)) return false;
    BYTE* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(0, &data)) || !data) return false;
    const bool found = PositionsBoundingSphere(data, count, stride, out);
    // The buffer is unlocked whatever the scan found.
    mesh->UnlockVertexBuffer();
    return found;
}

TFrame FrameSphere(const TBoundingSphere& sphere, float aspect) {
    // Half the view's angle in its narrower direction: pi/4 upwards, and
    // atan(aspect * tan(pi/4)) sideways.
    const double a = std::isfinite(aspect) && aspect > 0.0f ? static_cast<double>(aspect) : 1.0;
    // The narrower side governs: an aspect of 0.5 gives atan(0.5) ≈ 0.464, and an aspect of 2
    // stays at pi/4.
    const double half = std::min(kQuarterPi, std::atan(a));
    // The sphere of kFramedRadius fits a half-angle h from the distance
    // radius * margin / sin h. A view so narrow that this would reach past
    // kFrameDepthLimit gets a smaller sphere at that depth instead.
    double framed = kFramedRadius;
    double distance = framed * kFrameMargin / std::sin(half);
    if (distance + framed > kFrameDepthLimit) {
        const double shrink = kFrameDepthLimit / (distance + framed);
        framed *= shrink;
        distance *= shrink;
    }

    const double radius = sphere.radius > 0.0 && std::isfinite(sphere.radius) ? sphere.radius : kNoExtentRadius;
    const double s = framed / radius;

    TFrame f{};
    D3DXMatrixIdentity(&f.World);
    f.World._11 = f.World._22 = f.World._33 = static_cast<float>(s);
    // With D3DX row vectors, v*World is (v - centre)*s, so the sphere's centre lands on the origin
    // with radius framed.
    f.World._41 = static_cast<float>(-sphere.x * s);
    f.World._42 = static_cast<float>(-sphere.y * s);
    f.World._43 = static_cast<float>(-sphere.z * s);

    f.Yaw = kStartYaw;
    f.Pitch = 0.0f;
    f.Eye = D3DXVECTOR3(0.0f, 0.0f, static_cast<float>(-distance));
    // The target lies one unit ahead along +Z, matching Yaw kStartYaw and Pitch 0.
    f.Target = D3DXVECTOR3(0.0f, 0.0f, static_cast<float>(-distance + 1.0));

    // distance + framed is the way from the eye to the far side of the sphere, to be crossed in
    // kFrameCrossingSeconds.
    const double speed = (distance + framed) / (kUnitsPerSecondPerSpeed * kFrameCrossingSeconds);
    // The value is rounded and kept at 1 or more, as Speed must never go below 1.
    f.Speed = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(speed)));
    return f;
}

bool FrameMesh(ID3DXMesh* mesh, float aspect, TFrame& out) {
    TBoundingSphere sphere;
    if (!MeshBoundingSphere(mesh, sphere)) return false;
    out = FrameSphere(sphere, aspect);
    return true;
}

void ViewMatrix(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXMATRIX& out) {
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&out, &eye, &target, &up);
}

void ProjectionMatrix(float aspect, D3DXMATRIX& out) {
    D3DXMatrixPerspectiveFovLH(&out, kFieldOfView, aspect, kNearPlane, kFarPlane);
}
