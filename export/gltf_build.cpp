// BuildModel: the scene as glTF's nodes, meshes, materials, skins and
// animations. The file's left-handed axes become glTF's right-handed ones by
// negating z: positions, normals and translations have z negated, every
// matrix (frames, rotations, inverse bind matrices) is conjugated by
// diag(1, 1, -1, 1), and each triangle's winding is reversed so front faces
// stay front faces.
#include "export/gltf_export.h"
#include "export/names.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>

namespace tolvane::gltf {
namespace {

using d3dx::XMatrix;

// z flipped: the sign of row/column i of a conjugated matrix.
constexpr float kFlip[4] = {1, 1, -1, 1};

// (x, y, z, w) scaled to length 1 into out; the identity when it cannot be.
void UnitQuaternion(double x, double y, double z, double w, float out[4]) {
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 1e-12) || !std::isfinite(len)) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        return;
    }
    out[0] = float(x / len);
    out[1] = float(y / len);
    out[2] = float(z / len);
    out[3] = float(w / len);
}

// The glTF quaternion (x, y, z, w) of a file quaternion (w, x, y, z). The
// file writes the conjugate of D3DX's quaternion; D3DX's row-vector matrix of
// a quaternion is the transpose of the column-vector matrix glTF makes of the
// same quaternion, and the transpose is what column vectors need, so before
// the axis change glTF's quaternion is D3DX's: the file's (x, y, z) negated.
// Mirroring z then negates x and y once more. Normalised; the identity when
// it cannot be.
void GltfRotation(const float file[4], float out[4]) {
    const double x = file[1], y = file[2], z = -double(file[3]), w = file[0];
    UnitQuaternion(x, y, z, w, out);
}

