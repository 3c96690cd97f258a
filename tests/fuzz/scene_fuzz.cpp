// Fuzz target for the scene loader and posing: any bytes go in; nothing may
// crash, hang, leak or read outside the input, and what loads must be
// consistent (every index in range, keys in time order) and pose without
// touching memory outside the vertex buffer at any time, even odd ones,
// finite wherever the loaded mesh is. The reader's scene option must leave
// the meshes and any error exactly as the plain reading has them.
#include "d3dx8/scene.h"
#include "d3dx8/xfile/xfile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace {

// Compares element by element on the raw bytes instead of with ==, so a NaN that both readings
// hold in the same place counts as equal, while +0 and -0, or two NaNs with different bits, count
// as different.
template <class T>
bool SameValues(const xfile::Values<T>& a, const xfile::Values<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const T x = a[i], y = b[i];
        if (std::memcmp(&x, &y, sizeof(T)) != 0) return false;
    }
    return true;
}

// Face lists agree only when the face count and the flat face data match exactly.
bool SameFaces(const xfile::FaceList& a, const xfile::FaceList& b) {
    return a.faceCount == b.faceCount && SameValues(a.data, b.data);
}

// The plain reading and the reading with the scene option agree on
// everything but the scene parts.
void CompareReadings(std::span<const std::byte> file) {
    // The two option sets differ only in the scene flag, so any disagreement below comes from that
    // flag alone.
    xfile::ParseOptions plain, scene;
    plain.readAhead = scene.readAhead = false;
    scene.scene = true;
    const auto a = xfile::Parse(file, plain);
    const auto b = xfile::Parse(file, scene);
    // Failing inputs must fail with the same code at the same offset in both readings; only when
    // the plain reading succeeds are the documents compared.
    if (a.error.code != b.error.code || a.error.offset != b.error.offset) __builtin_trap();
    if (!a.ok()) return;
    const xfile::Document &x = a.value, &y = b.value;
    // The scene reading must also carry one scene entry per mesh, so index k below is valid in
    // y.scene.meshes.
    if (x.meshes.size() != y.meshes.size() || y.scene.meshes.size() != y.meshes.size()) __builtin_trap();
    // Warnings must be identical and stay within kMaxWarnings.
    if (x.warnings != y.warnings || x.warnings.size() > xfile::kMaxWarnings) __builtin_trap();
    for (std::size_t k = 0; k < x.meshes.size(); ++k) {
        const xfile::Mesh &m = x.meshes[k], &n = y.meshes[k];
        // Colours are compared by count only, and materials by count plus their face indexes;
        // texture names are checked one by one in the loop below.
        if (m.name != n.name || std::memcmp(m.world.m, n.world.m, sizeof m.world.m) != 0 ||
            !SameValues(m.positions, n.positions) || !SameFaces(m.faces, n.faces) || m.hasNormals != n.hasNormals ||
            !SameValues(m.normals, n.normals) || !SameFaces(m.normalFaces, n.normalFaces) ||
            m.hasTexCoords != n.hasTexCoords || !SameValues(m.texCoords, n.texCoords) || m.hasColors != n.hasColors ||
            m.colors.size() != n.colors.size() || m.hasMaterialList != n.hasMaterialList ||
            m.materialList.materials.size() != n.materialList.materials.size() ||
            !SameValues(m.materialList.faceIndexes, n.materialList.faceIndexes))
            __builtin_trap();
        for (std::size_t i = 0; i < m.materialList.materials.size(); ++i)
            if (m.materialList.materials[i].textureFilename != n.materialList.materials[i].textureFilename) __builtin_trap();
        // A frame of -1 is accepted; any other value must index one of the scene's frames.
        const std::int32_t f = y.scene.meshes[k].frame;
        if (f < -1 || f >= std::int32_t(y.scene.frames.size())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The readings are compared on every input, before the scene load and whatever it returns.
    CompareReadings({reinterpret_cast<const std::byte*>(data), size});
    d3dx::XScene scene;
    d3dx::XSceneOptions options;
    options.meshData = true;
    if (FAILED(d3dx::LoadXSceneInMemory(data, size, scene, options))) return 0;
    const std::uint32_t n = scene.numVertices;
    // Three position floats per pooled vertex and one file-vertex entry per pooled vertex.
    if (scene.positions.size() != std::size_t(n) * 3 || scene.fileVertex.size() != n) __builtin_trap();
    // A parent must come before its child; a negative parent passes, and for frame 0 only a
    // negative parent can.
    for (std::size_t f = 0; f < scene.frames.size(); ++f)
        if (scene.frames[f].parent >= std::int32_t(f)) __builtin_trap();
    // The meshes' vertex counts must add up to exactly the pooled count checked at the end of this
    // loop.
    std::uint64_t covered = 0;
    for (const d3dx::XMesh& m : scene.meshes) {
        if (m.frame >= std::int32_t(scene.frames.size())) __builtin_trap();
        covered += m.numVertices;
        // Each pooled vertex in the mesh's range must map back to one of that mesh's own file
        // vertices.
        for (std::uint32_t i = m.firstVertex; i < m.firstVertex + m.numVertices; ++i)
            if (scene.fileVertex[i] >= m.fileVertices) __builtin_trap();
        for (const d3dx::XSkinWeights& s : m.skin) {
            // Weights naming a missing frame are held by the mesh's own.
            if (s.frameMissing ? s.bone != m.frame : s.bone < 0 || s.bone >= std::int32_t(scene.frames.size()))
                __builtin_trap();
            // Vertices and weights pair up one to one; every vertex must belong to the mesh and
            // every weight must be finite.
            if (s.vertices.size() != s.weights.size()) __builtin_trap();
            for (std::size_t j = 0; j < s.vertices.size(); ++j)
                if (s.vertices[j] >= m.fileVertices || !std::isfinite(s.weights[j])) __builtin_trap();
        }
    }
    if (covered != n) __builtin_trap();
    // Key times must rise strictly, so two keys at the same time also trap.
    for (const d3dx::XAnimationSet& set : scene.sets)
        for (const d3dx::XAnimation& a : set.animations) {
            if (a.frame < 0 || a.frame >= std::int32_t(scene.frames.size())) __builtin_trap();
            for (std::size_t k = 1; k < a.rotation.size(); ++k)
                if (a.rotation[k].time <= a.rotation[k - 1].time) __builtin_trap();
            for (std::size_t k = 1; k < a.translation.size(); ++k)
                if (a.translation[k].time <= a.translation[k - 1].time) __builtin_trap();
            for (std::size_t k = 1; k < a.scale.size(); ++k)
                if (a.scale[k].time <= a.scale[k - 1].time) __builtin_trap();
        }

    d3dx::XScenePoser poser;
    // Posing is only tested when the poser accepts the scene; after that the vertex bytes must be
    // exactly n * stride.
    if (!poser.Build(scene)) return 0;
    if (scene.vertexData.size() != std::size_t(n) * scene.stride) __builtin_trap();
    // Posing writes into this copy, so the loaded bytes stay as they are for the comparison below.
    std::vector<std::byte> vertices(scene.vertexData.begin(), scene.vertexData.end());
    // Ordinary, fractional, huge, negative and NaN times, all of which must pose without touching
    // memory outside the buffer.
    const double times[] = {0, 1, 4799.5, 1e12, -3, std::numeric_limits<double>::quiet_NaN()};
    // Set -1 is posed too, and at most the first four sets.
    const int sets = int(scene.sets.size() < 4 ? scene.sets.size() : 4);
    // Each vertex begins with three position floats and, when D3DFVF_NORMAL is set, three normal
    // floats; float k of vertex i sits at i * stride + k * 4, e.g. stride 32, i = 2, k = 4 gives
    // byte 80.
    const std::size_t values = (scene.fvf & D3DFVF_NORMAL) ? 6 : 3;
    for (int s = -1; s < sets; ++s)
        for (double t : times) {
            poser.Pose(scene, s, t, vertices.data());
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 0; k < values; ++k) {
                    float loaded, posed;
                    std::memcpy(&loaded, scene.vertexData.data() + i * scene.stride + k * 4, 4);
                    std::memcpy(&posed, vertices.data() + i * scene.stride + k * 4, 4);
                    // Only values that were finite when loaded must stay finite after posing.
                    if (std::isfinite(loaded) && !std::isfinite(posed)) __builtin_trap();
                }
        }
    return 0;
}
