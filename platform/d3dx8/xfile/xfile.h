// The .X file reader: DirectX .X files (text, binary, MSZIP-compressed text
// and binary; 32- or 64-bit floats) read from bytes in memory into the parts
// a mesh loader needs. Safe for untrusted input: every count and index is
// checked against the bytes that follow, sizes are capped, nesting is
// bounded, and nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "values.h"

namespace xfile {

// --- Results -----------------------------------------------------------------

enum class Code : std::uint8_t {
    Ok,
    BadHeader,        // not "xof ", or an unknown version, format or float size
    Truncated,        // the data ends inside a token, value or object
    Syntax,           // a token where another was required
    BadNumber,        // a number that does not fit its slot
    OutOfRange,       // an index past the array it indexes
    TooLarge,         // a count or size beyond the bytes present or a named cap
    TooDeep,          // objects nested beyond kMaxDepth
    MissingReference, // a needed object refers to a name that does not exist
    BadCompression,   // a compressed block that does not inflate to its size
    NoMemory,         // an allocation failed
};

// What went wrong and where: the byte offset is into the body the reader was
// working on (the inflated body for compressed files, else the file).
struct Error {
    Code code = Code::Ok;
    std::uint64_t offset = 0;
    const char* text = "";  // short, static, for developers
};

template <class T>
struct Result {
    T value{};
    Error error{};
    bool ok() const noexcept { return error.code == Code::Ok; }
};

const char* CodeName(Code code) noexcept;

// --- Caps --------------------------------------------------------------------

// Objects deeper than this are refused: the reader recurses per level, and no
// real file nests frames beyond a few dozen.
inline constexpr unsigned kMaxDepth = 128;
// A compressed file inflates to at most this: it bounds the one allocation
// made from a number the file declares.
inline constexpr std::uint64_t kMaxInflatedBytes = 1536ull << 20;
// MSZIP blocks hold at most 32 KiB of output each (the format's window).
inline constexpr std::uint32_t kMaxBlockBytes = 32768;

// --- Header ------------------------------------------------------------------

enum class Format : std::uint8_t { Text, Binary, TextZip, BinaryZip };

struct Header {
    unsigned major = 0, minor = 0;
    Format format = Format::Text;
    unsigned floatBits = 32;  // 32 or 64: the size of binary float list items
};

inline constexpr std::size_t kHeaderBytes = 16;

// Reads the 16-byte header.
Result<Header> ReadHeader(std::span<const std::byte> file) noexcept;

// Inflates the blocks of a compressed file (everything after its header) into
// the plain body that follows the header. Each block is a raw deflate stream
// inflated with the previous block's output as its dictionary.
Result<util::LargeVector<std::byte>> Inflate(std::span<const std::byte> file) noexcept;

// --- Document ------------------------------------------------------------------

// A 4 x 4 matrix in row-vector order (translation in elements 12..14).
struct Matrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct Material {
    std::string name;
    float faceColor[4] = {};
    float power = 0;
    float specular[3] = {};
    float emissive[3] = {};
    bool hasTexture = false;
    std::string textureFilename;  // as written (bytes between the quotes)
    // The texture the material's first EffectInstance names, as written, or
    // empty; chosen among its EffectParamString values as
    // d3dx::LoadMeshFromXWithEffectTextures (d3dx8.h) describes. D3DX 8's
    // mesh loader does not report it.
    std::string effectTexture;
};

struct MaterialList {
    std::uint32_t nMaterials = 0;
    Values<std::uint32_t> faceIndexes;       // checked < nMaterials
    std::vector<Material> materials;         // exactly nMaterials, in child order
};

// A polygon list as the file writes it: for each face its index count, then
// that many indices. Counts and indices are checked when read.
struct FaceList {
    std::uint32_t faceCount = 0;
    Values<std::uint32_t> data;
};

struct IndexedColor {
    std::uint32_t index;
    float rgba[4];
};

struct Mesh {
    std::string name;
    Matrix world;                    // product of the enclosing frames' transforms
    Values<float> positions;         // 3 per vertex
    FaceList faces;                  // indices < vertex count
    bool hasNormals = false;
    Values<float> normals;           // 3 per normal
    FaceList normalFaces;            // same shape as faces, indices < normal count
    bool hasTexCoords = false;
    Values<float> texCoords;         // 2 per vertex, exactly the vertex count
    bool hasColors = false;
    std::vector<IndexedColor> colors;  // indices < vertex count
    bool hasMaterialList = false;
    MaterialList materialList;

