// The scene loader: one reading of the file (xfile::Parse with its scene
// option) gives both the meshes, from which the merged mesh is built exactly
// as D3DXLoadMeshFromX builds it (BuildMeshData, which also reports where
// each vertex came from), and the frame hierarchy, skin weights and
// animation, which are checked here.
//
// Damaged skin or animation data never fails the load: each bad part (an
// object that does not read, an index beyond its mesh, a weight that is not
// finite, keys out of time order or at a negative time, an AnimationKey
// without keys or of an unknown type, a quaternion of length zero, an
// animation naming no frame) is left out with one line of warning, and the
// rest is kept. A SkinWeights naming a missing frame is kept on the mesh's
// own frame, with one line of warning. Warnings quote names cut short and
// are built only when something is left out, so their cost is bounded by
// what is wrong. The rate the keys play at is chosen here, once, for every
// consumer (ChooseTicks).
#include "d3dx8/scene.h"
#include "../meshes/mesh_internal.h"
#include "scene_internal.h"
#include "../util/threads.h"
#include "../xfile/xfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace d3dx {
namespace {

using xfile::Code;

// Figures of this many positions and skin weights and more are assembled on
// two cores.
constexpr std::size_t kParallelValues = std::size_t(1) << 18;

// Warnings beyond this many are left out (one line says so).
constexpr std::size_t kMaxWarnings = 100;

// Key times from here on are negative numbers written into a DWORD (no set
// lasts 2^31 ticks: five days at 4800 a second).
constexpr std::uint32_t kNegativeTimes = std::uint32_t(1) << 31;

XMatrix ToXMatrix(const xfile::Matrix& m) noexcept {
    XMatrix r;
    std::memcpy(r.m, m.m, sizeof r.m);
    return r;
}

// A name as a warning quotes it, cut short.
std::string Quote(std::string_view name) {
    constexpr std::size_t kMax = 64;
    std::string r = "\"";
    r.append(name.substr(0, kMax));
    if (name.size() > kMax) r += "...";
    return r + "\"";
}

// This thread's load leaves every line to its caller (XSceneOptions::printWarnings).
thread_local bool t_silent = false;

// Keeps a line in scene.warnings and writes it to standard error (unless
// `print` is false: someone else wrote it for this file already).
void Warn(XScene& scene, std::string line, bool print = true) {
    if (scene.warnings.size() > kMaxWarnings) return;
    if (scene.warnings.size() == kMaxWarnings) line = "more warnings left out";
    if (print && !t_silent) std::fprintf(stderr, "%s\n", line.c_str());
    scene.warnings.push_back(std::move(line));
}

// Checks the skin of mesh k against its vertices and the frames; keeps what
// is usable.
void TakeSkin(xfile::SceneMesh& raw, XMesh& mesh, std::size_t k,
              const std::unordered_map<std::string_view, std::int32_t>& frameByName, XScene& scene) {
    mesh.hasSkinHeader = raw.hasHeader;
    mesh.maxWeightsPerVertex = raw.header[0];
    mesh.maxWeightsPerFace = raw.header[1];
    mesh.numBones = raw.header[2];
    const std::string meshName = mesh.name.empty() ? "mesh " + std::to_string(k) : "mesh " + Quote(mesh.name);
    for (xfile::SkinWeightsData& s : raw.skin) {
        XSkinWeights w;
        const auto it = frameByName.find(s.boneName);
        if (it == frameByName.end()) {
            // Skin weights naming a missing frame: dropping them would pull
            // the share of the weight they hold to the origin, so their
            // vertices stay with the mesh's own frame (its offset was the
            // missing bone's and goes with it).
            w.frameMissing = true;
            w.bone = mesh.frame;
            const std::string where = mesh.frame >= 0 && !scene.frames[std::size_t(mesh.frame)].name.empty()
                                          ? "the mesh's frame " + Quote(scene.frames[std::size_t(mesh.frame)].name)
                                          : mesh.frame >= 0 ? std::string("the mesh's frame") : std::string("the mesh as loaded");
            Warn(scene, meshName + ": skin weights of " + Quote(s.boneName) + " name no frame; their vertices stay with " + where);
        } else if (!std::all_of(s.offset.m, s.offset.m + 16, [](float x) { return std::isfinite(x); })) {
            Warn(scene, meshName + ": skin weights of " + Quote(s.boneName) + " have an offset matrix that is not finite; left out");
            continue;
        } else {
            w.bone = it->second;
            w.offset = ToXMatrix(s.offset);
        }
        w.boneName = s.boneName;
        unsigned beyond = 0, notFinite = 0;
        for (std::size_t i = 0; i < s.vertices.size(); ++i) {
            if (s.vertices[i] >= mesh.fileVertices) ++beyond;
            else if (!std::isfinite(s.weights[i])) ++notFinite;
        }
        if (beyond == 0 && notFinite == 0) {
            // The usual case: the lists as read.
            w.vertices = std::move(s.vertices);
            w.weights = std::move(s.weights);
        } else {
            for (std::size_t i = 0; i < s.vertices.size(); ++i)
                if (s.vertices[i] < mesh.fileVertices && std::isfinite(s.weights[i])) {
                    w.vertices.push_back(s.vertices[i]);
                    w.weights.push_back(s.weights[i]);
                }
        }
        if (beyond)
            Warn(scene, meshName + ": skin weights of " + Quote(s.boneName) + ": " + std::to_string(beyond) +
                            " name a vertex beyond the mesh's " + std::to_string(mesh.fileVertices) + "; left out");
        if (notFinite)
            Warn(scene, meshName + ": skin weights of " + Quote(s.boneName) + ": " + std::to_string(notFinite) +
                            " weight(s) not finite; left out");
        if (!w.vertices.empty()) mesh.skin.push_back(std::move(w));
    }
}

// Keys in ascending time into `into` (null: only counted, for a list whose
// keys are not used): a key at or before the one before it is dropped
// (counted in `dropped`).
template <class Key>
struct KeyRun {
    std::vector<Key>* into;
    bool any = false;
    std::uint32_t last = 0;

