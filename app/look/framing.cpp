#include "app/look/framing.h"
#include "app/look/parts.h"

#include "d3dx8/scene.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kQuarterPi = 0.78539816339744831;
// The framed eye comes no nearer than this share of the distance at which
// the bounding sphere fits.
constexpr double kNearestFraction = 0.8;
// Halvings of the sideways step that centres a framed model (each one pass
// over the vertices).
constexpr int kCentringSteps = 16;
// Points a part of a pass over them at least (ForParts).
constexpr std::size_t kPointsPerPart = 1u << 18;
// Units a second that speed 1 covers: ten-thousandths of a second times the
// move factor.
constexpr double kUnitsPerSecondPerSpeed = 10000.0 * static_cast<double>(kMoveFactor);

bool Finite(float v) { return std::isfinite(v); }

void ReadPosition(const unsigned char* vertex, float (&p)[3]) { std::memcpy(p, vertex, sizeof p); }

// A view's line of sight (unit, world space) and the camera angles giving it.
struct Sight {
    double x, y, z;
    float yaw, pitch;
};
Sight SightOf(TView view) {
    // cos 30 sin 45, sin 30, cos 30 cos 45.
    constexpr double kIsoAcross = 0.61237243569579452, kIsoDown = 0.5;
    switch (view) {
    case TView::Right: return {-1, 0, 0, 3.14159274f, 0.0f};
    case TView::Top: return {0, -1, 0, kStartYaw, -1.57079637f};
    case TView::Iso: return {-kIsoAcross, -kIsoDown, kIsoAcross, 2.35619450f, -0.523598790f};
    case TView::Front: break;
    }
    return {0, 0, 1, kStartYaw, 0.0f};
}

