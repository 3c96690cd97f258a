// Texture loading benchmark (see README.md): writes square textures of each
// size in each format the loader reads into a temporary folder, then times
// D3DXCreateTextureFromFileExA with the program's own arguments on them,
// beside the bare decoder on the same file and a plain read of it.
//   texload [SIZE...]        (default 2048 4096 8192; TEXLOAD_RUNS=N runs per row,
//                             TEXLOAD_FORMAT=NAME only the formats whose name holds NAME)
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d3dx8/d3dx8.h"
#include "texture_recording_device.h"

// jpeglib.h needs FILE and size_t first, and defines TRUE and FALSE.
#include <jpeglib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// stb_image rejects any picture wider or taller than this; the largest default size is 8192.
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// --- The pictures ---------------------------------------------------------------------
// Gradients with blocky noise: about what a painted texture costs a PNG or
// JPEG encoder (neither flat nor random). RGB, rows top-down.
Bytes Picture(int n) {
    // Three bytes per texel, n × n texels, rows top-down; n = 2048 gives 12,582,912 bytes.
    Bytes p(std::size_t(n) * n * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Shifting x and y right by 2 gives every texel of a 4 × 4 block the same hash, which
            // makes the noise blocky; the multiplies and xor-shifts below only mix its bits.
            std::uint32_t h = std::uint32_t(x >> 2) * 0x9E3779B1u ^ std::uint32_t(y >> 2) * 0x85EBCA77u;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            unsigned char* d = p.data() + (std::size_t(y) * n + x) * 3;
            // Each channel is a gradient plus noise from separate bits of the hash: red runs
            // 0..254 across x plus 0..15, green runs down y plus 0..15, and blue runs along the
            // diagonal plus 0..31, with & 255 wrapping each into a byte.
            d[0] = static_cast<unsigned char>((x * 255 / n + (h & 15)) & 255);
            d[1] = static_cast<unsigned char>((y * 255 / n + ((h >> 4) & 15)) & 255);
            d[2] = static_cast<unsigned char>(((x + y) * 127 / n + ((h >> 8) & 31)) & 255);
        }
    return p;
}

// Half size by 2 x 2 averages (the file's own mip levels).
Bytes Half(const Bytes& p, int n) {
    // An odd or 1-texel side still halves: m is at least 1, and reads past the last row or column
    // are clamped to it.
    const int m = std::max(1, n / 2);
    Bytes out(std::size_t(m) * m * 3);
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) {
                    return unsigned(p[(std::size_t(std::min(yy, n - 1)) * n + std::min(xx, n - 1)) * 3 + c]);
                };
                // Rounded average of the 2 × 2 block: texels 10, 11, 12 and 13 give (46 + 2) / 4 =
                // 12.
                out[(std::size_t(y) * m + x) * 3 + c] =
                    static_cast<unsigned char>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                                at(2 * x + 1, 2 * y + 1) + 2) / 4);
            }
    return out;
}

// Little-endian, low byte first, as the BMP, TGA and DDS fields below are stored.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// --- The files --------------------------------------------------------------------------
Bytes Png(const Bytes& p, int n) {
    // Encodes into a memory buffer at compression level 6, as 8-bit truecolour RGB; if encoding
    // fails the result is empty.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_ihdr ihdr{};
    ihdr.width = std::uint32_t(n);
    ihdr.height = std::uint32_t(n);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    Bytes out;
    if (spng_encode_image(ctx, p.data(), p.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t len = 0;
        int error = 0;
        auto* buf = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &len, &error));
        if (buf) out.assign(buf, buf + len);
        std::free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

Bytes Jpeg(const Bytes& p, int n, bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    // The memory destination fills in buf and len, and they are final only after
    // jpeg_finish_compress; buf is copied out and freed after the compressor is destroyed.
    jpeg_mem_dest(&info, &buf, &len);
    info.image_width = JDIMENSION(n);
    info.image_height = JDIMENSION(n);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality 90; TRUE forces baseline-compatible quantization tables.
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive) jpeg_simple_progression(&info);  // libjpeg's ten scans
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes writable row pointers, hence the const_cast; rows go in one at a time,
        // top-down.
        JSAMPROW row = const_cast<JSAMPROW>(p.data() + std::size_t(info.next_scanline) * n * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buf, buf + len);
    jpeg_destroy_compress(&info);
    std::free(buf);
    return out;
}