    bool add(const Key& k) {
        if (any && k.time <= last) return false;
        any = true;
        last = k.time;
        if (into) into->push_back(k);
        return true;
    }
};

// The usable keys of one key list, warning about the rest. Only the first
// list of a kind that gives keys is used (a later one's keys are checked
// and counted, not kept), so the keys are written straight where they go.
void TakeKeys(const xfile::AnimationData& raw, const xfile::AnimationKeyData& list, const std::string& setName, XAnimation& a,
              std::vector<XVectorKey>& ms, std::vector<XQuaternionKey>& mr, std::vector<XVectorKey>& mt, XScene& out) {
    auto what = [&] {
        return "animation set " + Quote(setName) + ": key list of " + (a.frameName.empty() ? std::string("\"?\"") : Quote(a.frameName));
    };
    const std::uint32_t type = list.type;
    if (type > 4) {
        Warn(out, what() + " has unknown key type " + std::to_string(type) + "; left out");
        return;
    }
    if (list.declared == 0) {
        Warn(out, what() + " has no keys; left out");
        return;
    }
    const std::uint32_t want = type == 0 ? 4 : type <= 2 ? 3 : 16;
    const std::span<const std::uint32_t> times = raw.times(list);
    const float* const values = raw.values(list).data();
    const std::size_t n = times.size();
    auto where = [n](auto& keys) {
        if (!keys.empty()) return static_cast<std::remove_reference_t<decltype(keys)>*>(nullptr);
        keys.reserve(n);
        return &keys;
    };
    KeyRun<XVectorKey> s{nullptr}, t{nullptr};
    KeyRun<XQuaternionKey> r{nullptr};
    if (type == 0) r.into = where(a.rotation);
    else if (type == 1) s.into = where(a.scale);
    else if (type == 2) t.into = where(a.translation);
    else {
        s.into = where(ms);
        r.into = where(mr);
        t.into = where(mt);
    }
    unsigned outOfOrder = 0, notFinite = 0, zeroQuat = 0, badMatrix = 0, negative = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* v = values + i * want;
        const std::uint32_t time = times[i];
        // A key at a negative time, written into its DWORD as the 32-bit
        // pattern of the negative number: it lies before the set starts
        // (read as 4 294 967 295 it would stretch the set over ten days and
        // put every later key out of order).
        if (time >= kNegativeTimes) {
            ++negative;
            continue;
        }
        if (!std::all_of(v, v + want, [](float x) { return std::isfinite(x); })) {
            ++notFinite;
            continue;
        }
        if (type == 0) {
            XQuaternionKey k;
            k.time = time;
            if (!NormaliseQuaternion(v, k.q)) {
                ++zeroQuat;
                continue;
            }
            if (!r.add(k)) ++outOfOrder;
        } else if (type <= 2) {
            XVectorKey k;
            k.time = time;
            std::memcpy(k.v, v, 12);
            if (!(type == 1 ? s : t).add(k)) ++outOfOrder;
        } else {
            XVectorKey ks, kt;
            XQuaternionKey kr;
            ks.time = kt.time = kr.time = time;
            XMatrix m;
            std::memcpy(m.m, v, sizeof m.m);
            if (!Decompose(m, ks.v, kr.q, kt.v)) {
                ++badMatrix;
                continue;
            }
            const bool keptS = s.add(ks), keptR = r.add(kr), keptT = t.add(kt);
            if (!keptS || !keptR || !keptT) ++outOfOrder;
        }
    }
    if (list.wrongSize) Warn(out, what() + ": " + std::to_string(list.wrongSize) + " key(s) with the wrong number of values left out");
    if (notFinite) Warn(out, what() + ": " + std::to_string(notFinite) + " key(s) with values that are not finite left out");
    if (zeroQuat) Warn(out, what() + ": " + std::to_string(zeroQuat) + " key(s) with a rotation of length zero left out");
    if (badMatrix) Warn(out, what() + ": " + std::to_string(badMatrix) + " matrix key(s) that do not split into scale, rotation and translation left out");
    if (negative) Warn(out, what() + ": " + std::to_string(negative) + " key(s) at a negative time (before the set starts) left out");
    if (outOfOrder) Warn(out, what() + ": " + std::to_string(outOfOrder) + " key(s) out of time order left out");
}

