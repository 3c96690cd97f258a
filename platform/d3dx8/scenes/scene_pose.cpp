// Posing a scene: frame matrices from the animation keys, then every vertex
// of the loaded mesh skinned or moved rigidly (see scene.h for the rules).
//
// The vertex pass is the cost that grows: each skinned vertex blends its
// bones' matrices (offset x bone world, computed once per pose) and
// transforms its position and normal once by the blend. Rigid vertices are
// transformed exactly as the mesh loader transforms them, so that a rigid
// mesh under unanimated frames poses to the very bytes it loaded with.
#include "d3dx8/scene.h"
#include "../meshes/mesh_internal.h"
#include "scene_internal.h"
#include "../util/threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3dx {

// --- Quaternions and matrices ------------------------------------------------------

bool NormaliseQuaternion(const float in[4], float out[4]) noexcept {
    const double len = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2] +
                                 double(in[3]) * in[3]);
    if (!(len > 1e-12) || !std::isfinite(len)) return false;
    for (int i = 0; i < 4; ++i) out[i] = float(in[i] / len);
    return true;
}

// The file's (w, x, y, z) is the conjugate of the D3DX quaternion (x, y, z,
// w) of the frame's rotation, as the SDK's animation code reads it (its frame
// matrices agree with the keys that way, and only that way, in the SDK's own
// animated figures); D3DXMatrixRotationQuaternion gives the matrix as below.
void RotationMatrix(const float q[4], float m[16]) noexcept {
    const float w = q[0], x = -q[1], y = -q[2], z = -q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
}

bool Decompose(const XMatrix& in, float scale[3], float rotation[4], float translation[3]) noexcept {
    const float* m = in.m;
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(double(m[i * 4]) * m[i * 4] + double(m[i * 4 + 1]) * m[i * 4 + 1] +
                                     double(m[i * 4 + 2]) * m[i * 4 + 2]);
        if (!(len > 1e-20) || !std::isfinite(len)) return false;
        scale[i] = float(len);
        for (int j = 0; j < 3; ++j) r[i][j] = m[i * 4 + j] / len;
    }
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (det < 0) {
        scale[0] = -scale[0];
        for (int j = 0; j < 3; ++j) r[0][j] = -r[0][j];
    }
    // The inverse of RotationMatrix, from its largest diagonal term.
    double w, x, y, z;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;  // 4w
        w = s / 4;
        x = (r[1][2] - r[2][1]) / s;
        y = (r[2][0] - r[0][2]) / s;
        z = (r[0][1] - r[1][0]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;  // 4x
        x = s / 4;
        w = (r[1][2] - r[2][1]) / s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[2][0] + r[0][2]) / s;
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;  // 4y
        y = s / 4;
        w = (r[2][0] - r[0][2]) / s;
        x = (r[0][1] + r[1][0]) / s;
        z = (r[1][2] + r[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;  // 4z
        z = s / 4;
        w = (r[0][1] - r[1][0]) / s;
        x = (r[2][0] + r[0][2]) / s;
        y = (r[1][2] + r[2][1]) / s;
    }
    const float q[4] = {float(w), float(-x), float(-y), float(-z)};  // the file's form (see RotationMatrix)
    if (!NormaliseQuaternion(q, rotation)) return false;
    for (int i = 0; i < 3; ++i) translation[i] = m[12 + i];
    return std::isfinite(translation[0]) && std::isfinite(translation[1]) && std::isfinite(translation[2]);
}

void Compose(const float scale[3], const float rotation[4], const float translation[3], XMatrix& out) noexcept {
    RotationMatrix(rotation, out.m);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.m[i * 4 + j] *= scale[i];
        out.m[i * 4 + 3] = 0;
        out.m[12 + i] = translation[i];
    }
    out.m[15] = 1;
}

void Slerp(const float a[4], const float b[4], float t, float out[4]) noexcept {
    double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2] + double(a[3]) * b[3];
    double sign = 1;
    if (dot < 0) {
        dot = -dot;
        sign = -1;
    }
    double s0, s1;
    if (1 - dot > 1e-6) {
        const double theta = std::acos(std::min(dot, 1.0));
        const double st = std::sin(theta);
        s0 = std::sin((1 - t) * theta) / st;
        s1 = std::sin(t * theta) / st;
    } else {
        s0 = 1 - t;
        s1 = t;
    }
    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = float(s0 * a[i] + sign * s1 * b[i]);
    if (!NormaliseQuaternion(q, out)) std::memcpy(out, a, 16);
}

