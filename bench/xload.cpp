// Loads .X files through D3DXLoadMeshFromX and OptimizeInplace(ATTRSORT)
// several times each and prints one line per file:
//
//   <path> faces=N vertices=N subsets=N fvf=0xHEX ms=MEDIAN mbps=N
//   <path> error
//
// ms is the median of the runs (XLOAD_RUNS, default 5), mbps millions of
// file bytes per second at that median. Exit status 0 either way; 2 without
// arguments. The first and best runs' times and the peak resident memory of
// the runs go to stderr. For a compressed file,
// stderr also gets the medians of reading and inflating it alone and of
// loading its inflated body written out as a plain file, measured in turn
// with the loads so that the machine's ups and downs touch all three alike.
// The device is a stand-in that accepts everything: loading and sorting
// never draw, so no GPU is needed.
#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"
#include "d3dx8/xfile/xfile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The process's peak resident memory since the last ResetPeak, in MiB (0
// when the kernel does not say).
void ResetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
double PeakMiB() {
    double kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf", &kib) == 1) break;
        std::fclose(f);
    }
    return kib / 1024;
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool ReadAll(const char* path, xfile::LargeVector<std::byte>& out) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    out.resize(size);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

bool IsCompressed(const char* path) {
    std::byte head[xfile::kHeaderBytes];
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    const auto header = xfile::ReadHeader(head);
    return read && header.ok() &&
           (header.value.format == xfile::Format::TextZip || header.value.format == xfile::Format::BinaryZip);
}

// Reads and inflates a compressed file; its time, or a negative one on failure.
double InflateOnce(const char* path, xfile::LargeVector<std::byte>* body = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    xfile::LargeVector<std::byte> bytes;
    if (!ReadAll(path, bytes)) return -1;
    auto inflated = xfile::Inflate(bytes);
    if (!inflated.ok()) return -1;
    const double ms = Since(t0);
    if (body) {
        // The same header, plain: "tzip" becomes "txt ", "bzip" "bin ".
        body->assign(bytes.begin(), bytes.begin() + xfile::kHeaderBytes);
        std::memcpy(body->data() + 8, std::memcmp(body->data() + 8, "tzip", 4) == 0 ? "txt " : "bin ", 4);
        body->insert(body->end(), inflated.value.begin(), inflated.value.end());
    }
    return ms;
}

// Writes a compressed file's inflated body as a plain .X file in the
// temporary folder; its path, or empty.
std::string WritePlainCopy(const char* path) {
    xfile::LargeVector<std::byte> plain;
    if (InflateOnce(path, &plain) < 0) return {};
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "xload-plain-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < plain.size()) {
        const ssize_t n = ::write(fd, plain.data() + done, plain.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    if (done != plain.size()) {
        std::filesystem::remove(name, ec);
        return {};
    }
    return name;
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
    d3d8::NullDevice device;
    for (int i = 1; i < argc; ++i) {
        const std::string plain = IsCompressed(argv[i]) ? WritePlainCopy(argv[i]) : std::string();
        std::vector<double> times, inflateTimes, plainTimes;
        Run last;
        ResetPeak();
        for (int k = 0; k < runs; ++k) {
            last = LoadOnce(argv[i], &device);
            if (!last.ok) break;
            times.push_back(last.ms);
            if (plain.empty()) continue;
            inflateTimes.push_back(InflateOnce(argv[i]));
            const Run p = LoadOnce(plain.c_str(), &device);
            plainTimes.push_back(p.ok ? p.ms : -1);
        }
        if (!plain.empty()) {
            std::error_code ec;
            std::filesystem::remove(plain, ec);
        }
        if (!last.ok) {
            std::printf("%s error\n", argv[i]);
            std::fflush(stdout);
            continue;
        }
        const double median = Median(times);
        std::fprintf(stderr, "%s first run ms=%.0f best ms=%.0f peak RSS MiB=%.0f\n", argv[i], times.front(),
                     Best(times), PeakMiB());
        if (!plain.empty()) {
            const double inflate = Median(inflateTimes), load = Median(plainTimes);
            std::fprintf(stderr,
                         "%s read and inflate alone ms=%.0f (best %.0f), inflated body loaded as a plain file ms=%.0f "
                         "(best %.0f), sum ms=%.0f (best %.0f)\n",
                         argv[i], inflate, Best(inflateTimes), load, Best(plainTimes), inflate + load,
                         Best(inflateTimes) + Best(plainTimes));
        }
        std::error_code ec;
        const double bytes = double(std::filesystem::file_size(argv[i], ec));
        const double mbps = median > 0 ? bytes / (median / 1000.0) / 1e6 : 0;
        std::printf("%s faces=%u vertices=%u subsets=%u fvf=0x%X ms=%.0f mbps=%.0f\n", argv[i], last.faces,
                    last.vertices, last.subsets, last.fvf, median, mbps);
        std::fflush(stdout);
    }
    return 0;
}
