// Fuzz target for the scene loader and posing: any bytes go in; nothing may
// crash, hang, leak or read outside the input, and what loads must be
// consistent (every index in range, keys in time order) and pose without
// touching memory outside the vertex buffer at any time, even odd ones.
#include "d3dx8/scene.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d3dx::XScene scene;
    if (FAILED(d3dx::LoadXSceneInMemory(data, size, scene))) return 0;
    const std::uint32_t n = scene.numVertices;
    if (scene.positions.size() != std::size_t(n) * 3 || scene.fileVertex.size() != n) __builtin_trap();
    for (std::size_t f = 0; f < scene.frames.size(); ++f)
        if (scene.frames[f].parent >= std::int32_t(f)) __builtin_trap();
    std::uint64_t covered = 0;
    for (const d3dx::XMesh& m : scene.meshes) {
        if (m.frame >= std::int32_t(scene.frames.size())) __builtin_trap();
        covered += m.numVertices;
        for (std::uint32_t i = m.firstVertex; i < m.firstVertex + m.numVertices; ++i)
            if (scene.fileVertex[i] >= m.fileVertices) __builtin_trap();
        for (const d3dx::XSkinWeights& s : m.skin) {
            if (s.bone < 0 || s.bone >= std::int32_t(scene.frames.size())) __builtin_trap();
            if (s.vertices.size() != s.weights.size()) __builtin_trap();
            for (std::size_t j = 0; j < s.vertices.size(); ++j)
                if (s.vertices[j] >= m.fileVertices || !std::isfinite(s.weights[j])) __builtin_trap();
        }
    }
    if (covered != n) __builtin_trap();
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
    if (!poser.Build(scene)) return 0;
    std::vector<std::byte> vertices(std::size_t(n) * scene.stride);
    const double times[] = {0, 1, 4799.5, 1e12, -3, std::numeric_limits<double>::quiet_NaN()};
    const int sets = int(scene.sets.size() < 4 ? scene.sets.size() : 4);
    for (int s = -1; s < sets; ++s)
        for (double t : times) poser.Pose(scene, s, t, vertices.data());
    return 0;
}