// --- Frames -----------------------------------------------------------------------------

double SetTime(const XAnimationSet& set, bool closed, double ticks) noexcept {
    if (!std::isfinite(ticks)) return 0;
    if (closed && set.lengthTicks > 0) {
        double t = std::fmod(ticks, double(set.lengthTicks));
        if (t < 0) t += set.lengthTicks;
        return t;
    }
    return std::max(ticks, 0.0);
}

namespace {

// The segment of `keys` holding t: i with keys[i].time <= t < keys[i + 1].time,
// and the fraction f; exact (f = 0, i the key) at a key's time and outside
// the keys' span (the nearest end).
template <class Key>
std::size_t Segment(const std::vector<Key>& keys, double t, float& f) noexcept {
    f = 0;
    if (t <= keys.front().time) return 0;
    if (t >= keys.back().time) return keys.size() - 1;
    const auto it = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const Key& k) { return v < k.time; });
    const std::size_t i = std::size_t(it - keys.begin()) - 1;
    if (t == keys[i].time) return i;
    f = float((t - keys[i].time) / (double(keys[i + 1].time) - keys[i].time));
    return i;
}

void VectorAt(const std::vector<XVectorKey>& keys, double t, float out[3]) noexcept {
    float f;
    const std::size_t i = Segment(keys, t, f);
    if (f == 0) {
        std::memcpy(out, keys[i].v, 12);
        return;
    }
    for (int c = 0; c < 3; ++c) out[c] = keys[i].v[c] + (keys[i + 1].v[c] - keys[i].v[c]) * f;
}

void RotationAt(const std::vector<XQuaternionKey>& keys, double t, float out[4]) noexcept {
    float f;
    const std::size_t i = Segment(keys, t, f);
    if (f == 0) {
        std::memcpy(out, keys[i].q, 16);
        return;
    }
    Slerp(keys[i].q, keys[i + 1].q, f, out);
}

XMatrix AnimatedLocal(const XAnimation& a, double t, const XMatrix& own) noexcept {
    float s[3] = {1, 1, 1}, r[4] = {1, 0, 0, 0}, tr[3] = {own.m[12], own.m[13], own.m[14]};
    if (a.scale.empty() || a.rotation.empty() || a.translation.empty()) {
        float os[3], orr[4], ot[3];
        if (Decompose(own, os, orr, ot)) {
            std::memcpy(s, os, 12);
            std::memcpy(r, orr, 16);
        }
    }
    if (!a.scale.empty()) VectorAt(a.scale, t, s);
    if (!a.rotation.empty()) RotationAt(a.rotation, t, r);
    if (!a.translation.empty()) VectorAt(a.translation, t, tr);
    XMatrix m;
    Compose(s, r, tr, m);
    return m;
}

}  // namespace

void PoseFrames(const XScene& scene, int set, double ticks, std::vector<XMatrix>& local, std::vector<XMatrix>& world) {
    const std::size_t n = scene.frames.size();
    local.resize(n);
    world.resize(n);
    for (std::size_t f = 0; f < n; ++f) local[f] = scene.frames[f].local;
    if (set >= 0 && std::size_t(set) < scene.sets.size()) {
        const XAnimationSet& s = scene.sets[std::size_t(set)];
        for (const XAnimation& a : s.animations)
            if (a.frame >= 0 && std::size_t(a.frame) < n)
                local[std::size_t(a.frame)] = AnimatedLocal(a, SetTime(s, a.closed, ticks), scene.frames[std::size_t(a.frame)].local);
    }
    static const XMatrix identity;
    for (std::size_t f = 0; f < n; ++f) {
        const std::int32_t p = scene.frames[f].parent;
        const XMatrix& parent = p >= 0 && std::size_t(p) < f ? world[std::size_t(p)] : identity;
        MultiplyRows(local[f].m, parent.m, world[f].m);
    }
}

// --- Vertices ---------------------------------------------------------------------------

namespace {

// Storage on 32-byte boundaries, for aligned vector loads.
template <class T>
struct AlignedAllocator {  // 32-byte boundaries
    using value_type = T;
    AlignedAllocator() noexcept = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(32)); }
    friend bool operator==(const AlignedAllocator&, const AlignedAllocator&) noexcept { return true; }
};

struct Influence {
    std::uint32_t bone;
    float weight;
};