// The rotation (rows: where the model's x, y and z go) that stands `up` along +Y.
void UpRotation(TUpAxis up, double (&r)[3][3]) {
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double negY[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const double posZ[3][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    const double negZ[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    const double posX[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const double negX[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    const double(*m)[3] = identity;
    switch (up) {
    case TUpAxis::NegY: m = negY; break;
    case TUpAxis::PosZ: m = posZ; break;
    case TUpAxis::NegZ: m = negZ; break;
    case TUpAxis::PosX: m = posX; break;
    case TUpAxis::NegX: m = negX; break;
    case TUpAxis::PosY: break;
    }
    std::memcpy(r, m, sizeof r);
}

// One direction's centring: kCentringSteps halvings of [lo, hi], each step
// at the middle m taking the largest and the smallest v(m) = (x - m) / (D + z)
// over the points (x across or up and z along the line of sight, from
// `camera`; D the eye's distance) and keeping the half where the two balance.
//
// Only the points that can still be an edge are looked at: each point's
// computed v(m) is monotonic in m (rounding keeps order, its divisor is
// fixed), so over the half kept it lies between its values at the half's
// ends. A point whose larger end is below the largest smaller end over all
// points is never the largest again (and the mirror for the smallest); the
// points left out change no later step's result. The list of those kept is
// made only while it shrinks well, and not at all where an end is not finite.
template <typename Camera>
void CentreSteps(DWORD count, double needed, int k, const Camera& camera, double& lo, double& hi) {
    std::vector<DWORD> kept;
    bool listed = false;        // kept holds the points looked at (else all)
    int wait = 0, backoff = 1;  // steps until the next list is tried
    for (int step = 0; step < kCentringSteps && lo < hi; ++step) {
        const double m = (lo + hi) / 2;
        const bool prune = wait == 0 && step + 1 < kCentringSteps && std::isfinite(lo) && std::isfinite(hi);
        // Per part: the edges at m and, for each half, the largest smaller
        // end and the smallest larger end.
        struct Edges {
            double top = 0, bottom = 0, floorOf[2] = {0, 0}, ceilingOf[2] = {0, 0};
            bool first = true, ends = true;
            void add(double high, double low, const double (&floor)[2], const double (&ceiling)[2], bool withEnds) {
                top = first ? high : std::max(top, high);
                bottom = first ? low : std::min(bottom, low);
                ends = ends && withEnds;
                for (int h = 0; h < 2 && ends; ++h) {
                    floorOf[h] = first ? floor[h] : std::max(floorOf[h], floor[h]);
                    ceilingOf[h] = first ? ceiling[h] : std::min(ceilingOf[h], ceiling[h]);
                }
                first = false;
            }
        };
        Edges parts[kMostParts];
        const DWORD n = listed ? DWORD(kept.size()) : count;
        const unsigned used = ForParts(n, kPointsPerPart, [&](std::size_t from, std::size_t end, unsigned part) {
            Edges e;  // here, not in parts: no cache line shared while it runs
            e.ends = prune;
            for (std::size_t j = from; j < end; ++j) {
                double c[3];
                if (!camera(listed ? kept[j] : DWORD(j), c)) continue;
                const double d = needed + c[2];
                const double v = (c[k] - m) / d;
                const double a = (c[k] - lo) / d, b = (c[k] - hi) / d;
                const bool finite = e.ends && std::isfinite(a) && std::isfinite(b) && std::isfinite(v);
                const double low[2] = {std::min(a, v), std::min(v, b)}, high[2] = {std::max(a, v), std::max(v, b)};
                e.add(v, v, low, high, finite);
            }
            parts[part] = e;
        });
        // Largest and smallest are the same whatever the parts (the values
        // are never NaN: the divisor is at least a tenth of the framed
        // radius, the points and the matrices finite).
        Edges all;
        all.ends = prune;
        for (unsigned part = 0; part < used; ++part)
            if (!parts[part].first)
                all.add(parts[part].top, parts[part].bottom, parts[part].floorOf, parts[part].ceilingOf,
                        parts[part].ends);
        const double top = all.top, bottom = all.bottom;
        const bool first = all.first, ends = all.ends;
        const double(&floorOf)[2] = all.floorOf;
        const double(&ceilingOf)[2] = all.ceilingOf;
        const bool upper = top + bottom > 0;  // the half [m, hi] is kept
        (upper ? lo : hi) = m;
        if (wait > 0) --wait;
        if (!ends || first || !(lo < hi)) continue;
        const double keepFloor = floorOf[upper], keepCeiling = ceilingOf[upper];
        std::vector<DWORD> pieces[kMostParts];
        std::atomic<bool> short_{false};
        const unsigned cut = ForParts(n, kPointsPerPart, [&](std::size_t from, std::size_t end, unsigned part) {
            try {
                std::vector<DWORD> piece;  // here, not in pieces: no cache line shared while it runs
                for (std::size_t j = from; j < end; ++j) {
                    const DWORD i = listed ? kept[j] : DWORD(j);
                    double c[3];
                    if (!camera(i, c)) continue;
                    const double d = needed + c[2];
                    const double a = (c[k] - lo) / d, b = (c[k] - hi) / d;
                    if (std::max(a, b) >= keepFloor || std::min(a, b) <= keepCeiling) piece.push_back(i);
                }
                pieces[part].swap(piece);
            } catch (const std::bad_alloc&) {
                short_.store(true);
            }
        });
        std::vector<DWORD> next;
        try {
            if (short_.load()) continue;  // the points as they were
            std::size_t total = 0;
            for (unsigned part = 0; part < cut; ++part) total += pieces[part].size();
            next.reserve(total);
            for (unsigned part = 0; part < cut; ++part) next.insert(next.end(), pieces[part].begin(), pieces[part].end());
        } catch (const std::bad_alloc&) {
            continue;
        }
        // A list that kept most of the points is tried again only later.
        if (next.size() > std::size_t(n) / 4 * 3) {
            wait = backoff;
            backoff *= 2;
        } else {
            backoff = 1;
        }
        kept.swap(next);
        listed = true;
    }
}

// The box of the finite positions among `count` vertices `stride` bytes
// apart; false when none is finite.
bool PositionsBox(const unsigned char* bytes, std::uint32_t count, std::uint32_t stride, double (&lo)[3],
                  double (&hi)[3]) {
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        float p[3];
        ReadPosition(bytes + static_cast<std::size_t>(i) * stride, p);
        if (!Finite(p[0]) || !Finite(p[1]) || !Finite(p[2])) continue;
        for (int k = 0; k < 3; ++k) {
            const double v = p[k];
            if (!any || v < lo[k]) lo[k] = v;
            if (!any || v > hi[k]) hi[k] = v;
        }
        any = true;
    }
    return any;
}

// `read(data, count, stride)` on the mesh's locked vertex buffer; false
// without reading for no mesh, no vertices, a vertex format without a 3D
// position (transformed XYZRHW positions are screen places, not the
// model's) or a buffer that cannot be locked.
template <class Read>
bool ReadMeshPositions(ID3DXMesh* mesh, DWORD lockFlags, Read&& read) {
    if (!mesh) return false;
    const DWORD count = mesh->GetNumVertices();
    const DWORD fvf = mesh->GetFVF();
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (count == 0 || position == 0 || position == D3DFVF_XYZRHW) return false;
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (stride < 3 * sizeof(float)) return false;
    BYTE* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(lockFlags, &data)) || !data) return false;
    const bool done = read(static_cast<const unsigned char*>(data), count, stride);
    mesh->UnlockVertexBuffer();
    return done;
}

}  // namespace


void EncloseSphere(TBoundingSphere& into, const TBoundingSphere& other) {
    const double dx = other.x - into.x, dy = other.y - into.y, dz = other.z - into.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d + other.radius <= into.radius) return;  // already inside
    if (d + into.radius <= other.radius) {
        into = other;
        return;
    }
    const double radius = (d + into.radius + other.radius) / 2;
    const double t = (radius - into.radius) / d;  // d > 0 here
    into.x += dx * t;
    into.y += dy * t;
    into.z += dz * t;
    into.radius = radius;
}

