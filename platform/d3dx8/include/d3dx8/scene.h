// The whole scene of an .X file beside D3DXLoadMeshFromX's merged mesh: the
// frame hierarchy, the meshes under each frame with their materials and skin
// weights, and the animation sets, plus posing as D3DX's keyframed animation
// and software skinning compute it, written straight into the vertices of the
// mesh D3DXLoadMeshFromX makes of the same file (its vertex order, which
// OptimizeInplace keeps). Plain C++; nothing throws out of it.
//
// Playing speed (XScene::ticksPerSecond, the one rate the viewer, pictures
// and export play at; how it was chosen in ticksRule):
// - a rate the caller gives (XSceneOptions::ticksPerSecond) holds;
// - otherwise the file's AnimTicksPerSecond holds (one of 0 is left out);
// - otherwise, when the smallest step between successive key times of any
//   key list is below kFrameStepBelow ticks, the keys count frames, played
//   at kFramesPerSecond (3ds Max's default rate): exporters of D3DX ticks
//   never write keys that close, while frame-counted keys step by 1. One
//   line on standard error says so. (Key times are whole numbers: the
//   format stores them as DWORDs.)
// - otherwise D3DX's default, kD3DXTicksPerSecond.
//
// Posing rules:
// - a set's time in ticks is seconds times ticksPerSecond; a closed animation
//   loops over its set's length, an open one holds its last key;
// - between keys translation and scale are linear, rotation spherical-linear
//   the shorter way; matrix keys were decomposed into scale, rotation and
//   translation when read; at a key's time exactly its value;
// - a frame with an animation takes scale x rotation x translation from it
//   (a part the animation has no keys for comes from the frame's own matrix);
//   a frame without one keeps its matrix; world = local x parent world (row
//   vectors);
// - a skinned vertex is sum w_i * (p x offset_i x boneWorld_i), its normal the
//   same without translation, renormalised; a vertex of a skinned mesh that no
//   weight names, and every vertex of a mesh without skin, moves rigidly with
//   its mesh's frame (normals by the inverse transpose, as the loader does), so
//   the rigid meshes of an unanimated scene pose exactly as loaded;
// - skin weights that name a frame the file lacks hold their vertices with
//   the mesh's own frame (bone = the mesh's frame, -1 at the top level: no
//   frame, where the mesh is loaded; offset identity), as vertices no weight
//   names are held, rather than losing that share of their weight.
#pragma once

#include "d3dx8/d3dx8.h"
#include "d3dx8/large_vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace d3dx {

// The scene's per-vertex arrays: block-backed (see large_vector.h), so that
// one file's scene freed and the next one read reuse the same pages.
// Elements are default-initialised on resize.
template <class T>
using XArray = util::LargeVector<T>;

// Row-vector 4 x 4 matrix, translation in 12..14.
struct XMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct XFrame {
    std::string name;             // may be empty
    std::int32_t parent = -1;     // index into XScene::frames, -1 at the top level
    XMatrix local;                // its FrameTransformMatrix objects' product
};

struct XSkinWeights {
    std::string boneName;               // as written
    // The frame named, an index into frames; when the file has no frame of
    // that name (frameMissing), the mesh's own frame (-1: a mesh at the top
    // level, held where it is loaded) with an identity offset.
    std::int32_t bone = -1;
    bool frameMissing = false;
    std::vector<std::uint32_t> vertices;  // file vertices of the mesh, each < its vertex count
    std::vector<float> weights;           // one per vertex, finite
    XMatrix offset;
};

struct XMaterial {
    D3DMATERIAL8 material{};      // as D3DXLoadMeshFromX reports it
    bool hasTexture = false;
    std::string textureFilename;  // as written, up to a NUL byte (as the mesh's C string)
    // The texture its EffectInstance names, chosen as
    // d3dx::LoadMeshFromXWithEffectTextures does (d3dx8.h); empty when none.
    // Callers use it when the material has no texture of its own.
    std::string effectTexture;
};

struct XMesh {
    std::string name;
    std::int32_t frame = -1;         // enclosing frame, -1 at the top level
    std::uint32_t fileVertices = 0;  // the vertex count the file gives
    // Its vertices in the loaded mesh: [firstVertex, firstVertex + numVertices).
    std::uint32_t firstVertex = 0, numVertices = 0;
    // Its materials in XScene::materials (its own list, or the shared default).
    std::uint32_t firstMaterial = 0, numMaterials = 0;
    DWORD fvf = 0;  // its own components: XYZ, and NORMAL, DIFFUSE, TEX1 as it has them
    bool hasSkinHeader = false;
    std::uint32_t maxWeightsPerVertex = 0, maxWeightsPerFace = 0, numBones = 0;
    std::vector<XSkinWeights> skin;  // the usable ones
};

struct XVectorKey {
    std::uint32_t time = 0;
    float v[3] = {};
};
struct XQuaternionKey {
    std::uint32_t time = 0;
    float q[4] = {1, 0, 0, 0};  // w, x, y, z as the file writes them (the conjugate of
                                // the D3DX quaternion), normalised
};

struct XAnimation {
    std::string frameName;
    std::int32_t frame = -1;  // index into frames
    bool closed = true;       // AnimationOptions: loops; closed when absent
    // Keys in ascending time, no two at one time.
    std::vector<XVectorKey> scale, translation;
    std::vector<XQuaternionKey> rotation;
};

