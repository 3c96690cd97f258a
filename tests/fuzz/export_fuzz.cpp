// Fuzz target for the glTF export: any bytes go in; what loads is exported
// to a .glb in memory (each textured material given a stand-in image), and
// the output must hold what glTF-Validator checks of values and indices:
// every float finite, every accessor inside its buffer view and every view
// inside the buffer (4-aligned), every index below its mesh's vertex count,
// texture coordinates wherever a material's texture is drawn, every joint
// index below its skin's joints and fitting its component type, no joint
// twice in a skin, at most eight influences a vertex, weights not negative
// and summing to 1, unit rotations, animation times increasing, every node,
// mesh, material and accessor reference in range, the .glb's chunk lengths
// agreeing with its size and its JSON valid UTF-8. What the viewer draws
// opaque is opaque: nothing is blended, every base colour's alpha is 1.
#include "export/gltf_export.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace {

using namespace tolvane::gltf;

// A failed check names its line (for the replay), then stops.
void Require(bool ok, unsigned line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "export_fuzz: the check at line %u failed\n", line);
    __builtin_trap();
}

// UTF-8 in the strict sense (shortest forms, no surrogates, at most
// U+10FFFF), checked here apart from the exporter's own rule.
bool Utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (len == 0 || c > 0xF4 || i + len > s.size()) return false;
            cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto t = static_cast<unsigned char>(s[i + k]);
                if ((t & 0xC0) != 0x80) return false;
                cp = cp << 6 | (t & 0x3F);
            }
            static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        i += len;
    }
    return true;
}

std::size_t ComponentSize(int type) {
    switch (type) {
    case kUnsignedByte: return 1;
    case kUnsignedShort: return 2;
    case kUnsignedInt:
    case kFloat: return 4;
    default: return 0;
    }
}

// The accessor's values as doubles (integers as they are).
std::vector<double> Values(const Model& m, int index) {
    Require(index >= 0 && std::size_t(index) < m.accessors.size());
    const Accessor& a = m.accessors[std::size_t(index)];
    Require(a.count >= 1 && a.view >= 0 && std::size_t(a.view) < m.views.size());
    const BufferView& v = m.views[std::size_t(a.view)];
    const std::size_t size = ComponentSize(a.componentType);
    Require(size > 0 && v.offset % 4 == 0 && v.offset <= m.buffer.size() && v.length <= m.buffer.size() - v.offset);
    const std::size_t n = std::size_t(a.count) * std::size_t(a.components);
    Require(n * size == v.length);
    std::vector<double> out(n);
    const std::byte* p = m.buffer.data() + v.offset;
    for (std::size_t i = 0; i < n; ++i) {
        if (a.componentType == kFloat) {
            float f;
            std::memcpy(&f, p + i * 4, 4);
            Require(std::isfinite(f));
            out[i] = f;
        } else if (a.componentType == kUnsignedInt) {
            std::uint32_t u;
            std::memcpy(&u, p + i * 4, 4);
            out[i] = u;
        } else if (a.componentType == kUnsignedShort) {
            std::uint16_t u;
            std::memcpy(&u, p + i * 2, 2);
            out[i] = u;
        } else {
            out[i] = double(std::uint8_t(p[i]));
        }
    }
    if (a.hasBounds)
        for (int c = 0; c < a.components && c < 3; ++c) Require(std::isfinite(a.min[c]) && std::isfinite(a.max[c]));
    return out;
}

