// The .X mesh loader: its entry points, and the way from a parsed file to
// the loader's mesh data.
//
// Rules (following the library where it is known, see each):
// - Meshes are merged depth-first in file order, positions transformed as
//   points by their frames, normals by the inverse transpose (renormalised).
// - Polygons become fans (v0, vi, vi+1); faces with fewer than three indices
//   make no triangles.
// - Vertices keep file order. With separately indexed normals, the first
//   corner using vertex p gives p its normal; a later corner pairing p with a
//   normal of a different VALUE (not merely another index) gets a copy of p
//   appended after the mesh's vertices, reused by later equal pairs.
// - Vertex colours become ARGB bytes round(c * 255) with c clamped to 0..1;
//   vertices without a colour (unlisted, or in a mesh without colours in a
//   file whose other meshes have them) are opaque white.
// - Materials of all lists are concatenated, attributes offset to match; a
//   list shorter than its faces repeats its last index. Meshes without a list
//   share the library's grey default material, appended after the others.
#include "mesh_internal.h"
#include "../util/threads.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace d3dx {

// The 3 x 3 cofactor matrix of the upper-left block, signed by the
// determinant: proportional to the inverse transpose, which is all a normal
// needs before it is renormalised.
void NormalMatrix(const float m[16], float out[9]) noexcept {
    auto a = [&](int r, int c) { return m[r * 4 + c]; };
    float c[9];
    c[0] = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    c[1] = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    c[2] = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    c[3] = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    c[4] = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    c[5] = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    c[6] = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    c[7] = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    c[8] = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    const float det = a(0, 0) * c[0] + a(0, 1) * c[1] + a(0, 2) * c[2];
    const float sign = det < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 9; ++i) out[i] = c[i] * sign;
}

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

bool IsIdentity(const xfile::Matrix& m) noexcept {
    static const xfile::Matrix identity;
    return std::memcmp(m.m, identity.m, sizeof m.m) == 0;
}


std::uint32_t ColorByte(float c) noexcept {
    if (!(c > 0)) c = 0;  // also NaN
    if (c > 1) c = 1;
    return static_cast<std::uint32_t>(std::floor(c * 255.0f + 0.5f));
}

D3DCOLOR ToColor(const float rgba[4]) noexcept {
    return (ColorByte(rgba[3]) << 24) | (ColorByte(rgba[0]) << 16) | (ColorByte(rgba[1]) << 8) | ColorByte(rgba[2]);
}

constexpr D3DCOLOR kNoColor = 0xFFFFFFFFu;

LoadedMaterial DefaultMaterial() noexcept {
    LoadedMaterial m;
    m.material.Diffuse = {0.5f, 0.5f, 0.5f, 0.0f};
    m.material.Specular = {0.5f, 0.5f, 0.5f, 0.0f};
    return m;
}

LoadedMaterial FromFile(const xfile::Material& x) {
    LoadedMaterial m;
    m.material.Diffuse = {x.faceColor[0], x.faceColor[1], x.faceColor[2], x.faceColor[3]};
    m.material.Ambient = {0, 0, 0, 1};
    m.material.Specular = {x.specular[0], x.specular[1], x.specular[2], 1};
    m.material.Emissive = {x.emissive[0], x.emissive[1], x.emissive[2], 1};
    m.material.Power = x.power;
    m.hasTexture = x.hasTexture;
    m.textureFilename = x.textureFilename;
    m.effectTexture = x.effectTexture;
    return m;
}

struct Failure {
    HRESULT hr;
    xfile::Error error;
};

// Builds one mesh's vertices and triangles into `out`, after what is there.
class MeshWriter {
public:
    MeshWriter(MeshData& out, DWORD fvf, VertexOrigins* origins) : out_(out), origins_(origins) {
        std::size_t at = 12;
        if (fvf & D3DFVF_NORMAL) {
            normalAt_ = at;
            at += 12;
        }
        if (fvf & D3DFVF_DIFFUSE) {
            colorAt_ = at;
            at += 4;
        }
        if (fvf & D3DFVF_TEX1) texAt_ = at;
    }

