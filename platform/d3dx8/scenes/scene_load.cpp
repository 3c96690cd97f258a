// The scene loader: the merged mesh is built exactly as D3DXLoadMeshFromX
// builds it (the same document, BuildMeshData), which also reports where each
// vertex came from; a second walk over the same body through the same lexers
// reads what the mesh reader skips: the frame hierarchy, skin weights and
// animation. Both walks visit meshes in the same order (top level and inside
// frames, depth first), so the k-th mesh of one is the k-th of the other;
// the counts are compared, and any disagreement leaves skin and animation out.
//
// Damaged skin or animation data never fails the load: each bad part (a
// SkinWeights naming a missing frame, an index beyond its mesh, a weight that
// is not finite, keys out of time order, an AnimationKey without keys or of
// an unknown type, a quaternion of length zero, an animation naming no frame)
// is left out with one line of warning, and the rest is kept.
#include "d3dx8/scene.h"
#include "../meshes/mesh_internal.h"
#include "scene_internal.h"
#include "../xfile/lexer_binary.h"
#include "../xfile/lexer_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace d3dx {
namespace {

using std::string_view;
using xfile::Code;
using xfile::Error;
using xfile::detail::EqualsNoCase;
using xfile::detail::Failed;
using xfile::detail::MakeError;
using xfile::detail::Tok;
using xfile::detail::Token;

// Keys of one AnimationKey beyond this are refused as implausible before
// reserving (a key takes at least three values).
constexpr std::uint32_t kValuesPerKeyMin = 3;

struct RawSkin {
    std::string boneName;
    std::vector<std::uint32_t> vertices;
    std::vector<float> weights;
    XMatrix offset;
};

struct RawMesh {
    std::int32_t frame = -1;
    std::uint32_t vertices = 0;
    bool hasHeader = false;
    std::uint32_t header[3] = {};
    std::vector<RawSkin> skin;
};

// What the second walk collects.
struct Walk {
    std::vector<XFrame> frames;
    std::vector<RawMesh> meshes;
    std::vector<XAnimationSet> sets;
    bool hasTicks = false;
    std::uint32_t ticks = 0;
    std::vector<std::string> warnings;
};

XMatrix MultiplyM(const XMatrix& a, const XMatrix& b) noexcept {
    XMatrix r;
    MultiplyRows(a.m, b.m, r.m);
    return r;
}

template <class Lexer>
class SceneWalker {
public:
    SceneWalker(Lexer& lex, Walk& out) noexcept : lex_(lex), out_(out) {}

    Error run() {
        for (;;) {
            Token t;
            if (Error e = lex_.next(t); Failed(e)) return e;
            switch (t.kind) {
            case Tok::End: return {};
            case Tok::Template: {
                xfile::Template tpl;
                if (Error e = lex_.readTemplate(tpl); Failed(e)) return e;
                break;
            }
            case Tok::Name:
                if (Error e = object(t.text, 0, -1); Failed(e)) return e;
                break;
            case Tok::LBrace:
                if (Error e = reference(nullptr); Failed(e)) return e;
                break;
            default: return MakeError(Code::Syntax, t.offset, "expected a template or a data object");
            }
        }
    }

private:
    void warn(std::string text) { out_.warnings.push_back(std::move(text)); }

