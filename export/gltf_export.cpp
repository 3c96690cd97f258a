// ReadTextures and ExportFile: the texture files and the whole export.
#include "export/gltf_export.h"

#include "export/png.h"
#include "export/workers.h"

#include "d3dx8/image_file.h"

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

bool StartsWith(const std::vector<std::uint8_t>& d, const char* sig, std::size_t n) {
    return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

// One texture file: read, decoded (to check it is an image) and, unless PNG
// or JPEG already, written as PNG. Runs on any thread; touches only `job`.
struct TextureJob {
    std::string path;
    Image image;          // mimeType empty: left out, `warning` says why
    std::string warning;
    bool outOfMemory = false;
};

// The decoded pixels of the last texture a thread did, kept for its next:
// a texture the size of the last one is decoded into pages already mapped.
thread_local std::vector<std::uint8_t> t_pixels;

void DoTexture(TextureJob& job) noexcept {
    try {
        std::vector<std::uint8_t> bytes;
        std::uint32_t width = 0, height = 0;
        if (!ReadWholeFile(job.path, bytes)) {
            job.warning = "texture '" + job.path + "' cannot be read; left out";
            return;
        }
        if (!d3dx::DecodeImageRgba(bytes.data(), bytes.size(), width, height, t_pixels)) {
            job.warning = "texture '" + job.path + "' is not an image that can be read; left out";
            return;
        }
        Image& image = job.image;
        image.name = std::filesystem::path(job.path).filename().string();
        if (StartsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) {
            image.mimeType = "image/png";
            image.bytes = std::move(bytes);
        } else if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) {
            image.mimeType = "image/jpeg";
            image.bytes = std::move(bytes);
        } else if (EncodePng(t_pixels.data(), width, height, image.bytes)) {
            image.mimeType = "image/png";
        } else {
            job.warning = "texture '" + job.path + "' could not be written as PNG; left out";
        }
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
    }
}

}  // namespace

Textures ReadTextures(const d3dx::XScene& scene, const std::string& folder, std::vector<std::string>& warnings) {
    Textures out;
    try {
        out.imageOfMaterial.assign(scene.materials.size(), -1);
        // First the names, in material order: each file found once, and what
        // is said about it in that order; then every file at once; then the
        // images in the order of their first material, as one at a time gave.
        std::vector<TextureJob> jobs;
        std::vector<int> jobOfMaterial(scene.materials.size(), -1);
        std::vector<std::pair<int, std::string>> notes;  // (said before job, text)
        std::map<std::string, int> byPath;  // one job for each file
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
                    notes.emplace_back(int(jobs.size()), path.empty() ? "texture '" + name + "' not found; left out"
                                                                      : d3dx::TextureFoundNote(name, found));
                }
                if (path.empty()) continue;
            }
            if (auto it = byPath.find(path); it != byPath.end()) {
                jobOfMaterial[i] = it->second;
                continue;
            }
            byPath[path] = jobOfMaterial[i] = int(jobs.size());
            out.files.push_back(path);
            jobs.push_back(TextureJob{path, {}, {}, false});
        }
        RunJobs(jobs.size(), [&](std::size_t j) { DoTexture(jobs[j]); });
        for (const TextureJob& job : jobs)
            if (job.outOfMemory) throw std::bad_alloc();
        std::vector<int> imageOfJob(jobs.size(), -1);
        std::size_t note = 0;
        for (std::size_t j = 0; j <= jobs.size(); ++j) {
            for (; note < notes.size() && notes[note].first == int(j); ++note) warnings.push_back(notes[note].second);
            if (j == jobs.size()) break;
            if (!jobs[j].warning.empty()) warnings.push_back(jobs[j].warning);
            if (jobs[j].image.mimeType.empty()) continue;
            out.images.push_back(std::move(jobs[j].image));
            imageOfJob[j] = int(out.images.size() - 1);
        }
        for (std::size_t i = 0; i < jobOfMaterial.size(); ++i)
            if (jobOfMaterial[i] >= 0) out.imageOfMaterial[i] = imageOfJob[std::size_t(jobOfMaterial[i])];
    } catch (const std::bad_alloc&) {
        warnings.push_back("out of memory reading textures; they are left out");
        out = Textures{};
        out.imageOfMaterial.assign(scene.materials.size(), -1);
    }
    return out;
}

int ExportFileTo(const std::string& xfile, const std::string& out, double ticksPerSecond,
                 const std::vector<std::string>& otherInputs, bool nameLoaderLines, std::string& messages) {
    auto say = [&](const std::string& line) {
        try {
            messages += "tolvane: " + line + "\n";
        } catch (const std::bad_alloc&) {
        }
    };
    d3dx::XScene scene;
    const HRESULT hr = d3dx::LoadXScene(
        xfile.c_str(), scene,
        d3dx::XSceneOptions{.meshData = true, .ticksPerSecond = ticksPerSecond, .printWarnings = false});
    for (const std::string& w : scene.warnings) {
        try {
            messages += (nameLoaderLines ? "tolvane: " + xfile + ": " : std::string()) + w + "\n";
        } catch (const std::bad_alloc&) {
        }
    }
    if (FAILED(hr)) {
        say(xfile + ": " +
            (hr == E_OUTOFMEMORY ? "out of memory" : "not a DirectX .X mesh file that can be loaded") +
            "; nothing written");
        return 1;
    }
    try {
        std::vector<std::string> warnings;
        std::string folder;
        if (const std::size_t slash = xfile.rfind('/'); slash != std::string::npos) folder = xfile.substr(0, slash + 1);
        Textures textures = ReadTextures(scene, folder, warnings);
        std::vector<std::string> inputs = textures.files;
        inputs.push_back(xfile);
        inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
        Model model;
        const bool built = BuildModel(scene, std::move(textures), model, warnings);
        for (const std::string& w : warnings) say(xfile + ": " + w);
        if (!built) {
            say(xfile + ": out of memory; nothing written");
            return 1;
        }
        scene = d3dx::XScene{};  // the model holds all it needs
        std::string error;
        std::string ext = std::filesystem::path(out).extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        const bool ok = ext == ".gltf" ? WriteGltfFiles(model, out, inputs, error)
                                       : WriteGlbFile(model, out, inputs, error);
        if (!ok) {
            say(error + "; nothing written");
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        say(xfile + ": out of memory; nothing written");
        return 1;
    }
}

int ExportFile(const std::string& xfile, const std::string& out, double ticksPerSecond) {
    std::string messages;
    const int status = ExportFileTo(xfile, out, ticksPerSecond, {}, false, messages);
    std::fputs(messages.c_str(), stderr);
    return status;
}

}  // namespace tolvane::gltf