// An animation with its usable keys; false (with a warning) when it has none
// or names no frame.
bool TakeAnimation(xfile::AnimationData& raw, const std::string& setName, XAnimation& a, XScene& out) {
    a.frameName = std::move(raw.frameName);
    a.closed = !raw.hasOptions || raw.openClosed != 0;
    std::vector<XVectorKey> matrixS, matrixT;
    std::vector<XQuaternionKey> matrixR;
    for (const xfile::AnimationKeyData& list : raw.keys) TakeKeys(raw, list, setName, a, matrixS, matrixR, matrixT, out);
    // Freed at once, so that the next animation's keys reuse the memory.
    raw.keys = {};
    raw.keyTimes = {};
    raw.keyValues = {};
    // Matrix keys give what the plain keys do not.
    if (a.scale.empty()) a.scale = std::move(matrixS);
    if (a.rotation.empty()) a.rotation = std::move(matrixR);
    if (a.translation.empty()) a.translation = std::move(matrixT);
    if (a.frameName.empty()) {
        Warn(out, "animation set " + Quote(setName) + ": an animation names no frame; left out");
        return false;
    }
    if (a.scale.empty() && a.rotation.empty() && a.translation.empty()) {
        if (!raw.anyKeys) Warn(out, "animation set " + Quote(setName) + ": animation of " + Quote(a.frameName) + " has no keys; left out");
        return false;
    }
    return true;
}

// The smallest step between successive key times of any key list (0 when
// no list has two keys).
std::uint32_t SmallestKeyStep(const XScene& scene) noexcept {
    std::uint32_t step = 0;
    auto walk = [&](const auto& keys) {
        for (std::size_t i = 1; i < keys.size(); ++i) {
            const std::uint32_t d = keys[i].time - keys[i - 1].time;  // ascending: above 0
            if (step == 0 || d < step) step = d;
        }
    };
    for (const XAnimationSet& set : scene.sets)
        for (const XAnimation& a : set.animations) {
            walk(a.scale);
            walk(a.rotation);
            walk(a.translation);
        }
    return step;
}

// The playing-speed rule of scene.h, the one place it is decided.
void ChooseTicks(XScene& out, const XSceneOptions& options) {
    const bool fileRate = out.fileHasTicks && out.fileTicksPerSecond > 0;
    if (out.fileHasTicks && !fileRate) Warn(out, "AnimTicksPerSecond of 0 left out");
    if (options.ticksPerSecond > 0 && std::isfinite(options.ticksPerSecond)) {
        out.ticksPerSecond = options.ticksPerSecond;
        out.ticksRule = XTicksRule::Caller;
        return;
    }
    if (fileRate) {
        out.ticksPerSecond = out.fileTicksPerSecond;
        out.ticksRule = XTicksRule::File;
        return;
    }
    const std::uint32_t step = SmallestKeyStep(out);
    if (step > 0 && step < kFrameStepBelow) {
        out.ticksPerSecond = kFramesPerSecond;
        out.ticksRule = XTicksRule::Frames;
        Warn(out, std::string(out.fileHasTicks ? "no usable" : "no") + " AnimTicksPerSecond and keys " +
                      (step == 1 ? std::string("one") : std::to_string(step)) +
                      " apart: they count frames, played at " +
                      std::to_string(int(kFramesPerSecond)) + " frames per second");
        return;
    }
    out.ticksPerSecond = kD3DXTicksPerSecond;
    out.ticksRule = XTicksRule::Default;
}