    Error open(string_view& name) {
        if (Error e = lex_.readObjectName(name); Failed(e)) return e;
        Token t;
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind != Tok::LBrace) return MakeError(Code::Syntax, t.offset, "expected '{' to open an object");
        const auto m = lex_.mark();
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind != Tok::Guid) lex_.rewind(m);
        return {};
    }

    // `{ Name }` and the like, after the '{': the name into `name` if wanted.
    Error reference(std::string* name) {
        Token t;
        if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind == Tok::Name) {
            if (name && name->empty()) name->assign(t.text);
            if (Error e = lex_.next(t); Failed(e)) return e;
        }
        if (t.kind == Tok::Guid)
            if (Error e = lex_.next(t); Failed(e)) return e;
        if (t.kind != Tok::RBrace) return MakeError(Code::Syntax, t.offset, "bad reference");
        return {};
    }

    // Children up to the closing brace; `child(id, depth, handled)` may read one.
    template <class Child>
    Error children(unsigned depth, Child&& child, std::string* referenced = nullptr) {
        for (;;) {
            Token t;
            if (Error e = lex_.next(t); Failed(e)) return e;
            switch (t.kind) {
            case Tok::RBrace: return {};
            case Tok::Name: {
                bool handled = false;
                if (Error e = child(t.text, handled); Failed(e)) return e;
                if (!handled) {
                    if (depth + 1 >= xfile::kMaxDepth) return MakeError(Code::TooDeep, t.offset, "objects nested too deeply");
                    string_view name;
                    if (Error e = open(name); Failed(e)) return e;
                    if (Error e = lex_.skipBody(depth + 1); Failed(e)) return e;
                }
                break;
            }
            case Tok::LBrace:
                if (Error e = reference(referenced); Failed(e)) return e;
                break;
            case Tok::End: return MakeError(Code::Truncated, t.offset, "data ends inside an object");
            default: return MakeError(Code::Syntax, t.offset, "expected a child object or '}'");
            }
        }
    }

    Error rest(unsigned depth) {
        return children(depth, [](string_view, bool&) { return Error{}; });
    }

    Error plausible(std::uint64_t n, std::uint64_t values) {
        if (n > lex_.remaining() / (Lexer::kMinValueBytes * values))
            return MakeError(Code::TooLarge, lex_.offset(), "a count beyond the data");
        return {};
    }

    Error object(string_view identifier, unsigned depth, std::int32_t frame) {
        if (depth >= xfile::kMaxDepth) return MakeError(Code::TooDeep, lex_.offset(), "objects nested too deeply");
        string_view name;
        if (Error e = open(name); Failed(e)) return e;
        if (EqualsNoCase(identifier, "Frame")) return readFrame(name, depth, frame);
        if (EqualsNoCase(identifier, "Mesh")) return readMesh(depth, frame);
        if (depth == 0 && EqualsNoCase(identifier, "AnimationSet")) return readSet(name, depth);
        if (depth == 0 && EqualsNoCase(identifier, "AnimTicksPerSecond")) {
            std::uint32_t v = 0;
            if (Error e = lex_.readU32(v); Failed(e)) return e;
            if (!out_.hasTicks) {
                out_.hasTicks = true;
                out_.ticks = v;
            }
            return rest(depth);
        }
        return lex_.skipBody(depth);
    }

    Error readFrame(string_view name, unsigned depth, std::int32_t parent) {
        const auto index = std::int32_t(out_.frames.size());
        out_.frames.emplace_back();
        out_.frames.back().name.assign(name);
        out_.frames.back().parent = parent;
        return children(depth, [&](string_view id, bool& handled) -> Error {
            if (EqualsNoCase(id, "FrameTransformMatrix")) {
                handled = true;
                string_view n;
                if (Error e = open(n); Failed(e)) return e;
                XMatrix m;
                if (Error e = lex_.readFloats(m.m, 16); Failed(e)) return e;
                if (Error e = rest(depth + 1); Failed(e)) return e;
                // Two transforms accumulate, as the mesh reader has them.
                XMatrix& local = out_.frames[std::size_t(index)].local;
                local = MultiplyM(m, local);
                return {};
            }
            if (EqualsNoCase(id, "Frame") || EqualsNoCase(id, "Mesh")) {
                handled = true;
                return object(id, depth + 1, index);
            }
            return {};
        });
    }

    Error readMesh(unsigned depth, std::int32_t frame) {
        const std::size_t index = out_.meshes.size();
        out_.meshes.emplace_back();
        out_.meshes.back().frame = frame;
        std::uint32_t n = 0;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 3); Failed(e)) return e;
        out_.meshes[index].vertices = n;
        {
            std::vector<float> skip(std::size_t(n) * 3);
            if (Error e = lex_.readFloats(skip.data(), skip.size()); Failed(e)) return e;
        }
        std::uint32_t faces = 0;
        if (Error e = lex_.readU32(faces); Failed(e)) return e;
        if (Error e = plausible(faces, 1); Failed(e)) return e;
        std::vector<std::uint32_t> indices;
        for (std::uint32_t i = 0; i < faces; ++i) {
            std::uint32_t k = 0;
            if (Error e = lex_.readU32(k); Failed(e)) return e;
            if (Error e = plausible(k, 1); Failed(e)) return e;
            indices.resize(k);
            if (Error e = lex_.readU32s(indices.data(), k); Failed(e)) return e;
        }
        return children(depth, [&](string_view id, bool& handled) -> Error {
            RawMesh& m = out_.meshes[index];
            if (EqualsNoCase(id, "XSkinMeshHeader")) {
                handled = true;
                string_view nm;
                if (Error e = open(nm); Failed(e)) return e;
                if (Error e = lex_.readU32s(m.header, 3); Failed(e)) return e;
                m.hasHeader = true;
                return rest(depth + 1);
            }
            if (EqualsNoCase(id, "SkinWeights")) {
                handled = true;
                return readSkin(m, depth + 1);
            }
            return {};
        });
    }

    Error readSkin(RawMesh& m, unsigned depth) {
        string_view nm;
        if (Error e = open(nm); Failed(e)) return e;
        RawSkin s;
        if (Error e = lex_.readString(s.boneName); Failed(e)) return e;
        std::uint32_t n = 0;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        if (Error e = plausible(n, 2); Failed(e)) return e;
        s.vertices.resize(n);
        s.weights.resize(n);
        if (Error e = lex_.readU32s(s.vertices.data(), n); Failed(e)) return e;
        if (Error e = lex_.readFloats(s.weights.data(), n); Failed(e)) return e;
        if (Error e = lex_.readFloats(s.offset.m, 16); Failed(e)) return e;
        if (Error e = rest(depth); Failed(e)) return e;
        m.skin.push_back(std::move(s));
        return {};
    }

    Error readSet(string_view name, unsigned depth) {
        XAnimationSet set;
        set.name.assign(name);
        if (Error e = children(depth, [&](string_view id, bool& handled) -> Error {
                if (!EqualsNoCase(id, "Animation")) return {};
                handled = true;
                return readAnimation(set, depth + 1);
            });
            Failed(e))
            return e;
        out_.sets.push_back(std::move(set));
        return {};
    }

    Error readAnimation(XAnimationSet& set, unsigned depth) {
        string_view nm;
        if (Error e = open(nm); Failed(e)) return e;
        XAnimation a;
        std::vector<XVectorKey> matrixS, matrixT;
        std::vector<XQuaternionKey> matrixR;
        bool anyKeys = false;
        if (Error e = children(
                depth,
                [&](string_view id, bool& handled) -> Error {
                    if (EqualsNoCase(id, "AnimationKey")) {
                        handled = true;
                        anyKeys = true;
                        return readKey(a, matrixS, matrixR, matrixT, set.name, depth + 1);
                    }
                    if (EqualsNoCase(id, "AnimationOptions")) {
                        handled = true;
                        string_view n;
                        if (Error e = open(n); Failed(e)) return e;
                        std::uint32_t v[2] = {};
                        if (Error e = lex_.readU32s(v, 2); Failed(e)) return e;
                        a.closed = v[0] != 0;
                        return rest(depth + 1);
                    }
                    if (EqualsNoCase(id, "Frame")) {
                        // A frame written out in place names the frame animated.
                        handled = true;
                        string_view n;
                        if (Error e = open(n); Failed(e)) return e;
                        if (a.frameName.empty()) a.frameName.assign(n);
                        return lex_.skipBody(depth + 1);
                    }
                    return {};
                },
                &a.frameName);
            Failed(e))
            return e;
        // Matrix keys give what the plain keys do not.
        if (a.scale.empty()) a.scale = std::move(matrixS);
        if (a.rotation.empty()) a.rotation = std::move(matrixR);
        if (a.translation.empty()) a.translation = std::move(matrixT);
        const std::string what = "animation set \"" + set.name + "\": animation of \"" + a.frameName + "\"";
        if (a.frameName.empty()) {
            warn("animation set \"" + set.name + "\": an animation names no frame; left out");
            return {};
        }
        if (a.scale.empty() && a.rotation.empty() && a.translation.empty()) {
            if (!anyKeys) warn(what + " has no keys; left out");
            return {};
        }
        set.animations.push_back(std::move(a));
        return {};
    }

    // Keeps keys in ascending time: a key at or before the one before it is
    // dropped (counted in `dropped`).
    template <class Key>
    static void AddKey(std::vector<Key>& keys, const Key& k, unsigned& dropped) {
        if (!keys.empty() && k.time <= keys.back().time) {
            ++dropped;
            return;
        }
        keys.push_back(k);
    }

    Error readKey(XAnimation& a, std::vector<XVectorKey>& ms, std::vector<XQuaternionKey>& mr,
                  std::vector<XVectorKey>& mt, const std::string& setName, unsigned depth) {
        string_view nm;
        if (Error e = open(nm); Failed(e)) return e;
        std::uint32_t type = 0, n = 0;
        if (Error e = lex_.readU32(type); Failed(e)) return e;
        if (Error e = lex_.readU32(n); Failed(e)) return e;
        const std::string what = "animation set \"" + setName + "\": key list of \"" +
                                 (a.frameName.empty() ? std::string("?") : a.frameName) + "\"";
        if (type > 4) {
            warn(what + " has unknown key type " + std::to_string(type) + "; left out");
            return lex_.skipBody(depth);
        }
        if (n == 0) {
            warn(what + " has no keys; left out");
            return rest(depth);
        }
        if (Error e = plausible(n, kValuesPerKeyMin); Failed(e)) return e;
        const std::uint32_t want = type == 0 ? 4 : type <= 2 ? 3 : 16;
        std::vector<XVectorKey> s, t;
        std::vector<XQuaternionKey> r;
        unsigned outOfOrder = 0, badSize = 0, notFinite = 0, zeroQuat = 0, badMatrix = 0;
        float v[16];
        std::vector<float> other;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t time = 0, count = 0;
            if (Error e = lex_.readU32(time); Failed(e)) return e;
            if (Error e = lex_.readU32(count); Failed(e)) return e;
            if (count != want) {
                if (Error e = plausible(count, 1); Failed(e)) return e;
                other.resize(count);
                if (Error e = lex_.readFloats(other.data(), count); Failed(e)) return e;
                ++badSize;
                continue;
            }
            if (Error e = lex_.readFloats(v, want); Failed(e)) return e;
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
                AddKey(r, k, outOfOrder);
            } else if (type <= 2) {
                XVectorKey k;
                k.time = time;
                std::memcpy(k.v, v, 12);
                AddKey(type == 1 ? s : t, k, outOfOrder);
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
                unsigned dropped = 0;
                AddKey(s, ks, dropped);
                AddKey(r, kr, dropped);
                AddKey(t, kt, dropped);
                if (dropped) ++outOfOrder;
            }
        }
        if (badSize) warn(what + ": " + std::to_string(badSize) + " key(s) with the wrong number of values left out");
        if (notFinite) warn(what + ": " + std::to_string(notFinite) + " key(s) with values that are not finite left out");
        if (zeroQuat) warn(what + ": " + std::to_string(zeroQuat) + " key(s) with a rotation of length zero left out");
        if (badMatrix) warn(what + ": " + std::to_string(badMatrix) + " matrix key(s) that do not split into scale, rotation and translation left out");
        if (outOfOrder) warn(what + ": " + std::to_string(outOfOrder) + " key(s) out of time order left out");
        auto take = [](auto& into, auto& from) {
            if (into.empty()) into = std::move(from);
        };
        if (type == 0) take(a.rotation, r);
        else if (type == 1) take(a.scale, s);
        else if (type == 2) take(a.translation, t);
        else {
            take(ms, s);
            take(mr, r);
            take(mt, t);
        }
        return rest(depth);
    }

    Lexer& lex_;
    Walk& out_;
};

