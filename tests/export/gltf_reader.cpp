/*
 * Reads a .glb or .gltf into parsed JSON plus one byte vector per buffer, then answers questions
 * from them: accessor contents as doubles, the bytes of views and images, every node's world
 * matrix at an animation time, and posed vertex positions. Read must come first, because every
 * other function indexes Gltf::json and Gltf::buffers, which Read fills in JSON buffer order.
 * WorldMatrices builds local matrices from a matrix or from TRS, overwrites TRS with sampled
 * channels, then composes parent chains. PosedPositions takes those world matrices and places each
 * vertex by its node or by its skin's joints.
 */
#include "gltf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace gltftest {
namespace {

// A missing or unreadable file gives an empty vector, not an error; callers notice it through a
// failed parse or a buffer shorter than its byteLength.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// memcpy keeps host byte order, so this matches the file's little-endian fields only on a
// little-endian host; the caller keeps at + 4 within d.
std::uint32_t U32(const std::vector<std::uint8_t>& d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// Percent-decodes: each "%XY" becomes the byte with hex value XY, so "a%20b" becomes "a b". A '%'
// with fewer than two characters after it is copied unchanged, and '+' is kept.
std::string Unescape(const std::string& uri) {
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            out += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Column-major product a*b: element (row, c) sits at c*4+row and sums a(row,k)*b(k,c). Applied to
// a point, b acts first, so Mul(parent, local) places a child.
Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[std::size_t(k * 4 + row)] * b[std::size_t(c * 4 + k)];
            r[std::size_t(c * 4 + row)] = s;
        }
    return r;
}

// Builds T*R*S column-major from translation, unit quaternion (x, y, z, w) and scale. Column c of
// the rotation is multiplied by s[c], so scale acts before rotation, and the translation fills
// indices 12..14. For q = (0,0,0,1) the rotation is identity and the result is diag(s) plus t.
Mat4 Trs(const double t[3], const double q[4], const double s[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Mat4 m = Identity();
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[std::size_t(c * 4 + row)] = r[c * 3 + row] * s[c];
    for (int i = 0; i < 3; ++i) m[std::size_t(12 + i)] = t[i];
    return m;
}

// The value of sampler output at `time`: LINEAR, rotations slerped.
void Sample(const std::vector<double>& times, const std::vector<double>& values, int n, bool rotation, double time,
            double* out) {
    std::size_t i = 0;
    double f = 0;
    // Times before the first key hold the first value, and times after the last key hold the last,
    // with f = 0. Otherwise upper_bound finds the first key after time, so i is the key at or
    // before it. For times {0,1,2} and time 1.5, upper_bound gives 2, so i = 1 and f = 0.5.
    if (time <= times.front()) {
        i = 0;
    } else if (time >= times.back()) {
        i = times.size() - 1;
    } else {
        i = std::size_t(std::upper_bound(times.begin(), times.end(), time) - times.begin()) - 1;
        f = (time - times[i]) / (times[i + 1] - times[i]);
    }
    // values stores n doubles per key, so key i starts at i*n.
    const double* a = &values[i * std::size_t(n)];
    // A time exactly on a key, or outside the keys, copies that key's value. This also avoids
    // reading key i+1 when i is the last key.
    if (f == 0) {
        std::copy(a, a + n, out);
        return;
    }
    const double* b = &values[(i + 1) * std::size_t(n)];
    if (!rotation) {
        for (int c = 0; c < n; ++c) out[c] = a[c] + (b[c] - a[c]) * f;
        return;
    }
    // A negative dot product means b lies on the far hemisphere, so b is negated through sign to
    // take the shorter arc. When the quaternions are nearly parallel, the linear weights are kept
    // to avoid dividing by a sin(th) near zero, and min keeps acos inside its domain.
    double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const double sign = d < 0 ? -1 : 1;
    d = std::fabs(d);
    double s0 = 1 - f, s1 = f;
    if (d < 1 - 1e-9) {
        const double th = std::acos(std::min(d, 1.0));
        s0 = std::sin((1 - f) * th) / std::sin(th);
        s1 = std::sin(f * th) / std::sin(th);
    }
    // Renormalises to unit length, since the linear-weight fallback gives a quaternion shorter
    // than one.
    double len = 0;
    for (int c = 0; c < 4; ++c) {
        out[c] = s0 * a[c] + sign * s1 * b[c];
        len += out[c] * out[c];
    }
    for (int c = 0; c < 4; ++c) out[c] /= std::sqrt(len);
}

}  // namespace

Gltf Read(const std::string& path) {
    Gltf g;
    // folder is everything before the last '/', or "." when there is none: "a/b.glb" gives "a".
    // Only '/' splits the path.
    const std::size_t slash = path.rfind('/');
    g.folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::vector<std::uint8_t> file = ReadBytes(path);
    std::vector<std::uint8_t> bin;
    std::string text;
    // Treated as binary only when the first word matches. The header must then give version 2 and
    // a total length equal to the file size, and the file must hold at least 20 bytes so the JSON
    // chunk header exists. Any other file is parsed whole as JSON text.
    if (file.size() >= 12 && U32(file, 0) == 0x46546C67) {
        if (U32(file, 4) != 2 || U32(file, 8) != file.size() || file.size() < 20) {
            g.error = "bad .glb header";
            return g;
        }
        const std::uint32_t jsonLength = U32(file, 12);
        if (U32(file, 16) != 0x4E4F534A || 20 + std::size_t(jsonLength) > file.size()) {
            g.error = "bad JSON chunk";
            return g;
        }
        text.assign(file.begin() + 20, file.begin() + 20 + jsonLength);
        // The BIN chunk is optional and is read only when its 8-byte header fits after the JSON
        // chunk. Its declared length must also fit inside the file.
        const std::size_t at = 20 + jsonLength;
        if (at + 8 <= file.size()) {
            const std::uint32_t binLength = U32(file, at);
            if (U32(file, at + 4) != 0x004E4942 || at + 8 + binLength > file.size()) {
                g.error = "bad BIN chunk";
                return g;
            }
            bin.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + binLength));
        }
    } else {
        text.assign(file.begin(), file.end());
    }
    // With exceptions off, a parse failure returns a discarded value instead of throwing.
    g.json = nlohmann::json::parse(text, nullptr, false);
    if (g.json.is_discarded()) {
        g.error = "not JSON";
        return g;
    }
    // Buffers are pushed in JSON order, so a buffer index in the JSON is also an index into
    // g.buffers. A buffer without a uri gets the BIN chunk, which is empty for a .gltf file. A
    // short buffer sets error, but loading goes on; a longer one is accepted.
    for (const auto& b : g.json.value("buffers", nlohmann::json::array())) {
        if (b.contains("uri"))
            g.buffers.push_back(ReadBytes(g.folder + "/" + Unescape(b["uri"].get<std::string>())));
        else
            g.buffers.push_back(bin);
        if (g.buffers.back().size() < b["byteLength"].get<std::size_t>()) g.error = "buffer shorter than its byteLength";
    }
    return g;
}

