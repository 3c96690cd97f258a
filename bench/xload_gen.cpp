// Writes large .X files for the xload benchmark: one grid mesh with
// separately indexed normals (smooth per vertex, flat on every eighth
// column of quads, so vertices get split), texture coordinates and four
// materials, as text, binary and compressed binary.
//
//   xload_gen OUTPUT_DIR [MEGABYTES]    (default 300 MB per file)
//
// Writes OUTPUT_DIR/grid_text.x, grid_binary.x and grid_bzip.x (the last is
// grid_binary.x compressed, so it inflates to about MEGABYTES). Keep the
// output out of the repository (/tmp is the usual place).
//
//   xload_gen --compress IN.x OUT.x
//
// Writes IN.x compressed the same way (text as "tzip", binary as "bzip").
//
//   xload_gen --scene-cases OUTPUT_DIR
//
// Writes small compressed text files whose skin or animation once cost far
// more than their content (see README.md, "Scene loader bounds"): a vertex
// copied many times under many weights, and a long frame name under many
// key lists, good and bad.
#include "scene_cases.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every position, normal, texture coordinate and material comes from n and an index alone, so the
// same n always gives the same mesh. For example, n=3 gives 9 vertices, 4 quads and 11 normals.
struct Grid {
    std::uint32_t n;  // vertices per side
    std::uint32_t vertices() const { return n * n; }
    // With n below 2 the unsigned subtraction wraps, so callers need n of at least 2.
    std::uint32_t quads() const { return (n - 1) * (n - 1); }
    // Flat-shaded columns have one normal per quad row after the smooth ones.
    bool flat(std::uint32_t qx) const { return qx % 8 == 7; }
    // Smooth normals take indices 0 to vertices()-1, and the flat normal of quad row qy sits at
    // vertices()+qy.
    std::uint32_t normals() const { return vertices() + (n - 1); }
    // Vertices are numbered row by row, 0.01 apart. With n=3, vertex 5 is at x=0.02, z=0.01.
    float x(std::uint32_t v) const { return float(v % n) * 0.01f; }
    float z(std::uint32_t v) const { return float(v / n) * 0.01f; }
    // The multiply scatters the index bits. The top 24 bits of the 32-bit product become a
    // fraction in [0,1), which is then scaled to a height in [-0.25, 0.25).
    float y(std::uint32_t v) const {
        std::uint32_t h = v * 2654435761u;
        return float(h >> 8) / float(1u << 24) * 0.5f - 0.25f;
    }
    // This splits the quad rows into four bands, 0 to 3, because qy runs up to n-2. With n=9, rows
    // 0 to 7 get 0,0,1,1,2,2,3,3.
    std::uint32_t material(std::uint32_t qy) const { return qy * 4 / (n - 1); }
};

// Buffers writes in memory and writes them out when the buffer would pass 1 MiB and on close. If
// the file cannot be opened, the process exits with status 1.
class Out {
public:
    explicit Out(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~Out() { close(); }
    // Setting f_ to null makes a second close, such as the one the destructor makes after an
    // explicit close, do nothing.
    void close() {
        flush();
        if (f_) std::fclose(f_);
        f_ = nullptr;
    }
    void put(const void* p, std::size_t n) {
        // The buffer is flushed before the append, so a single put larger than 1 MiB is still
        // buffered whole and goes out at the next flush.
        if (buf_.size() + n > (1u << 20)) flush();
        buf_.insert(buf_.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    }
    void str(const char* s) { put(s, std::strlen(s)); }
    // Writes six fixed decimals, so 0.25f becomes "0.250000", the same form as kColors.
    void num(float v) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, 6);
        put(tmp, std::size_t(r.ptr - tmp));
    }
    void num(std::uint32_t v) {
        char tmp[16];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        put(tmp, std::size_t(r.ptr - tmp));
    }
    // These write the raw bytes of the value in the host's byte order.
    void u16(std::uint16_t v) { put(&v, 2); }
    void u32(std::uint32_t v) { put(&v, 4); }
    void f32(float v) { put(&v, 4); }

private:
    void flush() {
        if (f_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), f_);
        buf_.clear();
    }
    std::FILE* f_;
    std::vector<char> buf_;
};