struct XAnimationSet {
    std::string name;
    std::vector<XAnimation> animations;  // the usable ones
    std::uint32_t lengthTicks = 0;       // the latest key time of its animations
};

// The file's 16-byte header.
struct XFileFormat {
    unsigned major = 0, minor = 0;  // version
    bool binary = false;            // "bin " or "bzip"
    bool compressed = false;        // "tzip" or "bzip"
    unsigned floatBits = 32;        // 32 or 64
};

// The rates of the playing-speed rule above.
constexpr double kD3DXTicksPerSecond = 4800;
constexpr double kFramesPerSecond = 30;
constexpr std::uint32_t kFrameStepBelow = 16;  // a 300th of a second at 4800

// How XScene::ticksPerSecond was chosen.
enum class XTicksRule : std::uint8_t {
    Caller,   // XSceneOptions::ticksPerSecond
    File,     // the file's AnimTicksPerSecond
    Frames,   // no AnimTicksPerSecond, keys closer than kFrameStepBelow: frames
    Default,  // no AnimTicksPerSecond: D3DX's default
};

struct XScene {
    XFileFormat format;
    std::vector<XFrame> frames;   // parents before children, file order
    std::vector<XMesh> meshes;    // D3DXLoadMeshFromX's merge order
    std::vector<XMaterial> materials;
    std::vector<XAnimationSet> sets;  // top level, file order; a set with animations
                                      // none of which is usable is left out
    // The rate the keys play at (see "Playing speed" above), and why.
    double ticksPerSecond = kD3DXTicksPerSecond;
    XTicksRule ticksRule = XTicksRule::Default;
    // The file's own AnimTicksPerSecond as written (whether or not it holds).
    bool fileHasTicks = false;
    std::uint32_t fileTicksPerSecond = 0;
    std::uint32_t numVertices = 0; // of the loaded mesh
    DWORD fvf = 0;                 // of the loaded mesh
    UINT stride = 0;
    // Per loaded vertex: the file position and normal (in its mesh's own
    // space, zero when it has none) and whether it has a normal.
    XArray<float> positions;     // 3 per vertex
    XArray<float> normals;       // 3 per vertex
    XArray<std::uint32_t> fileVertex;  // index into its mesh's file vertices
    // What was left out or read in a way the file does not state, or despite
    // a quirk of the file, one line each (also written to standard error;
    // see XSceneOptions).
    std::vector<std::string> warnings;

    // The loaded mesh itself, only when asked for (XSceneOptions::meshData):
    // D3DXLoadMeshFromX's vertex buffer (numVertices records of stride
    // bytes, fvf's layout, frames applied), its triangles (3 indices each)
    // and each triangle's material index, in the loader's order before any
    // sorting. Empty otherwise.
    XArray<std::byte> vertexData;
    XArray<std::uint32_t> indices;
    XArray<DWORD> attributes;
};

struct XSceneOptions {
    bool meshData = false;  // also fill vertexData, indices and attributes
    // Above 0 (and finite): the ticks per second to play at, whatever the
    // file says (--ticks-per-second); otherwise the playing-speed rule.
    double ticksPerSecond = 0;
    // Write the reader's lines on quirks of the file (what D3DX refuses but
    // is read all the same) to standard error. False where
    // D3DXLoadMeshFromX has just loaded the same file and written them; they
    // are in XScene::warnings either way.
    bool repeatQuirkWarnings = true;
    // False: write none of the lines to standard error (a caller that
    // prints XScene::warnings itself, such as an export of many files at once).
    bool printWarnings = true;
};

// Loads the scene of an .X file. Fails (D3DXERR_INVALIDDATA, E_FAIL,
// E_OUTOFMEMORY) exactly when D3DXLoadMeshFromX fails on the same bytes; bad
// skin or animation parts never fail it, they are left out with a warning.
HRESULT LoadXScene(const char* filename, XScene& out, const XSceneOptions& options = {}) noexcept;
HRESULT LoadXSceneInMemory(const void* data, std::size_t size, XScene& out,
                           const XSceneOptions& options = {}) noexcept;

// The local matrices of every frame at `ticks` of set `set` (set < 0 or out
// of range: the frames' own matrices), and their world matrices.
void PoseFrames(const XScene& scene, int set, double ticks, std::vector<XMatrix>& local,
                std::vector<XMatrix>& world);
// The time within the set at `ticks` for an animation that loops (closed) or
// holds (open): closed animations wrap at the set's length.
double SetTime(const XAnimationSet& set, bool closed, double ticks) noexcept;

// Posing a scene's vertices fast: built once per scene, then Pose writes the
// posed positions (and normals, when the mesh has them) of every loaded
// vertex into a vertex buffer laid out as the loaded mesh is.
class XScenePoser {
public:
    XScenePoser();
    ~XScenePoser();
    XScenePoser(const XScenePoser&) = delete;
    XScenePoser& operator=(const XScenePoser&) = delete;

    // False when out of memory (the poser is then empty).
    bool Build(const XScene& scene) noexcept;
    // Writes the pose of set `set` at `ticks` into `vertices` (scene.numVertices
    // records of scene.stride bytes, the loaded mesh's layout): positions, and
    // normals when the layout has them; nothing else is touched. The scene
    // must be the one given to Build.
    void Pose(const XScene& scene, int set, double ticks, std::byte* vertices) noexcept;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

}  // namespace d3dx
