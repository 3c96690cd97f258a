#include "app/overlays/overlays.h"
#include "app/look/indices.h"

#include "app/overlays/strokes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace overlays {

namespace {

// Colours: each overlay its own, the highlight the brightest.
constexpr D3DCOLOR kSkeletonColor = 0xFF20FF40;
constexpr D3DCOLOR kNormalColor = 0xFF40C0FF;
constexpr D3DCOLOR kBoxColor = 0xFFFFD020;
constexpr D3DCOLOR kGridColor = 0xFF909090;
constexpr D3DCOLOR kGridAxisColor = 0xFFD0D0D0;
constexpr D3DCOLOR kTextColor = 0xFFFFFF60;
constexpr D3DCOLOR kHighlightColor = 0xFFFF30FF;
constexpr D3DCOLORVALUE kWireColor = {1.0f, 1.0f, 1.0f, 1.0f};

// The normals' length, of the model's bounding box diagonal; the most
// vertices looked at (a denser mesh offers every k-th); and their spacing
// on the screen: of the vertices facing the eye, the nearest in each square
// of kNormalSpacing pixels of the back buffer shows its normal. A hedgehog
// denser than that shows nothing more, and every line costs the rasterizer
// about what a triangle does.
constexpr float kNormalFraction = 0.02f;
constexpr std::uint32_t kMaxNormals = 65536;
constexpr int kNormalSpacing = 8;
// The grid: cells a side of the centre, and how far it reaches beyond the
// model (of the model's largest extent across the up axis).
constexpr int kGridHalfCells = 10;
constexpr float kGridReach = 1.5f;
// How far a wireframe is pulled in front of its own faces (D3DRS_ZBIAS).
constexpr DWORD kWireBias = 2;

// A line vertex in the model's space.
struct TLineVertex {
    float x, y, z;
    D3DCOLOR color;
};
constexpr DWORD kLineFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

struct TVec {
    float x = 0, y = 0, z = 0;
};

struct TBox {
    TVec min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
             std::numeric_limits<float>::max()};
    TVec max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
             -std::numeric_limits<float>::max()};
    bool Empty() const { return min.x > max.x; }
    void Add(const TVec& p) {
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
    float Diagonal() const {
        if (Empty()) return 0;
        const double dx = double(max.x) - min.x, dy = double(max.y) - min.y, dz = double(max.z) - min.z;
        return float(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
};

bool Finite(const TVec& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float Axis(const TVec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void SetAxis(TVec& v, int axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

// The model's axis that is drawn up, and whether up is its positive side.
void UpAxisOf(TUpAxis up, int& axis, bool& positive) {
    switch (up) {
        case TUpAxis::PosY: axis = 1; positive = true; return;
        case TUpAxis::NegY: axis = 1; positive = false; return;
        case TUpAxis::PosZ: axis = 2; positive = true; return;
        case TUpAxis::NegZ: axis = 2; positive = false; return;
        case TUpAxis::PosX: axis = 0; positive = true; return;
        case TUpAxis::NegX: axis = 0; positive = false; return;
    }
    axis = 1;
    positive = true;
}

// 1, 2 or 5 times a power of ten, at least `x` (> 0).
float NiceStep(float x) {
    const double p = std::pow(10.0, std::floor(std::log10(double(x))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= x) return float(m * p);
    return float(10 * p);
}

// A number for the view: up to 4 significant digits, no locale.
std::string Number(double v, int precision = 4) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
    return std::string(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// The loaded mesh's vertices, locked read-only for the time of a build.
class TVertexView {
public:
    explicit TVertexView(ID3DXMesh* mesh, std::uint32_t stride) : mesh_(mesh), stride_(stride) {
        if (!mesh_ || stride_ < 12 || (mesh_->GetFVF() & D3DFVF_POSITION_MASK) != D3DFVF_XYZ) return;
        if (FAILED(mesh_->LockVertexBuffer(D3DLOCK_READONLY, &data_)) || !data_) {
            data_ = nullptr;
            return;
        }
        count_ = mesh_->GetNumVertices();
        // The normal follows the position where the format has one.
        normal_ = (mesh_->GetFVF() & D3DFVF_NORMAL) != 0 && stride_ >= 24;
    }
    ~TVertexView() {
        if (data_) mesh_->UnlockVertexBuffer();
    }
    TVertexView(const TVertexView&) = delete;
    TVertexView& operator=(const TVertexView&) = delete;

    std::uint32_t Count() const { return count_; }
    bool HasNormals() const { return normal_; }
    TVec Position(std::uint32_t i) const { return Read(i, 0); }
    TVec Normal(std::uint32_t i) const { return Read(i, 12); }

private:
    TVec Read(std::uint32_t i, std::size_t offset) const {
        TVec v;
        std::memcpy(&v, data_ + std::size_t(i) * stride_ + offset, sizeof v);
        return v;
    }
    ID3DXMesh* mesh_;
    std::uint32_t stride_;
    BYTE* data_ = nullptr;
    std::uint32_t count_ = 0;
    bool normal_ = false;
};

// The loaded mesh's triangles, locked read-only.
class TIndexView {
public:
    explicit TIndexView(ID3DXMesh* mesh) : mesh_(mesh) {
        if (!mesh_ || FAILED(mesh_->LockIndexBuffer(D3DLOCK_READONLY, &data_)) || !data_) {
            data_ = nullptr;
            return;
        }
        wide_ = (mesh_->GetOptions() & D3DXMESH_32BIT) != 0;
        faces_ = mesh_->GetNumFaces();
    }
    ~TIndexView() {
        if (data_) mesh_->UnlockIndexBuffer();
    }
    TIndexView(const TIndexView&) = delete;
    TIndexView& operator=(const TIndexView&) = delete;

    std::uint32_t Faces() const { return faces_; }
    std::uint32_t Index(std::uint32_t face, int corner) const {
        return ReadMeshIndex(data_, wide_, std::size_t(face) * 3 + std::size_t(corner));
    }

private:
    ID3DXMesh* mesh_;
    BYTE* data_ = nullptr;
    bool wide_ = false;
    std::uint32_t faces_ = 0;
};

}  // namespace

// --- What is built and kept between frames ---------------------------------------

struct TOverlays::Impl {
    // A part of the line buffer, drawn with the depth test or through the model.
    struct TRange {
        UINT first = 0, count = 0;  // vertices
        bool depth = true;
    };
    enum : unsigned { kSkeleton, kNormals, kBox, kGrid, kHighlight, kRanges };

    std::vector<TLineVertex> lines;
    std::array<TRange, kRanges> ranges{};
    std::vector<TScreenVertex> text;
    std::size_t boxText = 0;  // the box's words, at the start of `text`
    bool textUploaded = false;
    TBox box;  // the model's, as last built

    // What the lines were built from.
    const ID3DXMesh* builtMesh = nullptr;
    int builtSet = -2;
    double builtTicks = -1;
    unsigned builtMask = 0;
    THighlight builtHighlight;
    TUpAxis builtUp = TUpAxis::PosY;

    // The eye in the model's space, for the normals facing it, and the
    // model's space to the clip space (world x view x projection), for
    // their spacing on the screen.
    TVec eye;
    bool haveEye = false;
    D3DMATRIX clip{};
    bool haveClip = false;
    // Of each screen square, the nearest vertex facing the eye and its
    // depth; the vertices on the screen facing the eye, each with its
    // square (kept between builds, so a steady rebuild allocates nothing).
    std::vector<std::uint32_t> squareVertex;
    std::vector<float> squareDepth;
    struct TOnScreen {
        std::uint32_t vertex, square;
    };
    std::vector<TOnScreen> onScreen;

    // world x view x projection of the device, or false.
    static bool ClipOf(IDirect3DDevice8* d, D3DMATRIX& out) {
        D3DMATRIX w{}, v{}, p{};
        if (FAILED(d->GetTransform(D3DTS_WORLD, &w)) || FAILED(d->GetTransform(D3DTS_VIEW, &v)) ||
            FAILED(d->GetTransform(D3DTS_PROJECTION, &p)))
            return false;
        double wv[4][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) wv[i][j] += double(w.m[i][k]) * v.m[k][j];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) sum += wv[i][k] * p.m[k][j];
                out.m[i][j] = float(sum);
                if (!std::isfinite(out.m[i][j])) return false;
            }
        return true;
    }

    // The eye from the device's world and view transforms: the origin of
    // the inverse of world x view.
    bool EyeOf(IDirect3DDevice8* d, TVec& out) const {
        D3DMATRIX w{}, v{};
        if (FAILED(d->GetTransform(D3DTS_WORLD, &w)) || FAILED(d->GetTransform(D3DTS_VIEW, &v))) return false;
        double m[4][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) m[i][j] += double(w.m[i][k]) * v.m[k][j];
        // The eye e satisfies e x M = (0, 0, 0): e x A = -t for M's upper
        // 3 x 3 A and translation t, that is A^T e^T = -t^T; by Cramer's rule.
        const auto det3 = [](const double r[3][3]) {
            return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                   r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
        };
        double at[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) at[i][j] = m[j][i];
        const double det = det3(at);
        if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return false;
        double x[3];
        for (int c = 0; c < 3; ++c) {
            double r[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) r[i][j] = j == c ? -m[3][i] : at[i][j];
            x[c] = det3(r) / det;
        }
        const double x0 = x[0], x1 = x[1], x2 = x[2];
        out = {float(x0), float(x1), float(x2)};
        return Finite(out);
    }

    // The frames read here when the viewer has no scene of the file.
    std::unique_ptr<d3dx::XScene> ownScene;
    bool ownTried = false;
    std::vector<d3dx::XMatrix> local, world;

    // The device's buffers, grown as needed and then reused.
    IDirect3DDevice8* device = nullptr;
    ComRef<IDirect3DVertexBuffer8> lineBuffer, textBuffer;
    UINT lineCapacity = 0, textCapacity = 0;  // vertices

    const d3dx::XScene* SceneOf(const TSource& s) {
        if (s.scene) return s.scene;
        if (!ownTried && !s.fileName.empty()) {
            ownTried = true;
            auto scene = std::unique_ptr<d3dx::XScene>(new (std::nothrow) d3dx::XScene);
            if (scene && SUCCEEDED(d3dx::LoadXScene(std::string(s.fileName).c_str(), *scene))) ownScene = std::move(scene);
        }
        return ownScene.get();
    }

    void Line(const TVec& a, const TVec& b, D3DCOLOR c) {
        lines.push_back({a.x, a.y, a.z, c});
        lines.push_back({b.x, b.y, b.z, c});
    }

    void BoxLines(const TBox& b, D3DCOLOR c) {
        if (b.Empty()) return;
        const float xs[2] = {b.min.x, b.max.x}, ys[2] = {b.min.y, b.max.y}, zs[2] = {b.min.z, b.max.z};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                Line({xs[0], ys[i], zs[j]}, {xs[1], ys[i], zs[j]}, c);
                Line({xs[i], ys[0], zs[j]}, {xs[i], ys[1], zs[j]}, c);
                Line({xs[i], ys[j], zs[0]}, {xs[i], ys[j], zs[1]}, c);
            }
    }

    void Begin(unsigned range, bool depth) {
        ranges[range].first = UINT(lines.size());
        ranges[range].depth = depth;
    }
    void End(unsigned range) { ranges[range].count = UINT(lines.size()) - ranges[range].first; }

    static TVec Origin(const d3dx::XMatrix& m) { return {m.m[12], m.m[13], m.m[14]}; }

    void Skeleton(const d3dx::XScene& scene, D3DCOLOR color, int only = -1) {
        for (std::size_t f = 0; f < scene.frames.size() && f < world.size(); ++f) {
            const std::int32_t p = scene.frames[f].parent;
            if (p < 0 || std::size_t(p) >= world.size()) continue;
            if (only >= 0 && int(f) != only && p != only) continue;
            const TVec a = Origin(world[std::size_t(p)]), b = Origin(world[f]);
            if (Finite(a) && Finite(b)) Line(a, b, color);
        }
    }

    // The box and the wireframe of vertices [first, end) of the loaded mesh.
    void RangeLines(const TVertexView& v, ID3DXMesh* mesh, std::uint32_t first, std::uint32_t end) {
        end = std::min(end, v.Count());
        if (first >= end) return;
        TBox b;
        for (std::uint32_t i = first; i < end; ++i)
            if (const TVec p = v.Position(i); Finite(p)) b.Add(p);
        BoxLines(b, kHighlightColor);
        const TIndexView ix(mesh);
        for (std::uint32_t f = 0; f < ix.Faces(); ++f) {
            const std::uint32_t k[3] = {ix.Index(f, 0), ix.Index(f, 1), ix.Index(f, 2)};
            bool inside = true;
            for (std::uint32_t i : k) inside = inside && i >= first && i < end;
            if (!inside) continue;
            for (int e = 0; e < 3; ++e) {
                const TVec a = v.Position(k[e]), c = v.Position(k[(e + 1) % 3]);
                if (Finite(a) && Finite(c)) Line(a, c, kHighlightColor);
            }
        }
    }

    // The normal at vertex i, `length` long.
    void NormalLine(const TVertexView& v, std::uint32_t i, float length) {
        const TVec p = v.Position(i), n = v.Normal(i);
        const float k = length / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        Line(p, {p.x + n.x * k, p.y + n.y * k, p.z + n.z * k}, kNormalColor);
    }

    // The normals shown: of the vertices offered (every k-th of a dense
    // mesh) those whose surface faces the eye (the others lie behind the
    // model's front, which hides them anyway); with the clip transform
    // known, the nearest of them in each kNormalSpacing square of the
    // `width` x `height` back buffer, with every other normal at that very
    // position (a hard edge's), none off the screen.
    void Normals(const TVertexView& v, float length, int width, int height) {
        const std::uint32_t step = std::max<std::uint32_t>(1, (v.Count() + kMaxNormals - 1) / kMaxNormals);
        // Facing first: it turns away half the vertices for the price of a dot product.
        const auto shown = [&](std::uint32_t i, TVec& p) {
            p = v.Position(i);
            const TVec n = v.Normal(i);
            if (haveEye && !(n.x * (eye.x - p.x) + n.y * (eye.y - p.y) + n.z * (eye.z - p.z) > 0)) return false;
            const float squared = n.x * n.x + n.y * n.y + n.z * n.z;
            return Finite(p) && squared > 0 && std::isfinite(squared);
        };
        TVec p;
        width = std::clamp(width, 1, 1 << 14);
        height = std::clamp(height, 1, 1 << 14);
        if (!haveClip) {
            for (std::uint32_t i = 0; i < v.Count(); i += step)
                if (shown(i, p)) NormalLine(v, i, length);
            return;
        }
        const int across = (width + kNormalSpacing - 1) / kNormalSpacing;
        const int down = (height + kNormalSpacing - 1) / kNormalSpacing;
        constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
        squareVertex.assign(std::size_t(across) * std::size_t(down), kNone);
        squareDepth.resize(squareVertex.size());
        onScreen.clear();
        const D3DMATRIX& m = clip;
        for (std::uint32_t i = 0; i < v.Count(); i += step) {
            if (!shown(i, p)) continue;
            const float cw = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
            if (!(cw > 0)) continue;  // behind the eye
            const float inverse = 1 / cw;
            const float x = (p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41) * inverse;
            const float y = (p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42) * inverse;
            const float z = (p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43) * inverse;
            if (!(x >= -1 && x <= 1 && y >= -1 && y <= 1)) continue;  // off the screen
            const int sx = std::min(int((x + 1) * 0.5f * float(width)) / kNormalSpacing, across - 1);
            const int sy = std::min(int((1 - y) * 0.5f * float(height)) / kNormalSpacing, down - 1);
            const std::uint32_t square = std::uint32_t(sy) * std::uint32_t(across) + std::uint32_t(sx);
            onScreen.push_back({i, square});
            if (squareVertex[square] == kNone || z < squareDepth[square]) {
                squareVertex[square] = i;
                squareDepth[square] = z;
            }
        }
        for (const TOnScreen& o : onScreen) {
            const std::uint32_t kept = squareVertex[o.square];
            if (o.vertex == kept) {
                NormalLine(v, o.vertex, length);
                continue;
            }
            const TVec a = v.Position(o.vertex), b = v.Position(kept);
            if (a.x == b.x && a.y == b.y && a.z == b.z) NormalLine(v, o.vertex, length);
        }
    }

    void Build(const TSource& s, unsigned mask, const THighlight& highlight) {
        lines.clear();
        ranges = {};
        box = TBox{};
        ID3DXMesh* mesh = s.mesh ? s.mesh->Mesh.get() : nullptr;
        const TVertexView v(mesh, s.mesh ? s.mesh->VertexSize : 0);
        for (std::uint32_t i = 0; i < v.Count(); ++i)
            if (const TVec p = v.Position(i); Finite(p)) box.Add(p);
        const float diagonal = box.Diagonal();
        const auto on = [mask](TOverlay o) { return (mask >> unsigned(o)) & 1u; };

        const bool wantsScene = on(TOverlay::Skeleton) || highlight.kind == THighlight::TKind::Frame ||
                                highlight.kind == THighlight::TKind::Mesh;
        const d3dx::XScene* scene = wantsScene ? SceneOf(s) : nullptr;
        if (scene) d3dx::PoseFrames(*scene, s.set, s.ticks, local, world);
        // The scene's vertex ranges name the loaded mesh's only when it is that mesh.
        const bool rangesMatch = scene && mesh && scene->numVertices == v.Count();

        if (on(TOverlay::Skeleton) && scene) {
            Begin(kSkeleton, false);
            Skeleton(*scene, kSkeletonColor);
            End(kSkeleton);
        }
        if (on(TOverlay::Normals) && v.HasNormals() && diagonal > 0) {
            Begin(kNormals, true);
            Normals(v, kNormalFraction * diagonal, s.viewWidth, s.viewHeight);
            End(kNormals);
        }
        if (on(TOverlay::Box)) {
            Begin(kBox, true);
            BoxLines(box, kBoxColor);
            End(kBox);
        }
        if (on(TOverlay::Grid) && !box.Empty()) {
            Begin(kGrid, true);
            int up = 1;
            bool positive = true;
            UpAxisOf(s.up, up, positive);
            const int u = (up + 1) % 3, w = (up + 2) % 3;  // the two axes across
            const float extent = std::max({Axis(box.max, u) - Axis(box.min, u), Axis(box.max, w) - Axis(box.min, w),
                                           diagonal * 0.1f});
            const float step = NiceStep(extent * kGridReach / float(kGridHalfCells));
            const float floor = positive ? Axis(box.min, up) : Axis(box.max, up);
            // Centred on the model's middle, on whole steps.
            const float cu = std::round((Axis(box.min, u) + Axis(box.max, u)) * 0.5f / step) * step;
            const float cw = std::round((Axis(box.min, w) + Axis(box.max, w)) * 0.5f / step) * step;
            const float half = step * float(kGridHalfCells);
            for (int i = -kGridHalfCells; i <= kGridHalfCells; ++i) {
                const D3DCOLOR c = i == 0 ? kGridAxisColor : kGridColor;
                TVec a, b;
                SetAxis(a, up, floor);
                SetAxis(b, up, floor);
                SetAxis(a, u, cu + float(i) * step);
                SetAxis(b, u, cu + float(i) * step);
                SetAxis(a, w, cw - half);
                SetAxis(b, w, cw + half);
                Line(a, b, c);
                SetAxis(a, w, cw + float(i) * step);
                SetAxis(b, w, cw + float(i) * step);
                SetAxis(a, u, cu - half);
                SetAxis(b, u, cu + half);
                Line(a, b, c);
            }
            End(kGrid);
        }
        if (highlight.kind != THighlight::TKind::None) {
            Begin(kHighlight, false);
            switch (highlight.kind) {
                case THighlight::TKind::Frame:
                    if (scene && highlight.index < scene->frames.size() && highlight.index < world.size()) {
                        Skeleton(*scene, kHighlightColor, int(highlight.index));
                        // A cross at the frame's origin, its axes in the frame's own directions.
                        const d3dx::XMatrix& m = world[highlight.index];
                        const TVec o = Origin(m);
                        const float arm = std::max(diagonal, 1e-6f) * 0.05f;
                        for (int a = 0; a < 3; ++a) {
                            TVec d{m.m[4 * a], m.m[4 * a + 1], m.m[4 * a + 2]};
                            const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                            if (!(len > 0) || !std::isfinite(len) || !Finite(o)) continue;
                            const float k = arm / len;
                            Line({o.x - d.x * k, o.y - d.y * k, o.z - d.z * k}, {o.x + d.x * k, o.y + d.y * k, o.z + d.z * k},
                                 kHighlightColor);
                        }
                        if (rangesMatch)
                            for (const d3dx::XMesh& m2 : scene->meshes)
                                if (m2.frame == std::int32_t(highlight.index))
                                    RangeLines(v, mesh, m2.firstVertex, m2.firstVertex + m2.numVertices);
                    }
                    break;
                case THighlight::TKind::Mesh:
                    if (rangesMatch && highlight.index < scene->meshes.size()) {
                        const d3dx::XMesh& m = scene->meshes[highlight.index];
                        RangeLines(v, mesh, m.firstVertex, m.firstVertex + m.numVertices);
                    }
                    break;
                case THighlight::TKind::Vertices:
                    if (mesh) {
                        const std::uint64_t end = std::uint64_t(highlight.first) + highlight.count;
                        RangeLines(v, mesh, highlight.first, std::uint32_t(std::min<std::uint64_t>(end, v.Count())));
                    }
                    break;
                case THighlight::TKind::None: break;
            }
            End(kHighlight);
        }
        boxText = 0;
        text.clear();
        if (on(TOverlay::Box)) BoxText(s);
        builtMesh = mesh;
        builtSet = s.set;
        builtTicks = s.ticks;
        builtMask = mask;
        builtHighlight = highlight;
        builtUp = s.up;
    }

    static float Unit(const TSource& s) { return std::max(3.0f, float(s.viewHeight) / 100.0f); }

    // The box's size at the bottom left of the view, built with the lines.
    void BoxText(const TSource& s) {
        text.clear();
        if (box.Empty()) return;
        const float unit = Unit(s);
        const std::string size = "BOX " + Number(double(box.max.x) - box.min.x) + " X " +
                                 Number(double(box.max.y) - box.min.y) + " X " + Number(double(box.max.z) - box.min.z);
        AppendText(size, 2 * unit, float(s.viewHeight) - 4 * unit, unit, kBoxColor, text);
        boxText = text.size();
    }

    // The statistics at the top left, after the box's words, each frame.
    void StatsText(IDirect3DDevice8* d, const TSource& s) {
        text.resize(boxText);
        const float unit = Unit(s), margin = 2 * unit, step = 3.5f * unit;
        ID3DXMesh* mesh = s.mesh ? s.mesh->Mesh.get() : nullptr;
        D3DDEVINFO_TOLVANE_DRAWCALLS calls{};
        const bool counted = SUCCEEDED(d->GetInfo(D3DDEVINFOID_TOLVANE_DRAWCALLS, &calls, sizeof calls));
        char number[32];
        const auto put = [&](const char* label, float y, double value, int decimals, const char* after) {
            float x = AppendText(label, margin, y, unit, kTextColor, text);
            const auto r = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, decimals);
            x = AppendText(std::string_view(number, std::size_t((r.ec == std::errc() ? r.ptr : number) - number)), x,
                           y, unit, kTextColor, text);
            AppendText(after, x, y, unit, kTextColor, text);
        };
        put("FRAME ", margin, s.frameSeconds * 1000.0, 2, " MS");
        put("VERTICES ", margin + step, mesh ? double(mesh->GetNumVertices()) : 0.0, 0, "");
        put("TRIANGLES ", margin + 2 * step, mesh ? double(mesh->GetNumFaces()) : 0.0, 0, "");
        if (counted)
            put("DRAW CALLS ", margin + 3 * step, double(calls.DrawCalls), 0, "");
        else
            AppendText("DRAW CALLS -", margin, margin + 3 * step, unit, kTextColor, text);
    }

    // Makes `buffer` hold `count` vertices of `size` bytes and fills it.
    bool Upload(IDirect3DDevice8* d, ComRef<IDirect3DVertexBuffer8>& buffer, UINT& capacity, const void* data,
                std::size_t count, UINT size, DWORD fvf) {
        if (count == 0) return true;
        if (count > std::numeric_limits<UINT>::max() / size) return false;
        if (!buffer || capacity < count) {
            buffer.reset();
            capacity = 0;
            // Grown by half again, so a figure whose normals grow and shrink
            // does not make a buffer each frame.
            const std::uint64_t want = std::min<std::uint64_t>(std::uint64_t(count) * 3 / 2 + 64,
                                                               std::numeric_limits<UINT>::max() / size);
            if (FAILED(d->CreateVertexBuffer(UINT(want) * size, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, fvf,
                                             D3DPOOL_DEFAULT, buffer.put())))
                return false;
            capacity = UINT(want);
        }
        BYTE* p = nullptr;
        if (FAILED(buffer->Lock(0, UINT(count) * size, &p, D3DLOCK_DISCARD)) || !p) return false;
        std::memcpy(p, data, count * size);
        buffer->Unlock();
        return true;
    }
};

TOverlays::TOverlays() : impl_(std::make_unique<Impl>()) {}
TOverlays::~TOverlays() = default;

bool TOverlays::Toggle(TOverlay overlay) {
    Set(overlay, !On(overlay));
    return On(overlay);
}

void TOverlays::Set(TOverlay overlay, bool on) {
    const unsigned bit = 1u << unsigned(overlay);
    mask_ = on ? mask_ | bit : mask_ & ~bit;
}

void TOverlays::SetHighlight(const THighlight& highlight) { highlight_ = highlight; }

void TOverlays::FileChanged() {
    impl_->ownScene.reset();
    impl_->ownTried = false;
    dirty_ = true;
}

void TOverlays::Forget() {
    impl_->lineBuffer.reset();
    impl_->textBuffer.reset();
    impl_->lineCapacity = impl_->textCapacity = 0;
    impl_->device = nullptr;
    dirty_ = true;
}

std::size_t TOverlays::LineVertices() const noexcept { return impl_->lines.size(); }

// --- Drawing -------------------------------------------------------------------------------

void TOverlays::Draw(IDirect3DDevice8* d, const TSource& s) {
    Impl& m = *impl_;
    if (!d) return;
    if (m.device != d) {
        Forget();
        m.device = d;
    }
    ID3DXMesh* mesh = s.mesh ? s.mesh->Mesh.get() : nullptr;
    // Lines that depend on the wireframe and statistics alone are not rebuilt for them.
    constexpr unsigned kLineMask = ~((1u << unsigned(TOverlay::Wireframe)) | (1u << unsigned(TOverlay::Stats)));
    const bool frames = On(TOverlay::Skeleton) || highlight_.kind == THighlight::TKind::Frame;
    bool rebuilt = false;
    // The normals facing the eye change with the camera, and their spacing
    // on the screen with the projection too.
    bool eyeMoved = false;
    if (On(TOverlay::Normals)) {
        TVec eye;
        const bool have = m.EyeOf(d, eye);
        eyeMoved = have != m.haveEye || (have && (eye.x != m.eye.x || eye.y != m.eye.y || eye.z != m.eye.z));
        m.haveEye = have;
        if (have) m.eye = eye;
        D3DMATRIX clip{};
        const bool haveClip = Impl::ClipOf(d, clip);
        eyeMoved = eyeMoved || haveClip != m.haveClip ||
                   (haveClip && std::memcmp(&clip, &m.clip, sizeof clip) != 0);
        m.haveClip = haveClip;
        if (haveClip) m.clip = clip;
    }
    if (eyeMoved || dirty_ || m.builtMesh != mesh || (m.builtMask & kLineMask) != (mask_ & kLineMask) ||
        !(m.builtHighlight == highlight_) || m.builtUp != s.up ||
        (frames && (m.builtSet != s.set || m.builtTicks != s.ticks))) {
        try {
            m.Build(s, mask_, highlight_);
        } catch (const std::bad_alloc&) {
            m.lines.clear();
            m.ranges = {};
        }
        dirty_ = false;
        rebuilt = true;
        if (!m.Upload(d, m.lineBuffer, m.lineCapacity, m.lines.data(), m.lines.size(), sizeof(TLineVertex), kLineFvf))
            m.ranges = {};
    }
    bool haveText = false;
    try {
        // The box's words change with the lines, the statistics every frame.
        if (On(TOverlay::Stats)) m.StatsText(d, s);
        if (On(TOverlay::Stats) || rebuilt)
            m.textUploaded = m.Upload(d, m.textBuffer, m.textCapacity, m.text.data(), m.text.size(),
                                      sizeof(TScreenVertex), kScreenFvf);
        haveText = m.textUploaded && !m.text.empty();
    } catch (const std::bad_alloc&) {
    }

    // The states changed here, given back at the end.
    constexpr D3DRENDERSTATETYPE kStates[] = {D3DRS_FILLMODE,   D3DRS_LIGHTING,       D3DRS_ZENABLE,
                                              D3DRS_ZBIAS,      D3DRS_COLORVERTEX,    D3DRS_SPECULARENABLE,
                                              D3DRS_ZWRITEENABLE};
    DWORD saved[std::size(kStates)] = {};
    for (std::size_t i = 0; i < std::size(kStates); ++i) d->GetRenderState(kStates[i], &saved[i]);
    D3DMATERIAL8 savedMaterial{};
    const bool haveMaterial = SUCCEEDED(d->GetMaterial(&savedMaterial));
    ComRef<IDirect3DTexture8> savedTexture;
    d->GetTexture(0, savedTexture.put());
    d->SetTexture(0, nullptr);

    if (On(TOverlay::Wireframe) && mesh && s.mesh) {
        // The mesh's own faces as lines in one colour: lit by nothing but the
        // material's emissive colour, whatever lights are on, and pulled in
        // front of the solid faces they lie on.
        D3DMATERIAL8 wire{};
        wire.Diffuse.a = 1.0f;
        wire.Emissive = kWireColor;
        d->SetMaterial(&wire);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_COLORVERTEX, FALSE);
        d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        d->SetRenderState(D3DRS_ZBIAS, kWireBias);
        for (std::uint32_t i = 0; i < s.mesh->NumSubsets; ++i) mesh->DrawSubset(i);
        d->SetRenderState(D3DRS_ZBIAS, saved[3]);
        d->SetRenderState(D3DRS_FILLMODE, saved[0]);
    }

    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    bool anyLines = false;
    for (const Impl::TRange& r : m.ranges) anyLines = anyLines || r.count >= 2;
    if (anyLines && m.lineBuffer) {
        d->SetVertexShader(kLineFvf);
        d->SetStreamSource(0, m.lineBuffer.get(), sizeof(TLineVertex));
        for (const Impl::TRange& r : m.ranges) {
            if (r.count < 2) continue;
            // Lines seen through the model do not test depth; no line writes
            // it (nothing drawn after them needs it, and it costs).
            d->SetRenderState(D3DRS_ZENABLE, r.depth ? saved[2] : D3DZB_FALSE);
            d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            d->DrawPrimitive(D3DPT_LINELIST, r.first, r.count / 2);
        }
    }
    if (haveText && m.text.size() >= 2) {
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetVertexShader(kScreenFvf);
        d->SetStreamSource(0, m.textBuffer.get(), sizeof(TScreenVertex));
        d->DrawPrimitive(D3DPT_LINELIST, 0, UINT(m.text.size() / 2));
    }

    for (std::size_t i = 0; i < std::size(kStates); ++i) d->SetRenderState(kStates[i], saved[i]);
    if (haveMaterial) d->SetMaterial(&savedMaterial);
    d->SetTexture(0, savedTexture.get());
}

}  // namespace overlays