// Returns byteLength bytes starting at byteOffset (default 0). byteStride is not applied, so an
// interleaved view comes back as its whole span.
std::vector<std::uint8_t> Gltf::ViewBytes(int view) const {
    const auto& v = json["bufferViews"][std::size_t(view)];
    const auto& buffer = buffers.at(v["buffer"].get<std::size_t>());
    const std::size_t offset = v.value("byteOffset", std::size_t(0)), length = v["byteLength"].get<std::size_t>();
    return {buffer.begin() + std::ptrdiff_t(offset), buffer.begin() + std::ptrdiff_t(offset + length)};
}

std::vector<std::uint8_t> Gltf::ImageBytes(int index) const {
    const auto& image = json["images"][std::size_t(index)];
    // Embedded images come through their buffer view. Otherwise the percent-decoded uri is read
    // relative to the folder of the file Read opened.
    if (image.contains("bufferView")) return ViewBytes(image["bufferView"].get<int>());
    return ReadBytes(folder + "/" + Unescape(image["uri"].get<std::string>()));
}

std::vector<double> Gltf::Floats(int index, int* componentsOut) const {
    const auto& a = json["accessors"][std::size_t(index)];
    const std::string type = a["type"];
    // SCALAR to VEC4 give 1 to 4 components, and any other type is taken as 16.
    const int n = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
    if (componentsOut) *componentsOut = n;
    const int ct = a["componentType"];
    const bool normalized = a.value("normalized", false);
    const std::size_t count = a["count"];
    // Types 5126 and 5125 occupy 4 bytes, 5123 and 5122 occupy 2, and every other type 1.
    const std::size_t size = ct == 5126 || ct == 5125 ? 4 : ct == 5123 || ct == 5122 ? 2 : 1;
    const auto& v = json["bufferViews"][a["bufferView"].get<std::size_t>()];
    // Without byteStride, elements are tightly packed. For float VEC3, the stride is 12 and
    // element 2, component 1 sits at start + 28.
    const std::size_t stride = v.value("byteStride", std::size_t(n) * size);
    // The view offset and the accessor offset add up to the first element's position.
    const std::size_t start = v.value("byteOffset", std::size_t(0)) + a.value("byteOffset", std::size_t(0));
    const auto& buffer = buffers.at(v["buffer"].get<std::size_t>());
    std::vector<double> out(count * std::size_t(n));
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < n; ++c) {
            const std::uint8_t* p = buffer.data() + start + i * stride + std::size_t(c) * size;
            double value = 0;
            if (ct == 5126) {
                float f;
                std::memcpy(&f, p, 4);
                value = f;
            } else if (ct == 5125) {
                std::uint32_t u;
                std::memcpy(&u, p, 4);
                value = u;
            } else if (ct == 5123) {
                std::uint16_t u;
                std::memcpy(&u, p, 2);
                // Normalisation only affects the 16-bit and 8-bit branches, dividing by 65535 or
                // 255; floats and 32-bit values pass through unchanged.
                value = normalized ? u / 65535.0 : u;
            } else {
                value = normalized ? *p / 255.0 : *p;
            }
            out[i * std::size_t(n) + std::size_t(c)] = value;
        }
    return out;
}