// Indices below vertices() get a unit normal tilted by the vertex's height. The length is never
// zero because the z part is 0.1 before scaling. Higher indices are the flat normals and point
// straight up.
void Normal(const Grid& g, std::uint32_t i, float out[3]) {
    if (i < g.vertices()) {
        const float a = g.y(i) * 2.0f;
        out[0] = std::sin(a) * 0.3f;
        out[1] = std::cos(a);
        out[2] = 0.1f;
        const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        for (int k = 0; k < 3; ++k) out[k] /= len;
    } else {
        out[0] = 0;
        out[1] = 1;
        out[2] = 0;
    }
}

// Corners of quad (qx, qy), clockwise seen from above.
void Quad(const Grid& g, std::uint32_t qx, std::uint32_t qy, std::uint32_t v[4]) {
    // With n=3, quad (1,0) has a=1 and corners 1, 4, 5, 2.
    const std::uint32_t a = qy * g.n + qx;
    v[0] = a;
    v[1] = a + g.n;
    v[2] = a + g.n + 1;
    v[3] = a + 1;
}

// These are the text forms of the four RGBA colors that WriteBinary writes as floats, with an
// alpha of 1.
const char* kColors[4] = {"1.000000;0.200000;0.200000;1.000000;;", "0.200000;1.000000;0.200000;1.000000;;",
                          "0.200000;0.200000;1.000000;1.000000;;", "1.000000;1.000000;0.200000;1.000000;;"};

// Writes, in order: the header, a root frame with an identity matrix, the vertices, the faces, the
// normals and their own face list, the texture coordinates, the material list and four materials.
// Items are separated by ";," and each list ends in ";;".
void WriteText(const std::string& path, const Grid& g) {
    Out o(path);
    o.str("xof 0303txt 0032\nFrame Root {\n FrameTransformMatrix { 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n");
    o.str(" Mesh Grid {\n  ");
    o.num(g.vertices());
    o.str(";\n");
    for (std::uint32_t v = 0; v < g.vertices(); ++v) {
        o.str("  ");
        o.num(g.x(v));
        o.str(";");
        o.num(g.y(v));
        o.str(";");
        o.num(g.z(v));
        o.str(v + 1 < g.vertices() ? ";,\n" : ";;\n");
    }
    // Writes the same quad walk twice. For the normal faces (normals true), every corner of a quad
    // in a flat column points at its row's flat normal. For example, quad (7, qy) uses normal
    // vertices()+qy four times.
    auto faces = [&](bool normals) {
        o.str("  ");
        o.num(g.quads());
        o.str(";\n");
        std::uint32_t i = 0;
        for (std::uint32_t qy = 0; qy + 1 < g.n; ++qy)
            for (std::uint32_t qx = 0; qx + 1 < g.n; ++qx, ++i) {
                std::uint32_t v[4];
                Quad(g, qx, qy, v);
                if (normals && g.flat(qx))
                    for (auto& c : v) c = g.vertices() + qy;
                o.str("  4;");
                for (int k = 0; k < 4; ++k) {
                    o.num(v[k]);
                    o.str(k < 3 ? "," : "");
                }
                // i counts quads across rows, so only the very last face ends the list with ";;".
                o.str(i + 1 < g.quads() ? ";,\n" : ";;\n");
            }
    };
    faces(false);
    o.str("  MeshNormals {\n  ");
    o.num(g.normals());
    o.str(";\n");
    for (std::uint32_t i = 0; i < g.normals(); ++i) {
        float n[3];
        Normal(g, i, n);
        o.str("  ");
        for (int k = 0; k < 3; ++k) {
            o.num(n[k]);
            o.str(";");
        }
        // The last vector already ends in ";", so this ";" closes the list with ";;".
        o.str(i + 1 < g.normals() ? ",\n" : ";\n");
    }
    faces(true);
    o.str("  }\n  MeshTextureCoords {\n  ");
    o.num(g.vertices());
    o.str(";\n");
    for (std::uint32_t v = 0; v < g.vertices(); ++v) {
        o.str("  ");
        // u and v are the column and row divided by n, so they run from 0 up to (n-1)/n and never
        // reach 1.
        o.num(float(v % g.n) / float(g.n));
        o.str(";");
        o.num(float(v / g.n) / float(g.n));
        o.str(v + 1 < g.vertices() ? ";,\n" : ";;\n");
    }
    o.str("  }\n  MeshMaterialList {\n  4;\n  ");
    o.num(g.quads());
    o.str(";\n");
    std::uint32_t i = 0;
    for (std::uint32_t qy = 0; qy + 1 < g.n; ++qy)
        for (std::uint32_t qx = 0; qx + 1 < g.n; ++qx, ++i) {
            o.str("  ");
            o.num(g.material(qy));
            o.str(i + 1 < g.quads() ? ",\n" : ";;\n");
        }
    for (int m = 0; m < 4; ++m) {
        o.str("   Material {\n    ");
        o.str(kColors[m]);
        o.str("\n    10.000000;\n    0.500000;0.500000;0.500000;;\n    0.000000;0.000000;0.000000;;\n");
        // Only the first material names a texture file.
        if (m == 0) o.str("    TextureFilename { \"grid.bmp\"; }\n");
        o.str("   }\n");
    }
    o.str("  }\n }\n}\n");
}

