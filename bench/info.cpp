// `--info` against the mesh load, in one process, turn and turn about so
// that the machine's ups and downs touch both alike. For each file: the
// mesh load as the viewer does it (D3DXLoadMeshFromX, OptimizeInplace
// ATTRSORT, on a stand-in device) and the whole of `--info --json` but the
// process start and the write (InspectFile: one LoadXScene with meshData,
// the tree and the texture lookups; then TreeJson), each RUNS times
// (default 15; INFO_RUNS=N), and one line:
//
//   <path>\tload_us=N info_us=N ratio=R text_us=N json_bytes=N
//
// the medians, their ratio (info / load) and the median of TreeText alone on
// the built tree (a tab after the path, which may hold spaces); or
// `<path>\terror` when the mesh does not load. Exit status 0; 2 without
// arguments.
#include "app/inspector/inspect_print.h"
#include "app/inspector/inspect_tree.h"
#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Now() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Microseconds of one mesh load, or -1.
double LoadMesh(const char* file) {
    d3d8::NullDevice device;
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD numMaterials = 0;
    const double t0 = Now();
    HRESULT hr = D3DXLoadMeshFromX(file, D3DXMESH_SYSTEMMEM, &device, &adjacency, &materials, &numMaterials, &mesh);
    if (SUCCEEDED(hr)) hr = mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr);
    const double t1 = Now();
    if (mesh) mesh->Release();
    if (adjacency) adjacency->Release();
    if (materials) materials->Release();
    return SUCCEEDED(hr) ? t1 - t0 : -1;
}

// Microseconds of InspectFile + TreeJson, or -1.
double Info(const std::string& file, std::size_t& bytes) {
    const double t0 = Now();
    tolvane::inspector::Tree tree;
    std::string error;
    if (!tolvane::inspector::InspectFile(file, tree, error)) return -1;
    bytes = tolvane::inspector::TreeJson(tree).size();
    return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: info_bench FILE.x...\n");
        return 2;
    }
    int runs = 15;
    if (const char* env = std::getenv("INFO_RUNS")) runs = std::max(1, std::atoi(env));
    for (int a = 1; a < argc; ++a) {
        const std::string file = argv[a];
        std::vector<double> load, info, text;
        bool ok = LoadMesh(file.c_str()) >= 0;  // warm: both then read a file in the page cache
        std::size_t bytes = 0;
        for (int r = 0; ok && r < runs; ++r) {
            const double l = LoadMesh(file.c_str());
            const double i = Info(file, bytes);
            ok = l >= 0 && i >= 0;
            load.push_back(l);
            info.push_back(i);
        }
        if (!ok) {
            std::printf("%s\terror\n", file.c_str());
            continue;
        }
        tolvane::inspector::Tree tree;
        std::string error;
        tolvane::inspector::InspectFile(file, tree, error);
        for (int r = 0; r < runs; ++r) {
            const double t0 = Now();
            const std::size_t n = tolvane::inspector::TreeText(tree).size();
            text.push_back(Now() - t0 + double(n & 0));
        }
        const double l = Median(load), i = Median(info);
        std::printf("%s\tload_us=%.0f info_us=%.0f ratio=%.2f text_us=%.0f json_bytes=%zu\n", file.c_str(), l, i,
                    l > 0 ? i / l : 0, Median(text), bytes);
        std::fflush(stdout);
    }
    return 0;
}