// A mesh's rigid transform, as the mesh loader applies it.
struct Rigid {
    bool identity = true;
    float w[16];
    float nm[9];  // cofactors: the inverse transpose up to scale
};

void MakeRigid(const XMatrix& world, Rigid& r) noexcept {
    static const XMatrix identity;
    r.identity = std::memcmp(world.m, identity.m, sizeof world.m) == 0;
    std::memcpy(r.w, world.m, sizeof r.w);
    NormalMatrix(world.m, r.nm);
}

#if defined(__SSE2__)
// Lanes 0..2 of v to 12 unaligned bytes.
inline void Store3(std::byte* at, __m128 v) noexcept {
    _mm_storel_pi(reinterpret_cast<__m64*>(at), v);
    _mm_store_ss(reinterpret_cast<float*>(at + 8), _mm_movehl_ps(v, v));
}
#endif

#if defined(__SSE2__)
// v (lanes 0..2) scaled to length 1 by the reciprocal square root estimate
// and one Newton step (about 23 bits, float's precision): a square root and
// a division would cost more than the rest of the vertex. Left as it is when
// its length is zero or not finite.
inline __m128 Unit(__m128 v) noexcept {
    const __m128 sq = _mm_mul_ps(v, v);
    const __m128 len2 = _mm_add_ss(sq, _mm_add_ss(_mm_shuffle_ps(sq, sq, 1), _mm_movehl_ps(sq, sq)));
    const float l2 = _mm_cvtss_f32(len2);
    if (!(l2 > std::numeric_limits<float>::min() && l2 <= std::numeric_limits<float>::max())) return v;
    const __m128 e = _mm_rsqrt_ss(len2);
    const __m128 inv =
        _mm_mul_ss(_mm_mul_ss(_mm_set_ss(0.5f), e), _mm_sub_ss(_mm_set_ss(3.0f), _mm_mul_ss(_mm_mul_ss(len2, e), e)));
    return _mm_mul_ps(v, _mm_shuffle_ps(inv, inv, 0));
}
#endif

inline void Renormalise(float n[3]) noexcept {
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0 && std::isfinite(len))
        for (int c = 0; c < 3; ++c) n[c] /= len;
}


// What the vertex pass reads and writes.
struct Ctx {
    const float* pos;
    const float* nor;
    std::size_t stride, normalAt;
    // Per vertex: its file vertex's blend, or kRigid.
    const std::uint32_t* blendOf;
    const std::uint32_t* begin;  // blend b takes influences [begin[b], begin[b + 1])
    const Influence* inf;
    const float* bones;
    // Per blend: its slot in `blends` (computed once per pose, for file
    // vertices with copies), or kInline (blended where its one vertex is).
    const std::uint32_t* slot;
    const float* blends;  // 16 per slot
    const std::uint32_t* vertexMesh;
    const Rigid* rigid;
    const Rigid* rest;  // the meshes' transforms as loaded
    std::byte* vertices;
};

inline constexpr std::uint32_t kRigid = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInline = 0xFFFFFFFFu;

