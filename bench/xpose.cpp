// Poses the animated figure of an .X file (see README.md):
//
//   xpose FILE SET TICKS            the pose of set SET (from 0) at TICKS
//   xpose --bench FILE SET TICKS    the time to pose once against a copy
//   xpose --generate OUT.x [N]      writes a skinned mesh of N vertices
//   xpose --load FILE...            the scene read against the mesh load
//   xpose --generate-keys OUT.x [N] writes N one-key AnimationKeys (text)
//
// The first form prints `vertices=N sets=K set_name=NAME ticks_per_second=T
// length_ticks=L`, then one `x y z` line per vertex of the loaded mesh (the
// order of D3DXLoadMeshFromX and OptimizeInplace(ATTRSORT)), 9 significant
// digits. --bench prints the median time of posing every vertex once and of
// copying the same vertex bytes once (memcpy), and their ratio. --generate
// writes a binary .X file: a grid of N vertices (default 1 000 000) with
// normals, each vertex weighted to four of 32 bones, and one animation set
// turning every bone. --load prints, per file, the medians of
// D3DXLoadMeshFromX (mesh_us), of converting the numbers of the file's
// animation alone (anim_us: every AnimationKey body of a text file read as
// one run of numbers by the loader's own reader; 0 for a binary file, whose
// numbers are stored as numbers), of LoadXScene (scene_us) and of
// LoadXScene with the mesh data (scenedata_us), measured in turn, and each
// scene figure over mesh_us + anim_us (the goal: at most 1.15).
// --generate-keys writes a text figure of one triangle under a frame whose
// one animation has N AnimationKeys (default 1 000 000) of one translation
// key each. Exit status 1 when the file does not load, 2 on a usage error.
#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"
#include "d3dx8/meshes/mesh_internal.h"
#include "d3dx8/scene.h"
#include "d3dx8/xfile/lexer_text.h"
#include "d3dx8/xfile/xfile.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--bench] FILE SET TICKS\n"
                 "       %s --generate OUT.x [VERTICES]\n"
                 "       %s --load FILE...\n"
                 "       %s --generate-keys OUT.x [KEYS]\n",
                 self, self, self, self);
    return 2;
}

// The vertices of the mesh D3DXLoadMeshFromX makes of `file`, sorted as the
// viewer sorts them.
bool LoadVertices(const char* file, std::vector<std::byte>& vertices, DWORD& count, UINT& stride) {
    d3d8::NullDevice device;
    ID3DXMesh* mesh = nullptr;
    if (FAILED(D3DXLoadMeshFromX(file, D3DXMESH_SYSTEMMEM, &device, nullptr, nullptr, nullptr, &mesh))) return false;
    ID3DXBuffer* remap = nullptr;
    mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, &remap);
    if (remap) remap->Release();
    count = mesh->GetNumVertices();
    stride = D3DXGetFVFVertexSize(mesh->GetFVF());
    BYTE* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(0, &data))) {
        mesh->Release();
        return false;
    }
    vertices.assign(reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + std::size_t(count) * stride);
    mesh->UnlockVertexBuffer();
    mesh->Release();
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// --- The generator: binary .X tokens ------------------------------------------------

class BinaryWriter {
public:
    explicit BinaryWriter(std::FILE* f) : f_(f) {}
    void code(std::uint16_t c) { std::fwrite(&c, 2, 1, f_); }
    void u32(std::uint32_t v) { std::fwrite(&v, 4, 1, f_); }
    void name(const std::string& s) {
        code(1);
        u32(std::uint32_t(s.size()));
        std::fwrite(s.data(), 1, s.size(), f_);
    }
    void string(const std::string& s) {
        code(2);
        u32(std::uint32_t(s.size()));
        std::fwrite(s.data(), 1, s.size(), f_);
        code(20);
    }
    void ints(const std::vector<std::uint32_t>& v) {
        code(6);
        u32(std::uint32_t(v.size()));
        std::fwrite(v.data(), 4, v.size(), f_);
    }
    void floats(const std::vector<float>& v) {
        code(7);
        u32(std::uint32_t(v.size()));
        std::fwrite(v.data(), 4, v.size(), f_);
    }
    void open(const std::string& identifier, const std::string& objectName = {}) {
        name(identifier);
        if (!objectName.empty()) name(objectName);
        code(10);
    }
    void close() { code(11); }
    void reference(const std::string& target) {
        code(10);
        name(target);
        code(11);
    }

private:
    std::FILE* f_;
};

