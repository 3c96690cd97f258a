// TreeText, TreeJson and InfoCommand.
#include "app/inspector/inspect_print.h"

#include "export/json.h"
#include "export/names.h"

#include <charconv>
#include <cstdio>
#include <new>

namespace tolvane::inspector {
namespace {

// Every name either output writes goes through here.
std::string Utf8Name(const std::string& raw) { return NameToUtf8(raw); }

// --- Text ---------------------------------------------------------------------------

// A name in quotes, control characters shown as '?' so a line stays one line.
std::string Quoted(const std::string& raw) {
    // Each byte is tested on its own, so multi-byte UTF-8 characters pass unchanged.
    std::string s = Utf8Name(raw);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return '"' + s + '"';
}

// to_chars with no format writes the shortest text that reads back as the same float.
std::string Num(float v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string Num(std::uint64_t v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Seconds and rates to three decimals, trailing zeros dropped.
std::string Fixed(double v) {
    char buf[48];
    // Trailing zeros are dropped up to the '.' only: "2.500" gives "2.5", and "10.000" gives "10."
    // and then "10".
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3).ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string Colour(const float* c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + Num(c[i]);
    return s;
}

// Only 1 takes the singular, so 0 reads as "0 faces".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return Num(n) + ' ' + (n == 1 ? one : many);
}

std::string FormatText(const FileFormat& f) {
    std::string s = f.binary ? "binary" : "text";
    if (f.compressed) s += ", compressed";
    s += ", " + Num(std::uint64_t(f.floatBits)) + "-bit floats, version " + Num(std::uint64_t(f.major)) + '.' +
         Num(std::uint64_t(f.minor));
    return s;
}

// "0x112 (XYZ NORMAL TEX1)"
std::string FvfText(DWORD fvf) {
    char hex[16];
    // The hex value is padded to at least three digits.
    std::snprintf(hex, sizeof hex, "0x%03x", unsigned(fvf));
    std::string s = hex;
    std::string parts;
    const struct { DWORD bit; const char* name; } bits[] = {
        {D3DFVF_XYZ, "XYZ"}, {D3DFVF_NORMAL, "NORMAL"}, {D3DFVF_DIFFUSE, "DIFFUSE"}, {D3DFVF_TEX1, "TEX1"}};
    for (const auto& b : bits)
        if (b.bit == D3DFVF_XYZ ? (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ : (fvf & b.bit) != 0)
            parts += (parts.empty() ? "" : " ") + std::string(b.name);
    return parts.empty() ? s : s + " (" + parts + ')';
}

std::string FrameLabel(const Tree& tree, std::int32_t f) {
    // A negative frame index means the mesh hangs at the top level of the file.
    if (f < 0) return "top level";
    const std::string& name = tree.frames[std::size_t(f)].name;
    return name.empty() ? "frame " + Num(std::uint64_t(f)) + " (unnamed)" : "frame " + Quoted(name);
}

std::string Indent(std::size_t depth) { return std::string(depth * 2, ' '); }

void AppendFrame(const Tree& tree, std::uint32_t f, std::size_t depth, std::string& out) {
    const Frame& frame = tree.frames[f];
    // Each depth level adds two spaces; the first mesh follows ": mesh" and later ones ", mesh".
    out += Indent(depth) + (frame.name.empty() ? "(frame " + Num(std::uint64_t(f)) + ", unnamed)" : Quoted(frame.name));
    for (std::size_t i = 0; i < frame.meshes.size(); ++i) {
        const std::uint32_t k = frame.meshes[i];
        out += (i ? ", mesh " : ": mesh ") + Num(std::uint64_t(k));
        if (!tree.meshes[k].name.empty()) out += ' ' + Quoted(tree.meshes[k].name);
    }
    out += '\n';
    // Frames nest as deep as the reader lets them (a small cap), so recursion is bounded.
    for (const std::uint32_t child : frame.children) AppendFrame(tree, child, depth + 1, out);
}

// --- JSON ---------------------------------------------------------------------------

void JsonName(std::string& j, const std::string& raw) { json::AppendString(j, Utf8Name(raw)); }

void JsonIndices(std::string& j, const std::vector<std::uint32_t>& v) {
    json::AppendArray(j, v, [&](std::uint32_t i) { json::AppendInt(j, i); });
}

void JsonKey(std::string& j, const char* key) {
    // No comma goes directly after '{', so the first key of the object stands alone; j must not be
    // empty.
    if (j.back() != '{') j += ',';
    j += '"';
    j += key;
    j += "\":";
}

}  // namespace

std::string TreeText(const Tree& tree) {
    // A tree with no file name is labelled "(in memory)".
    std::string out = (tree.fileName.empty() ? std::string("(in memory)") : Utf8Name(tree.fileName)) + '\n';
    out += "  format: " + FormatText(tree.format) + '\n';
    out += "  mesh (as File Information counts it): " + Plural(tree.mesh.faces, "face", "faces") + ", " +
           Plural(tree.mesh.vertices, "vertex", "vertices") + ", " +
           Plural(tree.mesh.subsets, "subset", "subsets") + "; vertex format " + FvfText(tree.mesh.fvf) + '\n';

    out += "  frames: " + Num(std::uint64_t(tree.frames.size())) + '\n';
    // Only root frames (parent < 0) start a walk, at depth 2; their children print from inside
    // AppendFrame.
    for (std::uint32_t f = 0; f < tree.frames.size(); ++f)
        if (tree.frames[f].parent < 0) AppendFrame(tree, f, 2, out);

    out += "  meshes: " + Num(std::uint64_t(tree.meshes.size())) + '\n';
    for (std::size_t k = 0; k < tree.meshes.size(); ++k) {
        const Mesh& m = tree.meshes[k];
        out += "    " + Num(std::uint64_t(k)) + (m.name.empty() ? std::string(" (unnamed)") : ' ' + Quoted(m.name)) + " in " +
               FrameLabel(tree, m.frame) + '\n';
        // Both the vertex count and the file's own vertex count are shown, because they can
        // differ.
        out += "      " + Plural(m.vertices, "vertex", "vertices") + " (" + Num(std::uint64_t(m.fileVertices)) +
               " in the file), " + Plural(m.faces, "face", "faces") + ", " + Plural(m.subsets, "subset", "subsets") +
               "; vertex format " + FvfText(m.fvf) + '\n';
        out += "      materials:";
        for (const std::uint32_t i : m.materials) out += ' ' + Num(std::uint64_t(i));
        out += '\n';
        if (m.skinned)
            out += "      skin: " + Plural(m.skin.bones, "bone", "bones") + ", at most " +
                   Plural(m.skin.maxInfluences, "influence", "influences") + " per vertex\n";
    }

    out += "  materials: " + Num(std::uint64_t(tree.materials.size())) + '\n';
    for (std::size_t i = 0; i < tree.materials.size(); ++i) {
        const Material& m = tree.materials[i];
        out += "    " + Num(std::uint64_t(i)) + ": diffuse " + Colour(m.diffuse, 4) + ", power " + Num(m.power) +
               ", specular " + Colour(m.specular, 3) + ", emissive " + Colour(m.emissive, 3) + '\n';
        if (m.hasTexture)
            out += "      texture " + Quoted(m.texture) + ": " +
                   (m.textureFile.empty() ? std::string("missing") : Utf8Name(m.textureFile)) + '\n';
    }

    out += "  animation sets: " + Num(std::uint64_t(tree.sets.size())) + ", " + Fixed(tree.ticksPerSecond) +
           " ticks per second\n";
    for (std::size_t i = 0; i < tree.sets.size(); ++i) {
        const AnimationSet& s = tree.sets[i];
        out += "    " + Num(std::uint64_t(i)) + (s.name.empty() ? std::string() : ' ' + Quoted(s.name)) + ": " +
               Plural(s.ticks, "tick", "ticks") + ", " + Fixed(s.seconds) + " s, " +
               Plural(s.animations, "animation", "animations") + '\n';
    }

    out += "  warnings: " + Num(std::uint64_t(tree.warnings.size())) + '\n';
    for (const std::string& w : tree.warnings) out += "    " + Utf8Name(w) + '\n';
    return out;
}

std::string TreeJson(const Tree& tree) {
    using namespace json;
    std::string j;
    // The size estimate only reserves capacity, and the string grows past it if needed.
    j.reserve(1024 + tree.frames.size() * 400 + tree.meshes.size() * 200 + tree.materials.size() * 200);
    j += '{';
    JsonKey(j, "file");
    JsonName(j, tree.fileName);
    JsonKey(j, "format");
    j += "{\"version\":[";
    AppendInt(j, tree.format.major);
    j += ',';
    AppendInt(j, tree.format.minor);
    j += "],\"encoding\":";
    j += tree.format.binary ? "\"binary\"" : "\"text\"";
    j += ",\"compressed\":";
    j += tree.format.compressed ? "true" : "false";
    // The JSON keys match TreeText's fields, but numbers stay numeric: fvf is an integer, not the
    // hex text.
    j += ",\"floatBits\":";
    AppendInt(j, tree.format.floatBits);
    j += '}';

    JsonKey(j, "mesh");
    j += "{\"faces\":";
    AppendInt(j, tree.mesh.faces);
    j += ",\"vertices\":";
    AppendInt(j, tree.mesh.vertices);
    j += ",\"subsets\":";
    AppendInt(j, tree.mesh.subsets);
    j += ",\"fvf\":";
    AppendInt(j, tree.mesh.fvf);
    j += '}';

    JsonKey(j, "frames");
    AppendArray(j, tree.frames, [&](const Frame& f) {
        j += "{\"name\":";
        JsonName(j, f.name);
        j += ",\"parent\":";
        AppendSigned(j, f.parent);
        j += ",\"children\":";
        JsonIndices(j, f.children);
        j += ",\"meshes\":";
        JsonIndices(j, f.meshes);
        j += ",\"local\":";
        AppendFloats(j, f.local.m, 16);
        j += ",\"world\":";
        AppendFloats(j, f.world.m, 16);
        j += '}';
    });

    JsonKey(j, "meshes");
    AppendArray(j, tree.meshes, [&](const Mesh& m) {
        j += "{\"name\":";
        JsonName(j, m.name);
        j += ",\"frame\":";
        AppendSigned(j, m.frame);
        j += ",\"vertices\":";
        AppendInt(j, m.vertices);
        j += ",\"fileVertices\":";
        AppendInt(j, m.fileVertices);
        j += ",\"faces\":";
        AppendInt(j, m.faces);
        j += ",\"subsets\":";
        AppendInt(j, m.subsets);
        j += ",\"fvf\":";
        AppendInt(j, m.fvf);
        j += ",\"materials\":";
        JsonIndices(j, m.materials);
        j += ",\"skin\":";
        if (!m.skinned) {
            // A mesh without a skin writes null rather than omitting the key, so every mesh object
            // has the same keys.
            j += "null";
        } else {
            j += "{\"bones\":";
            AppendInt(j, m.skin.bones);
            j += ",\"maxInfluences\":";
            AppendInt(j, m.skin.maxInfluences);
            j += ",\"boneFrames\":";
            AppendArray(j, m.skin.boneFrames, [&](std::int32_t f) { AppendSigned(j, f); });
            j += '}';
        }
        j += '}';
    });

    JsonKey(j, "materials");
    AppendArray(j, tree.materials, [&](const Material& m) {
        j += "{\"diffuse\":";
        AppendFloats(j, m.diffuse, 4);
        j += ",\"power\":";
        AppendFloat(j, m.power);
        j += ",\"specular\":";
        AppendFloats(j, m.specular, 3);
        j += ",\"emissive\":";
        AppendFloats(j, m.emissive, 3);
        j += ",\"texture\":";
        // The texture name and the texture file are null independently: a texture whose file was
        // not found has a name and a null textureFile.
        if (m.hasTexture) JsonName(j, m.texture);
        else j += "null";
        j += ",\"textureFile\":";
        if (!m.textureFile.empty()) JsonName(j, m.textureFile);
        else j += "null";
        j += '}';
    });

    JsonKey(j, "animationSets");
    AppendArray(j, tree.sets, [&](const AnimationSet& s) {
        j += "{\"name\":";
        JsonName(j, s.name);
        j += ",\"ticks\":";
        AppendInt(j, s.ticks);
        j += ",\"seconds\":";
        AppendDouble(j, s.seconds);
        j += ",\"animations\":";
        AppendInt(j, s.animations);
        j += '}';
    });
    JsonKey(j, "ticksPerSecond");
    AppendDouble(j, tree.ticksPerSecond);
    JsonKey(j, "warnings");
    AppendArray(j, tree.warnings, [&](const std::string& w) { JsonName(j, w); });
    // The object ends with a line feed so the output is one complete line.
    j += "}\n";
    return j;
}

int InfoCommand(const std::string& fileName, bool json) {
    Tree tree;
    std::string error;
    // A file that cannot be read prints its reason on standard error and gives exit status 1.
    if (!InspectFile(fileName, tree, error)) {
        std::fprintf(stderr, "tolvane: %s: %s\n", fileName.c_str(), error.c_str());
        return 1;
    }
    std::string text;
    try {
        // Only running out of memory while building the text is caught; any other exception leaves
        // this function.
        text = json ? TreeJson(tree) : TreeText(tree);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tolvane: %s: out of memory\n", fileName.c_str());
        return 1;
    }
    // fflush is checked as well as fwrite, because buffered output can fail only when it is
    // flushed; either failure gives exit status 1, and success gives 0.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tolvane: cannot write to standard output\n");
        return 1;
    }
    return 0;
}

}  // namespace tolvane::inspector