// Uncompressed 24-bit, bottom row first.
Bytes Tga(const Bytes& p, int n) {
    // A fixed 12-byte start of the header comes first, then width, height, 24 bits per pixel and a
    // zero descriptor byte; with that zero, readers take the rows bottom-up, so the loop starts at
    // the last picture row.
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, unsigned(n));
    Put16(b, unsigned(n));
    b.push_back(24);
    b.push_back(0);
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x) {
            const unsigned char* s = p.data() + (std::size_t(y) * n + x) * 3;
            // RGB becomes BGR, the byte order that TGA and BMP pixel data use.
            b.insert(b.end(), {s[2], s[1], s[0]});
        }
    return b;
}

// 24-bit BI_RGB, bottom row first (n is a multiple of 4: no row padding).
Bytes Bmp(const Bytes& p, int n) {
    // No row padding is needed because each row is 3n bytes, a multiple of 4 whenever n is.
    const std::uint32_t pixels = std::uint32_t(n) * std::uint32_t(n) * 3;
    Bytes b = {'B', 'M'};
    // File size is the 54 header bytes (14 of file header, 40 of info header) plus the pixels; n =
    // 4 gives 54 + 48 = 102.
    Put32(b, 54 + pixels);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, std::uint32_t(n));
    Put32(b, std::uint32_t(n));
    Put16(b, 1);
    Put16(b, 24);
    // The remaining six info-header fields, including the pixel data size.
    for (std::uint32_t v : {0u, pixels, 2835u, 2835u, 0u, 0u}) Put32(b, v);
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x) {
            const unsigned char* s = p.data() + (std::size_t(y) * n + x) * 3;
            b.insert(b.end(), {s[2], s[1], s[0]});
        }
    return b;
}

// Builds the 128-byte DDS header: the magic, then 124 bytes of fields, where the flags, the size
// field and the pixel format differ between DXT1 and 32-bit, and the level count is written as
// given.
Bytes DdsHeader(int n, int levels, bool dxt1) {
    Bytes b = {'D', 'D', 'S', ' '};
    Put32(b, 124);
    Put32(b, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0) | (dxt1 ? 0x80000 : 0x8));
    Put32(b, std::uint32_t(n));
    Put32(b, std::uint32_t(n));
    // For DXT1 this is the whole top level, at 8 bytes per 4 × 4 block (n = 2048: 512 × 512 × 8 =
    // 2,097,152); otherwise it is one row, at 4 bytes per texel (n = 2048: 8192).
    Put32(b, dxt1 ? std::uint32_t(n / 4) * std::uint32_t(n / 4) * 8 : std::uint32_t(n) * 4);
    Put32(b, 0);
    Put32(b, std::uint32_t(levels));
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    // DXT1 is named by its four-character code; the other branch describes 32-bit pixels by bit
    // masks for red, green, blue and then alpha.
    if (dxt1) {
        Put32(b, 0x4);
        b.insert(b.end(), {'D', 'X', 'T', '1'});
        for (int i = 0; i < 5; ++i) Put32(b, 0);
    } else {
        Put32(b, 0x40 | 0x1);
        Put32(b, 0);
        for (std::uint32_t v : {32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(b, v);
    }
    Put32(b, 0x1000 | (levels > 1 ? 0x400008 : 0));
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    return b;
}

// Keeps the top 5, 6 and 5 bits of R, G and B: (255, 128, 0) gives (31 << 11) | (32 << 5) | 0 =
// 64512.
unsigned To565(const unsigned char* c) { return ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3); }

