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
#include <optional>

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

// One texture file: read and decoded (to check it is an image) on any
// thread, then, unless PNG or JPEG already, written as PNG (Encode), on any
// thread too. Each touches only its job.
struct TextureJob {
    std::string path;
    Image image;                       // mimeType empty: left out, `warning` says why
    std::vector<std::uint8_t> pixels;  // decoded, until encoded
    std::uint32_t width = 0, height = 0;
    std::string warning;
    bool outOfMemory = false;

    void Decode() noexcept {
        try {
            std::vector<std::uint8_t> bytes;
            if (!ReadWholeFile(path, bytes)) {
                warning = "texture '" + path + "' cannot be read; left out";
                return;
            }
            if (!d3dx::DecodeImageRgba(bytes.data(), bytes.size(), width, height, pixels)) {
                warning = "texture '" + path + "' is not an image that can be read; left out";
                return;
            }
            image.name = std::filesystem::path(path).filename().string();
            image.mimeType = "image/png";
            if (StartsWith(bytes, "\x89PNG\r\n\x1A\n", 8) || StartsWith(bytes, "\xFF\xD8\xFF", 3)) {
                if (bytes[0] == 0xFF) image.mimeType = "image/jpeg";
                image.bytes = std::move(bytes);
                pixels = {};
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    // Empty unless Decode left pixels to write.
    void Encode() noexcept {
        if (pixels.empty()) return;
        if (!EncodePng(pixels.data(), width, height, image.bytes)) {
            image.mimeType.clear();
            warning = "texture '" + path + "' could not be written as PNG; left out";
        }
        pixels = {};
    }
};

// The materials' textures in three steps: which files (in material order,
// each file once, with what is said about it), then every file read and
// decoded at once, then every PNG written at once (which may run while the
// model is built: only its bytes come later). The images, their order and
// the lines are as one file at a time would give them.
class TextureSet {
public:
    TextureSet(const d3dx::XScene& scene, const std::string& folder) {
        materials_ = scene.materials.size();
        jobOfMaterial_.assign(materials_, -1);
        std::map<std::string, int> byPath;  // one job for each file
        std::map<std::string, bool> said;   // one warning or note for each name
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
                    notes_.emplace_back(jobs_.size(), path.empty() ? "texture '" + name + "' not found; left out"
                                                                   : d3dx::TextureFoundNote(name, found));
                }
                if (path.empty()) continue;
            }
            if (auto it = byPath.find(path); it != byPath.end()) {
                jobOfMaterial_[i] = it->second;
                continue;
            }
            byPath[path] = jobOfMaterial_[i] = int(jobs_.size());
            files_.push_back(path);
            jobs_.emplace_back();
            jobs_.back().path = path;
        }
        RunJobs(jobs_.size(), [&](std::size_t j) { jobs_[j].Decode(); });
    }

    void Encode() noexcept {
        RunJobs(jobs_.size(), [&](std::size_t j) { jobs_[j].Encode(); });
    }

    // The textures as they stand: before Encode, each image without its
    // bytes (every PNG taken to succeed). Throws bad_alloc as ReadTextures
    // would have.
    Textures Take(std::vector<std::string>& warnings, bool withBytes) {
        for (const TextureJob& job : jobs_)
            if (job.outOfMemory) throw std::bad_alloc();
        Textures out;
        out.files = files_;
        out.imageOfMaterial.assign(materials_, -1);
        std::vector<int> imageOfJob(jobs_.size(), -1);
        std::size_t note = 0;
        for (std::size_t j = 0; j <= jobs_.size(); ++j) {
            for (; note < notes_.size() && notes_[note].first == j; ++note) warnings.push_back(notes_[note].second);
            if (j == jobs_.size()) break;
            TextureJob& job = jobs_[j];
            if (!job.warning.empty()) warnings.push_back(job.warning);
            if (job.image.mimeType.empty()) continue;
            out.images.push_back(Image{job.image.name, job.image.mimeType, {}});
            if (withBytes) out.images.back().bytes = std::move(job.image.bytes);
            imageOfJob[j] = int(out.images.size() - 1);
        }
        for (std::size_t i = 0; i < materials_; ++i)
            if (jobOfMaterial_[i] >= 0) out.imageOfMaterial[i] = imageOfJob[std::size_t(jobOfMaterial_[i])];
        return out;
    }

private:
    std::size_t materials_ = 0;
    std::vector<TextureJob> jobs_;
    std::vector<int> jobOfMaterial_;
    std::vector<std::pair<std::size_t, std::string>> notes_;  // (said before job, text)
    std::vector<std::string> files_;
};

Textures LeftOut(const d3dx::XScene& scene, std::vector<std::string>& warnings) {
    warnings.push_back("out of memory reading textures; they are left out");
    Textures out;
    out.imageOfMaterial.assign(scene.materials.size(), -1);
    return out;
}

// The model with its textures, the PNGs written while the model is built
// (BuildModel needs only which materials have an image, not its bytes).
// The same model and lines as ReadTextures then BuildModel; false only when
// memory runs out.
bool BuildWithTextures(const d3dx::XScene& scene, const std::string& folder, Model& model,
                       std::vector<std::string>& textureFiles, std::vector<std::string>& warnings) {
    std::vector<std::string> textureLines, buildLines;
    Textures planned;
    std::optional<TextureSet> set;
    try {
        set.emplace(scene, folder);
        std::vector<std::string> unused;
        planned = set->Take(unused, false);
    } catch (const std::bad_alloc&) {
        set.reset();
        planned = LeftOut(scene, textureLines);
    }
    bool built;
    {
        Background encoding;
        if (set) encoding.Start([&] { set->Encode(); });
        built = BuildModel(scene, planned, model, buildLines);
    }
    Textures done;
    try {
        done = set ? set->Take(textureLines, true) : planned;
    } catch (const std::bad_alloc&) {
        done = LeftOut(scene, textureLines);
    }
    if (done.imageOfMaterial != planned.imageOfMaterial || done.images.size() != model.images.size()) {
        // A PNG could not be written after all: the model again, without it.
        buildLines.clear();
        textureFiles = done.files;
        built = BuildModel(scene, std::move(done), model, buildLines);
    } else {
        textureFiles = done.files;
        for (std::size_t i = 0; i < done.images.size(); ++i) model.images[i].bytes = std::move(done.images[i].bytes);
    }
    warnings.insert(warnings.end(), textureLines.begin(), textureLines.end());
    warnings.insert(warnings.end(), buildLines.begin(), buildLines.end());
    return built;
}

}  // namespace

Textures ReadTextures(const d3dx::XScene& scene, const std::string& folder, std::vector<std::string>& warnings) {
    try {
        TextureSet set(scene, folder);
        set.Encode();
        return set.Take(warnings, true);
    } catch (const std::bad_alloc&) {
        return LeftOut(scene, warnings);
    }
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
        Model model;
        std::vector<std::string> inputs;
        const bool built = BuildWithTextures(scene, folder, model, inputs, warnings);
        inputs.push_back(xfile);
        inputs.insert(inputs.end(), otherInputs.begin(), otherInputs.end());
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