// Binary token helpers.
void Name(Out& o, const char* s) {
    // Writes a 16-bit tag, the 32-bit length and then the characters, with no terminator.
    o.u16(1);
    o.u32(std::uint32_t(std::strlen(s)));
    o.str(s);
}

// Follows the same order as WriteText. Each 10 written after a name is matched by a later 11, and
// the three 11s at the end close the material list, the mesh and the root frame, innermost first.
void WriteBinary(const std::string& path, const Grid& g) {
    Out o(path);
    o.str("xof 0303bin 0032");
    Name(o, "Frame");
    Name(o, "Root");
    o.u16(10);
    Name(o, "FrameTransformMatrix");
    o.u16(10);
    o.u16(7);
    // Each 7 is followed by the count of floats after it: 16 for the matrix here, and three per
    // vertex below.
    o.u32(16);
    for (int i = 0; i < 16; ++i) o.f32(i % 5 == 0 ? 1.0f : 0.0f);
    o.u16(11);
    Name(o, "Mesh");
    Name(o, "Grid");
    o.u16(10);
    // A 6 with a count of 1 carries a single integer, here the vertex count.
    o.u16(6);
    o.u32(1);
    o.u32(g.vertices());
    o.u16(7);
    o.u32(g.vertices() * 3);
    for (std::uint32_t v = 0; v < g.vertices(); ++v) {
        o.f32(g.x(v));
        o.f32(g.y(v));
        o.f32(g.z(v));
    }
    auto faces = [&](bool normals) {
        o.u16(6);
        // Counts the integers that follow: the face count, plus five per quad (its corner count
        // and four indices). For n=3 this is 1+4*5=21.
        o.u32(1 + g.quads() * 5);
        o.u32(g.quads());
        for (std::uint32_t qy = 0; qy + 1 < g.n; ++qy)
            for (std::uint32_t qx = 0; qx + 1 < g.n; ++qx) {
                std::uint32_t v[4];
                Quad(g, qx, qy, v);
                if (normals && g.flat(qx))
                    for (auto& c : v) c = g.vertices() + qy;
                o.u32(4);
                for (auto c : v) o.u32(c);
            }
    };
    faces(false);
    Name(o, "MeshNormals");
    o.u16(10);
    o.u16(6);
    o.u32(1);
    o.u32(g.normals());
    o.u16(7);
    o.u32(g.normals() * 3);
    for (std::uint32_t i = 0; i < g.normals(); ++i) {
        float n[3];
        Normal(g, i, n);
        for (float c : n) o.f32(c);
    }
    faces(true);
    o.u16(11);
    Name(o, "MeshTextureCoords");
    o.u16(10);
    o.u16(6);
    o.u32(1);
    o.u32(g.vertices());
    o.u16(7);
    o.u32(g.vertices() * 2);
    for (std::uint32_t v = 0; v < g.vertices(); ++v) {
        o.f32(float(v % g.n) / float(g.n));
        o.f32(float(v / g.n) / float(g.n));
    }
    o.u16(11);
    Name(o, "MeshMaterialList");
    o.u16(10);
    o.u16(6);
    // The integers are the material count 4, the face count and one material index per face.
    o.u32(2 + g.quads());
    o.u32(4);
    o.u32(g.quads());
    for (std::uint32_t qy = 0; qy + 1 < g.n; ++qy)
        for (std::uint32_t qx = 0; qx + 1 < g.n; ++qx) o.u32(g.material(qy));
    const float colors[4][3] = {{1, 0.2f, 0.2f}, {0.2f, 1, 0.2f}, {0.2f, 0.2f, 1}, {1, 1, 0.2f}};
    for (int m = 0; m < 4; ++m) {
        Name(o, "Material");
        o.u16(10);
        o.u16(7);
        o.u32(11);
        // These are the same eleven values as the text material: the color with alpha 1, then 10,
        // then two triples.
        const float v[11] = {colors[m][0], colors[m][1], colors[m][2], 1, 10, 0.5f, 0.5f, 0.5f, 0, 0, 0};
        for (float c : v) o.f32(c);
        if (m == 0) {
            Name(o, "TextureFilename");
            o.u16(10);
            o.u16(2);
            // 8 is the length of "grid.bmp".
            o.u32(8);
            o.str("grid.bmp");
            o.u16(20);
            o.u16(11);
        }
        o.u16(11);
    }
    o.u16(11);
    o.u16(11);
    o.u16(11);
}

