// Loads .X files through D3DXLoadMeshFromX and OptimizeInplace(ATTRSORT)
// several times each and prints one line per file:
//
//   <path> faces=N vertices=N subsets=N fvf=0xHEX ms=MEDIAN mbps=N
//   <path> error
//
// ms is the median of the runs (XLOAD_RUNS, default 5), mbps millions of
// file bytes per second at that median. Exit status 0 either way; 2 without
// arguments. The first run's time goes to stderr: on this machine first
// touches of fresh memory are costly (shadow page tables), so the heap keeps
// freed memory mapped for the later runs, as a long-running viewer's would.
// The device is a stand-in that accepts everything: loading and
// sorting never draw, so no GPU is needed.
#include "d3dx8/d3dx8.h"
#include "d3dx8/xfile/xfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <vector>

namespace {

class NullDevice final : public IDirect3DDevice8 {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT GetDirect3D(IDirect3D8**) override { return E_NOTIMPL; }
    HRESULT GetDeviceCaps(D3DCAPS8*) override { return E_NOTIMPL; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return S_OK; }
    HRESULT BeginScene() override { return S_OK; }
    HRESULT EndScene() override { return S_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return S_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return S_OK; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return S_OK; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return S_OK; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetMaterial(const D3DMATERIAL8*) override { return S_OK; }
    HRESULT GetMaterial(D3DMATERIAL8*) override { return E_NOTIMPL; }
    HRESULT SetTexture(DWORD, IDirect3DTexture8*) override { return S_OK; }
    HRESULT GetTexture(DWORD, IDirect3DTexture8**) override { return E_NOTIMPL; }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture8**) override { return E_NOTIMPL; }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8**) override { return E_NOTIMPL; }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer8**) override { return E_NOTIMPL; }
    HRESULT SetVertexShader(DWORD) override { return S_OK; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override { return S_OK; }
    HRESULT SetIndices(IDirect3DIndexBuffer8*, UINT) override { return S_OK; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return S_OK; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT, UINT) override { return S_OK; }

private:
    ULONG refs_ = 1;
};

// The median time of inflating a compressed file's body alone (file read
// included), the figure its whole load is measured against; 0 when the file
// is not compressed.
double InflateMs(const char* path, int runs) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::vector<std::byte> head(xfile::kHeaderBytes);
    const bool ok = std::fread(head.data(), 1, head.size(), f) == head.size();
    std::fclose(f);
    const auto header = xfile::ReadHeader(head);
    if (!ok || !header.ok()) return 0;
    if (header.value.format != xfile::Format::TextZip && header.value.format != xfile::Format::BinaryZip) return 0;
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        xfile::LargeVector<std::byte> bytes(size);
        f = std::fopen(path, "rb");
        if (!f) return 0;
        const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        std::fclose(f);
        if (!read || !xfile::Inflate(bytes).ok()) return 0;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Run {
    bool ok = false;
    double ms = 0;
    DWORD faces = 0, vertices = 0, subsets = 0, fvf = 0;
};

Run LoadOnce(const char* path, IDirect3DDevice8* device) {
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD count = 0;
    if (FAILED(D3DXLoadMeshFromX(path, D3DXMESH_SYSTEMMEM, device, &adjacency, &materials, &count, &mesh))) return r;
    if (adjacency) adjacency->Release();
    ID3DXBuffer* remap = nullptr;
    const HRESULT hr = mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, &remap);
    if (remap) remap->Release();
    const auto t1 = std::chrono::steady_clock::now();
    if (SUCCEEDED(hr)) {
        r.ok = true;
        r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        r.faces = mesh->GetNumFaces();
        r.vertices = mesh->GetNumVertices();
        r.fvf = mesh->GetFVF();
        r.subsets = count;  // one subset per material, as the program counts them
    }
    if (materials) materials->Release();
    mesh->Release();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.x...\n", argv[0]);
        return 2;
    }
    int runs = 5;
    if (const char* env = std::getenv("XLOAD_RUNS")) runs = std::max(1, std::atoi(env));
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    NullDevice device;
    for (int i = 1; i < argc; ++i) {
        std::vector<double> times;
        Run last;
        for (int k = 0; k < runs; ++k) {
            last = LoadOnce(argv[i], &device);
            if (!last.ok) break;
            times.push_back(last.ms);
        }
        if (!last.ok) {
            std::printf("%s error\n", argv[i]);
            std::fflush(stdout);
            continue;
        }
        std::fprintf(stderr, "%s first run ms=%.0f\n", argv[i], times.front());
        if (const double inflate = InflateMs(argv[i], runs); inflate > 0)
            std::fprintf(stderr, "%s read and inflate alone ms=%.0f\n", argv[i], inflate);
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2 ? times[times.size() / 2]
                                                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        std::error_code ec;
        const double bytes = double(std::filesystem::file_size(argv[i], ec));
        const double mbps = median > 0 ? bytes / (median / 1000.0) / 1e6 : 0;
        std::printf("%s faces=%u vertices=%u subsets=%u fvf=0x%X ms=%.0f mbps=%.0f\n", argv[i], last.faces,
                    last.vertices, last.subsets, last.fvf, median, mbps);
        std::fflush(stdout);
    }
    return 0;
}
