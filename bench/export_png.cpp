// export_png IMAGE...: the export's PNG setting against libspng's default
// encode and a few others, on the decoded pixels of each image (BMP, DDS,
// JPEG, PNG, TGA): the median milliseconds of ROUNDS encodes (environment
// EXPORT_PNG_ROUNDS, default 5), the bytes, and both as a ratio to the
// default's. Every encode is decoded again and compared with the pixels.
// EXPORT_PNG_ONLY=TEXT runs only the settings whose name holds TEXT (for
// counting one setting's instructions under callgrind).
#include "export/png.h"

#include "d3dx8/image_file.h"

#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tolvane::gltf::PngSetting;

struct Named {
    const char* name;
    PngSetting setting;
};

bool SamePixels(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& rgba) {
    spng_ctx* d = spng_ctx_new(0);
    std::vector<std::uint8_t> back;
    std::size_t size = 0;
    bool ok = d && spng_set_png_buffer(d, png.data(), png.size()) == 0 &&
              spng_decoded_image_size(d, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        back.resize(size);
        ok = spng_decode_image(d, back.data(), size, SPNG_FMT_RGBA8, 0) == 0 && back == rgba;
    }
    spng_ctx_free(d);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* r = std::getenv("EXPORT_PNG_ROUNDS");
    const int rounds = std::max(1, r ? std::atoi(r) : 5);
    const Named settings[] = {
        {"libspng default", tolvane::gltf::kDefaultPng},
        {"before: paeth, level 3", {false, 3, 1, SPNG_FILTER_CHOICE_PAETH}},
        {"export: up, level 4", tolvane::gltf::kExportPng},
        {"sub|up, level 1, rle", {false, 1, 3, SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP}},
        {"sub|up, level 2", {false, 2, 0, SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP}},
        {"up, level 2", {false, 2, 0, SPNG_FILTER_CHOICE_UP}},
        {"up, level 3", {false, 3, 0, SPNG_FILTER_CHOICE_UP}},
        {"all, level 3", {false, 3, 0, SPNG_FILTER_CHOICE_ALL}},
    };
    std::printf("%-40s %-30s %9s %10s %7s %7s\n", "image", "setting", "ms", "bytes", "time", "size");
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::uint8_t> rgba;
        std::uint32_t w = 0, h = 0;
        if (!d3dx::DecodeImageRgba(bytes.data(), bytes.size(), w, h, rgba)) {
            std::printf("%-40s does not decode\n", argv[a]);
            continue;
        }
        double baseMs = 0, baseBytes = 0;
        const char* only = std::getenv("EXPORT_PNG_ONLY");
        for (const Named& s : settings) {
            if (only && !std::strstr(s.name, only) && &s != &settings[0]) continue;
            std::vector<double> ms;
            std::vector<std::uint8_t> png;
            for (int k = 0; k < rounds; ++k) {
                png.clear();
                const auto t0 = std::chrono::steady_clock::now();
                if (!tolvane::gltf::EncodePng(rgba.data(), w, h, png, s.setting)) return 1;
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            std::sort(ms.begin(), ms.end());
            const double m = ms[ms.size() / 2];
            if (&s == &settings[0]) baseMs = m, baseBytes = double(png.size());
            std::printf("%-40s %-30s %9.2f %10zu %7.2f %7.3f%s\n", std::strrchr(argv[a], '/') ? std::strrchr(argv[a], '/') + 1 : argv[a],
                        s.name, m, png.size(), m / baseMs, double(png.size()) / baseBytes,
                        SamePixels(png, rgba) ? "" : "  PIXELS DIFFER");
        }
    }
    return 0;
}
