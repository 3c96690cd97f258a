// Export of an .X scene to glTF 2.0 (.glb, or .gltf with its .bin and images
// beside it). Plain C++, no display. Three stages over plain data:
//   ReadTextures  the materials' texture files, found as the viewer finds
//                 them, as PNG or JPEG bytes (several files at once);
//   BuildModel    the scene as glTF's objects and one binary buffer, with the
//                 axes turned right-handed (z negated, winding reversed);
//   WriteGlb / WriteGltfFiles   the bytes, written whole or not at all.
// Nothing throws out of these functions; every value written is finite and
// every index in range, whatever the input.
#pragma once

#include "d3dx8/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::gltf {

// --- Plain data -------------------------------------------------------------------

enum ComponentType : int { kUnsignedByte = 5121, kUnsignedShort = 5123, kUnsignedInt = 5125, kFloat = 5126 };
enum ViewTarget : int { kNoTarget = 0, kArrayBuffer = 34962, kElementArrayBuffer = 34963 };

struct BufferView {
    std::size_t offset = 0, length = 0;  // in Model::buffer, offset 4-aligned
    int target = kNoTarget;
};

struct Accessor {
    int view = -1;
    std::uint32_t count = 0;
    int componentType = kFloat;
    int components = 1;        // 1 SCALAR, 2 VEC2, 3 VEC3, 4 VEC4, 16 MAT4
    bool normalized = false;
    bool hasBounds = false;    // min and max (POSITION, animation times)
    float min[3] = {}, max[3] = {};
};

struct Attribute {
    std::string name;  // POSITION, NORMAL, TEXCOORD_0, COLOR_0, JOINTS_n, WEIGHTS_n
    int accessor = -1;
};

struct Primitive {
    std::vector<Attribute> attributes;
    int indices = -1;
    int material = -1;
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
    // The loaded vertices it holds, in order: [firstVertex, firstVertex + vertices).
    std::uint32_t firstVertex = 0, vertices = 0;
};

struct Node {
    std::string name;
    std::vector<int> children;
    int mesh = -1, skin = -1;
    float translation[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float scale[3] = {1, 1, 1};
};

struct Skin {
    std::string name;
    std::vector<int> joints;  // nodes
    int inverseBindMatrices = -1;
};

struct Image {
    std::string name;
    std::string mimeType;        // image/png or image/jpeg
    std::vector<std::uint8_t> bytes;
};

struct Material {
    std::string name;
    float baseColor[4] = {1, 1, 1, 1};  // alpha 1: opaque, as the viewer draws (alphaMode OPAQUE)
    float emissive[3] = {0, 0, 0};
    float roughness = 1;
    int baseColorTexture = -1;  // a texture (one per image)
};

struct Channel {
    int sampler = -1, node = -1;
    const char* path = "";  // translation, rotation, scale
};
struct AnimationSampler {
    int input = -1, output = -1;  // LINEAR
};
struct Animation {
    std::string name;
    std::vector<Channel> channels;
    std::vector<AnimationSampler> samplers;
};

struct Model {
    std::vector<Node> nodes;
    std::vector<int> roots;
    std::vector<Mesh> meshes;
    std::vector<Accessor> accessors;
    std::vector<BufferView> views;
    std::vector<Material> materials;
    std::vector<Image> images;  // texture i shows image i
    std::vector<Skin> skins;
    std::vector<Animation> animations;
    std::vector<std::byte> buffer;  // geometry, skins and keys (images apart)
};

// Per material of the scene, the image its texture became (-1: none).
struct Textures {
    std::vector<Image> images;
    std::vector<int> imageOfMaterial;
    std::vector<std::string> files;  // the texture files read: inputs the export must not replace
};

// --- Stages -----------------------------------------------------------------------

// The texture of every material, found from `folder` (the .X file's folder,
// ending in '/', or empty) as the viewer finds it: PNG and JPEG as they are,
// BMP, DDS and TGA decoded and written as PNG (png.h's setting). One warning
// line for each texture that cannot be found or read (it is left out). The
// distinct files are read, decoded and encoded at once on the cores free
// (workers.h); the images, their order and the lines are as one at a time
// would give them.
Textures ReadTextures(const d3dx::XScene& scene, const std::string& folder, std::vector<std::string>& warnings);

// The scene as glTF's objects. False only when memory runs out. Warnings
// name what was left out (unusable keys, non-finite values replaced).
bool BuildModel(const d3dx::XScene& scene, Textures textures, Model& out, std::vector<std::string>& warnings);

// The model as a .glb file's bytes (images embedded). False when out of
// memory or beyond glTF's 4 GiB.
bool WriteGlb(const Model& model, std::vector<std::uint8_t>& out);

// The same bytes written to `path` whole or not at all (a temporary file
// renamed into place), without a copy of them in memory. Refused when
// `path` is one of `inputs` (the files the export read: the same file by
// device and inode) or a folder. False with `error` set when nothing was
// written.
bool WriteGlbFile(const Model& model, const std::string& path, const std::vector<std::string>& inputs,
                  std::string& error);

// The model as `path` (.gltf), its buffer as the .bin beside it and its
// images as files beside it: one set, replacing the files of those names
// all together or not at all (fileio.h's WriteFileSet), refused when any of
// them is one of `inputs`. False with `error` set when nothing was written
// (nothing is left behind then, and the files it would replace are as they
// were).
bool WriteGltfFiles(const Model& model, const std::string& path, const std::vector<std::string>& inputs,
                    std::string& error);

// `tolvane --export OUT FILE`: the exit status (0 written; 1 nothing written,
// the reason on standard error). OUT ends in .glb or .gltf. Never replaces
// FILE or a texture it read. `ticksPerSecond` (--ticks-per-second) above 0
// sets the rate keys play at; 0: the scene loader's rule.
int ExportFile(const std::string& xfile, const std::string& out, double ticksPerSecond = 0);

// ExportFile's work with its lines (each ending in a line feed) appended to
// `messages` instead of printed: the scene loader's lines on the file, named
// "tolvane: FILE: ..." when `nameLoaderLines` (bare, as the loader writes
// them, otherwise), then the export's own. `otherInputs` are files it must
// not replace besides its own (a folder export's other .X files).
int ExportFileTo(const std::string& xfile, const std::string& out, double ticksPerSecond,
                 const std::vector<std::string>& otherInputs, bool nameLoaderLines, std::string& messages);

// `tolvane --export DIR/ FILE...`: each file as FOLDER/NAME.glb (NAME the
// file's name less its extension), files exported in parallel, each exactly
// as ExportFile writes it alone (and never replacing any of `xfiles`). A
// name that an earlier file on the line takes too is written as NAME-2.glb
// (or -3, ...: the first free of every file's own name), with a line saying
// so. Each file's lines on standard error as it finishes; on a terminal also
// a progress line, kept up to date. The exit status: 0 all written, 1 any
// failed.
int ExportFolder(const std::vector<std::string>& xfiles, const std::string& folder, double ticksPerSecond = 0);

}  // namespace tolvane::gltf