    // Appends mesh m; `attribute(i)` gives polygon i's attribute.
    template <class AttributeOf>
    bool add(const xfile::Mesh& m, AttributeOf&& attribute, Failure& fail) {
        const std::uint32_t nv = m.vertexCount();
        const std::uint64_t base = out_.numVertices;
        const bool splitNormals = m.hasNormals;
        if (splitNormals && m.normalFaces.faceCount != m.faces.faceCount) {
            fail = {D3DXERR_INVALIDDATA, {xfile::Code::OutOfRange, 0, "normal faces do not match the faces"}};
            return false;
        }
        // Per vertex, the normal its first corner gave it and the first of
        // its copies; copies of one vertex are chained. A vertex rarely has
        // more than a few normals, so a chain is short.
        struct Slot {
            std::uint32_t normal = kNone;
            std::uint32_t firstCopy = kNone;
        };
        struct Copy {
            std::uint32_t vertex, normal, next;
        };
        util::LargeVector<Slot> slots;
        util::LargeVector<Copy> copies;
        const std::byte* normals = m.normals.bytes();
        auto sameNormal = [&](std::uint32_t a, std::uint32_t b) {
            return a == b || std::memcmp(normals + std::size_t(a) * 12, normals + std::size_t(b) * 12, 12) == 0;
        };
        if (splitNormals) {
            // At most one copy per corner: reserved whole, so the list never
            // moves, and the pages it does not reach are never touched.
            copies.reserve(m.faces.data.size() - m.faces.faceCount);
            slots.reserve(nv);
            util::Prefault(slots.data(), std::size_t(nv) * sizeof(Slot));
            slots.assign(nv, Slot{});
        }

        // Triangles first (they decide the copies), then the vertex data.
        const std::byte* f = m.faces.data.bytes();
        const std::byte* fn = splitNormals ? m.normalFaces.data.bytes() : nullptr;
        std::size_t at = 0;  // the same position in both lists
        std::uint32_t* tri = out_.indices.data() + std::size_t(out_.numFaces) * 3;
        DWORD* attr = out_.attributes.data() + out_.numFaces;
        for (std::uint32_t i = 0; i < m.faces.faceCount; ++i) {
            const std::uint32_t k = xfile::LoadAt<std::uint32_t>(f, at);
            if (fn && xfile::LoadAt<std::uint32_t>(fn, at) != k) {
                fail = {D3DXERR_INVALIDDATA, {xfile::Code::OutOfRange, 0, "a normal face has another corner count"}};
                return false;
            }
            ++at;
            // A fan (c0, c[j-1], c[j]); every corner is resolved, even of a
            // face too short for a triangle, so copies do not depend on it.
            const DWORD a = k >= 3 ? attribute(i) : 0;
            std::uint32_t first = 0, previous = 0;
            for (std::uint32_t j = 0; j < k; ++j) {
                std::uint32_t p = xfile::LoadAt<std::uint32_t>(f, at + j);
                if (fn) {
                    const std::uint32_t q = xfile::LoadAt<std::uint32_t>(fn, at + j);
                    Slot& s = slots[p];
                    if (s.normal == kNone) {
                        s.normal = q;
                    } else if (!sameNormal(s.normal, q)) {
                        std::uint32_t c = s.firstCopy, last = kNone;
                        while (c != kNone && !sameNormal(copies[c].normal, q)) {
                            last = c;
                            c = copies[c].next;
                        }
                        if (c == kNone) {
                            c = std::uint32_t(copies.size());
                            copies.push_back({p, q, kNone});
                            if (last == kNone) s.firstCopy = c;
                            else copies[last].next = c;
                        }
                        p = nv + c;
                    }
                }
                const std::uint32_t v = std::uint32_t(base + p);
                if (j >= 2) {
                    tri[0] = first;
                    tri[1] = previous;
                    tri[2] = v;
                    tri += 3;
                    *attr++ = a;
                } else if (j == 0) {
                    first = v;
                }
                previous = v;
            }
            at += k;
        }
        out_.numFaces = DWORD(attr - out_.attributes.data());

        const std::uint64_t total = base + nv + copies.size();
        if (total > 0xFFFFFFF0ull || total * out_.stride > 0xFFFFFFFFull) {
            fail = {E_OUTOFMEMORY, {xfile::Code::TooLarge, 0, "mesh too large"}};
            return false;
        }
        const std::size_t count = std::size_t(total - base);
        const bool vertexData = !origins_ || origins_->vertexData;
        if (vertexData) {
            out_.vertices.resize(std::size_t(total) * out_.stride);
            util::Prefault(out_.vertices.data() + std::size_t(base) * out_.stride, count * out_.stride);
        }
        out_.numVertices = DWORD(total);
        float* filePositions = nullptr;
        float* fileNormals = nullptr;
        std::uint32_t* fileVertex = nullptr;
        if (origins_) {
            origins_->meshFirst.push_back(std::uint32_t(base));
            origins_->positions.resize(std::size_t(total) * 3);
            origins_->normals.resize(std::size_t(total) * 3);
            origins_->fileVertex.resize(std::size_t(total));
            filePositions = origins_->positions.data() + std::size_t(base) * 3;
            fileNormals = origins_->normals.data() + std::size_t(base) * 3;
            fileVertex = origins_->fileVertex.data() + std::size_t(base);
            util::Prefault(filePositions, count * 12);
            util::Prefault(fileNormals, count * 12);
            util::Prefault(fileVertex, count * 4);
        }

        util::LargeVector<D3DCOLOR> colors;
        if (colorAt_) {
            colors.assign(nv, kNoColor);
            for (const xfile::IndexedColor& c : m.colors) colors[c.index] = ToColor(c.rgba);
        }
        const bool transform = !IsIdentity(m.world);
        float nm[9];
        if (transform) NormalMatrix(m.world.m, nm);
        const float* w = m.world.m;
        std::byte* const first = vertexData ? out_.vertices.data() + std::size_t(base) * out_.stride : nullptr;
        // Vertex (p, q) into dst; with the origins also their record i (the
        // values before the frames' transform).
        auto write = [&](std::uint32_t p, std::uint32_t q, std::byte* dst, std::size_t i, auto withOrigins) noexcept {
            constexpr bool kOrigins = decltype(withOrigins)::value;
            float v[3] = {m.positions[p * 3], m.positions[p * 3 + 1], m.positions[p * 3 + 2]};
            if constexpr (kOrigins) {
                fileVertex[i] = p;
                std::memcpy(filePositions + i * 3, v, 12);
            }
            if (transform) {
                const float x = v[0], y = v[1], z = v[2];
                v[0] = x * w[0] + y * w[4] + z * w[8] + w[12];
                v[1] = x * w[1] + y * w[5] + z * w[9] + w[13];
                v[2] = x * w[2] + y * w[6] + z * w[10] + w[14];
            }
            std::memcpy(dst, v, 12);
            if (normalAt_) {
                float n[3] = {0, 0, 0};
                if (q != kNone) {
                    n[0] = m.normals[std::size_t(q) * 3];
                    n[1] = m.normals[std::size_t(q) * 3 + 1];
                    n[2] = m.normals[std::size_t(q) * 3 + 2];
                    if constexpr (kOrigins) std::memcpy(fileNormals + i * 3, n, 12);
                    if (transform) {
                        const float x = n[0], y = n[1], z = n[2];
                        n[0] = x * nm[0] + y * nm[3] + z * nm[6];
                        n[1] = x * nm[1] + y * nm[4] + z * nm[7];
                        n[2] = x * nm[2] + y * nm[5] + z * nm[8];
                        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                        if (len > 0 && std::isfinite(len))
                            for (float& c : n) c /= len;
                    }
                } else if constexpr (kOrigins) {
                    std::memset(fileNormals + i * 3, 0, 12);
                }
                std::memcpy(dst + normalAt_, n, 12);
            } else if constexpr (kOrigins) {
                std::memset(fileNormals + i * 3, 0, 12);  // no mesh has normals
            }
            if (colorAt_) {
                const D3DCOLOR c = m.hasColors ? colors[p] : kNoColor;
                std::memcpy(dst + colorAt_, &c, 4);
            }
            if (texAt_) {
                float t[2] = {0, 0};
                if (m.hasTexCoords) {
                    t[0] = m.texCoords[std::size_t(p) * 2];
                    t[1] = m.texCoords[std::size_t(p) * 2 + 1];
                }
                std::memcpy(dst + texAt_, t, 8);
            }
        };
        // Where vertex i of the mesh came from, as the scene loader keeps it
        // (without the vertex data; else `write` writes it).
        const std::byte* const positions = m.positions.bytes();
        auto origin = [fileVertex, filePositions, fileNormals, positions, normals](std::size_t i, std::uint32_t p,
                                                                                   std::uint32_t q) noexcept {
            fileVertex[i] = p;
            std::memcpy(filePositions + i * 3, positions + std::size_t(p) * 12, 12);
            if (q != kNone) std::memcpy(fileNormals + i * 3, normals + std::size_t(q) * 12, 12);
            else std::memset(fileNormals + i * 3, 0, 12);
        };
        // Vertex i of the mesh: an original, then the copies. What is written
        // is chosen once per mesh (std::true_type / std::false_type), so the
        // plain load's loop carries no test for the origins.
        auto writeRange = [&](auto vertexData, auto withOrigins, std::size_t from, std::size_t to) noexcept {
            std::byte* dst = decltype(vertexData)::value ? first + from * out_.stride : nullptr;
            auto one = [&](std::size_t i, std::uint32_t p, std::uint32_t q) noexcept {
                if constexpr (decltype(vertexData)::value) {
                    write(p, q, dst, i, withOrigins);
                    dst += out_.stride;
                } else {
                    origin(i, p, q);
                }
            };
            for (std::size_t i = from; i < to; ++i) {
                if (i < nv) one(i, std::uint32_t(i), splitNormals ? slots[i].normal : kNone);
                else one(i, copies[i - nv].vertex, copies[i - nv].normal);
            }
        };
        auto writeAll = [&](auto vertexData, auto withOrigins) noexcept {
            if (count >= util::kParallelVertices && util::HaveSecondCore())
                util::RunInTwo([&] { writeRange(vertexData, withOrigins, 0, count / 2); },
                               [&] { writeRange(vertexData, withOrigins, count / 2, count); });
            else
                writeRange(vertexData, withOrigins, 0, count);
        };
        if (!origins_) writeAll(std::true_type{}, std::false_type{});
        else if (vertexData) writeAll(std::true_type{}, std::true_type{});
        else writeAll(std::false_type{}, std::true_type{});
        return true;
    }

private:
    MeshData& out_;
    VertexOrigins* origins_;
    std::size_t normalAt_ = 0, colorAt_ = 0, texAt_ = 0;
};

}  // namespace

