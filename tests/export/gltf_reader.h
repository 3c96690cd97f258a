// A small glTF 2.0 reader and poser for the tests, written from glTF's rules
// and apart from the exporter: .glb or .gltf (buffers and images beside it),
// accessors as floats, node transforms (matrix or TRS, animated or not),
// world matrices, and the posed positions of every mesh's vertices (skinned
// meshes by their joints, others by their node).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gltftest {

using Mat4 = std::array<double, 16>;  // column-major, as glTF stores it

struct Gltf {
    nlohmann::json json;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::string error;  // why it did not load (empty when it did)

    // Accessor `index` as floats (normalised integers mapped to [0, 1]),
    // components per element in `components`.
    std::vector<double> Floats(int index, int* components = nullptr) const;
    std::vector<std::uint32_t> Ints(int index) const;
    // The bytes of a buffer view.
    std::vector<std::uint8_t> ViewBytes(int view) const;
    // The bytes of image `index` (its buffer view, or its file beside `path`).
    std::vector<std::uint8_t> ImageBytes(int index) const;
    std::string folder;  // of the file read, for its images
};

// Reads a .glb or .gltf; error set when it cannot.
Gltf Read(const std::string& path);

// Every node's world matrix with animation `animation` (-1: none) at `time`
// seconds (linear, rotations spherical the shorter way, held outside the
// keys).
std::vector<Mat4> WorldMatrices(const Gltf& g, int animation, double time);

// The posed positions of mesh `mesh`'s vertices (of its first primitive's
// POSITION; every primitive of our exports shares it), 3 per vertex, placed
// by the first node that shows the mesh.
std::vector<double> PosedPositions(const Gltf& g, int mesh, const std::vector<Mat4>& world);

}  // namespace gltftest