// One level as DXT1: per 4 x 4 block the darkest and brightest texels as end
// points, each texel the nearest of the four colours along the line.
void AppendDxt1(Bytes& b, const Bytes& p, int n) {
    // A level under 4 texels wide still gets one block, with its texel coordinates clamped to the
    // last row and column, so a 2 × 2 level repeats texels.
    for (int by = 0; by < std::max(1, n / 4); ++by)
        for (int bx = 0; bx < std::max(1, n / 4); ++bx) {
            const unsigned char* t[16];
            int lo = 0, hi = 0;
            unsigned luma[16];
            for (int i = 0; i < 16; ++i) {
                const int x = std::min(bx * 4 + i % 4, n - 1), y = std::min(by * 4 + i / 4, n - 1);
                t[i] = p.data() + (std::size_t(y) * n + x) * 3;
                // Brightness weighted 2:5:1 for R, G and B, used only to pick the block's darkest
                // (lo) and brightest (hi) texels.
                luma[i] = 2u * t[i][0] + 5u * t[i][1] + t[i][2];
                if (luma[i] < luma[lo]) lo = i;
                if (luma[i] > luma[hi]) hi = i;
            }
            unsigned c0 = To565(t[hi]), c1 = To565(t[lo]);
            std::uint32_t codes = 0;
            // Equal end points would put DXT1 into three-colour mode; making c1 one less (or c0 =
            // 1, c1 = 0 for black) keeps four-colour mode, and codes of 0 then give every texel
            // c0.
            if (c0 == c1) {
                c1 = c0 > 0 ? c0 - 1 : 0;  // keep four-colour mode: codes 0
                if (c0 == 0) c0 = 1, c1 = 0;
            } else {
                // Four-colour mode needs c0 > c1; swapping lo and hi along with the end points
                // keeps c0 tied to t[hi].
                if (c0 < c1) std::swap(c0, c1), std::swap(lo, hi);
                const unsigned span = luma[hi] - luma[lo];
                for (int i = 0; i < 16; ++i) {
                    // Example: luma[lo] = 100, luma[hi] = 400 and a texel of 250 give f = 150 × 6
                    // / 300 = 3, so code 2, the colour two thirds of the way towards c0.
                    const unsigned f = span ? (luma[i] - luma[lo]) * 6 / span : 0;  // 0..6 from the dark end
                    // Codes 0 and 1 are c0 and c1; code 2 is the blend nearer c0 and code 3 the
                    // blend nearer c1.
                    const unsigned code = f >= 5 ? 0 : f >= 3 ? 2 : f >= 1 ? 3 : 1;
                    // Two bits per texel: texel i, counted row-major within the block, sits at
                    // bits 2i and 2i + 1.
                    codes |= code << (2 * i);
                }
            }
            // Each block is 8 bytes: both end points, then the 32 code bits, little-endian.
            Put16(b, c0);
            Put16(b, c1);
            Put32(b, codes);
        }
}

Bytes Dds(const Bytes& picture, int n, bool mips, bool dxt1) {
    // A full chain counts down to 1 × 1: n = 2048 halves eleven times, giving 12 levels.
    int levels = 1;
    if (mips)
        for (int m = n; m > 1; m /= 2) ++levels;
    Bytes b = DdsHeader(n, levels, dxt1);
    Bytes level = picture;
    for (int i = 0, m = n; i < levels; ++i, m = std::max(1, m / 2)) {
        // m has already been halved, so m * 2 is the previous level's side; each level is made
        // from the one above it, not from the picture.
        if (i > 0) level = Half(level, m * 2);
        if (dxt1) {
            AppendDxt1(b, level, m);
        } else {
            // Each texel is written as B, G, R and opaque alpha; read as a little-endian 32-bit
            // word, that matches the masks in the header.
            for (std::size_t t = 0; t < std::size_t(m) * m; ++t)
                b.insert(b.end(), {level[t * 3 + 2], level[t * 3 + 1], level[t * 3], 255});
        }
    }
    return b;
}

bool WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return bool(f);
}

// --- What is timed ---------------------------------------------------------------------
std::unique_ptr<unsigned char[]> ReadAll(const std::string& path, std::size_t& size) {
    // Reads the whole file in one fread, sized by fstat; returns null when the file cannot be
    // opened or fewer bytes arrive.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    struct stat st {};
    fstat(fileno(f), &st);
    size = std::size_t(st.st_size);
    std::unique_ptr<unsigned char[]> b(new unsigned char[size]);  // not zeroed, as the loader's
    const std::size_t got = std::fread(b.get(), 1, size, f);
    std::fclose(f);
    if (got != size) return nullptr;
    return b;
}