HRESULT BuildMeshData(const xfile::Document& doc, MeshData& out, xfile::Error* error, VertexOrigins* origins) noexcept {
    out = MeshData{};
    if (origins) {
        const bool vertexData = origins->vertexData;
        *origins = VertexOrigins{};
        origins->vertexData = vertexData;
    }
    auto failWith = [&](const Failure& f) {
        if (error) *error = f.error;
        out = MeshData{};
        return f.hr;
    };
    try {
        DWORD fvf = D3DFVF_XYZ;
        std::uint64_t triangles = 0, vertices = 0;
        std::uint32_t listed = 0;
        bool anyWithoutList = false;
        for (const xfile::Mesh& m : doc.meshes) {
            if (m.hasNormals) fvf |= D3DFVF_NORMAL;
            if (m.hasColors) fvf |= D3DFVF_DIFFUSE;
            if (m.hasTexCoords) fvf |= D3DFVF_TEX1;
            vertices += m.vertexCount();
            const std::byte* f = m.faces.data.bytes();
            for (std::size_t i = 0, at = 0; i < m.faces.faceCount; ++i) {
                const std::uint32_t k = xfile::LoadAt<std::uint32_t>(f, at);
                if (k >= 3) triangles += k - 2;
                at += 1 + std::size_t(k);
            }
            if (m.hasMaterialList) listed += std::uint32_t(m.materialList.materials.size());
            else anyWithoutList = true;
        }
        if (triangles == 0 || vertices == 0)
            return failWith({E_FAIL, {xfile::Code::Ok, 0, "the file holds no triangles"}});
        if (triangles * 3 > 0xFFFFFFFFull) return failWith({E_OUTOFMEMORY, {xfile::Code::TooLarge, 0, "too many triangles"}});

        out.fvf = fvf;
        out.stride = D3DXGetFVFVertexSize(fvf);
        out.indices.resize(std::size_t(triangles) * 3);  // each written once below
        out.attributes.resize(std::size_t(triangles));
        util::Prefault(out.indices.data(), out.indices.size() * sizeof(std::uint32_t));
        util::Prefault(out.attributes.data(), out.attributes.size() * sizeof(DWORD));
        out.materials.reserve(listed + (anyWithoutList ? 1 : 0));
        if (origins && doc.meshes.size() > 1) {
            // Room for every mesh at once, so that a later mesh does not move
            // the earlier ones (each vertex copied at most once per corner).
            std::uint64_t most = 0;
            for (const xfile::Mesh& m : doc.meshes)
                most += m.vertexCount() + (m.hasNormals ? m.faces.data.size() - m.faces.faceCount : 0);
            if (most <= 0xFFFFFFF0ull && most * out.stride <= 0xFFFFFFFFull) {
                origins->positions.reserve(std::size_t(most) * 3);
                origins->normals.reserve(std::size_t(most) * 3);
                origins->fileVertex.reserve(std::size_t(most));
                if (origins->vertexData) out.vertices.reserve(std::size_t(most) * out.stride);
            }
        }
        const DWORD defaultId = listed;  // the shared default comes after the listed ones

        MeshWriter writer(out, fvf, origins);
        Failure fail{};
        for (const xfile::Mesh& m : doc.meshes) {
            const DWORD materialBase = DWORD(out.materials.size());
            bool ok;
            if (m.hasMaterialList) {
                const auto& idx = m.materialList.faceIndexes;
                ok = writer.add(m, [&](std::uint32_t i) -> DWORD {
                    if (idx.empty()) return materialBase;
                    return materialBase + (i < idx.size() ? idx[i] : idx[idx.size() - 1]);
                }, fail);
                for (const xfile::Material& x : m.materialList.materials) out.materials.push_back(FromFile(x));
            } else {
                ok = writer.add(m, [&](std::uint32_t) -> DWORD { return defaultId; }, fail);
            }
            if (!ok) return failWith(fail);
        }
        if (anyWithoutList) out.materials.push_back(DefaultMaterial());
        out.numFaces = DWORD(out.attributes.size());
        out.warnings = doc.warnings;
        if (error) *error = {};
        return S_OK;
    } catch (const std::bad_alloc&) {
        return failWith({E_OUTOFMEMORY, {xfile::Code::NoMemory, 0, "out of memory building the mesh"}});
    } catch (...) {
        return failWith({E_OUTOFMEMORY, {xfile::Code::NoMemory, 0, "unexpected failure building the mesh"}});
    }
}