inline bool Finite3(const float v[3]) noexcept {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A vertex moved by a rigid transform, exactly as the mesh loader moves it (a
// vertex without a normal keeps the zero normal).
inline void Transform(const Rigid& r, const float* p, const float* n, float v[3], float nn[3]) noexcept {
    if (r.identity) {
        std::memcpy(v, p, 12);
        std::memcpy(nn, n, 12);
        return;
    }
    const float* w = r.w;
    const float x = p[0], y = p[1], z = p[2];
    v[0] = x * w[0] + y * w[4] + z * w[8] + w[12];
    v[1] = x * w[1] + y * w[5] + z * w[9] + w[13];
    v[2] = x * w[2] + y * w[6] + z * w[10] + w[14];
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
        nn[0] = nn[1] = nn[2] = 0;
        return;
    }
    const float* nm = r.nm;
    nn[0] = n[0] * nm[0] + n[1] * nm[3] + n[2] * nm[6];
    nn[1] = n[0] * nm[1] + n[1] * nm[4] + n[2] * nm[7];
    nn[2] = n[0] * nm[2] + n[1] * nm[5] + n[2] * nm[8];
    Renormalise(nn);
}

// Where a posed position or normal is not finite, the loaded one is written
// instead (finite wherever the loaded mesh is).
void Repair(const Ctx& c, std::size_t i, std::byte* dst) noexcept {
    float v[3], nn[3], lv[3], ln[3];
    std::memcpy(v, dst, 12);
    if (c.normalAt) std::memcpy(nn, dst + c.normalAt, 12);
    const bool pf = Finite3(v), nf = !c.normalAt || Finite3(nn);
    if (pf && nf) return;
    Transform(c.rest[c.vertexMesh[i]], c.pos + i * 3, c.nor + i * 3, lv, ln);
    if (!pf) std::memcpy(dst, lv, 12);
    if (!nf) std::memcpy(dst + c.normalAt, ln, 12);
}

// A vertex moved with its mesh's frame, exactly as the mesh loader moves it.
inline void RigidVertex(const Ctx& c, std::size_t i, std::byte* dst) noexcept {
    float v[3], nn[3];
    Transform(c.rigid[c.vertexMesh[i]], c.pos + i * 3, c.nor + i * 3, v, nn);
    std::memcpy(dst, v, 12);
    if (c.normalAt) std::memcpy(dst + c.normalAt, nn, 12);
    if (!Finite3(v) || (c.normalAt && !Finite3(nn))) Repair(c, i, dst);
}

// The blend of one skinned file vertex: sum w_i * (offset_i x bone world_i),
// rows of four with the fourth lane unused, into 16 floats.
inline void Blend(const Influence* inf, std::uint32_t count, const float* bones, float* out) noexcept {
#if defined(__SSE2__)
    __m128 r0 = _mm_setzero_ps(), r1 = r0, r2 = r0, r3 = r0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const __m128 w = _mm_set1_ps(inf[j].weight);
        const float* b = bones + std::size_t(inf[j].bone) * 16;
        r0 = _mm_add_ps(r0, _mm_mul_ps(w, _mm_load_ps(b)));
        r1 = _mm_add_ps(r1, _mm_mul_ps(w, _mm_load_ps(b + 4)));
        r2 = _mm_add_ps(r2, _mm_mul_ps(w, _mm_load_ps(b + 8)));
        r3 = _mm_add_ps(r3, _mm_mul_ps(w, _mm_load_ps(b + 12)));
    }
    _mm_store_ps(out, r0);
    _mm_store_ps(out + 4, r1);
    _mm_store_ps(out + 8, r2);
    _mm_store_ps(out + 12, r3);
#else
    for (int k = 0; k < 16; ++k) out[k] = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const float w = inf[j].weight;
        const float* b = bones + std::size_t(inf[j].bone) * 16;
        for (int k = 0; k < 16; ++k) out[k] += w * b[k];
    }
#endif
}

// A skinned vertex's position and normal from its blend.
inline void Apply(const Ctx& c, std::size_t i, const float* m, std::byte* dst) noexcept {
    const float* p = c.pos + i * 3;
    const float* n = c.nor + i * 3;
#if defined(__SSE2__)
    const __m128 r0 = _mm_load_ps(m), r1 = _mm_load_ps(m + 4), r2 = _mm_load_ps(m + 8), r3 = _mm_load_ps(m + 12);
    const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[0]), r0), _mm_mul_ps(_mm_set1_ps(p[1]), r1)),
                                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[2]), r2), r3));
    Store3(dst, q);
    bool finite = _mm_movemask_ps(_mm_cmpord_ps(_mm_sub_ps(q, q), _mm_setzero_ps())) == 0xF;
    if (c.normalAt) {
        const __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(n[0]), r0), _mm_mul_ps(_mm_set1_ps(n[1]), r1)),
                                    _mm_mul_ps(_mm_set1_ps(n[2]), r2));
        const __m128 u = Unit(o);
        Store3(dst + c.normalAt, u);
        finite = finite && _mm_movemask_ps(_mm_cmpord_ps(_mm_sub_ps(u, u), _mm_setzero_ps())) == 0xF;
    }
    if (!finite) Repair(c, i, dst);
#else
    float v[3], nn[3];
    for (int k = 0; k < 3; ++k) v[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k];
    for (int k = 0; k < 3; ++k) nn[k] = n[0] * m[k] + n[1] * m[4 + k] + n[2] * m[8 + k];
    const float len2 = nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2];
    if (len2 > 0 && len2 <= std::numeric_limits<float>::max()) {
        const float inv = 1.0f / std::sqrt(len2);
        for (float& k : nn) k *= inv;
    }
    std::memcpy(dst, v, 12);
    if (c.normalAt) std::memcpy(dst + c.normalAt, nn, 12);
    if (!Finite3(v) || (c.normalAt && !Finite3(nn))) Repair(c, i, dst);