enum class Kind { png, jpeg, progressive, tga, bmp, dxt1, argb };
// TEXLOAD_FORMAT is matched as a substring of these names, so JPEG selects both JPEG kinds and DDS
// selects both DDS kinds.
const char* Name(Kind k) {
    switch (k) {
        case Kind::png: return "PNG";
        case Kind::jpeg: return "JPEG";
        case Kind::progressive: return "JPEG progressive";
        case Kind::tga: return "TGA";
        case Kind::bmp: return "BMP";
        case Kind::dxt1: return "DDS DXT1";
        default: return "DDS A8R8G8B8";
    }
}
// The DDS kinds are only read in Bare, so their bare column is the plain read.
const char* BareName(Kind k) {
    switch (k) {
        case Kind::png: return "libspng";
        case Kind::jpeg:
        case Kind::progressive: return "libjpeg-turbo";
        case Kind::tga:
        case Kind::bmp: return "stb_image";
        default: return "read";
    }
}

// Reading the file and decoding it to 32-bit pixels with the decoder the
// loader uses, nothing else (for DDS: reading it).
bool Bare(Kind kind, const std::string& path) {
    std::size_t size = 0;
    auto file = ReadAll(path, size);
    if (!file) return false;
    // Decodes to RGBA8, expanding tRNS transparency, into a buffer sized by
    // spng_decoded_image_size.
    if (kind == Kind::png) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.get(), size);
        std::size_t out = 0;
        bool ok = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out) == 0;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[out]);
        ok = ok && spng_decode_image(ctx, pixels.get(), out, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        spng_ctx_free(ctx);
        return ok;
    }
    if (kind == Kind::jpeg || kind == Kind::progressive) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr err{};
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.get(), size);
        jpeg_read_header(&info, TRUE);
        // libjpeg-turbo's BGRA output uses four bytes per texel, so each row is output_width × 4
        // bytes.
        info.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        const std::size_t row = std::size_t(info.output_width) * 4;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[row * info.output_height]);
        while (info.output_scanline < info.output_height) {
            JSAMPROW r = pixels.get() + row * info.output_scanline;
            jpeg_read_scanlines(&info, &r, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return true;
    }
    if (kind == Kind::tga || kind == Kind::bmp) {
        int w = 0, h = 0, c = 0;
        // Asks for 4 channels whatever the file holds; the pixels are freed at once because only
        // the decode time counts.
        stbi_uc* p = stbi_load_from_memory(file.get(), int(size), &w, &h, &c, 4);
        stbi_image_free(p);
        return p != nullptr;
    }
    return true;
}

// One static device serves the whole run and is created on first use; every call sets the same
// 8192 texture limit.
IDirect3DDevice8* Device() {
    // The recording device of the D3DX tests, reporting the GL device's
    // largest texture; its textures keep their levels in memory.
    static fixtures::RecordingDevice device;
    device.caps.MaxTextureWidth = device.caps.MaxTextureHeight = 8192;
    return &device;
}

bool Ours(const std::string& path, bool mips) {
    IDirect3DTexture8* texture = nullptr;
    // A size of 0 × 0 takes the file's own; 0 mip levels asks for a full chain and 1 for one
    // level; D3DFMT_UNKNOWN keeps the file's format; triangle filtering is used for both scaling
    // and mip generation.
    const HRESULT hr = D3DXCreateTextureFromFileExA(Device(), path.c_str(), 0, 0, mips ? 0 : 1, 0, D3DFMT_UNKNOWN,
                                                    D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0,
                                                    nullptr, nullptr, &texture);
    if (texture) texture->Release();
    return SUCCEEDED(hr);
}