    std::uint32_t vertexCount() const noexcept { return std::uint32_t(positions.size() / 3); }
};

struct TemplateMember {
    std::string type;              // a primitive type keyword or a template name
    std::string name;
    std::vector<std::string> dims; // array dimensions: numbers or member names
};

struct Template {
    std::string name;
    std::string guid;              // as written, without the angle brackets
    std::vector<TemplateMember> members;
    enum class Restriction : std::uint8_t { Closed, Open, Restricted } restriction = Restriction::Closed;
    std::vector<std::string> allowed;  // for Restricted
};

// What a scene needs beyond the meshes (ParseOptions::scene), as the file
// writes it: checked only as far as reading needs; what the values mean is
// the scene loader's business.
struct SceneFrame {
    std::string name;
    std::int32_t parent = -1;  // index into SceneParts::frames, -1 at the top level
    Matrix local;              // its FrameTransformMatrix objects' product
};

struct SkinWeightsData {
    std::string boneName;
    std::vector<std::uint32_t> vertices;
    std::vector<float> weights;  // as many as vertices
    Matrix offset;
};

struct SceneMesh {
    std::int32_t frame = -1;  // enclosing frame, -1 at the top level
    bool hasHeader = false;
    std::uint32_t header[3] = {};  // XSkinMeshHeader's three counts
    std::vector<SkinWeightsData> skin;
};

// One AnimationKey. Type 0 keys have 4 values, 1 and 2 have 3, 3 and 4 have
// 16; a key with another count is left out (counted in wrongSize). A type
// beyond 4 has no keys read. Its kept keys lie in its animation's keyTimes
// and keyValues (one pair of arrays for all its key lists, so that many
// small lists cost no allocation each; AnimationData::times and values give
// them). Offsets fit 32 bits: a value takes at least two bytes of a body,
// and bodies stay under kMaxInflatedBytes.
struct AnimationKeyData {
    std::uint32_t type = 0;
    std::uint32_t declared = 0;     // the key count written
    std::uint32_t wrongSize = 0;
    std::uint32_t negativeTime = 0; // text keys at a time below 0 ("-1"), left out
    std::uint32_t keyCount = 0;     // keys kept
    std::uint32_t firstKey = 0, firstValue = 0;
};

struct AnimationData {
    std::string frameName;          // its `{ Name }` or Frame child; may be empty
    bool hasOptions = false;
    std::uint32_t openClosed = 1;   // AnimationOptions' first value
    bool anyKeys = false;           // it had AnimationKey children, readable or not
    std::vector<AnimationKeyData> keys;
    std::vector<std::uint32_t> keyTimes;  // every kept key's time, list after list
    std::vector<float> keyValues;         // and its values

    // The kept keys of one of its lists: their times, and their values
    // (values-per-key of each in turn).
    std::span<const std::uint32_t> times(const AnimationKeyData& k) const noexcept {
        return {keyTimes.data() + k.firstKey, k.keyCount};
    }
    std::span<const float> values(const AnimationKeyData& k) const noexcept {
        return {keyValues.data() + k.firstValue, std::size_t(k.keyCount) * (k.type == 0 ? 4 : k.type <= 2 ? 3 : 16)};
    }
};

struct AnimationSetData {
    std::string name;
    bool anyAnimations = false;     // it had Animation children, readable or not
    std::vector<AnimationData> animations;
};

struct SceneParts {
    std::vector<SceneFrame> frames;    // parents before children, file order
    std::vector<SceneMesh> meshes;     // one per Document::meshes entry, same order
    std::vector<AnimationSetData> sets;  // top level, file order
    bool hasTicks = false;
    std::uint32_t ticksPerSecond = 0;  // the first top-level AnimTicksPerSecond
    // Skin and animation objects that could not be read, one line each: they
    // are skipped as the mesh reader skips them, so they never fail the file.
    std::vector<std::string> warnings;
};

// Everything of a file that mesh loading uses; the rest is skipped. Arrays
// of a binary body may refer to the file's bytes, so a Document must not
// outlive the bytes it was parsed from (a body it inflated, it keeps).
struct Document {
    Header header;
    util::LargeVector<std::byte> inflated;  // the body of a compressed file
    bool refersToInput = false;       // arrays refer to the bytes given to Parse
    std::vector<Template> templates;  // the file's own, in file order
    std::vector<Mesh> meshes;         // depth-first in file order
    SceneParts scene;                 // only with ParseOptions::scene
    // Quirks of other exporters that D3DX refuses but whose meaning is plain,
    // read with one line each (the same with or without ParseOptions::scene);
    // empty for every file D3DX reads. At most kMaxWarnings lines.
    std::vector<std::string> warnings;
};

// Document::warnings holds at most this many lines.
inline constexpr std::size_t kMaxWarnings = 100;

// The templates every reader knows, whether or not the file defines them.
const std::vector<Template>& StandardTemplates() noexcept;

// Whether D3DX knows a template of this name without the file declaring it
// (the standard ones, and those of skins, animation, effects and the like).
bool KnownToD3DX(std::string_view name) noexcept;

struct ParseOptions {
    // Large text meshes may have their normals read on a second thread; the
    // document and any error are the same either way.
    bool readAhead = true;
    // Also collect the frames, skins and animation sets into
    // Document::scene. The rest of the document and any error are the same
    // either way: a skin or animation object that does not read is skipped
    // whole (and named in SceneParts::warnings).
    bool scene = false;
};

// Parses a whole file held in memory; the document may refer to `file`.
Result<Document> Parse(std::span<const std::byte> file, ParseOptions options = {}) noexcept;

// --- Numbers (exposed for tests) ---------------------------------------------------

// Converts the decimal number in [first, last) to the nearest float, as
// std::from_chars does, returning the end of the number (first when there is
// none). The common short forms are converted without from_chars.
const char* ParseFloat(const char* first, const char* last, float& out) noexcept;
// The same conversion, always through std::from_chars (the reference).
const char* ParseFloatReference(const char* first, const char* last, float& out) noexcept;

}  // namespace xfile
