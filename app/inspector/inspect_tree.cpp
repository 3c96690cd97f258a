// BuildTree and InspectFile: the tree from the scene, counted as the loader
// and File Information count.
#include "app/inspector/inspect_tree.h"

#include "d3dx8/image_file.h"

#include <algorithm>
#include <new>

namespace tolvane::inspector {
namespace {

// The mesh whose vertex range holds loaded vertex `v`, or -1. Meshes lie in
// order, so the search starts from the last one found.
std::int32_t MeshOfVertex(const d3dx::XScene& scene, std::uint32_t v, std::int32_t hint) {
    auto holds = [&](std::int32_t k) {
        const d3dx::XMesh& m = scene.meshes[std::size_t(k)];
        return v >= m.firstVertex && v - m.firstVertex < m.numVertices;
    };
    if (hint >= 0 && holds(hint)) return hint;
    const auto it = std::upper_bound(scene.meshes.begin(), scene.meshes.end(), v,
                                     [](std::uint32_t x, const d3dx::XMesh& m) { return x < m.firstVertex; });
    // The last mesh starting at or before v; empty meshes share a start with the next.
    for (auto k = std::int32_t(it - scene.meshes.begin()) - 1; k >= 0; --k) {
        if (holds(k)) return k;
        if (scene.meshes[std::size_t(k)].numVertices) break;
    }
    return -1;
}

// Faces and subsets of each mesh, from the loaded triangles: a triangle
// belongs to the mesh holding its first vertex (the loader never joins
// meshes in one triangle), a subset is one of the mesh's materials that a
// triangle of it uses.
void CountFaces(const d3dx::XScene& scene, Tree& out) {
    const std::size_t triangles = scene.indices.size() / 3;
    std::vector<std::size_t> usedAt(scene.meshes.size() + 1, 0);  // offsets into used
    for (std::size_t k = 0; k < scene.meshes.size(); ++k) usedAt[k + 1] = usedAt[k] + scene.meshes[k].numMaterials;
    std::vector<bool> used(usedAt.back(), false);
    std::int32_t k = -1;
    for (std::size_t t = 0; t < triangles; ++t) {
        k = MeshOfVertex(scene, scene.indices[t * 3], k);
        if (k < 0) continue;
        Mesh& mesh = out.meshes[std::size_t(k)];
        ++mesh.faces;
        if (t >= scene.attributes.size()) continue;
        const d3dx::XMesh& x = scene.meshes[std::size_t(k)];
        const DWORD a = scene.attributes[t];
        if (a < x.firstMaterial || a - x.firstMaterial >= x.numMaterials) continue;
        const std::size_t slot = usedAt[std::size_t(k)] + (a - x.firstMaterial);
        if (!used[slot]) {
            used[slot] = true;
            ++mesh.subsets;
        }
    }
}

Skin SkinOf(const d3dx::XMesh& mesh) {
    Skin skin;
    skin.bones = std::uint32_t(mesh.skin.size());
    std::vector<std::uint32_t> influences(mesh.fileVertices, 0);
    for (const d3dx::XSkinWeights& bone : mesh.skin) {
        skin.boneFrames.push_back(bone.bone);
        for (std::size_t i = 0; i < bone.vertices.size() && i < bone.weights.size(); ++i) {
            const std::uint32_t v = bone.vertices[i];
            if (v < influences.size() && bone.weights[i] > 0)
                skin.maxInfluences = std::max(skin.maxInfluences, ++influences[v]);
        }
    }
    return skin;
}

void Build(const d3dx::XScene& scene, const std::string& modelFolder, Tree& out) {
    const d3dx::XFileFormat& f = scene.format;
    out.format = {f.major, f.minor, f.binary, f.compressed, f.floatBits};
    out.mesh.faces = std::uint32_t(scene.indices.size() / 3);
    out.mesh.vertices = scene.numVertices;
    out.mesh.subsets = std::uint32_t(scene.materials.size());  // as File Information: the materials returned
    out.mesh.fvf = scene.fvf;
    out.ticksPerSecond = scene.ticksPerSecond;
    out.warnings = scene.warnings;

    std::vector<d3dx::XMatrix> local, world;
    d3dx::PoseFrames(scene, -1, 0, local, world);
    out.frames.resize(scene.frames.size());
    for (std::size_t i = 0; i < scene.frames.size(); ++i) {
        const d3dx::XFrame& x = scene.frames[i];
        Frame& frame = out.frames[i];
        frame.name = x.name;
        frame.parent = x.parent >= 0 && std::size_t(x.parent) < i ? x.parent : -1;
        frame.local = x.local;
        if (i < world.size()) frame.world = world[i];
        if (frame.parent >= 0) out.frames[std::size_t(frame.parent)].children.push_back(std::uint32_t(i));
    }

    out.meshes.resize(scene.meshes.size());
    for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
        const d3dx::XMesh& x = scene.meshes[k];
        Mesh& mesh = out.meshes[k];
        mesh.name = x.name;
        mesh.frame = x.frame >= 0 && std::size_t(x.frame) < out.frames.size() ? x.frame : -1;
        if (mesh.frame >= 0) out.frames[std::size_t(mesh.frame)].meshes.push_back(std::uint32_t(k));
        mesh.fileVertices = x.fileVertices;
        mesh.firstVertex = x.firstVertex;
        mesh.vertices = x.numVertices;
        mesh.fvf = x.fvf;
        for (std::uint32_t m = 0; m < x.numMaterials && x.firstMaterial + m < scene.materials.size(); ++m)
            mesh.materials.push_back(x.firstMaterial + m);
        mesh.skinned = !x.skin.empty();
        if (mesh.skinned) mesh.skin = SkinOf(x);
    }
    CountFaces(scene, out);