constexpr std::uint32_t kBones = 32;

int Generate(const char* out, std::uint32_t wanted) {
    const auto side = std::max<std::uint32_t>(2, std::uint32_t(std::lround(std::sqrt(double(wanted)))));
    const std::uint32_t n = side * side;
    std::FILE* f = std::fopen(out, "wb");
    if (!f) {
        std::perror(out);
        return 1;
    }
    std::fwrite("xof 0303bin 0032", 1, 16, f);
    BinaryWriter w(f);
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    w.open("Frame", "Root");
    w.open("FrameTransformMatrix");
    w.floats(identity);
    w.close();
    for (std::uint32_t b = 0; b < kBones; ++b) {
        w.open("Frame", "Bone" + std::to_string(b));
        w.open("FrameTransformMatrix");
        w.floats(identity);
        w.close();
        w.close();
    }
    w.open("Mesh", "Grid");
    w.ints({n});
    std::vector<float> positions(std::size_t(n) * 3), normals(std::size_t(n) * 3);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::size_t i = std::size_t(y) * side + x;
            positions[i * 3] = float(x) / float(side) * 100.0f;
            positions[i * 3 + 1] = float(y) / float(side) * 100.0f;
            positions[i * 3 + 2] = 0.0f;
            normals[i * 3 + 2] = -1.0f;
        }
    w.floats(positions);
    std::vector<std::uint32_t> faces;
    faces.reserve(std::size_t(side - 1) * (side - 1) * 8 + 1);
    faces.push_back((side - 1) * (side - 1) * 2);
    for (std::uint32_t y = 0; y + 1 < side; ++y)
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            faces.insert(faces.end(), {3, a, c, b, 3, b, c, d});
        }
    w.ints(faces);
    w.open("MeshNormals");
    w.ints({n});
    w.floats(normals);
    w.ints(faces);
    w.close();
    w.open("XSkinMeshHeader");
    w.ints({4, 12, kBones});
    w.close();
    // Vertex v: bones (v + k * 7) % 32 for k = 0..3, weights 0.4 0.3 0.2 0.1.
    const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (std::uint32_t b = 0; b < kBones; ++b) {
        std::vector<std::uint32_t> idx{0};
        std::vector<float> wt;
        for (std::uint32_t v = 0; v < n; ++v)
            for (std::uint32_t k = 0; k < 4; ++k)
                if ((v + k * 7) % kBones == b) {
                    idx.push_back(v);
                    wt.push_back(weights[k]);
                }
        idx[0] = std::uint32_t(idx.size() - 1);
        w.open("SkinWeights");
        w.string("Bone" + std::to_string(b));
        w.ints(idx);
        wt.insert(wt.end(), identity.begin(), identity.end());
        w.floats(wt);
        w.close();
    }
    w.close();  // Mesh
    w.close();  // Root
    w.open("AnimationSet", "Turn");
    for (std::uint32_t b = 0; b < kBones; ++b) {
        w.open("Animation");
        w.reference("Bone" + std::to_string(b));
        w.open("AnimationKey");
        const float angle = 0.05f * float(b + 1);
        w.ints({0, 2, 0, 4});
        w.floats({1, 0, 0, 0});
        w.ints({4800, 4});
        w.floats({std::cos(angle), 0, 0, std::sin(angle)});
        w.close();
        w.close();
    }
    w.close();
    const bool ok = std::fclose(f) == 0;
    std::printf("%s vertices=%u bones=%u\n", out, n, kBones);
    return ok ? 0 : 1;
}

// --- The scene read against the mesh load -------------------------------------------