void CheckModel(const Model& m) {
    const std::size_t nodes = m.nodes.size();
    for (int r : m.roots) Require(r >= 0 && std::size_t(r) < nodes);
    std::vector<int> parents(nodes, 0);
    for (const Node& n : m.nodes) {
        for (int c : n.children) {
            Require(c >= 0 && std::size_t(c) < nodes);
            ++parents[std::size_t(c)];
        }
        Require(n.mesh < int(m.meshes.size()) && n.skin < int(m.skins.size()));
        Require(Utf8(n.name));
        double len = 0;
        for (float q : n.rotation) {
            Require(std::isfinite(q));
            len += double(q) * q;
        }
        Require(std::fabs(len - 1) < 1e-5);
        for (int i = 0; i < 3; ++i) Require(std::isfinite(n.translation[i]) && std::isfinite(n.scale[i]));
    }
    for (int r : m.roots) Require(parents[std::size_t(r)] == 0);
    for (int p : parents) Require(p <= 1);
    for (const Mesh& mesh : m.meshes) {
        Require(!mesh.primitives.empty() && Utf8(mesh.name));
        for (const Primitive& p : mesh.primitives) {
            Require(p.material < int(m.materials.size()));
            std::size_t vertices = 0, texcoords = 0;
            std::vector<double> joints, weights;
            for (const Attribute& a : p.attributes) {
                const std::vector<double> v = Values(m, a.accessor);
                if (a.name == "POSITION") vertices = m.accessors[std::size_t(a.accessor)].count;
                if (a.name == "TEXCOORD_0") texcoords = m.accessors[std::size_t(a.accessor)].count;
                if (a.name == "NORMAL")
                    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
                        Require(std::fabs(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2] - 1) < 1e-4);
                if (a.name.rfind("JOINTS_", 0) == 0) joints.insert(joints.end(), v.begin(), v.end());
                if (a.name.rfind("WEIGHTS_", 0) == 0) weights.insert(weights.end(), v.begin(), v.end());
            }
            Require(vertices > 0);
            if (p.material >= 0 && m.materials[std::size_t(p.material)].baseColorTexture >= 0)
                Require(texcoords == vertices);
            const std::vector<double> indices = Values(m, p.indices);
            Require(indices.size() % 3 == 0);
            for (double i : indices) Require(i < double(vertices));
            Require(joints.size() == weights.size());
            (void)weights;
        }
    }
    // Joints and weights against the skin of the node that shows the mesh.
    for (const Skin& skin : m.skins) {
        Require(Utf8(skin.name));
        for (int j : skin.joints) Require(j >= 0 && std::size_t(j) < nodes);
        Require(std::set<int>(skin.joints.begin(), skin.joints.end()).size() == skin.joints.size());
    }
    for (const Node& n : m.nodes) {
        if (n.skin < 0) continue;
        Require(n.mesh >= 0);
        const Skin& skin = m.skins[std::size_t(n.skin)];
        Require(m.accessors[std::size_t(skin.inverseBindMatrices)].count == skin.joints.size());
        Values(m, skin.inverseBindMatrices);
        for (const Primitive& p : m.meshes[std::size_t(n.mesh)].primitives) {
            std::vector<double> sums;
            int set = 0;
            for (;; ++set) {
                int ja = -1, wa = -1;
                for (const Attribute& a : p.attributes) {
                    if (a.name == "JOINTS_" + std::to_string(set)) ja = a.accessor;
                    if (a.name == "WEIGHTS_" + std::to_string(set)) wa = a.accessor;
                }
                if (ja < 0 && wa < 0) break;
                Require(ja >= 0 && wa >= 0);
                // Every joint index fits its type: no index wraps onto another joint.
                const int type = m.accessors[std::size_t(ja)].componentType;
                Require(type == kUnsignedByte || type == kUnsignedShort);
                Require(skin.joints.size() <= (type == kUnsignedByte ? 256u : 65536u));
                const std::vector<double> j = Values(m, ja), w = Values(m, wa);
                sums.resize(w.size() / 4, 0.0);
                for (std::size_t i = 0; i < w.size(); ++i) {
                    Require(w[i] >= 0 && j[i] < double(skin.joints.size()));
                    sums[i / 4] += w[i];
                }
            }
            Require(!sums.empty() && set <= 2);
            for (double s : sums) Require(std::fabs(s - 1) < 1e-5);
        }
    }
    for (const Animation& a : m.animations) {
        Require(!a.channels.empty() && Utf8(a.name));
        for (const Channel& c : a.channels) {
            Require(c.node >= 0 && std::size_t(c.node) < nodes && c.sampler >= 0 && std::size_t(c.sampler) < a.samplers.size());
            const AnimationSampler& s = a.samplers[std::size_t(c.sampler)];
            const std::vector<double> t = Values(m, s.input);
            const std::vector<double> v = Values(m, s.output);
            Require(!t.empty() && t[0] >= 0);
            for (std::size_t i = 1; i < t.size(); ++i) Require(t[i] > t[i - 1]);
            const bool rotation = std::strcmp(c.path, "rotation") == 0;
            Require(v.size() == t.size() * (rotation ? 4 : 3));
            if (rotation)
                for (std::size_t i = 0; i + 3 < v.size(); i += 4)
                    Require(std::fabs(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2] + v[i + 3] * v[i + 3] - 1) < 1e-5);
        }
    }
    for (const Image& image : m.images) Require(Utf8(image.name));
    for (const Material& mat : m.materials) {
        Require(Utf8(mat.name) && mat.baseColor[3] == 1);
        for (float c : mat.baseColor) Require(c >= 0 && c <= 1);
        for (float c : mat.emissive) Require(c >= 0 && c <= 1);
        Require(mat.roughness >= 0 && mat.roughness <= 1);
        Require(mat.baseColorTexture < int(m.images.size()));
    }
}

std::uint32_t U32(const std::vector<std::uint8_t>& d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d3dx::XScene scene;
    if (FAILED(d3dx::LoadXSceneInMemory(data, size, scene, d3dx::XSceneOptions{.meshData = true}))) return 0;
    // Each textured material a stand-in image named by its texture (the
    // export finds none on disk here).
    Textures textures;
    for (const d3dx::XMaterial& material : scene.materials) {
        int image = -1;
        if (material.hasTexture && !material.textureFilename.empty()) {
            textures.images.push_back({material.textureFilename, "image/png", {0x89, 'P', 'N', 'G'}});
            image = int(textures.images.size() - 1);
        }
        textures.imageOfMaterial.push_back(image);
    }
    std::vector<std::string> warnings;
    Model model;
    if (!BuildModel(scene, std::move(textures), model, warnings)) return 0;
    CheckModel(model);
    std::vector<std::uint8_t> glb;
    if (!WriteGlb(model, glb)) return 0;
    Require(glb.size() >= 20 && glb.size() % 4 == 0 && U32(glb, 0) == 0x46546C67 && U32(glb, 8) == glb.size());
    const std::size_t json = U32(glb, 12);
    Require(json % 4 == 0 && 20 + json <= glb.size());
    // The JSON is valid UTF-8 with no raw control characters.
    for (std::size_t i = 20; i < 20 + json; ++i) Require(glb[i] >= 0x20);
    Require(Utf8(std::string_view(reinterpret_cast<const char*>(glb.data()) + 20, json)));
    if (20 + json < glb.size()) {
        Require(20 + json + 8 <= glb.size() && U32(glb, 20 + json) == glb.size() - 28 - json);
        Require(U32(glb, 20 + json + 4) == 0x004E4942);
    }
    return 0;
}
