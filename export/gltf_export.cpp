// ReadTextures and ExportFile: the texture files and the whole export.
#include "export/gltf_export.h"

#include "d3dx8/image_file.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

namespace tolvane::gltf {
namespace {

// Texture files larger than this are left out (the texture loader's own cap).
constexpr std::uintmax_t kMaxTextureBytes = std::uintmax_t{1536} << 20;

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxTextureBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(std::size_t(size));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    return std::size_t(in.gcount()) == out.size();
}

// Pixels R, G, B, A as PNG bytes (RGB when every pixel is opaque).
bool EncodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& png) {
    bool opaque = true;
    for (std::size_t i = 3; i < rgba.size() && opaque; i += 4) opaque = rgba[i] == 255;
    std::vector<std::uint8_t> rgb;
    if (opaque) {
        rgb.resize(rgba.size() / 4 * 3);
        for (std::size_t i = 0, o = 0; i + 3 < rgba.size(); i += 4, o += 3) std::memcpy(&rgb[o], &rgba[i], 3);
    }
    spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!encoder) return false;
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int status = spng_set_option(encoder, SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) status = spng_set_ihdr(encoder, &header);
    // One filter and a light zlib level: a fraction of the default's time.
    if (status == 0) status = spng_set_option(encoder, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
    if (status == 0) status = spng_set_option(encoder, SPNG_IMG_COMPRESSION_LEVEL, 3);
    const std::vector<std::uint8_t>& pixels = opaque ? rgb : rgba;
    if (status == 0)
        status = spng_encode_image(encoder, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    bool ok = false;
    if (status == 0) {
        std::size_t size = 0;
        void* bytes = spng_get_png_buffer(encoder, &size, &status);
        if (bytes && status == 0) {
            const auto* first = static_cast<const std::uint8_t*>(bytes);
            png.assign(first, first + size);
            ok = true;
        }
        std::free(bytes);
    }
    spng_ctx_free(encoder);
    return ok;
}

bool StartsWith(const std::vector<std::uint8_t>& d, const char* sig, std::size_t n) {
    return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

}  // namespace

Textures ReadTextures(const d3dx::XScene& scene, const std::string& folder, std::vector<std::string>& warnings) {
    Textures out;
    try {
        out.imageOfMaterial.assign(scene.materials.size(), -1);
        std::map<std::string, int> byPath;  // one image for each file
        std::map<std::string, bool> said;  // one warning or note for each name
        for (std::size_t i = 0; i < scene.materials.size(); ++i) {
            const d3dx::XMaterial& material = scene.materials[i];
            // A material without a texture of its own takes its effect's.
            const std::string& name = material.hasTexture ? material.textureFilename : material.effectTexture;
            if (name.empty()) continue;
            const d3dx::TextureFile found = d3dx::FindTextureFile(folder, name);
            const std::string& path = found.path;
            if (path.empty() || found.how != d3dx::TextureFileFound::asWritten) {
                if (!said[name]) {
                    said[name] = true;
                    warnings.push_back(path.empty() ? "texture '" + name + "' not found; left out"
                                                    : d3dx::TextureFoundNote(name, found));
                }
                if (path.empty()) continue;
            }
            if (auto it = byPath.find(path); it != byPath.end()) {
                out.imageOfMaterial[i] = it->second;
                continue;
            }
            out.files.push_back(path);
            int index = -1;
            std::vector<std::uint8_t> bytes, rgba;
            std::uint32_t width = 0, height = 0;
            if (!ReadWholeFile(path, bytes)) {
                warnings.push_back("texture '" + path + "' cannot be read; left out");
            } else if (!d3dx::DecodeImageRgba(bytes.data(), bytes.size(), width, height, rgba)) {
                warnings.push_back("texture '" + path + "' is not an image that can be read; left out");
            } else {
                Image image;
                image.name = std::filesystem::path(path).filename().string();
                if (StartsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) {
                    image.mimeType = "image/png";
                    image.bytes = std::move(bytes);
                } else if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) {
                    image.mimeType = "image/jpeg";
                    image.bytes = std::move(bytes);
                } else if (EncodePng(rgba, width, height, image.bytes)) {
                    image.mimeType = "image/png";
                } else {
                    warnings.push_back("texture '" + path + "' could not be written as PNG; left out");
                }
                if (!image.mimeType.empty()) {
                    out.images.push_back(std::move(image));
                    index = int(out.images.size() - 1);
                }
            }
            byPath[path] = index;
            out.imageOfMaterial[i] = index;
        }
    } catch (const std::bad_alloc&) {
        warnings.push_back("out of memory reading textures; they are left out");
        out = Textures{};
        out.imageOfMaterial.assign(scene.materials.size(), -1);
    }
    return out;
}

int ExportFile(const std::string& xfile, const std::string& out, double ticksPerSecond) {
    d3dx::XScene scene;
    const HRESULT hr =
        d3dx::LoadXScene(xfile.c_str(), scene, d3dx::XSceneOptions{.meshData = true, .ticksPerSecond = ticksPerSecond});
    if (FAILED(hr)) {
        std::fprintf(stderr, "tolvane: %s: %s; nothing written\n", xfile.c_str(),
                     hr == E_OUTOFMEMORY ? "out of memory" : "not a DirectX .X mesh file that can be loaded");
        return 1;
    }
    std::vector<std::string> warnings;
    std::string folder;
    if (const std::size_t slash = xfile.rfind('/'); slash != std::string::npos) folder = xfile.substr(0, slash + 1);
    Textures textures = ReadTextures(scene, folder, warnings);
    std::vector<std::string> inputs = textures.files;
    inputs.push_back(xfile);
    Model model;
    const bool built = BuildModel(scene, std::move(textures), model, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "tolvane: %s: %s\n", xfile.c_str(), w.c_str());
    if (!built) {
        std::fprintf(stderr, "tolvane: %s: out of memory; nothing written\n", xfile.c_str());
        return 1;
    }
    scene = d3dx::XScene{};  // the model holds all it needs
    std::string error;
    std::string ext = std::filesystem::path(out).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool ok;
    if (ext == ".gltf") {
        ok = WriteGltfFiles(model, out, inputs, error);
    } else {
        ok = WriteGlbFile(model, out, inputs, error);
    }
    if (!ok) {
        std::fprintf(stderr, "tolvane: %s; nothing written\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tolvane::gltf