#endif
}

void Range(const Ctx& c, std::size_t from, std::size_t to) noexcept {
    std::byte* dst = c.vertices + from * c.stride;
    alignas(32) float m[16];
    for (std::size_t i = from; i < to; ++i, dst += c.stride) {
        const std::uint32_t b = c.blendOf[i];
        if (b == kRigid) {
            RigidVertex(c, i, dst);
            continue;
        }
        const std::uint32_t slot = c.slot[b];
        if (slot != kInline) {
            Apply(c, i, c.blends + std::size_t(slot) * 16, dst);
            continue;
        }
        Blend(c.inf + c.begin[b], c.begin[b + 1] - c.begin[b], c.bones, m);
        Apply(c, i, m, dst);
    }
}

}  // namespace

struct XScenePoser::Data {
    std::uint32_t numVertices = 0;
    std::size_t normalAt = 0;  // 0: the layout has no normals
    UINT stride = 0;
    // Influences per skinned file vertex: blend b takes [begin[b], begin[b + 1]).
    // Copies of a file vertex share its blend (made once per pose), so the
    // work of a pose is the file's weights plus the loaded vertices, never
    // their product.
    std::vector<std::uint32_t> begin;
    std::vector<Influence> influences;
    std::vector<std::uint32_t> blendOf;     // per vertex, kRigid: rigid
    std::vector<std::uint32_t> slot;        // per blend, kInline: not kept
    std::vector<std::uint32_t> kept;        // the blends with a slot, in slot order
    std::vector<std::uint32_t> vertexMesh;  // per vertex
    std::vector<std::int32_t> boneFrame;
    std::vector<XMatrix> boneOffset;
    std::vector<Rigid> rest;  // per mesh, the frames as loaded
    // Per pose.
    // 16 per bone: the rows of offset x bone world, 32-byte aligned.
    std::vector<float, AlignedAllocator<float>> bones;
    std::vector<float, AlignedAllocator<float>> blends;  // 16 per slot
    std::vector<Rigid> rigid;  // per mesh
    std::vector<XMatrix> local, world;
};

XScenePoser::XScenePoser() = default;
XScenePoser::~XScenePoser() = default;

bool XScenePoser::Build(const XScene& scene) noexcept {
    d_.reset();
    try {
        auto d = std::make_unique<Data>();
        d->numVertices = scene.numVertices;
        d->stride = scene.stride;
        d->normalAt = (scene.fvf & D3DFVF_NORMAL) ? 12 : 0;
        d->blendOf.assign(scene.numVertices, kRigid);
        d->vertexMesh.assign(scene.numVertices, 0);
        d->rigid.resize(scene.meshes.size());
        d->rest.resize(scene.meshes.size());
        d->begin.push_back(0);
        // Bones: every SkinWeights of every mesh. Influences per file vertex
        // of each mesh, in the order of its SkinWeights.
        std::vector<std::uint32_t> count, fill, blendOfFile;
        for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
            const XMesh& mesh = scene.meshes[k];
            const std::uint32_t end = std::min(mesh.firstVertex + mesh.numVertices, scene.numVertices);
            for (std::uint32_t i = mesh.firstVertex; i < end; ++i) d->vertexMesh[i] = std::uint32_t(k);
            if (mesh.skin.empty()) continue;
            count.assign(std::size_t(mesh.fileVertices) + 1, 0);
            for (const XSkinWeights& s : mesh.skin)
                for (std::size_t j = 0; j < s.vertices.size() && j < s.weights.size(); ++j)
                    if (s.vertices[j] < mesh.fileVertices) ++count[s.vertices[j] + 1];
            for (std::size_t v = 0; v < mesh.fileVertices; ++v) count[v + 1] += count[v];
            const std::size_t base = d->influences.size();
            d->influences.resize(base + count[mesh.fileVertices]);
            fill.assign(count.begin(), count.end() - 1);
            for (const XSkinWeights& s : mesh.skin) {
                const auto bone = std::uint32_t(d->boneFrame.size());
                d->boneFrame.push_back(s.bone);
                d->boneOffset.push_back(s.offset);
                for (std::size_t j = 0; j < s.vertices.size() && j < s.weights.size(); ++j)
                    if (s.vertices[j] < mesh.fileVertices)
                        d->influences[base + fill[s.vertices[j]]++] = {bone, s.weights[j]};
            }
            // A blend for each file vertex some weight names.
            blendOfFile.assign(mesh.fileVertices, kRigid);
            for (std::uint32_t v = 0; v < mesh.fileVertices; ++v)
                if (count[v + 1] > count[v]) {
                    blendOfFile[v] = std::uint32_t(d->begin.size() - 1);
                    d->begin.push_back(std::uint32_t(base + count[v + 1]));
                }
            for (std::uint32_t i = mesh.firstVertex; i < end; ++i) {
                const std::uint32_t fv = scene.fileVertex[i];
                if (fv < mesh.fileVertices) d->blendOf[i] = blendOfFile[fv];
            }
        }
        // A file vertex loaded as more than one vertex has its blend made
        // once per pose and kept; the others blend in place.
        std::vector<std::uint32_t> uses(d->begin.size() - 1, 0);
        for (std::uint32_t b : d->blendOf)
            if (b != kRigid && uses[b] < 2) ++uses[b];
        d->slot.assign(uses.size(), kInline);
        for (std::size_t b = 0; b < uses.size(); ++b)
            if (uses[b] > 1) {
                d->slot[b] = std::uint32_t(d->kept.size());
                d->kept.push_back(std::uint32_t(b));
            }
        d->bones.resize(d->boneFrame.size() * 16);
        d->blends.resize(d->kept.size() * 16);
        std::vector<XMatrix> local, world;
        PoseFrames(scene, -1, 0, local, world);
        static const XMatrix identity;
        for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
            const std::int32_t f = scene.meshes[k].frame;
            MakeRigid(f >= 0 && std::size_t(f) < world.size() ? world[std::size_t(f)] : identity, d->rest[k]);
        }
        d_ = std::move(d);
        return true;
    } catch (...) {
        d_.reset();
        return false;
    }
}

