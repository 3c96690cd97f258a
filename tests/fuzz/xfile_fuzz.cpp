// Fuzz target for the .X reader and the mesh builder: any bytes go in, and
// nothing may crash, hang, leak or read outside the input. Under clang with
// -fsanitize=fuzzer this is a libFuzzer target; otherwise xfile_replay.cpp
// supplies a main that runs it over the committed corpus.
#include "d3dx8/meshes/mesh_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    (void)xfile::Parse(bytes);

    d3dx::MeshData mesh;
    xfile::Error error;
    if (FAILED(d3dx::LoadMeshData(bytes, mesh, &error))) return 0;

    // What the loader hands out from a good parse must be consistent.
    if (mesh.indices.size() != std::size_t(mesh.numFaces) * 3) __builtin_trap();
    if (mesh.vertices.size() != std::size_t(mesh.numVertices) * mesh.stride) __builtin_trap();
    for (std::uint32_t i : mesh.indices)
        if (i >= mesh.numVertices) __builtin_trap();
    std::vector<DWORD> adjacency(std::size_t(mesh.numFaces) * 3);
    d3dx::ComputeAdjacency(mesh.vertices.data(), mesh.stride, mesh.numVertices, mesh.indices.data(), mesh.numFaces,
                           adjacency.data());
    for (DWORD n : adjacency)
        if (n != 0xFFFFFFFFu && n >= mesh.numFaces) __builtin_trap();
    ID3DXBuffer* materials = nullptr;
    if (SUCCEEDED(d3dx::MakeMaterialsBuffer(mesh.materials, &materials)) && materials) materials->Release();
    return 0;
}