// MSZIP: 32 KiB blocks, each raw-deflated with the previous block as its
// dictionary. A text file becomes "tzip", any other "bzip".
void Compress(const std::string& from, const std::string& to) {
    // Reads the whole file and needs at least its 16 header bytes starting with "xof ".
    std::FILE* f = std::fopen(from.c_str(), "rb");
    if (!f) {
        std::perror(from.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> plain;
    unsigned char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) plain.insert(plain.end(), chunk, chunk + n);
    std::fclose(f);
    if (plain.size() < 16 || std::memcmp(plain.data(), "xof ", 4) != 0) {
        std::fprintf(stderr, "%s: not an .X file\n", from.c_str());
        std::exit(1);
    }
    Out o(to);
    // Copies the 16-byte header with bytes 8 to 11 replaced. After it comes the whole plain size,
    // header included, as a 32-bit value.
    o.put(plain.data(), 8);
    o.str(std::memcmp(plain.data() + 8, "txt ", 4) == 0 ? "tzip" : "bzip");
    o.put(plain.data() + 12, 4);
    o.u32(std::uint32_t(plain.size()));
    // 70000 bytes is well above the deflated size of any 32 KiB block, so one Z_FINISH call
    // finishes each block.
    std::vector<unsigned char> buf(70000);
    std::size_t prev = 16;
    for (std::size_t at = 16; at < plain.size();) {
        const std::size_t len = std::min<std::size_t>(32768, plain.size() - at);
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // prev is where the previous block starts, so at-prev is that block's length. The first
        // block has no dictionary.
        if (at > 16) deflateSetDictionary(&zs, plain.data() + prev, uInt(at - prev));
        zs.next_in = plain.data() + at;
        zs.avail_in = uInt(len);
        zs.next_out = buf.data();
        zs.avail_out = uInt(buf.size());
        deflate(&zs, Z_FINISH);
        const std::size_t c = buf.size() - zs.avail_out;
        deflateEnd(&zs);
        // Each block is written as its plain length, its deflated length plus 2, "CK" and then the
        // deflated data. For a 100000-byte file, the blocks start at 16, 32784 and 65552, each
        // 32768 long, and a last 1680-byte block starts at 98320.
        o.u16(std::uint16_t(len));
        o.u16(std::uint16_t(c + 2));
        o.str("CK");
        o.put(buf.data(), c);
        prev = at;
        at += len;
    }
}

void WriteString(const std::string& path, const std::string& s) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Exits with status 1 if the open, a short write or the close fails.
    if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void SceneCases(const std::string& dir) {
    const std::string kHeader = "xof 0303txt 0032\n";
    // The 17-byte text header passes Compress's 16-byte check, and its "txt " makes the compressed
    // file "tzip".
    const std::pair<std::string, std::string> cases[] = {
        {"copies_1000_weights_100000", kHeader + scene_cases::CopiedVertex(1000, 100, 1000)},
        {"copies_3000_weights_300000", kHeader + scene_cases::CopiedVertex(3000, 300, 1000)},
        {"name_200000_keys_10000", kHeader + scene_cases::LongNameKeys(200000, 10000, false)},
        {"name_1000000_keys_30000", kHeader + scene_cases::LongNameKeys(1000000, 30000, false)},
        {"name_200000_bad_keys_10000", kHeader + scene_cases::LongNameKeys(200000, 10000, true)},
    };
    for (const auto& [name, text] : cases) {
        const std::string plain = dir + "/" + name + "_txt.x";
        // WriteString closes the plain file before Compress reads it back, and the plain copy is
        // then deleted.
        WriteString(plain, text);
        Compress(plain, dir + "/" + name + ".x");
        std::remove(plain.c_str());
        std::printf("%s/%s.x: %zu bytes inflated\n", dir.c_str(), name.c_str(), text.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [MEGABYTES]\n       %s --compress IN.x OUT.x\n", argv[0], argv[0]);
        return 2;
    }
    // "--scene-cases" is handled only with exactly one directory after it.
    if (std::strcmp(argv[1], "--scene-cases") == 0 && argc == 3) {
        SceneCases(argv[2]);
        return 0;
    }
    if (std::strcmp(argv[1], "--compress") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: %s --compress IN.x OUT.x\n", argv[0]);
            return 2;
        }
        Compress(argv[2], argv[3]);
        return 0;
    }
    const std::string dir = argv[1];
    const double mb = argc > 2 ? std::atof(argv[2]) : 300.0;
    // Bytes per grid cell: about 171 in text, 76 in binary.
    const Grid text{std::uint32_t(std::sqrt(mb * 1e6 / 171.0))};
    // n is the square root of the wanted size divided by the bytes per cell. For the 300 MB
    // default, text gets n=1324 and binary n=1986.
    const Grid binary{std::uint32_t(std::sqrt(mb * 1e6 / 76.0))};
    WriteText(dir + "/grid_text.x", text);
    WriteBinary(dir + "/grid_binary.x", binary);
    // WriteBinary's Out closes when the function returns, so the binary file is complete before
    // Compress reads it.
    Compress(dir + "/grid_binary.x", dir + "/grid_bzip.x");
    std::printf("%s/grid_text.x: %u vertices, %u quads\n", dir.c_str(), text.vertices(), text.quads());
    std::printf("%s/grid_binary.x, grid_bzip.x: %u vertices, %u quads\n", dir.c_str(), binary.vertices(), binary.quads());
    return 0;
}
