// Inside D3DX's mesh loading: the loader's output as plain data (built and
// inspected without a device, so tests can check it), the buffer objects,
// and the mesh object's constructor.
#pragma once

#include "d3dx8/d3dx8.h"
#include "../xfile/xfile.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace d3dx {

// Largest .X file read from disk: bounds the one allocation made from a file
// size, and sits well above the biggest real exports (a few tens of MB).
inline constexpr std::uint64_t kMaxXFileBytes = 1536ull << 20;

struct LoadedMaterial {
    D3DMATERIAL8 material{};
    bool hasTexture = false;
    std::string textureFilename;
    std::string effectTexture;  // xfile::Material::effectTexture
};

// What D3DXLoadMeshFromX makes of a file, before any device is involved.
struct MeshData {
    DWORD fvf = 0;
    UINT stride = 0;                     // D3DXGetFVFVertexSize(fvf)
    DWORD numVertices = 0;
    DWORD numFaces = 0;                  // triangles
    util::LargeVector<std::byte> vertices;     // numVertices * stride, FVF layout
    util::LargeVector<std::uint32_t> indices;  // 3 per face
    util::LargeVector<DWORD> attributes;       // one per face: the material index
    std::vector<LoadedMaterial> materials;
    // The reader's lines on quirks of the file it read all the same
    // (xfile::Document::warnings); D3DXLoadMeshFromX writes them to stderr.
    std::vector<std::string> warnings;
};

// Merges every mesh of a parsed file into one (frames applied, polygons split
// into fans, a vertex copied where it is used with a different normal).
// S_OK, E_FAIL when the file has no triangles, D3DXERR_INVALIDDATA for data
// that contradicts itself, E_OUTOFMEMORY. `error` (may be null) says why.
// `origins` (may be null) receives where each vertex came from, and may ask
// for the vertex data to be left out; it changes nothing else that is built.
struct VertexOrigins;
HRESULT BuildMeshData(const xfile::Document& doc, MeshData& out, xfile::Error* error,
                      VertexOrigins* origins = nullptr) noexcept;

// Where each vertex BuildMeshData makes came from, written as the vertices
// are: the vertices of document mesh k are [meshFirst[k], meshFirst[k + 1])
// (the last ends at the vertex count); per vertex, in its mesh's own space,
// the file position (3 floats), the file normal (3 floats, zero where the
// vertex has none) and the file vertex of its mesh. With `vertexData`
// false, MeshData::vertices is left empty (its size still counted in
// numVertices), for a caller that needs only these arrays.
struct VertexOrigins {
    bool vertexData = true;
    std::vector<std::uint32_t> meshFirst;
    util::LargeVector<float> positions;
    util::LargeVector<float> normals;
    util::LargeVector<std::uint32_t> fileVertex;
};

// Parse + BuildMeshData.
HRESULT LoadMeshData(std::span<const std::byte> file, MeshData& out, xfile::Error* error) noexcept;


// An edge without a neighbour in adjacency arrays.
inline constexpr DWORD kNoNeighbour = 0xFFFFFFFFu;

// Three neighbours per face, kNoNeighbour where an edge has none, into out
// (numFaces * 3 entries). Faces are neighbours when they share an edge
// between vertices at the same positions; where more than two faces share
// one, they pair in face order, consistently wound ones first. Every index
// must be below numVertices: false (out unspecified) when one is not, or
// when there is no memory. Time and memory grow as n log n in the faces.
bool ComputeAdjacency(const std::byte* vertices, UINT stride, DWORD numVertices, const std::uint32_t* indices,
                      DWORD numFaces, DWORD* out) noexcept;

// A buffer of `size` zeroed bytes with one reference, or null.
ID3DXBuffer* NewBuffer(std::size_t size) noexcept;
// A buffer of `size` bytes whose content `fill` writes on the first
// GetBufferPointer (a failed fill gives null pointers from then on).
ID3DXBuffer* NewLazyBuffer(std::size_t size, std::function<bool(void*)> fill) noexcept;

// The materials buffer: numMaterials D3DXMATERIAL records, then the texture
// names they point to. Null when there are no materials.
HRESULT MakeMaterialsBuffer(const std::vector<LoadedMaterial>& materials, ID3DXBuffer** out) noexcept;
// The effect textures buffer (see LoadMeshFromXWithEffectTextures): one
// pointer per material, then the names. Null when no material has one.
HRESULT MakeEffectTexturesBuffer(const std::vector<LoadedMaterial>& materials, ID3DXBuffer** out) noexcept;

// A file's bytes, read whole (see ReadFileBytes).
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();
    std::span<const std::byte> span() const noexcept { return {data_, size_}; }
    void reset() noexcept;

private:
    friend HRESULT ReadFileBytes(const char* name, FileBytes& out) noexcept;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// Parse + BuildMeshData for a file read whole, whose bytes it frees: as soon
// as the parsed file no longer refers to them (text and compressed files),
// before the mesh is built, so they do not add to the peak; else at the end.
HRESULT LoadMeshData(FileBytes&& file, MeshData& out, xfile::Error* error) noexcept;

// Reads the file a (possibly Windows-style) name stands for, under
// kMaxXFileBytes. E_FAIL when it is missing or unreadable, E_OUTOFMEMORY when
// too large or out of memory.
HRESULT ReadFileBytes(const char* name, FileBytes& out) noexcept;

// A mesh on `device` (referenced) holding `data` (moved from).
HRESULT CreateMesh(MeshData&& data, DWORD options, IDirect3DDevice8* device, ID3DXMesh** out) noexcept;

// The loader's adjacency buffer for a mesh made by CreateMesh: the faces as
// loaded, whatever sorting happens later, computed on first access (it holds
// a reference on the mesh until then). Null when out of memory.
ID3DXBuffer* NewLoadedAdjacencyBuffer(ID3DXMesh* mesh) noexcept;

// The 3 x 3 cofactor matrix of a row-vector transform's upper-left block,
// signed by its determinant: proportional to the inverse transpose, which is
// all a normal needs before it is renormalised.
void NormalMatrix(const float m[16], float out[9]) noexcept;

}  // namespace d3dx