bool PositionsBoundingSphere(const void* vertices, std::uint32_t count, std::uint32_t stride,
                             TBoundingSphere& out) {
    if (!vertices || count == 0 || stride < 3 * sizeof(float)) return false;
    const auto* bytes = static_cast<const unsigned char*>(vertices);

    // The box of the finite positions gives the centre ...
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (!PositionsBox(bytes, count, stride, lo, hi)) return false;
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
    out.radius = r > 0.0 && std::isfinite(r) ? r : kNoExtentRadius;
    return true;
}

bool MeshBoundingSphere(ID3DXMesh* mesh, TBoundingSphere& out) {
    return ReadMeshPositions(mesh, 0, [&](const unsigned char* data, DWORD count, UINT stride) {
        return PositionsBoundingSphere(data, count, stride, out);
    });
}

TFrame FrameSphere(const TBoundingSphere& sphere, float aspect, const TFraming& how) {
    // Half the view's angle in its narrower direction: half the field of
    // view upwards, and atan(aspect * tan(that)) sideways.
    const double a = std::isfinite(aspect) && aspect > 0.0f ? static_cast<double>(aspect) : 1.0;
    const bool design = how.fieldOfView == kFieldOfView;
    const double up = design ? kQuarterPi : static_cast<double>(how.fieldOfView) / 2;
    const double half = std::min(up, design ? std::atan(a) : std::atan(a * std::tan(up)));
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

    // World: the centre to the origin, turned to the up axis, scaled.
    double r[3][3];
    UpRotation(how.up, r);
    const double c[3] = {sphere.x, sphere.y, sphere.z};
    TFrame f{};
    D3DXMatrixIdentity(&f.World);
    for (int col = 0; col < 3; ++col) {
        double t = 0;
        for (int row = 0; row < 3; ++row) {
            f.World.m[row][col] = static_cast<float>(r[row][col] * s);
            t -= c[row] * r[row][col];
        }
        f.World.m[3][col] = static_cast<float>(t * s);
    }

    Sight sight = SightOf(how.view);
    if (how.fromLeft && sight.x != 0) {
        sight.x = -sight.x;
        sight.yaw = static_cast<float>(3.14159265358979324 - sight.yaw);
    }
    f.Yaw = sight.yaw;
    f.Pitch = sight.pitch;
    f.Eye = D3DXVECTOR3(static_cast<float>(-sight.x * distance), static_cast<float>(-sight.y * distance),
                        static_cast<float>(-sight.z * distance));
    f.Target = D3DXVECTOR3(static_cast<float>(sight.x * (1.0 - distance)), static_cast<float>(sight.y * (1.0 - distance)),
                           static_cast<float>(sight.z * (1.0 - distance)));

    const double speed = (distance + framed) / (kUnitsPerSecondPerSpeed * kFrameCrossingSeconds);
    f.Speed = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(speed)));
    return f;
}