// Converts each double from Floats to uint32, which is exact for whole values up to 2^32-1.
std::vector<std::uint32_t> Gltf::Ints(int index) const {
    const std::vector<double> f = Floats(index);
    return {f.begin(), f.end()};
}

std::vector<Mat4> WorldMatrices(const Gltf& g, int animation, double time) {
    const auto& nodes = g.json.value("nodes", nlohmann::json::array());
    const std::size_t n = nodes.size();
    // Slots 0..2 hold the translation, 3..6 the rotation as x, y, z, w, and 7..9 the scale. The
    // default, zero translation with w = 1 and unit scale, yields the identity.
    std::vector<std::array<double, 10>> trs(n);  // t, r, s
    std::vector<Mat4> local(n, Identity());
    std::vector<bool> isMatrix(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& node = nodes[i];
        // Matrix nodes keep their matrix and are never rebuilt from trs, so a channel aimed at
        // such a node changes nothing.
        if (node.contains("matrix")) {
            isMatrix[i] = true;
            for (int k = 0; k < 16; ++k) local[i][std::size_t(k)] = node["matrix"][std::size_t(k)];
            continue;
        }
        std::array<double, 10> v = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        if (node.contains("translation"))
            for (int k = 0; k < 3; ++k) v[std::size_t(k)] = node["translation"][std::size_t(k)];
        if (node.contains("rotation"))
            for (int k = 0; k < 4; ++k) v[std::size_t(3 + k)] = node["rotation"][std::size_t(k)];
        if (node.contains("scale"))
            for (int k = 0; k < 3; ++k) v[std::size_t(7 + k)] = node["scale"][std::size_t(k)];
        trs[i] = v;
    }
    if (animation >= 0) {
        const auto& a = g.json["animations"][std::size_t(animation)];
        for (const auto& ch : a["channels"]) {
            const std::size_t node = ch["target"]["node"];
            const std::string path = ch["target"]["path"];
            const auto& s = a["samplers"][ch["sampler"].get<std::size_t>()];
            const std::vector<double> times = g.Floats(s["input"]);
            const std::vector<double> values = g.Floats(s["output"]);
            // Translation writes at offset 0 and rotation at 3; any other path writes three values
            // at 7. A later channel on the same node and path overwrites an earlier one.
            const std::size_t at = path == "translation" ? 0 : path == "rotation" ? 3 : 7;
            Sample(times, values, path == "rotation" ? 4 : 3, path == "rotation", time, &trs[node][at]);
        }
    }
    // Local matrices are rebuilt only after sampling, so the animated values take effect.
    for (std::size_t i = 0; i < n; ++i)
        if (!isMatrix[i]) local[i] = Trs(&trs[i][0], &trs[i][3], &trs[i][7]);
    std::vector<Mat4> world(n, Identity());
    // Parents come from the children lists; a root keeps -1, and a node listed under two parents
    // keeps the last one.
    std::vector<int> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& c : nodes[i].value("children", nlohmann::json::array())) parent[c.get<std::size_t>()] = int(i);
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        // Walk up to a finished ancestor, then down.
        std::vector<std::size_t> chain;
        // chain collects i and its unfinished ancestors up to a finished one or a root. It is then
        // walked root-first so each parent is ready before its child, and every node is computed
        // once. For 2 under 1 under 0, chain is [2,1,0] and the order is 0, 1, 2.
        for (int k = int(i); k >= 0 && !done[std::size_t(k)]; k = parent[std::size_t(k)]) chain.push_back(std::size_t(k));
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const int p = parent[*it];
            world[*it] = p >= 0 ? Mul(world[std::size_t(p)], local[*it]) : local[*it];
            done[*it] = true;
        }
    }
    return world;
}