// The merged mesh's part of the scene: its vertices' origins, the meshes'
// places in it, the materials.
HRESULT TakeMesh(const xfile::Document& doc, XScene& out, const XSceneOptions& options) {
    MeshData data;
    VertexOrigins origins;
    origins.vertexData = options.meshData;
    if (HRESULT hr = BuildMeshData(doc, data, nullptr, &origins); FAILED(hr)) return hr;
    out.numVertices = data.numVertices;
    out.fvf = data.fvf;
    out.stride = data.stride;
    // A texture name ends at its first NUL byte, as the mesh's C string does.
    for (const LoadedMaterial& m : data.materials)
        out.materials.push_back({m.material, m.hasTexture, std::string(m.textureFilename.c_str()),
                                 std::string(m.effectTexture.c_str())});

    // Meshes as the loader merged them.
    std::uint32_t listed = 0;
    for (const xfile::Mesh& m : doc.meshes)
        if (m.hasMaterialList) listed += std::uint32_t(m.materialList.materials.size());
    std::uint32_t nextMaterial = 0;
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        const xfile::Mesh& m = doc.meshes[k];
        XMesh& x = out.meshes[k];
        x.firstVertex = k < origins.meshFirst.size() ? origins.meshFirst[k] : data.numVertices;
        const std::uint32_t end = k + 1 < origins.meshFirst.size() ? origins.meshFirst[k + 1] : data.numVertices;
        x.numVertices = end - x.firstVertex;
        if (m.hasMaterialList) {
            x.firstMaterial = nextMaterial;
            x.numMaterials = std::uint32_t(m.materialList.materials.size());
            nextMaterial += x.numMaterials;
        } else {
            x.firstMaterial = listed;
            x.numMaterials = 1;
        }
    }
    // Every vertex: its file position and normal, written by the build.
    out.positions = std::move(origins.positions);
    out.normals = std::move(origins.normals);
    out.fileVertex = std::move(origins.fileVertex);
    if (options.meshData) {
        out.vertexData = std::move(data.vertices);
        out.indices = std::move(data.indices);
        out.attributes = std::move(data.attributes);
    }
    return S_OK;
}

// Frames, skins and animation sets (everything but TakeMesh's fields), and
// the reader's lines on the file's quirks.
void TakeScene(xfile::Document& doc, XScene& out, const XSceneOptions& options) {
    for (std::string& w : doc.warnings) Warn(out, std::move(w), options.repeatQuirkWarnings);
    xfile::SceneParts& parts = doc.scene;
    for (std::string& w : parts.warnings) Warn(out, std::move(w));
    if (parts.meshes.size() != doc.meshes.size()) {
        // Never: the reader gives one scene mesh per mesh. The mesh loads as
        // always; it just does not move.
        Warn(out, "skin and animation left out: the meshes do not match");
        return;
    }
    out.frames.resize(parts.frames.size());
    for (std::size_t f = 0; f < parts.frames.size(); ++f) {
        out.frames[f].name = std::move(parts.frames[f].name);
        out.frames[f].parent = parts.frames[f].parent;
        out.frames[f].local = ToXMatrix(parts.frames[f].local);
    }
    out.fileHasTicks = parts.hasTicks;
    out.fileTicksPerSecond = parts.hasTicks ? parts.ticksPerSecond : 0;
    std::unordered_map<std::string_view, std::int32_t> frameByName;
    for (std::size_t f = 0; f < out.frames.size(); ++f)
        if (!out.frames[f].name.empty()) frameByName.try_emplace(out.frames[f].name, std::int32_t(f));
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        out.meshes[k].frame = parts.meshes[k].frame;
        TakeSkin(parts.meshes[k], out.meshes[k], k, frameByName, out);
    }
    for (xfile::AnimationSetData& set : parts.sets) {
        XAnimationSet kept;
        kept.name = std::move(set.name);
        // Keys before time 0, one line for the set (an exporter writes one
        // such key in every animation of a set).
        std::uint64_t negative = 0;
        for (const xfile::AnimationData& raw : set.animations)
            for (const xfile::AnimationKeyData& k : raw.keys) negative += k.negativeTime;
        if (negative)
            Warn(out, "animation set " + Quote(kept.name) + ": " + std::to_string(negative) + " key(s) at a negative time left out");
        for (xfile::AnimationData& raw : set.animations) {
            XAnimation a;
            if (!TakeAnimation(raw, kept.name, a, out)) continue;
            const auto it = frameByName.find(a.frameName);
            if (it == frameByName.end()) {
                Warn(out, "animation set " + Quote(kept.name) + ": animation of " + Quote(a.frameName) + " names no frame; left out");
                continue;
            }
            a.frame = it->second;
            auto last = [](const auto& keys) { return keys.empty() ? 0u : keys.back().time; };
            kept.lengthTicks = std::max({kept.lengthTicks, last(a.scale), last(a.rotation), last(a.translation)});
            kept.animations.push_back(std::move(a));
        }
        if (kept.animations.empty() && set.anyAnimations) {
            // Nothing of it plays; a set written empty is kept as written.
            Warn(out, "animation set " + Quote(kept.name) + ": no usable animation; left out");
            continue;
        }
        out.sets.push_back(std::move(kept));
    }
    ChooseTicks(out, options);
}