bool FrameMesh(ID3DXMesh* mesh, float aspect, TFrame& out, const TFraming& how) {
    TBoundingSphere sphere;
    if (!MeshBoundingSphere(mesh, sphere)) return false;
    out = FrameSphere(sphere, aspect, how);

    // The sphere's frame holds the model from any side; from this one the
    // eye may come nearer, as near as the points themselves allow with the
    // same margin (a tall figure seen from above needs less room than its
    // sphere), moved sideways so that the model is in the middle of the view.
    const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
    BYTE* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || !data) return true;
    const double a = std::isfinite(aspect) && aspect > 0.0f ? static_cast<double>(aspect) : 1.0;
    const double tanUp = how.fieldOfView == kFieldOfView ? 1.0 : std::tan(static_cast<double>(how.fieldOfView) / 2);
    const double tanAcross = a * tanUp;
    const D3DXVECTOR3 eye = out.Eye, target = out.Target;
    const double s[3] = {double(target.x) - eye.x, double(target.y) - eye.y, double(target.z) - eye.z};
    D3DXMATRIX view;
    ViewMatrix(eye, target, view);
    // Each finite point in camera axes about the framed centre: across
    // (the view's first column), up (its second), along the line of sight.
    const auto camera = [&](DWORD i, double (&c)[3]) {
        float p[3];
        ReadPosition(data + static_cast<std::size_t>(i) * stride, p);
        if (!Finite(p[0]) || !Finite(p[1]) || !Finite(p[2])) return false;
        double w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = p[0] * double(out.World.m[0][k]) + p[1] * double(out.World.m[1][k]) + p[2] * double(out.World.m[2][k]) +
                   double(out.World.m[3][k]);
        c[0] = w[0] * view._11 + w[1] * view._21 + w[2] * view._31;
        c[1] = w[0] * view._12 + w[1] * view._22 + w[2] * view._32;
        c[2] = w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
        return true;
    };
    // A point (x, z) is in view with the margin from an eye moved sideways
    // by m at distance D when |x - m| <= t (D + z), t = tan(half angle) /
    // margin: m between max(x - t z) - t D and min(x + t z) + t D. The
    // nearest eye has D = (max(x - t z) - min(x + t z)) / 2t, m in the middle;
    // the same middle holds at any larger D. Each direction alike, the larger
    // D for both.
    const DWORD count = mesh->GetNumVertices();
    const double t[2] = {tanAcross / kFrameMargin, tanUp / kFrameMargin};
    struct Reach {
        double hiA[2] = {0, 0}, loB[2] = {0, 0}, nearest = 0.0;
        bool any = false;
        void add(const double (&a)[2], const double (&b)[2], double z) {
            for (int k = 0; k < 2; ++k) {
                hiA[k] = any ? std::max(hiA[k], a[k]) : a[k];
                loB[k] = any ? std::min(loB[k], b[k]) : b[k];
            }
            nearest = any ? std::min(nearest, z) : z;
            any = true;
        }
    };
    Reach parts[kMostParts];
    const unsigned n = ForParts(count, kPointsPerPart, [&](std::size_t first, std::size_t end, unsigned part) {
        Reach r;  // here, not in parts: no cache line shared while it runs
        for (std::size_t i = first; i < end; ++i) {
            double c[3];
            if (!camera(DWORD(i), c)) continue;
            const double a[2] = {c[0] - t[0] * c[2], c[1] - t[1] * c[2]}, b[2] = {c[0] + t[0] * c[2], c[1] + t[1] * c[2]};
            r.add(a, b, c[2]);
        }
        parts[part] = r;
    });
    // Largest and smallest are the same whatever the parts.
    Reach all;
    for (unsigned part = 0; part < n; ++part)
        if (parts[part].any) all.add(parts[part].hiA, parts[part].loB, parts[part].nearest);
    const double(&hiA)[2] = all.hiA;
    const double(&loB)[2] = all.loB;
    const double nearest = all.nearest;
    const bool any = all.any;
    double mid[2] = {(hiA[0] + loB[0]) / 2, (hiA[1] + loB[1]) / 2};
    double needed = std::max((hiA[0] - loB[0]) / (2 * t[0]), (hiA[1] - loB[1]) / (2 * t[1]));
    // Clear of the near plane by a tenth of the framed radius, and no nearer
    // than kNearestFraction of the sphere's distance: nearer still, a wide
    // lens would make the near side of the model loom.
    const double sphereDistance = std::sqrt(double(eye.x) * eye.x + double(eye.y) * eye.y + double(eye.z) * eye.z);
    needed = std::max({needed, -nearest + kFramedRadius / 10, kNearestFraction * sphereDistance});
    // In a direction with room to spare, the middle of the view is found by
    // halving the sideways steps that keep the model in view: the picture's
    // two edges about the middle, in perspective.
    for (int k = 0; any && k < 2 && std::isfinite(needed); ++k) {
        double lo = hiA[k] - t[k] * needed, hi = loB[k] + t[k] * needed;
        CentreSteps(count, needed, k, camera, lo, hi);
        if (lo < hi) mid[k] = (lo + hi) / 2;
    }
    mesh->UnlockVertexBuffer();
    if (!any || !std::isfinite(needed)) return true;
    // The far side inside the depth the sphere's frame keeps to.
    const double closer = needed;
    if (!std::isfinite(closer) || closer + kFramedRadius > kFrameDepthLimit) return true;
    const double across[3] = {view._11, view._21, view._31}, up[3] = {view._12, view._22, view._32};
    for (int c = 0; c < 3; ++c) {
        const double u = s[c];  // unit: the target is one unit ahead
        const double side = mid[0] * across[c] + mid[1] * up[c];
        (&out.Eye.x)[c] = static_cast<float>(side - u * closer);
        (&out.Target.x)[c] = static_cast<float>(side + u * (1.0 - closer));
    }
    const double radius = out.World._11 * out.World._11 + out.World._12 * out.World._12 + out.World._13 * out.World._13;
    const double framed = std::sqrt(radius) * sphere.radius;
    const double speed = (closer + framed) / (kUnitsPerSecondPerSpeed * kFrameCrossingSeconds);
    out.Speed = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(speed)));
    return true;
}