// The body of a file as the parser reads it: inflated when compressed; empty
// (and `text` false) for a binary file or one that does not read.
bool TextBody(const std::vector<std::byte>& file, std::vector<char>& body) {
    body.clear();
    if (file.size() < 16) return false;
    const std::string format(reinterpret_cast<const char*>(file.data()) + 8, 4);
    if (format == "txt ") {
        body.assign(reinterpret_cast<const char*>(file.data()) + 16, reinterpret_cast<const char*>(file.data()) + file.size());
        return true;
    }
    if (format != "tzip") return false;
    auto inflated = xfile::Inflate(file);
    if (!inflated.ok()) return false;
    body.assign(reinterpret_cast<const char*>(inflated.value.data()),
                reinterpret_cast<const char*>(inflated.value.data()) + inflated.value.size());
    return true;
}

// Where each AnimationKey body of a text body lies ([after its '{', its
// '}')) and how many numbers it holds. It is read, as the loader reads it,
// by a lexer over the rest of the body.
struct KeyBody {
    std::size_t begin, end, numbers;
};

std::vector<KeyBody> KeyBodies(const std::vector<char>& body) {
    std::vector<KeyBody> out;
    const std::string_view text(body.data(), body.size());
    for (std::size_t at = 0;;) {
        std::size_t k = std::string::npos;
        for (std::size_t i = at; i + 12 <= text.size(); ++i)
            if ((text[i] == 'A' || text[i] == 'a') && strncasecmp(text.data() + i, "AnimationKey", 12) == 0) {
                k = i;
                break;
            }
        if (k == std::string::npos) break;
        const std::size_t open = text.find('{', k + 12), close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) break;
        at = close + 1;
        // The numbers, counted one by one (untimed).
        xfile::detail::TextLexer lex(text.data() + open + 1, text.data() + close, 0);
        std::size_t n = 0;
        for (float v; !xfile::detail::Failed(lex.readFloat(v));) ++n;
        if (n) out.push_back({open + 1, close, n});
    }
    return out;
}

// Converts every key body's numbers as one run (the loader's reader).
[[gnu::noinline]] double ConvertKeys(const std::vector<char>& body, const std::vector<KeyBody>& keys, std::vector<float>& scratch) {
    double sum = 0;
    for (const KeyBody& k : keys) {
        scratch.resize(k.numbers);
        xfile::detail::TextLexer lex(body.data() + k.begin, body.data() + body.size(), 0);
        if (!xfile::detail::Failed(lex.readFloats(scratch.data(), k.numbers))) sum += double(scratch[k.numbers - 1]);
    }
    return sum;
}

// The scene read against the mesh load, per file (see the top).
int LoadBench(int count, char** files) {
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        std::vector<std::byte> bytes;
        if (std::FILE* f = std::fopen(file, "rb")) {
            std::byte chunk[65536];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(f);
        }
        std::vector<char> body;
        const bool text = TextBody(bytes, body);
        const std::vector<KeyBody> keys = text ? KeyBodies(body) : std::vector<KeyBody>{};
        std::vector<float> scratch;
        double sink = 0;
        d3d8::NullDevice device;
        std::vector<double> mesh, anim, scene, sceneData;
        double spent = 0;
        bool ok = true;
        for (int r = 0; ok && r < 401 && (r < 16 || spent < 1.5e6); ++r) {
            const auto t0 = Clock::now();
            ID3DXMesh* m = nullptr;
            ok = SUCCEEDED(D3DXLoadMeshFromX(file, D3DXMESH_SYSTEMMEM, &device, nullptr, nullptr, nullptr, &m));
            if (m) m->Release();
            const auto t1 = Clock::now();
            sink += ConvertKeys(body, keys, scratch);
            const auto t2 = Clock::now();
            {
                d3dx::XScene sc;
                ok = ok && SUCCEEDED(d3dx::LoadXScene(file, sc));
            }
            const auto t3 = Clock::now();
            {
                d3dx::XScene sc;
                d3dx::XSceneOptions withData;
                withData.meshData = true;
                ok = ok && SUCCEEDED(d3dx::LoadXScene(file, sc, withData));
            }
            const auto t4 = Clock::now();
            if (r == 0) continue;  // the first of each pays for fresh memory
            mesh.push_back(us(t0, t1));
            anim.push_back(us(t1, t2));
            scene.push_back(us(t2, t3));
            sceneData.push_back(us(t3, t4));
            spent += us(t0, t4);
        }
        if (!ok) {
            std::printf("%s error\n", file);
            status = 1;
            continue;
        }
        const double m = Median(mesh), a = text ? Median(anim) : 0, s = Median(scene), d = Median(sceneData);
        std::printf("%s mesh_us=%.0f anim_us=%.0f scene_us=%.0f scenedata_us=%.0f scene_over_parts=%.3f "
                    "scenedata_over_parts=%.3f key_lists=%zu runs=%zu\n",
                    file, m, a, s, d, s / (m + a), d / (m + a), keys.size(), mesh.size());
        volatile double keep = sink;  // the conversions are not optimised away
        (void)keep;
    }
    return status;
}