void XScenePoser::Pose(const XScene& scene, int set, double ticks, std::byte* vertices) noexcept {
    if (!d_ || !vertices) return;
    Data& d = *d_;
    try {
        PoseFrames(scene, set, ticks, d.local, d.world);
    } catch (...) {
        return;
    }
    static const XMatrix identity;
    for (std::size_t b = 0; b < d.boneFrame.size(); ++b) {
        // No frame (skin weights of a top-level mesh naming a missing one): the identity.
        const std::int32_t f = d.boneFrame[b];
        const XMatrix& world = f >= 0 && std::size_t(f) < d.world.size() ? d.world[std::size_t(f)] : identity;
        XMatrix m;
        MultiplyRows(d.boneOffset[b].m, world.m, m.m);
        // Rows of four with the fourth lane zero.
        float* o = d.bones.data() + b * 16;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 3; ++c) o[r * 4 + c] = m.m[r * 4 + c];
            o[r * 4 + 3] = 0;
        }
    }
    for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
        const std::int32_t f = scene.meshes[k].frame;
        MakeRigid(f >= 0 && std::size_t(f) < d.world.size() ? d.world[std::size_t(f)] : identity, d.rigid[k]);
    }

    const std::size_t nb = d.kept.size();
    auto blendRange = [&](std::size_t from, std::size_t to) noexcept {
        for (std::size_t k = from; k < to; ++k) {
            const std::uint32_t b = d.kept[k];
            Blend(d.influences.data() + d.begin[b], d.begin[b + 1] - d.begin[b], d.bones.data(), d.blends.data() + k * 16);
        }
    };
    if (nb >= util::kParallelPoseVertices && util::HaveSecondCore())
        util::RunInTwo([&] { blendRange(0, nb / 2); }, [&] { blendRange(nb / 2, nb); });
    else
        blendRange(0, nb);

    const Ctx c{scene.positions.data(), scene.normals.data(), d.stride, d.normalAt, d.blendOf.data(), d.begin.data(),
                d.influences.data(), d.bones.data(), d.slot.data(), d.blends.data(), d.vertexMesh.data(),
                d.rigid.data(), d.rest.data(), vertices};
    auto range = [&](std::size_t from, std::size_t to) noexcept { Range(c, from, to); };
    const std::size_t count = d.numVertices;
    if (count >= util::kParallelPoseVertices && util::HaveSecondCore())
        util::RunInTwo([&] { range(0, count / 2); }, [&] { range(count / 2, count); });
    else
        range(0, count);
}

}  // namespace d3dx