void ViewMatrix(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXMATRIX& out) {
    const double dx = double(target.x) - eye.x, dy = double(target.y) - eye.y, dz = double(target.z) - eye.z;
    const bool vertical = std::abs(dy) > 0 && std::sqrt(dx * dx + dz * dz) < 1e-4 * std::abs(dy);
    const D3DXVECTOR3 up = vertical ? D3DXVECTOR3(0.0f, 0.0f, 1.0f) : D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&out, &eye, &target, &up);
}

void ProjectionMatrix(float aspect, D3DXMATRIX& out, float fieldOfView) {
    D3DXMatrixPerspectiveFovLH(&out, fieldOfView, aspect, kNearPlane, kFarPlane);
}

bool TallestAlongZ(ID3DXMesh* mesh) {
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (!ReadMeshPositions(mesh, D3DLOCK_READONLY, [&](const unsigned char* data, DWORD count, UINT stride) {
            return PositionsBox(data, count, stride, lo, hi);
        }))
        return false;
    const double x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return z > x && z > y;
}

bool HasBipedRoot(const d3dx::XScene& scene) {
    constexpr char kRoot[] = "bip01";
    for (const d3dx::XFrame& frame : scene.frames) {
        const std::string& name = frame.name;
        if (name.size() != sizeof kRoot - 1) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == kRoot[i];
        if (same) return true;
    }
    return false;
}

TUpAxis FirstSightUpAxis(ID3DXMesh* mesh, const d3dx::XScene* scene, const char* fileName) {
    if (!TallestAlongZ(mesh)) return TUpAxis::PosY;
    if (scene) return HasBipedRoot(*scene) ? TUpAxis::PosZ : TUpAxis::PosY;
    if (!fileName) return TUpAxis::PosY;
    d3dx::XScene read;
    if (FAILED(d3dx::LoadXScene(fileName, read))) return TUpAxis::PosY;
    return HasBipedRoot(read) ? TUpAxis::PosZ : TUpAxis::PosY;
}