template <class Lexer>
Error WalkBody(Lexer& lex, Walk& out) noexcept {
    try {
        SceneWalker<Lexer> walker(lex, out);
        return walker.run();
    } catch (const std::bad_alloc&) {
        return MakeError(Code::NoMemory, lex.offset(), "out of memory");
    } catch (...) {
        return MakeError(Code::NoMemory, lex.offset(), "unexpected failure");
    }
}

Error WalkDocument(const xfile::Document& doc, std::span<const std::byte> file, Walk& out) noexcept {
    std::span<const std::byte> body = doc.header.format == xfile::Format::TextZip ||
                                              doc.header.format == xfile::Format::BinaryZip
                                          ? std::span<const std::byte>(doc.inflated)
                                          : file.subspan(xfile::kHeaderBytes);
    if (doc.header.format == xfile::Format::Text || doc.header.format == xfile::Format::TextZip) {
        const char* b = reinterpret_cast<const char*>(body.data());
        xfile::detail::TextLexer lex(b, b + body.size(), xfile::kHeaderBytes);
        return WalkBody(lex, out);
    }
    xfile::detail::BinaryLexer lex(body.data(), body.data() + body.size(), xfile::kHeaderBytes, doc.header.floatBits);
    return WalkBody(lex, out);
}

void Warn(XScene& scene, std::string line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    scene.warnings.push_back(std::move(line));
}