double Ms(const std::function<bool()>& f, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    // f runs even after an earlier failure, and ok only ever goes from true to false, so one
    // failed run marks the whole row.
    ok = f() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Works on a copy; an even count averages the middle two, so 3, 5, 8, 9 gives 6.5, and an empty
// list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The peak resident memory of one call, in MiB: the kernel's high-water mark
// reset before it (clear_refs 5), read after it.
double PeakMiB(const std::function<bool()>& f) {
    // Writing 5 to clear_refs resets VmHWM to the current resident size, so the figure read
    // afterwards includes memory that was already resident before the call.
    if (FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", c);
        std::fclose(c);
    }
    f();
    double kb = 0;
    if (FILE* s = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, s))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
        std::fclose(s);
    }
    return kb / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    // Arguments that are not numbers become 0, and the size check below skips them.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2048, 4096, 8192};
    const char* runsEnv = std::getenv("TEXLOAD_RUNS");
    const int runs = runsEnv ? std::max(1, std::atoi(runsEnv)) : 5;
    const char* only = std::getenv("TEXLOAD_FORMAT");
    char tmpl[] = "/tmp/texload-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    std::printf("| format | size | mips | file MB | ours ms | bare ms | bare | ours/bare | read ms | ours peak MiB | bare peak MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    const Kind kinds[] = {Kind::png, Kind::jpeg, Kind::progressive, Kind::tga, Kind::bmp, Kind::dxt1, Kind::argb};
    const auto pathOf = [&](int n, Kind kind, bool mips) {
        // Only a DDS file brings its own levels; the others are written once
        // and loaded with and without a made chain.
        const bool dds = kind == Kind::dxt1 || kind == Kind::argb;
        // For example, n = 2048 in DDS DXT1 with mips gives dir + /t2048_5m.dds; the non-DDS kinds
        // get the same name for both mips values, so one file serves both rows.
        return dir + "/t" + std::to_string(n) + "_" + std::to_string(int(kind)) + (dds && mips ? "m" : "") +
               (kind == Kind::png                                  ? ".png"
                : kind == Kind::jpeg || kind == Kind::progressive ? ".jpg"
                : kind == Kind::tga                                ? ".tga"
                : kind == Kind::bmp                                ? ".bmp"
                                                                   : ".dds");
    };
    for (const int n : sizes) {
        // Sizes must be multiples of 4, so that BMP rows need no padding and DXT1 levels start in
        // whole blocks.
        if (n < 4 || n % 4 != 0) continue;
        {
            // Every file of this size written first, and the picture freed
            // before anything is timed, so that the peaks are the loads' own.
            const Bytes picture = Picture(n);
            for (const Kind kind : kinds)
                for (const bool mips : {true, false}) {
                    if (only && !std::strstr(Name(kind), only)) continue;
                    const std::string path = pathOf(n, kind, mips);
                    // On the second mips pass, a non-DDS kind finds its file already written.
                    if (fs::exists(path)) continue;
                    const Bytes file = kind == Kind::png           ? Png(picture, n)
                                       : kind == Kind::jpeg        ? Jpeg(picture, n, false)
                                       : kind == Kind::progressive ? Jpeg(picture, n, true)
                                       : kind == Kind::tga         ? Tga(picture, n)
                                       : kind == Kind::bmp         ? Bmp(picture, n)
                                                                   : Dds(picture, n, mips, kind == Kind::dxt1);
                    // A failed write ends the run with status 1.
                    if (!WriteFile(path, file)) return 1;
                }
        }
        for (const Kind kind : kinds)
            for (const bool mips : {true, false}) {
                if (only && !std::strstr(Name(kind), only)) continue;
                const std::string path = pathOf(n, kind, mips);
                bool ok = true;
                std::vector<double> ours, bare, read;
                Ours(path, mips);  // warm the page cache and the allocator
                // The three measurements alternate within each run, so a slow patch of the machine
                // touches all three columns alike.
                for (int r = 0; r < runs; ++r) {
                    ours.push_back(Ms([&] { return Ours(path, mips); }, ok));
                    bare.push_back(Ms([&] { return Bare(kind, path); }, ok));
                    read.push_back(Ms([&] {
                        std::size_t size = 0;
                        return ReadAll(path, size) != nullptr;
                    }, ok));
                }
                // Each peak is measured once, after the timing, and does not affect ok.
                const double oursPeak = PeakMiB([&] { return Ours(path, mips); });
                const double barePeak = PeakMiB([&] { return Bare(kind, path); });
                const double mb = double(fs::file_size(path)) / 1e6;
                const double o = Median(ours), b = Median(bare);
                // The ratio is 0 when the bare median is 0; FAILED marks a row in which any timed
                // call failed.
                std::printf("| %s | %d | %s | %.1f | %.1f | %.1f | %s | %.2f | %.1f | %.0f | %.0f |%s\n", Name(kind), n,
                            mips ? "full chain" : "one level", mb, o, b, BareName(kind), b > 0 ? o / b : 0,
                            Median(read), oursPeak, barePeak, ok ? "" : " FAILED");
                std::fflush(stdout);
            }
        // This size's files are removed before the next size is written, so the folder holds one
        // size at a time.
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
    fs::remove_all(dir);
    return 0;
}
