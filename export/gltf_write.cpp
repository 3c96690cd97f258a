// WriteGlb and WriteGltfFiles: the model as glTF's JSON and binary buffer.
#include "export/gltf_export.h"
#include "export/fileio.h"
#include "export/json.h"
#include "export/names.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace tolvane::gltf {
namespace {

// A JSON string. The model's names are UTF-8 already; whatever else comes
// here goes through the same rule, so the JSON is always valid UTF-8.
void AppendString(std::string& out, const std::string& raw) { json::AppendString(out, NameToUtf8(raw)); }

using json::AppendArray;
using json::AppendFloat;
using json::AppendFloats;
using json::AppendInt;

// Maps an accessor's component count to glTF's type name; every count other than 1 to 4 falls to
// MAT4, so 16 and any unexpected value give the same name.
const char* TypeName(int components) {
    switch (components) {
    case 1: return "SCALAR";
    case 2: return "VEC2";
    case 3: return "VEC3";
    case 4: return "VEC4";
    default: return "MAT4";
    }
}

// Where each image's bytes go: a buffer view (after the model's own views)
// in the .glb, or a file named by `uris` beside the .gltf.
std::string Json(const Model& m, std::size_t bufferLength, const std::string& bufferUri,
                 const std::vector<std::string>& imageUris, const std::vector<BufferView>& imageViews) {
    std::string j;
    // The reservation is an estimate from the accessor and node counts, so most models build their
    // JSON without the string growing; it affects only speed, never the output.
    j.reserve(4096 + m.accessors.size() * 128 + m.nodes.size() * 160);
    // The raw literals and TOLVANE_EXPORT_VERSION are joined at compile time, so that macro must
    // expand to a string literal.
    j += R"({"asset":{"version":"2.0","generator":"Tolvane )" TOLVANE_EXPORT_VERSION R"("})";
    j += R"(,"scene":0,"scenes":[{"nodes":)";
    // One scene, whose nodes are the model's roots; an empty roots list still writes "nodes":[].
    AppendArray(j, m.roots, [&](int r) { AppendInt(j, std::uint64_t(r)); });
    j += "}]";
    if (!m.nodes.empty()) {
        j += ",\"nodes\":";
        AppendArray(j, m.nodes, [&](const Node& n) {
            j += "{\"name\":";
            AppendString(j, n.name);
            if (!n.children.empty()) {
                j += ",\"children\":";
                AppendArray(j, n.children, [&](int c) { AppendInt(j, std::uint64_t(c)); });
            }
            if (n.mesh >= 0) {
                j += ",\"mesh\":";
                AppendInt(j, std::uint64_t(n.mesh));
            }
            if (n.skin >= 0) {
                j += ",\"skin\":";
                AppendInt(j, std::uint64_t(n.skin));
            }
            // Default transforms are left out: translation only when some component is nonzero,
            // rotation only when it differs from the identity quaternion (0,0,0,1), scale only
            // when some component is not 1. The comparisons are exact, so -0 counts as 0.
            if (n.translation[0] != 0 || n.translation[1] != 0 || n.translation[2] != 0) {
                j += ",\"translation\":";
                AppendFloats(j, n.translation, 3);
            }
            if (n.rotation[0] != 0 || n.rotation[1] != 0 || n.rotation[2] != 0 || n.rotation[3] != 1) {
                j += ",\"rotation\":";
                AppendFloats(j, n.rotation, 4);
            }
            if (n.scale[0] != 1 || n.scale[1] != 1 || n.scale[2] != 1) {
                j += ",\"scale\":";
                AppendFloats(j, n.scale, 3);
            }
            j += '}';
        });
    }
    if (!m.meshes.empty()) {
        j += ",\"meshes\":";
        AppendArray(j, m.meshes, [&](const Mesh& mesh) {
            j += "{\"name\":";
            AppendString(j, mesh.name);
            j += ",\"primitives\":";
            AppendArray(j, mesh.primitives, [&](const Primitive& p) {
                j += "{\"attributes\":{";
                for (std::size_t i = 0; i < p.attributes.size(); ++i) {
                    if (i) j += ',';
                    AppendString(j, p.attributes[i].name);
                    j += ':';
                    AppendInt(j, std::uint64_t(p.attributes[i].accessor));
                }
                // Indices are written unconditionally, so every primitive must carry an index
                // accessor (0 or more) by the time it gets here.
                j += "},\"indices\":";
                AppendInt(j, std::uint64_t(p.indices));
                if (p.material >= 0) {
                    j += ",\"material\":";
                    AppendInt(j, std::uint64_t(p.material));
                }
                // Mode 4 is glTF's TRIANGLES, the only kind of primitive written.
                j += ",\"mode\":4}";
            });
            j += '}';
        });
    }
    if (!m.materials.empty()) {
        j += ",\"materials\":";
        AppendArray(j, m.materials, [&](const Material& mat) {
            j += "{\"name\":";
            AppendString(j, mat.name);
            j += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":";
            AppendFloats(j, mat.baseColor, 4);
            if (mat.baseColorTexture >= 0) {
                j += ",\"baseColorTexture\":{\"index\":";
                AppendInt(j, std::uint64_t(mat.baseColorTexture));
                j += '}';
            }
            // Every material is written non-metallic; only its roughness comes from the model.
            j += ",\"metallicFactor\":0,\"roughnessFactor\":";
            AppendFloat(j, mat.roughness);
            j += '}';
            if (mat.emissive[0] != 0 || mat.emissive[1] != 0 || mat.emissive[2] != 0) {
                j += ",\"emissiveFactor\":";
                AppendFloats(j, mat.emissive, 3);
            }
            j += '}';
        });
    }
    if (!m.images.empty()) {
        // Repeat, linear filtering with mipmaps: as the viewer's textures wrap.
        j += R"(,"samplers":[{"magFilter":9729,"minFilter":9987,"wrapS":10497,"wrapT":10497}])";
        // All textures share sampler 0, and texture i shows image i, so Material::baseColorTexture
        // indexes both the textures and the images.
        j += ",\"textures\":[";
        for (std::size_t i = 0; i < m.images.size(); ++i) {
            if (i) j += ',';
            j += "{\"sampler\":0,\"source\":";
            AppendInt(j, i);
            j += '}';
        }
        j += "],\"images\":[";
        for (std::size_t i = 0; i < m.images.size(); ++i) {
            if (i) j += ',';
            j += "{\"name\":";
            AppendString(j, m.images[i].name);
            // An image with a URI (WriteGltfFiles passes one per image) names a file; otherwise it
            // is embedded through buffer view m.views.size() + i, the image views appended after
            // the model's own at 398. With 5 model views, image 2 uses bufferView 7.
            if (i < imageUris.size()) {
                j += ",\"uri\":";
                AppendString(j, imageUris[i]);
            } else {
                j += ",\"mimeType\":";
                AppendString(j, m.images[i].mimeType);
                j += ",\"bufferView\":";
                AppendInt(j, m.views.size() + i);
            }
            j += '}';
        }
        j += ']';
    }
    if (!m.skins.empty()) {
        j += ",\"skins\":";
        AppendArray(j, m.skins, [&](const Skin& s) {
            j += "{\"name\":";
            AppendString(j, s.name);
            j += ",\"inverseBindMatrices\":";
            AppendInt(j, std::uint64_t(s.inverseBindMatrices));
            j += ",\"joints\":";
            AppendArray(j, s.joints, [&](int n) { AppendInt(j, std::uint64_t(n)); });
            j += '}';
        });
    }
    if (!m.animations.empty()) {
        j += ",\"animations\":";
        AppendArray(j, m.animations, [&](const Animation& a) {
            j += "{\"name\":";
            AppendString(j, a.name);
            j += ",\"channels\":";
            AppendArray(j, a.channels, [&](const Channel& c) {
                j += "{\"sampler\":";
                AppendInt(j, std::uint64_t(c.sampler));
                j += ",\"target\":{\"node\":";
                AppendInt(j, std::uint64_t(c.node));
                j += ",\"path\":\"";
                j += c.path;
                j += "\"}}";
            });
            j += ",\"samplers\":";
            AppendArray(j, a.samplers, [&](const AnimationSampler& s) {
                j += "{\"input\":";
                AppendInt(j, std::uint64_t(s.input));
                j += ",\"output\":";
                AppendInt(j, std::uint64_t(s.output));
                j += ",\"interpolation\":\"LINEAR\"}";
            });
            j += '}';
        });
    }
    if (!m.accessors.empty()) {
        j += ",\"accessors\":";
        AppendArray(j, m.accessors, [&](const Accessor& a) {
            j += "{\"bufferView\":";
            AppendInt(j, std::uint64_t(a.view));
            j += ",\"componentType\":";
            AppendInt(j, std::uint64_t(a.componentType));
            if (a.normalized) j += ",\"normalized\":true";
            j += ",\"count\":";
            AppendInt(j, a.count);
            j += ",\"type\":\"";
            j += TypeName(a.components);
            j += '"';
            // Min and max print a.components floats from three-element arrays, so bounds belong
            // only on accessors of at most 3 components (POSITION, animation times).
            if (a.hasBounds) {
                j += ",\"min\":";
                AppendFloats(j, a.min, a.components);
                j += ",\"max\":";
                AppendFloats(j, a.max, a.components);
            }
            j += '}';
        });
    }
    // A copy, so the image views can follow the model's views without touching the model; their
    // indices then match those written for the embedded images.
    std::vector<BufferView> views = m.views;
    views.insert(views.end(), imageViews.begin(), imageViews.end());
    if (!views.empty()) {
        j += ",\"bufferViews\":";
        AppendArray(j, views, [&](const BufferView& v) {
            j += "{\"buffer\":0,\"byteOffset\":";
            AppendInt(j, v.offset);
            j += ",\"byteLength\":";
            AppendInt(j, v.length);
            if (v.target != kNoTarget) {
                j += ",\"target\":";
                AppendInt(j, std::uint64_t(v.target));
            }
            j += '}';
        });
    }
    // With no bytes at all the buffers entry is left out. The .glb passes no URI, which makes
    // buffer 0 the BIN chunk; the .gltf passes the .bin's URI.
    if (bufferLength > 0) {
        j += ",\"buffers\":[{\"byteLength\":";
        AppendInt(j, bufferLength);
        if (!bufferUri.empty()) {
            j += ",\"uri\":";
            AppendString(j, bufferUri);
        }
        j += "}]";
    }
    j += '}';
    return j;
}

// Little-endian whatever the host, as the .glb header and chunk headers need.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A file name as a URI reference: unreserved characters as they are, the
// rest percent-encoded.
std::string UriOf(const std::string& name) {
    // Each byte outside the unreserved set becomes "%XX" in upper-case hex: "a b.png" gives
    // "a%20b.png", and a two-byte UTF-8 character gives two escapes. The four-byte buffer holds
    // the three characters and the terminator.
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

namespace {

// A .glb as pieces: its header, JSON chunk and BIN chunk header in `head`,
// then the model's buffer and the images, each followed by the zeros that
// align what comes next. False when beyond glTF's 4 GiB.
bool GlbPieces(const Model& model, std::vector<std::uint8_t>& head, std::vector<Piece>& pieces) {
    // Static, so the pieces that point at it stay valid after this function returns; no gap is
    // ever more than 3 bytes.
    static const std::uint8_t kZeros[4] = {};
    // The images follow the model's buffer, each 4-aligned.
    std::vector<BufferView> imageViews;
    std::size_t length = model.buffer.size();
    for (const Image& image : model.images) {
        // Each image starts at the next multiple of 4: after a 10-byte buffer the first image is
        // at 12, and if it is 5 bytes long the next one is at 20.
        length = (length + 3) & ~std::size_t(3);
        imageViews.push_back({length, image.bytes.size(), kNoTarget});
        length += image.bytes.size();
    }
    std::string json = Json(model, length, {}, {}, imageViews);
    while (json.size() % 4) json += ' ';
    const std::size_t binLength = (length + 3) & ~std::size_t(3);
    // The 12-byte file header, the 8-byte JSON chunk header, the padded JSON and, only when there
    // is binary data, an 8-byte BIN header and the padded bytes. Summed in 64 bits so the 4 GiB
    // check cannot wrap.
    const std::uint64_t total = 12 + 8 + std::uint64_t(json.size()) + (binLength ? 8 + binLength : 0);
    if (total > 0xFFFFFFFFull) return false;
    head.clear();
    Put32(head, 0x46546C67);  // "glTF"
    Put32(head, 2);
    Put32(head, std::uint32_t(total));
    Put32(head, std::uint32_t(json.size()));
    Put32(head, 0x4E4F534A);  // JSON
    head.insert(head.end(), json.begin(), json.end());
    pieces.clear();
    // Without binary data the file ends after the JSON chunk, with no BIN chunk.
    if (binLength == 0) {
        pieces.push_back({head.data(), head.size()});
        return true;
    }
    Put32(head, std::uint32_t(binLength));
    Put32(head, 0x004E4942);  // BIN
    // The piece is taken only after head's last write, so no later growth moves the bytes it
    // points to; head must outlive the pieces, as must the model, whose bytes the later pieces
    // point into.
    pieces.push_back({head.data(), head.size()});
    std::size_t at = 0;
    // Adds zeros from the current end `at` up to `offset`, then the data; the last call, with no
    // data, pads to binLength. A 13-byte buffer with no images gives binLength 16 and 3 zeros.
    auto add = [&](const void* data, std::size_t size, std::size_t offset) {
        if (offset > at) pieces.push_back({kZeros, offset - at});
        if (size) pieces.push_back({data, size});
        at = offset + size;
    };
    add(model.buffer.data(), model.buffer.size(), 0);
    for (std::size_t i = 0; i < model.images.size(); ++i)
        add(model.images[i].bytes.data(), model.images[i].bytes.size(), imageViews[i].offset);
    add(nullptr, 0, binLength);
    return true;
}

}  // namespace

bool WriteGlb(const Model& model, std::vector<std::uint8_t>& out) {
    try {
        std::vector<std::uint8_t> head;
        std::vector<Piece> pieces;
        // Cleared first, so any failure leaves `out` empty.
        out.clear();
        if (!GlbPieces(model, head, pieces)) return false;
        std::size_t total = 0;
        // The sizes are summed first so that `out` is allocated once before the copies.
        for (const Piece& p : pieces) total += p.size;
        out.reserve(total);
        for (const Piece& p : pieces) {
            const auto* first = static_cast<const std::uint8_t*>(p.data);
            out.insert(out.end(), first, first + p.size);
        }
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

bool WriteGlbFile(const Model& model, const std::string& path, const std::vector<std::string>& inputs,
                  std::string& error) {
    try {
        std::vector<std::uint8_t> head;
        std::vector<Piece> pieces;
        // GlbPieces fails only on size; failed allocations arrive as bad_alloc instead.
        if (!GlbPieces(model, head, pieces)) {
            error = "the model does not fit a .glb file (4 GiB)";
            return false;
        }
        // The pieces point into `head` and the model, both alive until WriteFileSet returns.
        return WriteFileSet({{path, std::move(pieces)}}, inputs, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

bool WriteGltfFiles(const Model& model, const std::string& path, const std::vector<std::string>& inputs,
                    std::string& error) {
    namespace fs = std::filesystem;
    try {
        const fs::path target(path);
        // The other names come from the .gltf's stem: "scene.gltf" gives "scene.bin",
        // "scene_0.png" and "scene_1.jpg". With no folder in `path`, the names are used alone.
        const std::string stem = target.stem().string();
        const fs::path folder = target.parent_path();
        // The .bin, the images, the .gltf last.
        std::vector<OutputFile> files;
        std::string binName;
        // Without buffer bytes there is no .bin; binName stays empty, and the JSON gets no URI and
        // a zero length, so it has no buffers entry.
        if (!model.buffer.empty()) {
            binName = stem + ".bin";
            files.push_back({(folder / binName).string(), {{model.buffer.data(), model.buffer.size()}}});
        }
        std::vector<std::string> uris;
        for (std::size_t i = 0; i < model.images.size(); ++i) {
            const std::string name =
                stem + "_" + std::to_string(i) + (model.images[i].mimeType == "image/jpeg" ? ".jpg" : ".png");
            // The file on disk keeps the raw name; the JSON gets it percent-encoded, so the stem
            // "my scene" gives the URI "my%20scene_0.png".
            uris.push_back(UriOf(name));
            files.push_back({(folder / name).string(), {{model.images[i].bytes.data(), model.images[i].bytes.size()}}});
        }
        // No image views here: every image has a URI, so every image index falls below
        // uris.size().
        const std::string json = Json(model, model.buffer.size(), binName.empty() ? "" : UriOf(binName), uris, {});
        files.push_back({path, {{json.data(), json.size()}}});
        return WriteFileSet(files, inputs, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace tolvane::gltf