// Checks the skin of mesh k against its vertices and the frames; keeps what
// is usable.
void TakeSkin(RawMesh& raw, XMesh& mesh, std::size_t k,
              const std::unordered_map<std::string, std::int32_t>& frameByName, XScene& scene) {
    mesh.hasSkinHeader = raw.hasHeader;
    mesh.maxWeightsPerVertex = raw.header[0];
    mesh.maxWeightsPerFace = raw.header[1];
    mesh.numBones = raw.header[2];
    const std::string meshName = mesh.name.empty() ? "mesh " + std::to_string(k) : "mesh \"" + mesh.name + "\"";
    for (RawSkin& s : raw.skin) {
        const auto it = frameByName.find(s.boneName);
        if (it == frameByName.end()) {
            Warn(scene, meshName + ": skin weights of \"" + s.boneName + "\" name no frame; left out");
            continue;
        }
        if (!std::all_of(s.offset.m, s.offset.m + 16, [](float x) { return std::isfinite(x); })) {
            Warn(scene, meshName + ": skin weights of \"" + s.boneName + "\" have an offset matrix that is not finite; left out");
            continue;
        }
        XSkinWeights w;
        w.boneName = s.boneName;
        w.bone = it->second;
        w.offset = s.offset;
        unsigned beyond = 0, notFinite = 0;
        for (std::size_t i = 0; i < s.vertices.size(); ++i) {
            if (s.vertices[i] >= mesh.fileVertices) ++beyond;
            else if (!std::isfinite(s.weights[i])) ++notFinite;
            else {
                w.vertices.push_back(s.vertices[i]);
                w.weights.push_back(s.weights[i]);
            }
        }
        if (beyond)
            Warn(scene, meshName + ": skin weights of \"" + s.boneName + "\": " + std::to_string(beyond) +
                            " name a vertex beyond the mesh's " + std::to_string(mesh.fileVertices) + "; left out");
        if (notFinite)
            Warn(scene, meshName + ": skin weights of \"" + s.boneName + "\": " + std::to_string(notFinite) +
                            " weight(s) not finite; left out");
        if (!w.vertices.empty()) mesh.skin.push_back(std::move(w));
    }
}