// The many-small-key-lists figure (see the top).
int GenerateKeys(const char* out, std::uint32_t keys) {
    std::FILE* f = std::fopen(out, "wb");
    if (!f) {
        std::perror(out);
        return 1;
    }
    std::fputs("xof 0303txt 0032\nFrame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
               "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\nAnimationSet S { Animation { { F }\n", f);
    for (std::uint32_t k = 0; k < keys; ++k) std::fprintf(f, "AnimationKey{2;1;%u;3;1,2,3;;;}\n", k);
    std::fputs("} }\n", f);
    const bool ok = std::fclose(f) == 0;
    std::printf("%s key_lists=%u\n", out, keys);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0)
        return Generate(argv[2], argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1000000u);
    if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) return LoadBench(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "--generate-keys") == 0)
        return GenerateKeys(argv[2], argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1000000u);
    bool bench = false;
    int a = 1;
    if (argc > 1 && std::strcmp(argv[1], "--bench") == 0) {
        bench = true;
        ++a;
    }
    if (argc - a != 3) return Usage(argv[0]);
    const char* file = argv[a];
    const int set = std::atoi(argv[a + 1]);
    const double ticks = std::strtod(argv[a + 2], nullptr);

    std::vector<std::byte> vertices;
    DWORD count = 0;
    UINT stride = 0;
    if (!LoadVertices(file, vertices, count, stride)) {
        std::fprintf(stderr, "%s: does not load\n", file);
        return 1;
    }
    d3dx::XScene scene;
    if (FAILED(d3dx::LoadXScene(file, scene)) || scene.numVertices != count || scene.stride != stride) {
        std::fprintf(stderr, "%s: the scene does not load as the mesh does\n", file);
        return 1;
    }
    d3dx::XScenePoser poser;
    if (!poser.Build(scene)) {
        std::fprintf(stderr, "%s: out of memory\n", file);
        return 1;
    }
    const bool hasSet = set >= 0 && std::size_t(set) < scene.sets.size();
    if (!bench) {
        if (!std::getenv("XPOSE_UNPOSED")) poser.Pose(scene, set, ticks, vertices.data());
        std::printf("vertices=%u sets=%zu set_name=%s ticks_per_second=%.9g length_ticks=%u\n", count,
                    scene.sets.size(), hasSet ? scene.sets[std::size_t(set)].name.c_str() : "",
                    scene.ticksPerSecond, hasSet ? scene.sets[std::size_t(set)].lengthTicks : 0u);
        for (DWORD i = 0; i < count; ++i) {
            float p[3];
            std::memcpy(p, vertices.data() + std::size_t(i) * stride, 12);
            std::printf("%.9g %.9g %.9g\n", double(p[0]), double(p[1]), double(p[2]));
        }
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<std::byte> copy(vertices.size());
    std::vector<double> pose, copying;
    const int runs = count > 200000 ? 31 : 401;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        poser.Pose(scene, set, ticks + r, vertices.data());
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), vertices.data(), vertices.size());
        const auto t2 = Clock::now();
        pose.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        copying.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    volatile std::byte sink = copy[copy.size() / 2];
    (void)sink;
    const double p = Median(pose), c = Median(copying);
    std::printf("%s vertices=%u bytes=%zu pose_us=%.1f copy_us=%.1f ratio=%.2f\n", file, count, vertices.size(), p, c,
                c > 0 ? p / c : 0.0);
    return 0;
}
