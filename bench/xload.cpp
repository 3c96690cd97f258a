// Loads .X files through D3DXLoadMeshFromX and OptimizeInplace(ATTRSORT) and
// prints one line per file (the format of peers/timing.h):
//
//   <path> first_us=N median_us=N best_us=N runs=N faces=N vertices=N subsets=N fvf=0xHEX mbps=N
//   <path> error
//
// first_us is the first load of this process; the median is over the runs
// after it (at least 15 and 0.6 s, or XLOAD_RUNS), mbps millions of file
// bytes per second at the median. Exit status 0 either way; 2 without
// arguments. The peak resident memory of the runs goes to stderr. For a
// compressed file, stderr also gets the medians of reading and inflating it
// alone (through the loader's inflater, and with bare ISA-L calls, which the
// line also gives as isal_us=N) and of loading its inflated body written out as a plain file,
// measured in turn with the loads so that the machine's ups and downs touch
// all three alike. With XLOAD_DIGEST set, each line ends in a digest of the
// sorted mesh's vertices, indices and attributes. The device is a stand-in that accepts everything: loading
// and sorting never draw, so no GPU is needed.
#include "peers/timing.h"
#include "d3d8/null_device.h"
#include "d3dx8/d3dx8.h"
#include "d3dx8/xfile/xfile.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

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

bool ReadAll(const char* path, util::LargeVector<std::byte>& out) {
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
double InflateOnce(const char* path, util::LargeVector<std::byte>* body = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    util::LargeVector<std::byte> bytes;
    if (!ReadAll(path, bytes)) return -1;
    auto inflated = xfile::Inflate(bytes);
    if (!inflated.ok()) return -1;
    const double us = bench::MicrosSince(t0);
    if (body) {
        // The same header, plain: "tzip" becomes "txt ", "bzip" "bin ".
        body->assign(bytes.begin(), bytes.begin() + xfile::kHeaderBytes);
        std::memcpy(body->data() + 8, std::memcmp(body->data() + 8, "tzip", 4) == 0 ? "txt " : "bin ", 4);
        body->insert(body->end(), inflated.value.begin(), inflated.value.end());
    }
    return us;
}

// Reads a compressed file and inflates its blocks with ISA-L and nothing
// else: no checks beyond the inflater's own, each block inflated with the
// previous one as its dictionary. The floor that loading the file is
// measured against; its time, or a negative one on failure.
double BareInflateOnce(const char* path) {
    const auto t0 = std::chrono::steady_clock::now();
    util::LargeVector<std::byte> bytes;
    if (!ReadAll(path, bytes) || bytes.size() < xfile::kHeaderBytes + 4) return -1;
    std::uint32_t total = 0;
    std::memcpy(&total, bytes.data() + xfile::kHeaderBytes, 4);
    if (total < xfile::kHeaderBytes) return -1;
    util::LargeVector<std::byte> out(total - xfile::kHeaderBytes);
    util::Prefault(out.data(), out.size());
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + xfile::kHeaderBytes + 4;
    auto* end = reinterpret_cast<std::uint8_t*>(bytes.data()) + bytes.size();
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t produced = 0, prev = 0;
    while (produced < out.size() && end - p >= 4) {
        const std::uint32_t usize = std::uint32_t(p[0] | p[1] << 8), csize = std::uint32_t(p[2] | p[3] << 8);
        if (csize < 2 || std::size_t(end - p - 4) < csize || usize > out.size() - produced) return -1;
        isal_inflate_reset(state.get());
        if (produced > 0) isal_inflate_set_dict(state.get(), o + prev, std::uint32_t(produced - prev));
        state->next_in = p + 6;
        state->avail_in = csize - 2;
        state->next_out = o + produced;
        state->avail_out = usize;
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->block_state != ISAL_BLOCK_FINISH) return -1;
        prev = produced;
        produced += usize;
        p += 4 + csize;
    }
    return produced == out.size() ? bench::MicrosSince(t0) : -1;
}

// Writes a compressed file's inflated body as a plain .X file in the
// temporary folder; its path, or empty.
std::string WritePlainCopy(const char* path) {
    util::LargeVector<std::byte> plain;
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
    double us = 0;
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
        r.us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        r.faces = mesh->GetNumFaces();
        r.vertices = mesh->GetNumVertices();
        r.fvf = mesh->GetFVF();
        r.subsets = count;  // one subset per material, as the program counts them
    }
    if (materials) materials->Release();
    mesh->Release();
    return r;
}

