// Poses the animated figure of an .X file (see README.md):
//
//   xpose FILE SET TICKS            the pose of set SET (from 0) at TICKS
//   xpose --bench FILE SET TICKS    the time to pose once against a copy
//   xpose --generate OUT.x [N]      writes a skinned mesh of N vertices
//   xpose --load FILE...            the scene read against the mesh load
//
// The first form prints `vertices=N sets=K set_name=NAME ticks_per_second=T
// length_ticks=L`, then one `x y z` line per vertex of the loaded mesh (the
// order of D3DXLoadMeshFromX and OptimizeInplace(ATTRSORT)), 9 significant
// digits. --bench prints the median time of posing every vertex once and of
// copying the same vertex bytes once (memcpy), and their ratio. --generate
// writes a binary .X file: a grid of N vertices (default 1 000 000) with
// normals, each vertex weighted to four of 32 bones, and one animation set
// turning every bone. --load prints, per file, the medians of
// D3DXLoadMeshFromX (mesh_us), of the mesh data alone (meshdata_us: read,
// parse, build, no mesh object) and of LoadXScene (scene_us), the three
// measured in turn, and scene_us over each of the other two. Exit status 1
// when the file does not load, 2 on a usage error.
#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"
#include "d3dx8/meshes/mesh_internal.h"
#include "d3dx8/scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--bench] FILE SET TICKS\n"
                 "       %s --generate OUT.x [VERTICES]\n"
                 "       %s --load FILE...\n",
                 self, self, self);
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

// The scene read against the mesh load, per file (see the top).
int LoadBench(int count, char** files) {
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        d3d8::NullDevice device;
        std::vector<double> mesh, data, scene;
        double spent = 0;
        bool ok = true;
        for (int r = 0; ok && r < 401 && (r < 16 || spent < 1.5e6); ++r) {
            const auto t0 = Clock::now();
            ID3DXMesh* m = nullptr;
            ok = SUCCEEDED(D3DXLoadMeshFromX(file, D3DXMESH_SYSTEMMEM, &device, nullptr, nullptr, nullptr, &m));
            if (m) m->Release();
            const auto t1 = Clock::now();
            d3dx::FileBytes bytes;
            d3dx::MeshData md;
            ok = ok && SUCCEEDED(d3dx::ReadFileBytes(file, bytes)) && SUCCEEDED(d3dx::LoadMeshData(std::move(bytes), md, nullptr));
            md = d3dx::MeshData{};
            const auto t2 = Clock::now();
            d3dx::XScene sc;
            ok = ok && SUCCEEDED(d3dx::LoadXScene(file, sc));
            sc = d3dx::XScene{};
            const auto t3 = Clock::now();
            if (r == 0) continue;  // the first of each pays for fresh memory
            mesh.push_back(us(t0, t1));
            data.push_back(us(t1, t2));
            scene.push_back(us(t2, t3));
            spent += us(t0, t3);
        }
        if (!ok) {
            std::printf("%s error\n", file);
            status = 1;
            continue;
        }
        const double m = Median(mesh), d = Median(data), s = Median(scene);
        std::printf("%s mesh_us=%.0f meshdata_us=%.0f scene_us=%.0f scene_over_mesh=%.3f scene_over_meshdata=%.3f runs=%zu\n",
                    file, m, d, s, s / m, s / d, mesh.size());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0)
        return Generate(argv[2], argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1000000u);
    if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) return LoadBench(argc - 2, argv + 2);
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