namespace {

HRESULT Build(const xfile::Result<xfile::Document>& doc, MeshData& out, xfile::Error* error) noexcept {
    if (!doc.ok()) {
        if (error) *error = doc.error;
        return doc.error.code == xfile::Code::NoMemory ? E_OUTOFMEMORY : D3DXERR_INVALIDDATA;
    }
    return BuildMeshData(doc.value, out, error);
}

}  // namespace

HRESULT LoadMeshData(std::span<const std::byte> file, MeshData& out, xfile::Error* error) noexcept {
    out = MeshData{};
    return Build(xfile::Parse(file), out, error);
}

HRESULT LoadMeshData(FileBytes&& file, MeshData& out, xfile::Error* error) noexcept {
    out = MeshData{};
    HRESULT hr;
    {
        const xfile::Result<xfile::Document> doc = xfile::Parse(file.span());
        if (!doc.value.refersToInput) file.reset();
        hr = Build(doc, out, error);
    }
    file.reset();
    return hr;
}

namespace {

// The mesh and buffers of loaded data.
HRESULT Deliver(MeshData&& data, DWORD options, IDirect3DDevice8* device, ID3DXBuffer** adjacency,
                ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh,
                ID3DXBuffer** effectTextures = nullptr) noexcept {
    ID3DXBuffer* materialBuffer = nullptr;
    ID3DXBuffer* effectBuffer = nullptr;
    const auto releaseBuffers = [&] {
        if (materialBuffer) materialBuffer->Release();
        if (effectBuffer) effectBuffer->Release();
    };
    if (materials) {
        if (HRESULT hr = MakeMaterialsBuffer(data.materials, &materialBuffer); FAILED(hr)) return hr;
    }
    if (effectTextures) {
        if (HRESULT hr = MakeEffectTexturesBuffer(data.materials, &effectBuffer); FAILED(hr)) {
            releaseBuffers();
            return hr;
        }
    }
    const DWORD count = DWORD(data.materials.size());
    ID3DXMesh* created = nullptr;
    if (HRESULT hr = CreateMesh(std::move(data), options, device, &created); FAILED(hr)) {
        releaseBuffers();
        return hr;
    }
    ID3DXBuffer* adjacencyBuffer = nullptr;
    if (adjacency) {
        adjacencyBuffer = NewLoadedAdjacencyBuffer(created);
        if (!adjacencyBuffer) {
            releaseBuffers();
            created->Release();
            return E_OUTOFMEMORY;
        }
    }
    *mesh = created;
    if (adjacency) *adjacency = adjacencyBuffer;
    if (materials) *materials = materialBuffer;
    if (effectTextures) *effectTextures = effectBuffer;
    if (numMaterials) *numMaterials = count;
    return S_OK;
}

// Delivers the mesh, then writes the reader's lines on the file's quirks to
// standard error (once per load, as the scene loader writes its warnings).
HRESULT DeliverAndWarn(MeshData&& data, DWORD options, IDirect3DDevice8* device, ID3DXBuffer** adjacency,
                       ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh,
                       ID3DXBuffer** effectTextures = nullptr) noexcept {
    const std::vector<std::string> warnings = std::move(data.warnings);
    const HRESULT hr =
        Deliver(std::move(data), options, device, adjacency, materials, numMaterials, mesh, effectTextures);
    if (SUCCEEDED(hr))
        for (const std::string& line : warnings) std::fprintf(stderr, "%s\n", line.c_str());
    return hr;
}

// Every output empty, before anything can fail.
void ClearOutputs(ID3DXBuffer** adjacency, ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh) noexcept {
    if (adjacency) *adjacency = nullptr;
    if (materials) *materials = nullptr;
    if (numMaterials) *numMaterials = 0;
    if (mesh) *mesh = nullptr;
}

}  // namespace

}  // namespace d3dx

HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice8* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, DWORD* numMaterials,
                                  ID3DXMesh** mesh) {
    d3dx::ClearOutputs(adjacency, materials, numMaterials, mesh);
    if (!data || !mesh || !device) return D3DERR_INVALIDCALL;
    d3dx::MeshData loaded;
    if (HRESULT hr = d3dx::LoadMeshData({static_cast<const std::byte*>(data), size}, loaded, nullptr); FAILED(hr))
        return hr;
    return d3dx::DeliverAndWarn(std::move(loaded), options, device, adjacency, materials, numMaterials, mesh);
}

HRESULT D3DXLoadMeshFromX(LPCSTR filename, DWORD options, IDirect3DDevice8* device, ID3DXBuffer** adjacency,
                          ID3DXBuffer** materials, DWORD* numMaterials, ID3DXMesh** mesh) {
    return d3dx::LoadMeshFromXWithEffectTextures(filename, options, device, adjacency, materials, nullptr,
                                                 numMaterials, mesh);
}

HRESULT d3dx::LoadMeshFromXWithEffectTextures(LPCSTR filename, DWORD options, IDirect3DDevice8* device,
                                              ID3DXBuffer** adjacency, ID3DXBuffer** materials,
                                              ID3DXBuffer** effectTextures, DWORD* numMaterials, ID3DXMesh** mesh) {
    if (effectTextures) *effectTextures = nullptr;
    d3dx::ClearOutputs(adjacency, materials, numMaterials, mesh);
    if (!filename || !mesh || !device) return D3DERR_INVALIDCALL;
    d3dx::FileBytes file;
    if (HRESULT hr = d3dx::ReadFileBytes(filename, file); FAILED(hr)) return hr;
    d3dx::MeshData loaded;
    if (HRESULT hr = d3dx::LoadMeshData(std::move(file), loaded, nullptr); FAILED(hr)) return hr;
    return d3dx::DeliverAndWarn(std::move(loaded), options, device, adjacency, materials, numMaterials, mesh,
                                effectTextures);
}