std::vector<double> PosedPositions(const Gltf& g, int mesh, const std::vector<Mat4>& world) {
    const auto& nodes = g.json["nodes"];
    int nodeIndex = -1;
    // Uses the first node whose "mesh" equals mesh; with none, the result is empty.
    for (std::size_t i = 0; i < nodes.size() && nodeIndex < 0; ++i)
        if (nodes[i].value("mesh", -1) == mesh) nodeIndex = int(i);
    if (nodeIndex < 0) return {};
    const auto& node = nodes[std::size_t(nodeIndex)];
    const auto& attributes = g.json["meshes"][std::size_t(mesh)]["primitives"][0]["attributes"];
    const std::vector<double> p = g.Floats(attributes["POSITION"]);
    const std::size_t count = p.size() / 3;
    std::vector<double> out(p.size(), 0.0);
    // Adds w times M*(v,1) into o. Because out starts at zero, an unskinned vertex gets its plain
    // transform and a skinned vertex gets the weighted sum of its joint transforms.
    auto apply = [](const Mat4& m, const double* v, double w, double* o) {
        for (int r = 0; r < 3; ++r)
            o[r] += w * (m[std::size_t(r)] * v[0] + m[std::size_t(4 + r)] * v[1] + m[std::size_t(8 + r)] * v[2] +
                         m[std::size_t(12 + r)]);
    };
    if (!node.contains("skin")) {
        for (std::size_t v = 0; v < count; ++v) apply(world[std::size_t(nodeIndex)], &p[v * 3], 1, &out[v * 3]);
        return out;
    }
    const auto& skin = g.json["skins"][node["skin"].get<std::size_t>()];
    // Joint j's matrix is the joint node's world matrix times the j-th inverse bind matrix, 16
    // doubles each. The skinned node's own world matrix is not used.
    const std::vector<double> ibm = g.Floats(skin["inverseBindMatrices"]);
    std::vector<Mat4> joints;
    for (std::size_t j = 0; j < skin["joints"].size(); ++j) {
        Mat4 inv;
        std::copy(ibm.begin() + std::ptrdiff_t(j * 16), ibm.begin() + std::ptrdiff_t(j * 16 + 16), inv.begin());
        joints.push_back(Mul(world[skin["joints"][j].get<std::size_t>()], inv));
    }
    // Reads JOINTS_0/WEIGHTS_0, JOINTS_1/WEIGHTS_1 and so on until a JOINTS set is missing, 4
    // influences per vertex each. Zero weights are skipped and weights are not renormalised. With
    // weights 0.25 and 0.75 on joints translated 0 and 4 in x, the vertex moves 3. joints.at
    // throws for an index beyond the skin's joints.
    for (int set = 0; attributes.contains("JOINTS_" + std::to_string(set)); ++set) {
        const std::vector<std::uint32_t> j = g.Ints(attributes["JOINTS_" + std::to_string(set)]);
        const std::vector<double> w = g.Floats(attributes["WEIGHTS_" + std::to_string(set)]);
        for (std::size_t v = 0; v < count; ++v)
            for (int k = 0; k < 4; ++k)
                if (w[v * 4 + std::size_t(k)] != 0)
                    apply(joints.at(j[v * 4 + std::size_t(k)]), &p[v * 3], w[v * 4 + std::size_t(k)], &out[v * 3]);
    }
    return out;
}

}  // namespace gltftest
