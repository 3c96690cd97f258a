// The standard templates, known to the reader whether or not a file defines
// them (many exporters write none).
#include "xfile.h"
#include "lexer.h"

namespace xfile {
namespace {

// One member of a standard template: a primitive type keyword or a template name, the member's
// name, and at most one array dimension. The dimension is either a fixed number such as "16" or
// the name of a member written before it, such as "nFaceVertexIndices".
struct MemberSpec {
    const char* type;
    const char* name;
    const char* dim;  // null: not an array
};

// allowed holds a single name, so a Restricted spec admits one child template; in this table only
// MeshMaterialList uses it, admitting Material.
struct TemplateSpec {
    const char* name;
    const char* guid;
    Template::Restriction restriction;
    const char* allowed;  // for Restricted
    std::initializer_list<MemberSpec> members;
};

using R = Template::Restriction;

// Copies the spec table below into Template values, in table order. Each non-primitive member type
// names a template listed earlier in the table; for example, IndexedColor uses ColorRGBA and Mesh
// uses Vector and MeshFace.
std::vector<Template> Build() {
    // Closed templates take no child objects, Open ones take any, and Restricted ones take only
    // those named in allowed. Frame has no members and carries only children.
    const TemplateSpec specs[] = {
        {"Header", "3D82AB43-62DA-11CF-AB39-0020AF71E433", R::Closed, nullptr,
         {{"WORD", "major", nullptr}, {"WORD", "minor", nullptr}, {"DWORD", "flags", nullptr}}},
        {"Vector", "3D82AB5E-62DA-11CF-AB39-0020AF71E433", R::Closed, nullptr,
         {{"FLOAT", "x", nullptr}, {"FLOAT", "y", nullptr}, {"FLOAT", "z", nullptr}}},
        {"Coords2d", "F6F23F44-7686-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"FLOAT", "u", nullptr}, {"FLOAT", "v", nullptr}}},
        {"Matrix4x4", "F6F23F45-7686-11CF-8F52-0040333594A3", R::Closed, nullptr, {{"FLOAT", "matrix", "16"}}},
        {"ColorRGBA", "35FF44E0-6C7C-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"FLOAT", "red", nullptr}, {"FLOAT", "green", nullptr}, {"FLOAT", "blue", nullptr}, {"FLOAT", "alpha", nullptr}}},
        {"ColorRGB", "D3E16E81-7835-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"FLOAT", "red", nullptr}, {"FLOAT", "green", nullptr}, {"FLOAT", "blue", nullptr}}},
        {"IndexedColor", "1630B820-7842-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"DWORD", "index", nullptr}, {"ColorRGBA", "indexColor", nullptr}}},
        {"Boolean", "4885AE61-78E8-11CF-8F52-0040333594A3", R::Closed, nullptr, {{"WORD", "truefalse", nullptr}}},
        {"Boolean2d", "4885AE63-78E8-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"Boolean", "u", nullptr}, {"Boolean", "v", nullptr}}},
        {"Material", "3D82AB4D-62DA-11CF-AB39-0020AF71E433", R::Open, nullptr,
         {{"ColorRGBA", "faceColor", nullptr},
          {"FLOAT", "power", nullptr},
          {"ColorRGB", "specularColor", nullptr},
          {"ColorRGB", "emissiveColor", nullptr}}},
        {"TextureFilename", "A42790E1-7810-11CF-8F52-0040333594A3", R::Closed, nullptr, {{"STRING", "filename", nullptr}}},
        {"MeshFace", "3D82AB5F-62DA-11CF-AB39-0020AF71E433", R::Closed, nullptr,
         {{"DWORD", "nFaceVertexIndices", nullptr}, {"DWORD", "faceVertexIndices", "nFaceVertexIndices"}}},
        {"MeshFaceWraps", "4885AE62-78E8-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"DWORD", "nFaceWrapValues", nullptr}, {"Boolean2d", "faceWrapValues", nullptr}}},
        {"MeshTextureCoords", "F6F23F40-7686-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"DWORD", "nTextureCoords", nullptr}, {"Coords2d", "textureCoords", "nTextureCoords"}}},
        {"MeshMaterialList", "F6F23F42-7686-11CF-8F52-0040333594A3", R::Restricted, "Material",
         {{"DWORD", "nMaterials", nullptr}, {"DWORD", "nFaceIndexes", nullptr}, {"DWORD", "faceIndexes", "nFaceIndexes"}}},
        {"MeshNormals", "F6F23F43-7686-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"DWORD", "nNormals", nullptr},
          {"Vector", "normals", "nNormals"},
          {"DWORD", "nFaceNormals", nullptr},
          {"MeshFace", "faceNormals", "nFaceNormals"}}},
        {"MeshVertexColors", "1630B821-7842-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"DWORD", "nVertexColors", nullptr}, {"IndexedColor", "vertexColors", "nVertexColors"}}},
        {"Mesh", "3D82AB44-62DA-11CF-AB39-0020AF71E433", R::Open, nullptr,
         {{"DWORD", "nVertices", nullptr},
          {"Vector", "vertices", "nVertices"},
          {"DWORD", "nFaces", nullptr},
          {"MeshFace", "faces", "nFaces"}}},
        {"FrameTransformMatrix", "F6F23F41-7686-11CF-8F52-0040333594A3", R::Closed, nullptr,
         {{"Matrix4x4", "frameMatrix", nullptr}}},
        {"Frame", "3D82AB46-62DA-11CF-AB39-0020AF71E433", R::Open, nullptr, {}},
    };
    // StandardTemplates()[i] ends up describing specs[i], since the loop keeps the table's order.
    std::vector<Template> out;
    for (const TemplateSpec& s : specs) {
        Template t;
        t.name = s.name;
        t.guid = s.guid;
        t.restriction = s.restriction;
        // Closed and Open specs leave allowed empty.
        if (s.allowed) t.allowed.emplace_back(s.allowed);
        for (const MemberSpec& m : s.members) {
            // dims starts empty and stays empty for a scalar member; an array member gets its
            // single dimension. For example, {"FLOAT", "matrix", "16"} gives dims {"16"}, and
            // {"FLOAT", "x", nullptr} gives {}.
            TemplateMember tm{m.type, m.name, {}};
            if (m.dim) tm.dims.emplace_back(m.dim);
            t.members.push_back(std::move(tm));
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

// The function-local static is built by the first call alone, with C++ guaranteeing one
// initialisation even across threads. Every later call returns a reference to that same vector,
// valid until the program ends.
const std::vector<Template>& StandardTemplates() noexcept {
    // Built on first use; the table is small, and a failure to allocate here
    // at start would end the program anyway.
    static const std::vector<Template> templates = Build();
    return templates;
}

// Covers more than StandardTemplates: names such as MaterialWrap, SkinWeights and AnimationSet
// appear here but not in the built table. A file may use any of these without declaring it.
bool KnownToD3DX(std::string_view name) noexcept {
    // The retained-mode templates D3DX registers, and its own for skins,
    // animation, effects, vertex declarations and progressive meshes.
    static constexpr std::string_view kNames[] = {
        "Header", "Vector", "Coords2d", "Matrix4x4", "ColorRGBA", "ColorRGB", "IndexedColor", "Boolean",
        "Boolean2d", "MaterialWrap", "TextureFilename", "Material", "MeshFace", "MeshFaceWraps",
        "MeshTextureCoords", "MeshMaterialList", "MeshNormals", "MeshVertexColors", "Mesh",
        "FrameTransformMatrix", "Frame", "FloatKeys", "TimedFloatKeys", "AnimationKey", "AnimationOptions",
        "Animation", "AnimationSet", "InlineData", "Url", "ProgressiveMesh", "Guid", "StringProperty",
        "PropertyBag", "ExternalVisual", "RightHanded", "XSkinMeshHeader", "VertexDuplicationIndices",
        "SkinWeights", "FaceAdjacency", "FVFData", "VertexElement", "DeclData", "EffectFloats",
        "EffectString", "EffectDWord", "EffectParamFloats", "EffectParamString", "EffectParamDWord",
        "EffectInstance", "AnimTicksPerSecond", "CompressedAnimationSet", "PMInfo", "PMAttributeRange",
        "PMVSplitRecord", "Patch", "PatchMesh", "PatchMesh9",
    };
    // Linear scan that stops at the first entry detail::EqualsNoCase accepts.
    for (std::string_view n : kNames)
        if (detail::EqualsNoCase(n, name)) return true;
    // Reached for any name not in the list, including a template the file declares itself.
    return false;
}

}  // namespace xfile
