// What is inside an .X file, as one plain tree built once from the scene the
// viewer reads (d3dx::LoadXScene with meshData): the file's format, the
// loaded mesh's totals as File Information counts them, the frames, meshes,
// materials and animation sets, and the loaders' warnings. `tolvane --info`
// prints it; the window's inspector panel shows the same tree. Plain C++, no
// toolkit, no device; nothing throws out of these functions.
//
// Indices are into the tree's own vectors, which keep the scene's order
// (frames parents before children, meshes in the loader's merge order,
// materials as D3DXLoadMeshFromX reports them), so an index here is also one
// into d3dx::XScene's vectors of the same name.
#pragma once

#include "d3dx8/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::inspector {

// The 16-byte header: "xof 0303txt 0032" is text, not compressed, 32-bit.
struct FileFormat {
    unsigned major = 0, minor = 0;  // version, e.g. 3 and 3
    bool binary = false;            // "bin "/"bzip" (else "txt "/"tzip")
    bool compressed = false;        // "tzip"/"bzip" (MSZIP blocks)
    unsigned floatBits = 32;        // 32 or 64
};

// The loaded mesh as File Information (F4) reports it: D3DXLoadMeshFromX's
// GetNumFaces and GetNumVertices, and the attribute table's entries after
// OptimizeInplace (one per material that has faces).
struct Totals {
    std::uint32_t faces = 0, vertices = 0, subsets = 0;
    DWORD fvf = 0;  // the loaded mesh's vertex format (the union of its meshes')
};

struct Frame {
    std::string name;                   // as read (bytes; may be empty)
    std::int32_t parent = -1;           // index into Tree::frames, -1 at the top level
    std::vector<std::uint32_t> children;  // frames whose parent this is, in order
    std::vector<std::uint32_t> meshes;    // Tree::meshes whose frame this is, in order
    d3dx::XMatrix local;                // its own matrix (FrameTransformMatrix)
    d3dx::XMatrix world;                // local x parent's world (row vectors), unposed
};

struct Skin {
    std::uint32_t bones = 0;          // usable SkinWeights objects
    std::uint32_t maxInfluences = 0;  // most bones with a weight above 0 on one vertex
    std::vector<std::int32_t> boneFrames;  // the frame each bone names, in skin order
};

struct Mesh {
    std::string name;               // as read (may be empty)
    std::int32_t frame = -1;        // index into Tree::frames, -1 at the top level
    std::uint32_t fileVertices = 0;  // as the file writes them
    // In the loaded mesh: its vertices [firstVertex, firstVertex + vertices)
    // (normal splitting may add to the file's count) and its triangles.
    std::uint32_t firstVertex = 0, vertices = 0;
    std::uint32_t faces = 0;
    std::uint32_t subsets = 0;      // of its materials, those its triangles use
    std::vector<std::uint32_t> materials;  // indices into Tree::materials
    DWORD fvf = 0;                  // its own vertex components (XYZ, NORMAL, DIFFUSE, TEX1)
    bool skinned = false;           // has usable skin weights
    Skin skin;                      // when skinned
};

struct Material {
    float diffuse[4] = {};   // r, g, b, a
    float power = 0;
    float specular[3] = {};  // r, g, b
    float emissive[3] = {};  // r, g, b
    bool hasTexture = false;    // a TextureFilename was given
    std::string texture;        // as written (bytes), when hasTexture
    std::string textureFile;    // the file found for it; empty: missing (or no texture)
};

struct AnimationSet {
    std::string name;
    std::uint32_t ticks = 0;      // its length: the latest key time
    double seconds = 0;           // ticks / Tree::ticksPerSecond
    std::uint32_t animations = 0;  // usable animations
};

struct Tree {
    std::string fileName;  // as given to InspectFile / BuildTree's caller
    FileFormat format;
    Totals mesh;
    std::vector<Frame> frames;
    std::vector<Mesh> meshes;
    std::vector<Material> materials;
    std::vector<AnimationSet> sets;
    double ticksPerSecond = 4800;
    std::vector<std::string> warnings;  // the loaders' (the scene's), in order
};

// Builds the tree of a scene loaded with XSceneOptions::meshData (without
// it the faces and subsets read 0). Textures are looked for as the viewer
// looks for them, from `modelFolder` (the .X file's folder ending in '/', or
// empty). False only when memory runs out (`out` is then empty).
bool BuildTree(const d3dx::XScene& scene, const std::string& modelFolder, Tree& out) noexcept;

// Reads `fileName` once and builds its tree. False with `error` set (one
// line, no file name) when the file cannot be read as the viewer reads it.
bool InspectFile(const std::string& fileName, Tree& out, std::string& error) noexcept;

// The texture file the viewer would load for a material's `texture` name
// in `modelFolder`, or empty when none is found.
std::string FindTextureFile(const std::string& modelFolder, const std::string& texture);

}  // namespace tolvane::inspector