    out.materials.resize(scene.materials.size());
    for (std::size_t i = 0; i < scene.materials.size(); ++i) {
        const d3dx::XMaterial& x = scene.materials[i];
        Material& m = out.materials[i];
        const D3DMATERIAL8& d = x.material;
        const float diffuse[4] = {d.Diffuse.r, d.Diffuse.g, d.Diffuse.b, d.Diffuse.a};
        std::copy(diffuse, diffuse + 4, m.diffuse);
        m.power = d.Power;
        const float specular[3] = {d.Specular.r, d.Specular.g, d.Specular.b};
        std::copy(specular, specular + 3, m.specular);
        const float emissive[3] = {d.Emissive.r, d.Emissive.g, d.Emissive.b};
        std::copy(emissive, emissive + 3, m.emissive);
        m.hasTexture = x.hasTexture;
        if (m.hasTexture) {
            m.texture = x.textureFilename;
            m.textureFile = FindTextureFile(modelFolder, m.texture);
        }
    }

    for (const d3dx::XAnimationSet& x : scene.sets) {
        AnimationSet set;
        set.name = x.name;
        set.ticks = x.lengthTicks;
        set.seconds = scene.ticksPerSecond > 0 ? x.lengthTicks / scene.ticksPerSecond : 0;
        set.animations = std::uint32_t(x.animations.size());
        out.sets.push_back(std::move(set));
    }
}

}  // namespace

bool BuildTree(const d3dx::XScene& scene, const std::string& modelFolder, Tree& out) noexcept {
    out = Tree{};
    try {
        Build(scene, modelFolder, out);
        return true;
    } catch (...) {  // only std::bad_alloc can come out of Build
        out = Tree{};
        return false;
    }
}

bool InspectFile(const std::string& fileName, Tree& out, std::string& error) noexcept {
    out = Tree{};
    error.clear();
    try {
        d3dx::XScene scene;
        const HRESULT hr = d3dx::LoadXScene(fileName.c_str(), scene, d3dx::XSceneOptions{.meshData = true});
        if (FAILED(hr)) {
            error = hr == E_OUTOFMEMORY ? "out of memory" : "not a DirectX .X mesh file that can be loaded";
            return false;
        }
        // The folder as the viewer takes it: up to and with the last '/'.
        const std::size_t slash = fileName.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
        if (!BuildTree(scene, folder, out)) {
            error = "out of memory";
            return false;
        }
        out.fileName = fileName;
        return true;
    } catch (...) {
        out = Tree{};
        error = "out of memory";
        return false;
    }
}

std::string FindTextureFile(const std::string& modelFolder, const std::string& texture) {
    // An empty name would name the folder itself: the viewer finds no image there.
    if (texture.empty()) return {};
    return d3dx::FindTextureFile(modelFolder, texture).path;
}

}  // namespace tolvane::inspector