// A digest of a loaded and sorted mesh's vertices, indices (as 32-bit
// values, whatever their width) and attributes, to check that a change to the
// loader leaves its output byte for byte as it was. 0 when the load fails.
std::uint64_t Digest(const char* path, IDirect3DDevice8* device) {
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* remap = nullptr;
    if (FAILED(D3DXLoadMeshFromX(path, D3DXMESH_SYSTEMMEM, device, nullptr, nullptr, nullptr, &mesh))) return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    if (SUCCEEDED(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, &remap))) {
        BYTE* v = nullptr;
        BYTE* ix = nullptr;
        DWORD* a = nullptr;
        const DWORD faces = mesh->GetNumFaces(), vertices = mesh->GetNumVertices();
        if (SUCCEEDED(mesh->LockVertexBuffer(0, &v))) {
            add(v, std::size_t(vertices) * D3DXGetFVFVertexSize(mesh->GetFVF()));
            mesh->UnlockVertexBuffer();
        }
        if (SUCCEEDED(mesh->LockIndexBuffer(0, &ix))) {
            const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
            for (std::size_t i = 0; i < std::size_t(faces) * 3; ++i) {
                std::uint32_t value;
                if (wide) std::memcpy(&value, ix + i * 4, 4);
                else {
                    std::uint16_t narrow;
                    std::memcpy(&narrow, ix + i * 2, 2);
                    value = narrow;
                }
                add(&value, 4);
            }
            mesh->UnlockIndexBuffer();
        }
        if (SUCCEEDED(mesh->LockAttributeBuffer(0, &a))) {
            add(a, std::size_t(faces) * 4);
            mesh->UnlockAttributeBuffer();
        }
    }
    if (remap) remap->Release();
    mesh->Release();
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.x...\n", argv[0]);
        return 2;
    }
    const bench::Repeats repeats = bench::Repeats::FromEnvironment();
    d3d8::NullDevice device;
    for (int i = 1; i < argc; ++i) {
        const std::string plain = IsCompressed(argv[i]) ? WritePlainCopy(argv[i]) : std::string();
        std::vector<double> inflateTimes, bareTimes, plainTimes;
        Run last;
        ResetPeak();
        // The compressed file's companions are measured in turn with its
        // loads, after the first, so that the machine's ups and downs touch
        // all three alike.
        bool first = true;
        auto once = [&]() -> double {
            last = LoadOnce(argv[i], &device);
            if (!last.ok) return -1;
            if (!plain.empty() && !first) {
                inflateTimes.push_back(InflateOnce(argv[i]));
                bareTimes.push_back(BareInflateOnce(argv[i]));
                const Run p = LoadOnce(plain.c_str(), &device);
                plainTimes.push_back(p.ok ? p.us : -1);
            }
            first = false;
            return last.us;
        };
        const bench::Figures f = bench::Measure(once, repeats);
        if (!plain.empty()) {
            std::error_code ec;
            std::filesystem::remove(plain, ec);
        }
        if (!f.ok) {
            bench::Print(argv[i], f);
            continue;
        }
        std::fprintf(stderr, "%s peak RSS MiB=%.0f\n", argv[i], PeakMiB());
        double bare = 0;
        if (!plain.empty()) {
            const double inflate = bench::MedianOf(inflateTimes), load = bench::MedianOf(plainTimes);
            bare = bench::MedianOf(bareTimes);
            std::fprintf(stderr,
                         "%s read and inflate alone us=%.0f (with ISA-L and no checks us=%.0f), inflated body "
                         "loaded as a plain file us=%.0f, sum us=%.0f\n",
                         argv[i], inflate, bare, load, inflate + load);
        }
        std::error_code ec;
        const double bytes = double(std::filesystem::file_size(argv[i], ec));
        char extra[160];
        std::snprintf(extra, sizeof extra, "faces=%u vertices=%u subsets=%u fvf=0x%X mbps=%.0f", last.faces,
                      last.vertices, last.subsets, last.fvf, f.medianUs > 0 ? bytes / f.medianUs : 0);
        std::string more = extra;
        if (bare > 0) {
            char isal[48];
            std::snprintf(isal, sizeof isal, " isal_us=%.1f", bare);
            more += isal;
        }
        if (std::getenv("XLOAD_DIGEST")) {
            char digest[40];
            std::snprintf(digest, sizeof digest, " digest=%016llx", (unsigned long long)Digest(argv[i], &device));
            more += digest;
        }
        bench::Print(argv[i], f, more);
    }
    return 0;
}