// The quaternion (x, y, z, w) of a column-vector rotation matrix r[row][col].
void QuaternionOf(const double r[3][3], float out[4]) {
    double x, y, z, w;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = s / 4;
        x = (r[2][1] - r[1][2]) / s;
        y = (r[0][2] - r[2][0]) / s;
        z = (r[1][0] - r[0][1]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        w = (r[2][1] - r[1][2]) / s;
        x = s / 4;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        w = (r[0][2] - r[2][0]) / s;
        x = (r[0][1] + r[1][0]) / s;
        y = s / 4;
        z = (r[1][2] + r[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        w = (r[1][0] - r[0][1]) / s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        z = s / 4;
    }
    UnitQuaternion(x, y, z, w, out);
}

double Det3(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The linear part of a frame matrix in glTF's axes, column-vector form:
// a[row][col] = m[col * 4 + row] * flip(row) * flip(col).
void LinearPart(const XMatrix& m, double a[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = double(m.m[c * 4 + r]) * kFlip[r] * kFlip[c];
}

// Splits a = R * diag(s) as D3DX does (each row of the row-vector matrix is a
// scaled rotation row; a negative determinant goes to the first scale).
// False when a row has no length.
bool DecomposeRs(const double a[3][3], double rot[3][3], double s[3]) {
    for (int c = 0; c < 3; ++c) {
        const double len = std::sqrt(a[0][c] * a[0][c] + a[1][c] * a[1][c] + a[2][c] * a[2][c]);
        if (!(len > 1e-20) || !std::isfinite(len)) return false;
        s[c] = len;
        for (int r = 0; r < 3; ++r) rot[r][c] = a[r][c] / len;
    }
    if (Det3(rot) < 0) {
        s[0] = -s[0];
        for (int r = 0; r < 3; ++r) rot[r][0] = -rot[r][0];
    }
    return true;
}

// a = U * diag(s) * V^T with U and V rotations: V from the Jacobi eigenvalue
// method on a^T a, U from a V (completed where a singular value vanishes).
void Svd(const double a[3][3], double u[3][3], double s[3], double v[3][3]) {
    double b[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            b[i][j] = 0;
            for (int k = 0; k < 3; ++k) b[i][j] += a[k][i] * a[k][j];
            v[i][j] = i == j;
        }
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = b[0][1] * b[0][1] + b[0][2] * b[0][2] + b[1][2] * b[1][2];
        if (off < 1e-30 * (b[0][0] * b[0][0] + b[1][1] * b[1][1] + b[2][2] * b[2][2]) || off == 0) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (b[p][q] == 0) continue;
                const double theta = (b[q][q] - b[p][p]) / (2 * b[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (int k = 0; k < 3; ++k) {  // b = J^T b J
                    const double bkp = b[k][p], bkq = b[k][q];
                    b[k][p] = c * bkp - sn * bkq;
                    b[k][q] = sn * bkp + c * bkq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double bpk = b[p][k], bqk = b[q][k];
                    b[p][k] = c * bpk - sn * bqk;
                    b[q][k] = sn * bpk + c * bqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    if (Det3(v) < 0)
        for (int k = 0; k < 3; ++k) v[k][2] = -v[k][2];
    double smax = 0;
    for (int i = 0; i < 3; ++i) {
        double col[3];
        for (int r = 0; r < 3; ++r) col[r] = a[r][0] * v[0][i] + a[r][1] * v[1][i] + a[r][2] * v[2][i];
        s[i] = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        smax = std::max(smax, s[i]);
        for (int r = 0; r < 3; ++r) u[r][i] = s[i] > 0 ? col[r] / s[i] : 0;
    }
    // Columns of U for vanishing singular values: completed to an orthonormal
    // basis (Gram-Schmidt against the others, from unit vectors).
    bool done[3];
    for (int i = 0; i < 3; ++i) done[i] = s[i] > smax * 1e-9 && s[i] > 0;
    for (int i = 0; i < 3; ++i) {
        if (done[i]) continue;
        s[i] = 0;
        for (int e = 0; e < 3; ++e) {
            double c[3] = {double(e == 0), double(e == 1), double(e == 2)};
            for (int j = 0; j < 3; ++j) {
                if (!done[j]) continue;
                const double d = c[0] * u[0][j] + c[1] * u[1][j] + c[2] * u[2][j];
                for (int r = 0; r < 3; ++r) c[r] -= d * u[r][j];
            }
            const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (len > 0.5) {
                for (int r = 0; r < 3; ++r) u[r][i] = c[r] / len;
                break;
            }
        }
        done[i] = true;
    }
    if (Det3(u) < 0) {
        for (int r = 0; r < 3; ++r) u[r][2] = -u[r][2];
        s[2] = -s[2];
    }
}

// Weights summing to within this of 1 are normalised: what exporters round.
constexpr double kWeightSlack = 1e-4;
// Influences kept on a vertex, the strongest (two JOINTS_n/WEIGHTS_n sets;
// what glTF viewers are sure to draw; a vertex under thousands of weight
// lists would otherwise write thousands of sets).
constexpr std::size_t kMaxInfluences = 8;
// Weight lists a skin can hold: JOINTS_n are 16-bit at most, so 65,536
// joints, less the two the export may add (a mesh's own frame, the origin).
constexpr std::size_t kMaxSkinLists = 65534;
// Skinning's answer for a skin too large for glTF: the mesh is exported
// without it, as its vertices are stored (its bind pose), at the root.
constexpr int kSkinRefused = -2;

struct Builder {
    const d3dx::XScene& scene;
    Model& m;
    std::vector<std::string>& warnings;
    bool nonFinite = false;

    float Finite(float v) {
        if (std::isfinite(v)) return v;
        nonFinite = true;
        return 0;
    }

    int AddView(const void* data, std::size_t bytes, int target) {
        const std::size_t offset = (m.buffer.size() + 3) & ~std::size_t(3);
        m.buffer.resize(offset + bytes);
        if (bytes) std::memcpy(m.buffer.data() + offset, data, bytes);
        m.views.push_back({offset, bytes, target});
        return int(m.views.size() - 1);
    }

    template <class T>
    int AddAccessor(const std::vector<T>& data, int componentType, int components, int target, bool bounds = false,
                    bool normalized = false) {
        Accessor a;
        a.count = std::uint32_t(data.size() / std::size_t(components));
        a.componentType = componentType;
        a.components = components;
        a.normalized = normalized;
        a.view = AddView(data.data(), data.size() * sizeof(T), target);
        if constexpr (std::is_same_v<T, float>) {
            if (bounds && components <= 3 && a.count > 0) {
                a.hasBounds = true;
                for (int c = 0; c < components; ++c) a.min[c] = a.max[c] = data[std::size_t(c)];
                for (std::size_t i = 0; i < a.count; ++i)
                    for (int c = 0; c < components; ++c) {
                        const float v = data[i * std::size_t(components) + std::size_t(c)];
                        a.min[c] = std::min(a.min[c], v);
                        a.max[c] = std::max(a.max[c], v);
                    }
            }
        }
        m.accessors.push_back(a);
        return int(m.accessors.size() - 1);
    }

    // --- Frames ---
    std::vector<int> frameNode, attachNode;

    void SetTrs(Node& n, const double rot[3][3], const double s[3], const float t[3]) {
        QuaternionOf(rot, n.rotation);
        for (int i = 0; i < 3; ++i) {
            n.scale[i] = Finite(float(s[i]));
            n.translation[i] = Finite(t[i]);
        }
    }

    void Frames() {
        const std::size_t nf = scene.frames.size();
        std::vector<bool> animated(nf, false);
        for (const d3dx::XAnimationSet& set : scene.sets)
            for (const d3dx::XAnimation& a : set.animations)
                if (a.frame >= 0 && std::size_t(a.frame) < nf) animated[std::size_t(a.frame)] = true;
        std::vector<std::string> utf8(nf);
        std::set<std::string> names;
        for (std::size_t f = 0; f < nf; ++f)
            if (!scene.frames[f].name.empty()) names.insert(utf8[f] = NameToUtf8(scene.frames[f].name));
        frameNode.assign(nf, -1);
        attachNode.assign(nf, -1);
        for (std::size_t f = 0; f < nf; ++f) {
            const d3dx::XFrame& frame = scene.frames[f];
            Node n;
            n.name = std::move(utf8[f]);
            if (n.name.empty()) {
                std::string name = "Frame " + std::to_string(f + 1);
                while (names.count(name)) name += '_';
                names.insert(name);
                n.name = name;
            }
            XMatrix local = frame.local;
            bool finite = true;
            for (float v : local.m) finite = finite && std::isfinite(v);
            if (!finite) {
                warnings.push_back("frame '" + n.name + "': its matrix is not finite; the identity is used");
                local = XMatrix{};
            }
            const float t[3] = {local.m[12], local.m[13], -local.m[14]};
            double a[3][3], rot[3][3], s[3];
            LinearPart(local, a);
            bool single = DecomposeRs(a, rot, s);
            if (single && !animated[f]) {
                // Shear-free when rotation times scale gives the matrix back.
                double scaleOfA = 0;
                for (auto& row : a)
                    for (double v : row) scaleOfA = std::max(scaleOfA, std::fabs(v));
                for (int r = 0; r < 3 && single; ++r)
                    for (int c = 0; c < 3 && single; ++c)
                        single = std::fabs(rot[r][c] * s[c] - a[r][c]) <= 1e-6 * scaleOfA;
                // The rotation must be one (columns at right angles).
                for (int c = 0; c < 3 && single; ++c)
                    for (int d = c + 1; d < 3 && single; ++d)
                        single = std::fabs(rot[0][c] * rot[0][d] + rot[1][c] * rot[1][d] + rot[2][c] * rot[2][d]) <= 1e-6;
            }
            const int parent = frame.parent >= 0 && std::size_t(frame.parent) < f ? attachNode[std::size_t(frame.parent)] : -1;
            const int index = int(m.nodes.size());
            if (single || animated[f]) {
                if (!single) {  // as D3DX poses such a frame: scale 1, no rotation
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c) rot[r][c] = r == c;
                    s[0] = s[1] = s[2] = 1;
                }
                SetTrs(n, rot, s, t);
                m.nodes.push_back(std::move(n));
                frameNode[f] = attachNode[f] = index;
            } else {
                // Shear (or a singular matrix): a = U S V^T as two nodes, the
                // frame's children below the second.
                double u[3][3], v[3][3];
                Svd(a, u, s, v);
                SetTrs(n, u, s, t);
                Node inner;
                inner.name = n.name + " (shear)";
                double vt[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) vt[r][c] = v[c][r];
                QuaternionOf(vt, inner.rotation);
                n.children.push_back(index + 1);
                m.nodes.push_back(std::move(n));
                m.nodes.push_back(std::move(inner));
                frameNode[f] = index;
                attachNode[f] = index + 1;
            }
            if (parent >= 0)
                m.nodes[std::size_t(parent)].children.push_back(index);
            else
                m.roots.push_back(index);
        }
    }

    // --- Meshes ---
    struct Layout {
        bool ok = false;
        std::size_t diffuse = 0, tex = 0, texFloats = 0;
        bool hasDiffuse = false, hasTex = false;
    };

    Layout VertexLayout() const {
        Layout l;
        const DWORD fvf = scene.fvf;
        std::size_t at = 0;
        switch (fvf & D3DFVF_POSITION_MASK) {
        case 0x002: at = 12; break;
        case 0x004: case 0x006: at = 16; break;
        case 0x008: at = 20; break;
        case 0x00A: at = 24; break;
        case 0x00C: at = 28; break;
        case 0x00E: at = 32; break;
        default: return l;
        }
        if (fvf & D3DFVF_NORMAL) at += 12;
        if (fvf & D3DFVF_PSIZE) at += 4;
        if (fvf & D3DFVF_DIFFUSE) {
            l.hasDiffuse = true;
            l.diffuse = at;
            at += 4;
        }
        if (fvf & D3DFVF_SPECULAR) at += 4;
        const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        for (DWORD i = 0; i < sets && i < 8; ++i) {
            static const std::size_t floats[4] = {2, 3, 4, 1};
            const std::size_t n = floats[(fvf >> (16 + 2 * i)) & 3];
            if (i == 0) {  // the viewer's set: its first two values, or (u, 0)
                l.hasTex = true;
                l.tex = at;
                l.texFloats = n;
            }
            at += n * 4;
        }
        l.ok = at <= scene.stride && scene.stride > 0 &&
               scene.vertexData.size() >= std::size_t(scene.numVertices) * scene.stride;
        if (!l.ok) l.hasDiffuse = l.hasTex = false;
        return l;
    }

    // A node for a joint of `skin`: `node` itself, or a child of it that
    // follows it exactly when the skin has it already (glTF's joints are
    // distinct nodes; two SkinWeights may name one frame).
    int DistinctJoint(const Skin& skin, int node) {
        if (std::find(skin.joints.begin(), skin.joints.end(), node) == skin.joints.end()) return node;
        Node helper;
        helper.name = m.nodes[std::size_t(node)].name + " (joint " + std::to_string(skin.joints.size() + 1) + ")";
        m.nodes.push_back(std::move(helper));
        const int index = int(m.nodes.size() - 1);
        m.nodes[std::size_t(node)].children.push_back(index);
        return index;
    }

    int RigidJoint(const d3dx::XMesh& mesh, const std::string& meshName) {
        if (mesh.frame >= 0 && std::size_t(mesh.frame) < attachNode.size()) return attachNode[std::size_t(mesh.frame)];
        Node n;
        n.name = meshName + " (rest)";
        m.nodes.push_back(std::move(n));
        m.roots.push_back(int(m.nodes.size() - 1));
        return int(m.nodes.size() - 1);
    }

    void Meshes(const Textures& textures) {
        const std::uint32_t nv = scene.numVertices;
        if (scene.positions.size() < std::size_t(nv) * 3 || scene.fileVertex.size() < nv) return;
        const bool haveNormals = scene.normals.size() >= std::size_t(nv) * 3;
        const Layout layout = VertexLayout();
        // Which mesh each loaded vertex belongs to.
        std::vector<std::int32_t> owner(nv, -1);
        for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
            const d3dx::XMesh& mesh = scene.meshes[k];
            if (mesh.firstVertex > nv || mesh.numVertices > nv - mesh.firstVertex) continue;
            for (std::uint32_t v = mesh.firstVertex; v < mesh.firstVertex + mesh.numVertices; ++v)
                owner[v] = std::int32_t(k);
        }
        // Each mesh's triangles by material, winding reversed.
        std::vector<std::map<std::int64_t, std::vector<std::uint32_t>>> subsets(scene.meshes.size());
        const std::size_t triangles = scene.indices.size() / 3;
        std::size_t dropped = 0;
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::uint32_t a = scene.indices[t * 3], b = scene.indices[t * 3 + 1], c = scene.indices[t * 3 + 2];
            if (a >= nv || b >= nv || c >= nv || owner[a] < 0 || owner[a] != owner[b] || owner[a] != owner[c]) {
                ++dropped;
                continue;
            }
            const d3dx::XMesh& mesh = scene.meshes[std::size_t(owner[a])];
            const std::int64_t material =
                t < scene.attributes.size() && scene.attributes[t] < scene.materials.size() ? std::int64_t(scene.attributes[t]) : -1;
            auto& list = subsets[std::size_t(owner[a])][material];
            list.push_back(a - mesh.firstVertex);
            list.push_back(c - mesh.firstVertex);
            list.push_back(b - mesh.firstVertex);
        }
        if (dropped) warnings.push_back(std::to_string(dropped) + " triangles outside any one mesh left out");

        for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
            const d3dx::XMesh& mesh = scene.meshes[k];
            if (subsets[k].empty() || mesh.numVertices == 0) continue;
            const std::uint32_t n = mesh.numVertices, first = mesh.firstVertex;
            Mesh out;
            out.name = mesh.name.empty() ? "Mesh " + std::to_string(k + 1) : NameToUtf8(mesh.name);
            out.firstVertex = first;
            out.vertices = n;
            std::vector<Attribute> attributes;

            std::vector<float> positions(std::size_t(n) * 3);
            for (std::uint32_t v = 0; v < n; ++v)
                for (int c = 0; c < 3; ++c)
                    positions[std::size_t(v) * 3 + std::size_t(c)] =
                        Finite(scene.positions[(std::size_t(first) + v) * 3 + std::size_t(c)]) * kFlip[c];
            attributes.push_back({"POSITION", AddAccessor(positions, kFloat, 3, kArrayBuffer, true)});

            if (haveNormals) {
                std::vector<float> normals(std::size_t(n) * 3);
                std::uint32_t good = 0;
                for (std::uint32_t v = 0; v < n; ++v) {
                    const float* s = &scene.normals[(std::size_t(first) + v) * 3];
                    const double len = std::sqrt(double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]);
                    float* d = &normals[std::size_t(v) * 3];
                    if (len > 1e-20 && std::isfinite(len)) {
                        for (int c = 0; c < 3; ++c) d[c] = float(s[c] / len) * kFlip[c];
                        ++good;
                    } else {
                        d[0] = d[1] = 0;
                        d[2] = 1;
                    }
                }
                if (good > 0) attributes.push_back({"NORMAL", AddAccessor(normals, kFloat, 3, kArrayBuffer)});
            }
            // Without coordinates the viewer samples a texture at (0, 0) for
            // every vertex: so the export, where a material's texture is drawn.
            bool textured = false;
            for (const auto& subset : subsets[k])
                textured = textured || (subset.first >= 0 && std::size_t(subset.first) < textures.imageOfMaterial.size() &&
                                        textures.imageOfMaterial[std::size_t(subset.first)] >= 0);
            if (layout.hasTex || textured) {
                std::vector<float> uv(std::size_t(n) * 2, 0.0f);
                for (std::uint32_t v = 0; v < n && layout.hasTex; ++v) {
                    float t[2] = {0, 0};
                    std::memcpy(t, scene.vertexData.data() + (std::size_t(first) + v) * scene.stride + layout.tex,
                                std::min<std::size_t>(layout.texFloats, 2) * 4);
                    uv[std::size_t(v) * 2] = Finite(t[0]);
                    uv[std::size_t(v) * 2 + 1] = Finite(t[1]);
                }
                attributes.push_back({"TEXCOORD_0", AddAccessor(uv, kFloat, 2, kArrayBuffer)});
            }
            if (layout.hasDiffuse) {
                std::vector<std::uint8_t> rgba(std::size_t(n) * 4);
                for (std::uint32_t v = 0; v < n; ++v) {
                    std::uint32_t argb;
                    std::memcpy(&argb, scene.vertexData.data() + (std::size_t(first) + v) * scene.stride + layout.diffuse, 4);
                    rgba[std::size_t(v) * 4] = std::uint8_t(argb >> 16);
                    rgba[std::size_t(v) * 4 + 1] = std::uint8_t(argb >> 8);
                    rgba[std::size_t(v) * 4 + 2] = std::uint8_t(argb);
                    rgba[std::size_t(v) * 4 + 3] = std::uint8_t(argb >> 24);
                }
                attributes.push_back({"COLOR_0", AddAccessor(rgba, kUnsignedByte, 4, kArrayBuffer, false, true)});
            }
            const int skin = Skinning(mesh, out.name, attributes);

            for (auto& [material, list] : subsets[k]) {
                Primitive p;
                p.attributes = attributes;
                p.material = int(material);
                if (n < 65535) {
                    std::vector<std::uint16_t> idx(list.begin(), list.end());
                    p.indices = AddAccessor(idx, kUnsignedShort, 1, kElementArrayBuffer);
                } else {
                    p.indices = AddAccessor(list, kUnsignedInt, 1, kElementArrayBuffer);
                }
                out.primitives.push_back(std::move(p));
                std::vector<std::uint32_t>().swap(list);
            }
            m.meshes.push_back(std::move(out));
            Node node;
            node.name = m.meshes.back().name;
            node.mesh = int(m.meshes.size() - 1);
            node.skin = std::max(skin, -1);
            m.nodes.push_back(std::move(node));
            const int index = int(m.nodes.size() - 1);
            // A skinned mesh is placed by its joints alone (glTF ignores its
            // node's transform, as D3DX's skinning does): at the root; so is
            // one whose skin was refused, in its bind pose.
            if (skin == -1 && mesh.frame >= 0 && std::size_t(mesh.frame) < attachNode.size())
                m.nodes[std::size_t(attachNode[std::size_t(mesh.frame)])].children.push_back(index);
            else
                m.roots.push_back(index);
        }
    }

    // The skin of a mesh with usable SkinWeights: JOINTS_n and WEIGHTS_n
    // added to `attributes`, the skin's index returned (-1 without one,
    // kSkinRefused when it has more weight lists than glTF can index).
    int Skinning(const d3dx::XMesh& mesh, const std::string& meshName, std::vector<Attribute>& attributes) {
        const std::size_t nf = scene.frames.size();
        struct Influence {
            std::uint32_t joint;
            float weight;
        };
        Skin skin;
        skin.name = meshName;
        int rest = -1;  // the node that holds the mesh as loaded, once made
        auto restNode = [&] { return rest < 0 ? (rest = RigidJoint(mesh, meshName)) : rest; };
        std::vector<float> ibm;
        // Influences per file vertex, gathered as (file vertex, joint, weight).
        std::vector<std::uint32_t> counts(std::size_t(mesh.fileVertices) + 1, 0);
        std::vector<std::uint32_t> sources;  // index into mesh.skin per joint
        std::size_t skipped = 0, lists = 0;
        for (const d3dx::XSkinWeights& w : mesh.skin) lists += w.bone == -1 || (w.bone >= 0 && std::size_t(w.bone) < nf);
        if (lists > kMaxSkinLists) {
            warnings.push_back("mesh '" + meshName + "': " + std::to_string(lists) +
                               " skin weight lists, more than the " + std::to_string(kMaxSkinLists) +
                               " a glTF skin can index; exported in its bind pose, without its skin");
            return kSkinRefused;
        }
        for (std::size_t s = 0; s < mesh.skin.size(); ++s) {
            const d3dx::XSkinWeights& w = mesh.skin[s];
            if (w.bone < -1 || (w.bone >= 0 && std::size_t(w.bone) >= nf)) continue;
            // No frame (weights of a top-level mesh naming a missing one): the mesh as loaded.
            skin.joints.push_back(DistinctJoint(skin, w.bone < 0 ? restNode() : attachNode[std::size_t(w.bone)]));
            sources.push_back(std::uint32_t(s));
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) {
                    // Column-major glTF matrix of the row-vector offset, z flipped;
                    // the last row kept affine.
                    float v = r == 3 ? float(c == 3) : Finite(w.offset.m[c * 4 + r]) * kFlip[r] * kFlip[c];
                    ibm.push_back(v);
                }
            for (std::size_t j = 0; j < w.vertices.size() && j < w.weights.size(); ++j) {
                if (w.vertices[j] >= mesh.fileVertices) continue;
                if (!(w.weights[j] > 0) || !std::isfinite(w.weights[j])) {
                    ++skipped;
                    continue;
                }
                ++counts[w.vertices[j] + 1];
            }
        }
        if (skin.joints.empty()) return -1;
        for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
        std::vector<Influence> influences(counts.back());
        std::vector<std::uint32_t> fill(counts.begin(), counts.end() - 1);
        for (std::size_t j = 0; j < sources.size(); ++j) {
            const d3dx::XSkinWeights& w = mesh.skin[sources[j]];
            for (std::size_t i = 0; i < w.vertices.size() && i < w.weights.size(); ++i)
                if (w.vertices[i] < mesh.fileVertices && w.weights[i] > 0 && std::isfinite(w.weights[i]))
                    influences[fill[w.vertices[i]]++] = {std::uint32_t(j), w.weights[i]};
        }
        if (skipped)
            warnings.push_back("mesh '" + meshName + "': " + std::to_string(skipped) +
                               " skin weights not above 0 left out");

        // Per loaded vertex: its file vertex's influences, merged by joint,
        // largest first, the strongest kMaxInfluences of them kept and
        // scaled to sum to 1. D3DX skins with the weights as they are: a vertex
        // whose weights fall short of 1 is drawn that much towards the origin,
        // which glTF's weights (summing to 1) give with a joint scaled to
        // nothing at the root carrying the shortfall; weights above 1 (which
        // glTF cannot give) are normalised. A vertex no weight names moves
        // with the mesh's frame (a joint of its own).
        const std::uint32_t n = mesh.numVertices;
        // Vertex v's influences: flat[start[v], start[v + 1]).
        std::vector<Influence> flat, list;
        flat.reserve(influences.size() + n);
        std::vector<std::size_t> start(std::size_t(n) + 1, 0);
        std::size_t most = 1, cut = 0;
        int rigid = -1, origin = -1;
        const auto byJoint = [](const Influence& a, const Influence& b) { return a.joint < b.joint; };
        for (std::uint32_t v = 0; v < n; ++v) {
            start[v] = flat.size();
            const std::uint32_t fv = scene.fileVertex[std::size_t(mesh.firstVertex) + v];
            list.clear();
            if (fv < mesh.fileVertices) {
                list.assign(influences.begin() + counts[fv], influences.begin() + counts[fv + 1]);
                std::stable_sort(list.begin(), list.end(), byJoint);
                std::size_t merged = 0;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (merged > 0 && list[merged - 1].joint == list[i].joint)
                        list[merged - 1].weight += list[i].weight;
                    else
                        list[merged++] = list[i];
                }
                list.resize(merged);
            }
            double sum = 0;
            for (const Influence& x : list) sum += x.weight;
            if (list.empty() || !(sum > 0) || !std::isfinite(sum)) {
                if (rigid < 0) {
                    rigid = int(skin.joints.size());
                    skin.joints.push_back(DistinctJoint(skin, restNode()));
                    for (int i = 0; i < 16; ++i) ibm.push_back(float(i % 5 == 0));
                }
                flat.push_back({std::uint32_t(rigid), 1.0f});
                continue;
            }
            if (sum < 1 - kWeightSlack) {
                if (origin < 0) {
                    origin = int(skin.joints.size());
                    Node zero;
                    zero.name = meshName + " (origin)";
                    zero.scale[0] = zero.scale[1] = zero.scale[2] = 0;
                    m.nodes.push_back(std::move(zero));
                    m.roots.push_back(int(m.nodes.size() - 1));
                    skin.joints.push_back(int(m.nodes.size() - 1));
                    for (int i = 0; i < 16; ++i) ibm.push_back(float(i % 5 == 0));
                }
                list.push_back({std::uint32_t(origin), float(1 - sum)});
            }
            std::stable_sort(list.begin(), list.end(), [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
            if (list.size() > kMaxInfluences) {
                list.resize(kMaxInfluences);
                ++cut;
            }
            double total = 0;
            for (const Influence& x : list) total += x.weight;
            for (Influence& x : list) x.weight = float(x.weight / total);
            most = std::max(most, list.size());
            flat.insert(flat.end(), list.begin(), list.end());
        }
        start[n] = flat.size();
        if (cut)
            warnings.push_back("mesh '" + meshName + "': " + std::to_string(cut) + " vertices under more than " +
                               std::to_string(kMaxInfluences) + " skin weights; the strongest " +
                               std::to_string(kMaxInfluences) + " kept, scaled to sum to 1");
        const std::size_t sets = (most + 3) / 4;
        const bool wide = skin.joints.size() > 256;
        for (std::size_t set = 0; set < sets; ++set) {
            std::vector<float> weights(std::size_t(n) * 4, 0.0f);
            std::vector<std::uint8_t> joints8;
            std::vector<std::uint16_t> joints16;
            (wide ? joints16.resize(std::size_t(n) * 4) : joints8.resize(std::size_t(n) * 4));
            for (std::uint32_t v = 0; v < n; ++v)
                for (std::size_t c = 0; c < 4; ++c) {
                    const std::size_t i = start[v] + set * 4 + c;
                    if (i >= start[v + 1]) continue;
                    weights[std::size_t(v) * 4 + c] = flat[i].weight;
                    if (wide)
                        joints16[std::size_t(v) * 4 + c] = std::uint16_t(flat[i].joint);
                    else
                        joints8[std::size_t(v) * 4 + c] = std::uint8_t(flat[i].joint);
                }
            const std::string suffix = std::to_string(set);
            attributes.push_back({"JOINTS_" + suffix, wide ? AddAccessor(joints16, kUnsignedShort, 4, kArrayBuffer)
                                                           : AddAccessor(joints8, kUnsignedByte, 4, kArrayBuffer)});
            attributes.push_back({"WEIGHTS_" + suffix, AddAccessor(weights, kFloat, 4, kArrayBuffer)});
        }
        skin.inverseBindMatrices = AddAccessor(ibm, kFloat, 16, kNoTarget);
        m.skins.push_back(std::move(skin));
        return int(m.skins.size() - 1);
    }

    // glTF wants every skin's joints under one root: when a skin's joints
    // lie in several trees, the scene's trees (all but the skinned meshes)
    // go under one root node without a transform.
    void CommonRoot() {
        std::vector<int> parent(m.nodes.size(), -1);
        for (std::size_t n = 0; n < m.nodes.size(); ++n)
            for (int c : m.nodes[n].children) parent[std::size_t(c)] = int(n);
        bool split = false;
        for (const Skin& skin : m.skins) {
            int common = -1;
            for (int j : skin.joints) {
                int r = j;
                while (parent[std::size_t(r)] >= 0) r = parent[std::size_t(r)];
                if (common >= 0 && r != common) split = true;
                common = r;
            }
        }
        if (!split) return;
        Node root;
        root.name = "Root";
        std::vector<int> roots;
        for (int r : m.roots)
            (m.nodes[std::size_t(r)].skin >= 0 ? roots : root.children).push_back(r);
        m.nodes.push_back(std::move(root));
        roots.push_back(int(m.nodes.size() - 1));
        m.roots = std::move(roots);
    }

    // --- Materials ---
    void Materials(const Textures& textures) {
        for (std::size_t i = 0; i < scene.materials.size(); ++i) {
            const D3DMATERIAL8& d = scene.materials[i].material;
            Material out;
            out.name = "Material " + std::to_string(i + 1);
            const float base[3] = {d.Diffuse.r, d.Diffuse.g, d.Diffuse.b};
            const float emissive[3] = {d.Emissive.r, d.Emissive.g, d.Emissive.b};
            for (int c = 0; c < 3; ++c) out.baseColor[c] = std::isfinite(base[c]) ? std::clamp(base[c], 0.0f, 1.0f) : 1.0f;
            // The viewer draws with blending off, as Direct3D does by default:
            // every face opaque, whatever its material's alpha (often 0 in
            // real files). So the glTF material is opaque, alpha 1.
            out.baseColor[3] = 1;
            for (int c = 0; c < 3; ++c) out.emissive[c] = std::isfinite(emissive[c]) ? std::clamp(emissive[c], 0.0f, 1.0f) : 0.0f;
            // Specular power p as roughness (2 / (p + 2))^(1/4): the Blinn-Phong
            // exponent's usual match to a microfacet width alpha = roughness^2;
            // no highlight (black specular or p <= 0) is roughness 1.
            const bool shiny = d.Specular.r > 0 || d.Specular.g > 0 || d.Specular.b > 0;
            out.roughness = shiny && d.Power > 0 && std::isfinite(d.Power)
                                ? std::clamp(float(std::pow(2.0 / (double(d.Power) + 2.0), 0.25)), 0.0f, 1.0f)
                                : 1.0f;
            if (i < textures.imageOfMaterial.size()) out.baseColorTexture = textures.imageOfMaterial[i];
            m.materials.push_back(std::move(out));
        }
    }

    // --- Animations ---
    void Animations() {
        double tps = scene.ticksPerSecond;
        if (!(tps > 0) || !std::isfinite(tps)) {
            warnings.push_back("AnimTicksPerSecond is not a positive number; 4800 ticks a second used");
            tps = 4800;
        }
        for (std::size_t s = 0; s < scene.sets.size(); ++s) {
            const d3dx::XAnimationSet& set = scene.sets[s];
            Animation anim;
            anim.name = set.name.empty() ? "Animation " + std::to_string(s + 1) : NameToUtf8(set.name);
            // A frame animated twice in one set keeps the last animation, as D3DX does.
            std::map<std::int32_t, std::size_t> last;
            for (std::size_t a = 0; a < set.animations.size(); ++a)
                if (set.animations[a].frame >= 0 && std::size_t(set.animations[a].frame) < frameNode.size())
                    last[set.animations[a].frame] = a;
            for (std::size_t a = 0; a < set.animations.size(); ++a) {
                const d3dx::XAnimation& an = set.animations[a];
                auto it = last.find(an.frame);
                if (it == last.end() || it->second != a) continue;
                const int node = frameNode[std::size_t(an.frame)];
                const std::string where = "set '" + anim.name + "', frame '" + m.nodes[std::size_t(node)].name + "'";
                Track(anim, node, where, "translation", tps, an.translation);
                Track(anim, node, where, "rotation", tps, an.rotation);
                Track(anim, node, where, "scale", tps, an.scale);
            }
            if (!anim.channels.empty()) m.animations.push_back(std::move(anim));
        }
    }

    template <class Key>
    void Track(Animation& anim, int node, const std::string& where, const char* path, double tps,
               const std::vector<Key>& keys) {
        if (keys.empty()) return;
        constexpr bool rotation = std::is_same_v<Key, d3dx::XQuaternionKey>;
        constexpr int components = rotation ? 4 : 3;
        std::vector<float> times, values;
        std::size_t left = 0;
        for (const Key& k : keys) {
            const float t = float(double(k.time) / tps);
            float v[4] = {0, 0, 0, 1};
            bool ok = std::isfinite(t) && (times.empty() || t > times.back());
            if constexpr (rotation) {
                for (float q : k.q) ok = ok && std::isfinite(q);
                if (ok) GltfRotation(k.q, v);
            } else {
                for (int c = 0; c < 3; ++c) {
                    ok = ok && std::isfinite(k.v[c]);
                    v[c] = k.v[c] * (std::strcmp(path, "translation") == 0 ? kFlip[c] : 1.0f);
                }
            }
            if (!ok) {
                ++left;
                continue;
            }
            times.push_back(t);
            values.insert(values.end(), v, v + components);
        }
        if (left)
            warnings.push_back(where + ": " + std::to_string(left) + " " + path +
                               " keys left out (not finite or not after the key before)");
        if (times.empty()) return;
        AnimationSampler sampler;
        sampler.input = AddAccessor(times, kFloat, 1, kNoTarget, true);
        sampler.output = AddAccessor(values, kFloat, components, kNoTarget);
        anim.samplers.push_back(sampler);
        anim.channels.push_back({int(anim.samplers.size() - 1), node, path});
    }
};

}  // namespace

bool BuildModel(const d3dx::XScene& scene, Textures textures, Model& out, std::vector<std::string>& warnings) {
    try {
        out = Model{};
        Builder b{scene, out, warnings};
        // The buffer's likely size: each vertex's attributes and four
        // influences, the indices, the keys; one allocation instead of many.
        std::size_t keys = 0;
        for (const d3dx::XAnimationSet& set : scene.sets)
            for (const d3dx::XAnimation& a : set.animations)
                keys += (a.translation.size() + a.scale.size()) * 16 + a.rotation.size() * 20;
        out.buffer.reserve(std::size_t(scene.numVertices) * 60 + scene.indices.size() * 4 + keys + 4096);
        b.Frames();
        b.Meshes(textures);
        b.Materials(textures);
        b.Animations();
        b.CommonRoot();
        out.images = std::move(textures.images);
        for (Image& image : out.images) image.name = NameToUtf8(image.name);
        if (b.nonFinite) warnings.push_back("values that are not finite were written as 0");
        return true;
    } catch (const std::bad_alloc&) {
        out = Model{};
        return false;
    }
}

}  // namespace tolvane::gltf