HRESULT Assemble(const xfile::Document& doc, std::span<const std::byte> file, XScene& out,
                 const XSceneOptions& options) {
    MeshData data;
    VertexOrigins origins;
    if (HRESULT hr = BuildMeshData(doc, data, nullptr, &origins); FAILED(hr)) return hr;
    out.numVertices = data.numVertices;
    out.fvf = data.fvf;
    out.stride = data.stride;
    for (const LoadedMaterial& m : data.materials) out.materials.push_back({m.material, m.hasTexture, m.textureFilename});

    // Meshes as the loader merged them.
    std::uint32_t listed = 0;
    for (const xfile::Mesh& m : doc.meshes)
        if (m.hasMaterialList) listed += std::uint32_t(m.materialList.materials.size());
    std::uint32_t nextMaterial = 0;
    out.meshes.resize(doc.meshes.size());
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        const xfile::Mesh& m = doc.meshes[k];
        XMesh& x = out.meshes[k];
        x.name = m.name;
        x.fileVertices = m.vertexCount();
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
    // Every vertex: its file position and normal.
    out.positions.resize(std::size_t(data.numVertices) * 3);
    out.normals.assign(std::size_t(data.numVertices) * 3, 0.0f);
    out.fileVertex.resize(data.numVertices);
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        const xfile::Mesh& m = doc.meshes[k];
        const XMesh& x = out.meshes[k];
        for (std::uint32_t i = x.firstVertex; i < x.firstVertex + x.numVertices; ++i) {
            const std::uint32_t p = origins.vertex[i], q = origins.normal[i];
            out.fileVertex[i] = p;
            for (int c = 0; c < 3; ++c) out.positions[std::size_t(i) * 3 + c] = m.positions[std::size_t(p) * 3 + c];
            if (q != kNoOrigin)
                for (int c = 0; c < 3; ++c) out.normals[std::size_t(i) * 3 + c] = m.normals[std::size_t(q) * 3 + c];
        }
    }

    if (options.meshData) {
        out.vertexData.assign(data.vertices.data(), data.vertices.data() + data.vertices.size());
        out.indices.assign(data.indices.data(), data.indices.data() + data.indices.size());
        out.attributes.assign(data.attributes.data(), data.attributes.data() + data.attributes.size());
    }

    Walk walk;
    const Error e = WalkDocument(doc, file, walk);
    bool agree = walk.meshes.size() == doc.meshes.size();
    for (std::size_t k = 0; agree && k < walk.meshes.size(); ++k) agree = walk.meshes[k].vertices == out.meshes[k].fileVertices;
    for (std::string& w : walk.warnings) Warn(out, std::move(w));
    if (Failed(e) || !agree) {
        // The mesh loads as always; it just does not move.
        Warn(out, std::string("skin and animation left out: ") + (Failed(e) ? e.text : "the meshes do not match"));
        for (std::size_t k = 0; k < doc.meshes.size(); ++k) out.meshes[k].frame = -1;
        if (Failed(e) && e.code == Code::NoMemory) return E_OUTOFMEMORY;
        return S_OK;
    }
    out.frames = std::move(walk.frames);
    if (walk.hasTicks) {
        if (walk.ticks == 0) Warn(out, "AnimTicksPerSecond of 0; 4800 used");
        else out.ticksPerSecond = walk.ticks;
    }
    std::unordered_map<std::string, std::int32_t> frameByName;
    for (std::size_t f = 0; f < out.frames.size(); ++f)
        if (!out.frames[f].name.empty()) frameByName.try_emplace(out.frames[f].name, std::int32_t(f));
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        out.meshes[k].frame = walk.meshes[k].frame;
        TakeSkin(walk.meshes[k], out.meshes[k], k, frameByName, out);
    }
    for (XAnimationSet& set : walk.sets) {
        XAnimationSet kept;
        kept.name = set.name;
        for (XAnimation& a : set.animations) {
            const auto it = frameByName.find(a.frameName);
            if (it == frameByName.end()) {
                Warn(out, "animation set \"" + set.name + "\": animation of \"" + a.frameName + "\" names no frame; left out");
                continue;
            }
            a.frame = it->second;
            auto last = [](const auto& keys) { return keys.empty() ? 0u : keys.back().time; };
            kept.lengthTicks = std::max({kept.lengthTicks, last(a.scale), last(a.rotation), last(a.translation)});
            kept.animations.push_back(std::move(a));
        }
        out.sets.push_back(std::move(kept));
    }
    return S_OK;
}

HRESULT Load(std::span<const std::byte> file, XScene& out, const XSceneOptions& options) noexcept {
    out = XScene{};
    try {
        const xfile::Result<xfile::Document> doc = xfile::Parse(file);
        if (!doc.ok()) return doc.error.code == Code::NoMemory ? E_OUTOFMEMORY : D3DXERR_INVALIDDATA;
        const HRESULT hr = Assemble(doc.value, file, out, options);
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