HRESULT Assemble(xfile::Document& doc, XScene& out, const XSceneOptions& options) {
    const xfile::Header& h = doc.header;
    out.format = {h.major, h.minor, h.format == xfile::Format::Binary || h.format == xfile::Format::BinaryZip,
                  h.format == xfile::Format::TextZip || h.format == xfile::Format::BinaryZip, h.floatBits};
    out.meshes.resize(doc.meshes.size());
    std::size_t values = 0;
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        out.meshes[k].name = doc.meshes[k].name;
        out.meshes[k].fileVertices = doc.meshes[k].vertexCount();
        out.meshes[k].fvf = D3DFVF_XYZ | (doc.meshes[k].hasNormals ? D3DFVF_NORMAL : 0) |
                            (doc.meshes[k].hasColors ? D3DFVF_DIFFUSE : 0) |
                            (doc.meshes[k].hasTexCoords ? D3DFVF_TEX1 : 0);
        values += doc.meshes[k].positions.size();
        if (k < doc.scene.meshes.size())
            for (const xfile::SkinWeightsData& s : doc.scene.meshes[k].skin) values += s.vertices.size();
    }
    // Big figures: the mesh and the rest side by side (they touch different
    // fields of `out`, and only the second warns).
    if (values < kParallelValues || !util::HaveSecondCore()) {
        if (HRESULT hr = TakeMesh(doc, out, options); FAILED(hr)) return hr;
        TakeScene(doc, out, options);
        return S_OK;
    }
    HRESULT hr = S_OK;
    bool noMemory = false;
    util::RunInTwo(
        [&]() noexcept {
            try {
                hr = TakeMesh(doc, out, options);
            } catch (...) {
                hr = E_OUTOFMEMORY;
            }
        },
        [&]() noexcept {
            try {
                TakeScene(doc, out, options);
            } catch (...) {
                noMemory = true;
            }
        });
    if (FAILED(hr)) return hr;
    return noMemory ? E_OUTOFMEMORY : S_OK;
}

HRESULT Load(std::span<const std::byte> file, XScene& out, const XSceneOptions& options) noexcept {
    out = XScene{};
    t_silent = !options.printWarnings;
    try {
        xfile::ParseOptions parse;
        parse.scene = true;
        xfile::Result<xfile::Document> doc = xfile::Parse(file, parse);
        if (!doc.ok()) return doc.error.code == Code::NoMemory ? E_OUTOFMEMORY : D3DXERR_INVALIDDATA;
        const HRESULT hr = Assemble(doc.value, out, options);
        if (FAILED(hr)) out = XScene{};
        return hr;
    } catch (const std::bad_alloc&) {
        out = XScene{};
        return E_OUTOFMEMORY;
    } catch (...) {
        out = XScene{};
        return E_OUTOFMEMORY;
    }
}

}  // namespace

HRESULT LoadXSceneInMemory(const void* data, std::size_t size, XScene& out, const XSceneOptions& options) noexcept {
    if (!data) {
        out = XScene{};
        return D3DERR_INVALIDCALL;
    }
    return Load({static_cast<const std::byte*>(data), size}, out, options);
}

HRESULT LoadXScene(const char* filename, XScene& out, const XSceneOptions& options) noexcept {
    out = XScene{};
    if (!filename) return D3DERR_INVALIDCALL;
    FileBytes file;
    if (HRESULT hr = ReadFileBytes(filename, file); FAILED(hr)) return hr;
    return Load(file.span(), out, options);
}

}  // namespace d3dx
