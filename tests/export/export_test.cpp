// tolvane --export, the real program: every sample file's export passes
// Khronos' glTF-Validator and, read back by a reader of our own and posed by
// glTF's rules, stands exactly where xpose poses the .X file (rest pose and
// every animation set at key times and between them); small fixtures for
// each conversion rule; damaged input writes nothing; an export replaces its
// whole set of files or none, never its inputs, and leaves no temporary file.
#include "gltf_reader.h"
#include "image_fixtures.h"

#include "d3dx8/image_file.h"
#include "d3dx8/scene.h"
#include "export/fileio.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wraps `s` in single quotes for the shell; each quote inside becomes '\'' (close, escaped quote,
// reopen), so "it's" turns into 'it'\''s' and no character, space or $ included, is interpreted by
// the shell.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its exit status, and its output (standard error
// too unless `quiet`, when that is dropped) in `output`.
int Shell(const std::string& command, std::string* output = nullptr, bool quiet = false) {
    // With `quiet` standard error goes to /dev/null, otherwise 2>&1 merges it into the text read
    // back, so failure messages carry the program's own words.
    std::FILE* p = ::popen((command + (quiet ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
    // A popen failure gives -1, the same value as a process ended by a signal, so callers
    // comparing with 0, 1 or 2 treat both as failure.
    if (!p) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // pclose waits for the command and returns its wait status; only a normal exit yields its exit
    // code, anything else -1.
    const int status = ::pclose(p);
    // `output` is filled only after the pipe is drained, and only when given.
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BinDir() {
    // Unset gives an empty prefix, so the program paths become "/tolvane" and "/xpose".
    const char* d = std::getenv("TOLVANE_BIN_DIR");
    return d ? d : "";
}
// The export program and the reference poser, both taken from the same build folder.
std::string Program() { return BinDir() + "/tolvane"; }
std::string Xpose() { return BinDir() + "/xpose"; }

std::string ValidatorDir() {
    const char* d = std::getenv("TOLVANE_GLTF_VALIDATOR_DIR");
    // An unset or empty variable falls back to the folder compiled in as
    // TOLVANE_GLTF_VALIDATOR_DEFAULT.
    return d && *d ? d : TOLVANE_GLTF_VALIDATOR_DEFAULT;
}
bool HaveValidator() {
    // Needs both node on the PATH and the validator package installed under the validator folder;
    // callers skip or leave out validation otherwise.
    return Shell("command -v node >/dev/null") == 0 && fs::exists(ValidatorDir() + "/node_modules/gltf-validator");
}

// A fresh folder per use, removed with its contents when it goes out of scope, so no two uses
// share files.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the XXXXXX in place inside t's buffer, which is why t, not the
        // template, becomes the path; on failure the path stays empty.
        std::string t = (fs::temp_directory_path() / "tolvane-export-XXXXXX").string();
        path = ::mkdtemp(t.data()) ? fs::path(t) : fs::path();
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor; a folder
        // that cannot be removed is simply left.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Returns a string, not a path, so the result goes straight into Quote, WriteText and Export.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Exports `xfile` to `out`; the exit status, and standard error in `err`.
int Export(const std::string& xfile, const std::string& out, std::string* err = nullptr) {
    // Output comes before the input on the command line; only the exit status is returned, with
    // standard output and error merged into `err`.
    return Shell(Quote(Program()) + " --export " + Quote(out) + " " + Quote(xfile), err);
}

struct Report {
    // The counts stay -1 unless the script's output begins with "errors=N warnings=M", so an
    // unparsed report fails every check for zero.
    int status = -1, errors = -1, warnings = -1;
    std::string text;
};
Report Validate(const std::string& file) {
    Report r;
    // The script gets the validator folder and the file; its whole output is kept in `text` for
    // failure messages.
    r.status = Shell("node " + Quote(TOLVANE_VALIDATE_JS) + " " + Quote(ValidatorDir()) + " " + Quote(file), &r.text);
    std::sscanf(r.text.c_str(), "errors=%d warnings=%d", &r.errors, &r.warnings);
    return r;
}

// The sample files (every .x, and the damaged file without an extension).
std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    // Without TOLVANE_XFILES_DIR, or with a non-folder there, the list is empty and the sample
    // tests skip.
    const char* dir = std::getenv("TOLVANE_XFILES_DIR");
    std::error_code ec;
    if (!dir || !fs::is_directory(dir, ec)) return files;
    // Recursive with an error_code, so an unreadable subfolder ends the walk instead of throwing.
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file() && (e.path().extension() == ".x" || e.path().filename() == "OV_GetNextToken"))
            files.push_back(e.path().string());
    // Sorted so the order, and the SCOPED_TRACE of a failing file, is the same on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// The project's own loader decides which samples count as damaged; the export is expected to fail
// exactly on those.
bool Loads(const std::string& file) {
    d3dx::XScene scene;
    return SUCCEEDED(d3dx::LoadXScene(file.c_str(), scene));
}

// xpose's positions of every loaded vertex, 3 per vertex.
bool XposePositions(const std::string& file, int set, double ticks, std::vector<double>& out) {
    std::string text;
    char t[64];
    // %.17g prints enough digits for the double to round-trip, so xpose poses at the very tick the
    // glTF side uses.
    std::snprintf(t, sizeof t, "%.17g", ticks);
    // Standard error is dropped (quiet) so only positions reach the parser; any nonzero exit
    // counts as failure.
    if (Shell(Quote(Xpose()) + " " + Quote(file) + " " + std::to_string(set) + " " + t, &text, true) != 0) return false;
    std::istringstream in(text);
    std::string header;
    // The first line is a header and skipped; every number after it is taken in order, three per
    // vertex, until the text stops parsing.
    std::getline(in, header);
    out.clear();
    double v;
    while (in >> v) out.push_back(v);
    return true;
}

// The largest distance between the export's vertices posed by glTF's rules
// and xpose's pose (z negated), for animation `animation` at `ticks` of set
// `set`; `radius` the rest pose's half diagonal.
struct PoseCheck {
    // `worst` and `radius` start at 0; a non-empty `error` means no comparison was made and the
    // distances mean nothing.
    double worst = 0, radius = 0;
    std::string error;
};

PoseCheck ComparePose(const std::string& xfile, const gltftest::Gltf& g, int set, int animation, double ticks,
                      double tps) {
    PoseCheck c;
    // The scene gives each .X mesh's vertex count and its first vertex in xpose's flat list, used
    // to pair exported meshes with .X ones.
    d3dx::XScene scene;
    if (FAILED(d3dx::LoadXScene(xfile.c_str(), scene))) {
        c.error = "does not load";
        return c;
    }
    std::vector<double> rest, posed;
    // Set -1 at tick 0 is the rest pose, used only for the model's size; the posed list must hold
    // three numbers for every loaded vertex or the pairing below would index past it.
    if (!XposePositions(xfile, -1, 0, rest) || !XposePositions(xfile, set, ticks, posed) ||
        posed.size() != std::size_t(scene.numVertices) * 3) {
        c.error = "xpose failed";
        return c;
    }
    // Starting at ±1e300 lets the first vertex set both bounds; i % 3 picks x, y or z.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], rest[i]);
        hi[i % 3] = std::max(hi[i % 3], rest[i]);
    }
    // Half the bounding box's diagonal, the scale the tolerance is taken against: a 2 × 2 × 1 box
    // has diagonal 3 and radius 1.5, so 1e-4 of it allows 1.5e-4.
    c.radius = 0.5 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                               (hi[2] - lo[2]) * (hi[2] - lo[2]));
    // Ticks become seconds for glTF: 2400 ticks at 4800 a second is 0.5 s; the rest pose uses no
    // animation and time 0.
    const auto world = gltftest::WorldMatrices(g, animation, animation >= 0 ? ticks / tps : 0);
    // A file without "meshes" counts zero and ends in the "no vertices compared" error.
    const std::size_t meshes = g.json.value("meshes", nlohmann::json::array()).size();
    std::size_t x = 0, checked = 0;
    for (std::size_t k = 0; k < meshes; ++k) {
        const std::vector<double> p = gltftest::PosedPositions(g, int(k), world);
        const std::size_t n = p.size() / 3;
        // The .X mesh it came from: the next one of its vertex count (meshes
        // without triangles are not exported).
        while (x < scene.meshes.size() && scene.meshes[x].numVertices != n) ++x;
        if (x == scene.meshes.size()) {
            c.error = "mesh " + std::to_string(k) + " matches no .X mesh";
            return c;
        }
        const std::size_t first = scene.meshes[x].firstVertex;
        for (std::size_t v = 0; v < n; ++v) {
            const double* e = &posed[(first + v) * 3];
            // The export's z is negated before measuring, as glTF's z runs opposite to the .X
            // file's.
            const double d = std::hypot(p[v * 3] - e[0], p[v * 3 + 1] - e[1], -p[v * 3 + 2] - e[2]);
            c.worst = std::max(c.worst, d);
        }
        checked += n;
        // Moves past the matched .X mesh so the next exported mesh cannot pair with it again.
        ++x;
    }
    // Without this an export with no vertices would pass with worst 0.
    if (checked == 0) c.error = "no vertices compared";
    return c;
}

// The animation of set `s` in the export (-1 when the set has none).
int AnimationOf(const gltftest::Gltf& g, const d3dx::XScene& scene, std::size_t s) {
    // An unnamed set is looked up as "Animation N" with N counted from 1: set 0 becomes "Animation
    // 1", as MatrixKeys expects.
    const std::string name = scene.sets[s].name.empty() ? "Animation " + std::to_string(s + 1) : scene.sets[s].name;
    const auto& anims = g.json.value("animations", nlohmann::json::array());
    for (std::size_t a = 0; a < anims.size(); ++a)
        if (anims[a].value("name", "") == name) return int(a);
    return -1;
}

// Key times of a set (at most `most`, spread over the set) and the times
// half-way to the next key; before the set's length, where a looping set
// wraps.
std::vector<double> TimesOf(const d3dx::XAnimationSet& set, std::size_t most) {
    // Seeded with 0 so the start of the set is always sampled; the ordered set merges the key
    // times of every channel, sorts them and drops duplicates.
    std::set<std::uint32_t> keys{0};
    for (const auto& a : set.animations) {
        for (const auto& k : a.translation) keys.insert(k.time);
        for (const auto& k : a.rotation) keys.insert(k.time);
        for (const auto& k : a.scale) keys.insert(k.time);
    }
    std::vector<std::uint32_t> all(keys.begin(), keys.end());
    std::vector<double> times;
    // Every step-th key is sampled: 80 keys with most 4 gives step 20 and keys 0, 20, 40, 60;
    // fewer keys than `most` gives step 1 and every key.
    const std::size_t step = std::max<std::size_t>(1, all.size() / most);
    for (std::size_t i = 0; i < all.size(); i += step) {
        // Keys at or past the length are left out, where a looping set would already show its
        // start again; a length of 0 keeps every key.
        if (set.lengthTicks > 0 && all[i] >= set.lengthTicks) break;
        times.push_back(all[i]);
        // The half-way time uses the very next key, not the next sampled one: keys 20 and 21 add
        // 20.5, checking interpolation between neighbours.
        if (i + 1 < all.size()) times.push_back((double(all[i]) + all[i + 1]) / 2);
    }
    return times;
}

// Rest pose and every set at its times against xpose.
void ExpectPosesMatch(const std::string& xfile, const std::string& glb) {
    // The ASSERTs here return from this helper only; gtest still records the failure for the
    // calling test.
    const gltftest::Gltf g = gltftest::Read(glb);
    ASSERT_TRUE(g.error.empty()) << g.error;
    d3dx::XScene scene;
    ASSERT_TRUE(SUCCEEDED(d3dx::LoadXScene(xfile.c_str(), scene)));
    const PoseCheck rest = ComparePose(xfile, g, -1, -1, 0, scene.ticksPerSecond);
    ASSERT_TRUE(rest.error.empty()) << rest.error;
    // The worst vertex must lie within 1e-4 of the rest pose's half diagonal, so the tolerance
    // scales with the model.
    EXPECT_LE(rest.worst, 1e-4 * rest.radius) << "rest pose, radius " << rest.radius;
    for (std::size_t s = 0; s < scene.sets.size(); ++s) {
        // Looked up before the skip below but used only for sets that have animations; a set with
        // none needs no glTF animation.
        const int a = AnimationOf(g, scene, s);
        if (scene.sets[s].animations.empty()) continue;
        ASSERT_GE(a, 0) << "set " << s << " has no animation";
        // Up to four sampled keys of the set, each followed by its half-way time.
        for (double t : TimesOf(scene.sets[s], 4)) {
            const PoseCheck c = ComparePose(xfile, g, int(s), a, t, scene.ticksPerSecond);
            ASSERT_TRUE(c.error.empty()) << c.error;
            EXPECT_LE(c.worst, 1e-4 * c.radius) << "set " << s << " at " << t << " ticks";
        }
    }
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary so no newline translation; the temporary stream writes and closes at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << text;
}

// --- Sample files -----------------------------------------------------------------

TEST(ExportSamples, EveryExportPassesTheValidator) {
    // Every sample is exported to the same out.glb, which is removed after a good export, so the
    // folder ends empty unless the program left a temporary file behind.
    const auto files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "sample files not found (TOLVANE_XFILES_DIR)";
    if (!HaveValidator()) GTEST_SKIP() << "node or gltf-validator missing (tools/setup.sh installs them)";
    TempDir dir;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string out = dir / "out.glb";
        std::string err;
        const int status = Export(file, out, &err);
        // A damaged sample must fail with exit status 1, leave no output and say "nothing
        // written"; the loop then goes on to the next file.
        if (!Loads(file)) {
            EXPECT_EQ(status, 1) << err;
            EXPECT_FALSE(fs::exists(out));
            EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
            continue;
        }
        ASSERT_EQ(status, 0) << err;
        // A good export must pass the validator with no errors and no warnings, not only exit 0.
        const Report r = Validate(out);
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_EQ(r.errors, 0) << r.text;
        EXPECT_EQ(r.warnings, 0) << r.text;
        fs::remove(out);
    }
    EXPECT_TRUE(fs::is_empty(dir.path)) << "temporary files left behind";
}

TEST(ExportSamples, PosesMatchXpose) {
    const auto files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "sample files not found (TOLVANE_XFILES_DIR)";
    // The pose comparison needs xpose, built only with the bench tools.
    if (!fs::exists(Xpose())) GTEST_SKIP() << "xpose not built (TOLVANE_BENCH=OFF)";
    TempDir dir;
    for (const std::string& file : files) {
        // Damaged samples are covered by the validator test above.
        if (!Loads(file)) continue;
        SCOPED_TRACE(file);
        const std::string out = dir / "out.glb";
        ASSERT_EQ(Export(file, out), 0);
        ExpectPosesMatch(file, out);
    }
}

// three.js's GLTFLoader, a real consumer, poses the animated samples where
// xpose does: rest pose and each set at a few of its times.
TEST(ExportSamples, ThreeJsPosesMatchXpose) {
    std::vector<std::string> animated;
    for (const std::string& f : SampleFiles())
        if (f.find("/animation/") != std::string::npos && Loads(f)) animated.push_back(f);
    if (animated.empty()) GTEST_SKIP() << "animated sample files not found (TOLVANE_XFILES_DIR)";
    if (!fs::exists(Xpose())) GTEST_SKIP() << "xpose not built (TOLVANE_BENCH=OFF)";
    // The three.js package is looked for in the same node_modules as the validator.
    if (Shell("command -v node >/dev/null") != 0 || !fs::exists(ValidatorDir() + "/node_modules/three"))
        GTEST_SKIP() << "node or three.js missing (tools/setup.sh installs them)";
    TempDir dir;
    for (const std::string& file : animated) {
        SCOPED_TRACE(file);
        const std::string out = dir / "out.glb";
        ASSERT_EQ(Export(file, out), 0);
        d3dx::XScene scene;
        ASSERT_TRUE(SUCCEEDED(d3dx::LoadXScene(file.c_str(), scene)));
        const gltftest::Gltf g = gltftest::Read(out);
        // The rest pose first (set -1, tick 0), then up to two sampled keys of each set with their
        // half-way times.
        std::vector<std::pair<int, double>> poses = {{-1, 0}};
        for (std::size_t s = 0; s < scene.sets.size(); ++s)
            for (double t : TimesOf(scene.sets[s], 2)) poses.push_back({int(s), t});
        std::vector<double> rest;
        ASSERT_TRUE(XposePositions(file, -1, 0, rest));
        // Same half diagonal as ComparePose, here through the three-argument hypot.
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (std::size_t i = 0; i < rest.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], rest[i]);
            hi[i % 3] = std::max(hi[i % 3], rest[i]);
        }
        const double radius = 0.5 * std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
        for (const auto& [set, ticks] : poses) {
            // The rest pose asks three.js for animation -1; a set is found by the name the export
            // gave it.
            const int animation = set < 0 ? -1 : AnimationOf(g, scene, std::size_t(set));
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%.17g", ticks / scene.ticksPerSecond);
            std::string text;
            // The script prints a header line and then the posed positions; a nonzero exit fails
            // with its output shown.
            ASSERT_EQ(Shell("node " + Quote(TOLVANE_THREE_POSE_JS) + " " + Quote(ValidatorDir()) + " " + Quote(out) +
                                " " + std::to_string(animation) + " " + seconds,
                            &text, true),
                      0)
                << text;
            std::istringstream in(text);
            std::string header;
            std::getline(in, header);
            std::vector<double> three;
            for (double v; in >> v;) three.push_back(v);
            std::vector<double> expected;
            ASSERT_TRUE(XposePositions(file, set, ticks, expected));
            // Every mesh of the samples is exported, in order: the vertices line up.
            ASSERT_EQ(three.size(), expected.size()) << header;
            double worst = 0;
            // Stops on whole triples only.
            for (std::size_t i = 0; i + 2 < three.size(); i += 3)
                worst = std::max(worst, std::hypot(three[i] - expected[i], three[i + 1] - expected[i + 1],
                                                   three[i + 2] - expected[i + 2]));
            EXPECT_LE(worst, 1e-4 * radius) << "set " << set << " at " << ticks << " ticks";
        }
    }
}

TEST(ExportSamples, GltfWithItsFilesBeside) {
    const auto files = SampleFiles();
    std::vector<std::string> textured;
    for (const std::string& f : files)
        if (f.find("tiger.x") != std::string::npos || f.find("cell.x") != std::string::npos ||
            f.find("tiny_4anim.x") != std::string::npos)
            textured.push_back(f);
    if (textured.empty()) GTEST_SKIP() << "sample files not found (TOLVANE_XFILES_DIR)";
    for (const std::string& file : textured) {
        SCOPED_TRACE(file);
        // A fresh folder per sample so the count below sees only that export's files.
        TempDir dir;
        // A name with a space checks that every file written beside the .gltf takes the .gltf's
        // stem.
        const std::string out = dir / "my model.gltf";
        ASSERT_EQ(Export(file, out), 0);
        const gltftest::Gltf g = gltftest::Read(out);
        ASSERT_TRUE(g.error.empty()) << g.error;
        const std::size_t images = g.json.value("images", nlohmann::json::array()).size();
        EXPECT_GE(images, 1u);
        // The .gltf, its .bin and one file per image; nothing else.
        std::size_t count = 0;
        for (const auto& e : fs::directory_iterator(dir.path)) {
            ++count;
            // rfind(prefix, 0) is 0 only when the name starts with "my model".
            EXPECT_EQ(e.path().filename().string().rfind("my model", 0), 0u) << e.path();
        }
        // One .gltf, one .bin and one file per image: 2 + images files, nothing else.
        EXPECT_EQ(count, 2 + images);
        for (std::size_t i = 0; i < images; ++i) {
            std::uint32_t w = 0, h = 0;
            std::vector<std::uint8_t> rgba;
            const auto bytes = g.ImageBytes(int(i));
            // Each image the .gltf points at must decode with the project's own image decoder.
            EXPECT_TRUE(d3dx::DecodeImageRgba(bytes.data(), bytes.size(), w, h, rgba)) << "image " << i;
        }
        if (HaveValidator()) {
            const Report r = Validate(out);
            EXPECT_EQ(r.errors, 0) << r.text;
            EXPECT_EQ(r.warnings, 0) << r.text;
        }
    }
}

// --- Fixtures ---------------------------------------------------------------------

const char* kHeader = "xof 0303txt 0032\n";
// The sixteen numbers of an identity matrix in .X row order with its closing ";;", spliced into
// FrameTransformMatrix, SkinWeights and matrix keys.
const char* kIdentity = "1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;;";

// One export case: `body` follows kHeader in model.x, `label` names the test, `check` inspects the
// read glTF with the folder holding model.x and the textures, and `warning`, when set, must appear
// exactly once on standard error.
struct Fixture {
    const char* label;
    std::string body;
    bool poseCheck;  // rest pose and sets against xpose
    std::function<void(const gltftest::Gltf&, const std::string& folder)> check;
    const char* warning = nullptr;  // a line standard error holds exactly once
};
// Lets gtest print a parameter by its label instead of its raw bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.label; }

std::vector<double> WeightSums(const gltftest::Gltf& g, int mesh) {
    // Only the first primitive of the mesh is read.
    const auto& attributes = g.json["meshes"][std::size_t(mesh)]["primitives"][0]["attributes"];
    std::vector<double> sums;
    // WEIGHTS_0, WEIGHTS_1, ... are read until one is missing; each holds four weights per vertex,
    // so eight influences span two sets and sums[i / 4] adds all eight of a vertex.
    for (int set = 0; attributes.contains("WEIGHTS_" + std::to_string(set)); ++set) {
        const auto w = g.Floats(attributes["WEIGHTS_" + std::to_string(set)]);
        // resize keeps the sums already added from earlier sets.
        sums.resize(w.size() / 4, 0.0);
        for (std::size_t i = 0; i < w.size(); ++i) sums[i / 4] += w[i];
    }
    return sums;
}

// One vertex (0) of a triangle under `lists` weight lists, list i of frame
// Bi with weight (i + 1) / (1 + 2 + ... + lists): summing to 1.
std::string ManyInfluences(int lists) {
    std::string s;
    for (int i = 0; i < lists; ++i) s += "Frame B" + std::to_string(i) + " { }\n";
    s += "Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
    for (int i = 0; i < lists; ++i)
        s += " SkinWeights { \"B" + std::to_string(i) + "\"; 1; 0; " + std::to_string((i + 1) / (double(lists) * (lists + 1) / 2.0)) + "; " +
             kIdentity + " }\n";
    return s + "}\n";
}

// Six faces (one quad each side of a strip), each with its own textured material.
std::string TexturedStrip(const std::vector<std::string>& names) {
    // The vertex count comes first: three per name.
    std::string s = "Mesh Strip {\n" + std::to_string(names.size() * 3) + ";\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string x = std::to_string(i);
        // Each vertex ends with ',' except the last, whose ';' closes the list; the faces and
        // coordinates below follow the same rule.
        s += x + ";0;0;, " + x + ";1;0;, " + std::to_string(i + 1) + ";0;0;" + (i + 1 < names.size() ? ",\n" : ";\n");
    }
    s += std::to_string(names.size()) + ";\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        s += "3;" + std::to_string(i * 3) + "," + std::to_string(i * 3 + 1) + "," + std::to_string(i * 3 + 2) + ";" +
             (i + 1 < names.size() ? ",\n" : ";\n");
    s += "MeshTextureCoords { " + std::to_string(names.size() * 3) + ";\n";
    for (std::size_t i = 0; i < names.size() * 3; ++i) s += std::string("0;0;") + (i + 1 < names.size() * 3 ? "," : ";");
    // As many materials as faces, then face i's material index i.
    s += "}\nMeshMaterialList { " + std::to_string(names.size()) + "; " + std::to_string(names.size()) + ";";
    for (std::size_t i = 0; i < names.size(); ++i) s += std::to_string(i) + (i + 1 < names.size() ? "," : ";;\n");
    for (const std::string& n : names)
        s += "Material { 1;1;1;1;; 10; 1;1;1;; 0;0;0;; TextureFilename { \"" + n + "\"; } }\n";
    // Closes MeshMaterialList and then the Mesh.
    return s + "} }\n";
}

// J moved one unit a key over keys 0..79 with no AnimTicksPerSecond: keys
// counted in frames.
std::string FrameCountedFixture() {
    // Key i sits at time i with translation (i, 0, 0), so the set spans 79 time units;
    // AnimationKey type 2 holds positions in the .X format.
    std::string keys;
    for (int i = 0; i < 80; ++i) keys += std::to_string(i) + ";3;" + std::to_string(i) + ",0,0;;" + (i < 79 ? "," : ";");
    // No AnimTicksPerSecond anywhere; the frame carries a one-triangle mesh so the pose check has
    // vertices to compare.
    return std::string("Frame J { FrameTransformMatrix { ") + kIdentity +
           " } Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; } }\n"
           "AnimationSet Walk { Animation { { J } AnimationKey { 2; 80; " + keys + " } } }\n";
}

const std::vector<Fixture>& Fixtures() {
    // Built once and kept for the whole run; the INSTANTIATE below takes its cases from here.
    static const std::vector<Fixture> fixtures = {
        {"LeftHandedTriangleStaysFrontFacing",
         "Mesh Tri { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;-1;; 1; 3;0,0,0;; } }\n", true,
         [](const gltftest::Gltf& g, const std::string&) {
             // D3D's front face is clockwise seen from -z; glTF's is
             // counter-clockwise seen from +z, where -z went.
             const auto& prim = g.json["meshes"][0]["primitives"][0];
             const auto p = g.Floats(prim["attributes"]["POSITION"]);
             const auto n = g.Floats(prim["attributes"]["NORMAL"]);
             const auto i = g.Ints(prim["indices"]);
             ASSERT_EQ(i.size(), 3u);
             const double* a = &p[i[0] * 3];
             const double* b = &p[i[1] * 3];
             const double* c = &p[i[2] * 3];
             // The z of (b - a) × (c - a) is positive when a, b, c turn counter-clockwise seen
             // from +z. In the .X order (0,0,0), (0,1,0), (1,0,0) it is 0·0 - 1·1 = -1, so the
             // export must reverse the winding to pass.
             const double z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
             EXPECT_GT(z, 0) << "counter-clockwise seen from +z";
             // n[2] is the first vertex's normal z; all three vertices share normal 0.
             EXPECT_NEAR(n[2], 1, 1e-6) << "the normal (0, 0, -1) points to +z";
         }},
        {"ShearedFrame",
         "Frame Sheared { FrameTransformMatrix { 1,0,0,0, 0.5,1,0,0, 0,0.25,2,0, 1,2,3,1;; }\n"
         "  Frame Turned { FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,1,1;; }\n"
         "    Mesh { 4; 0;0;0;, 0;1;0;, 1;0;1;, 1;1;1;; 2; 3;0,1,2;, 3;2,1,3;; } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // No node may carry a matrix, so the sheared frames must reach glTF another way; the
             // pose check proves where the vertices end up.
             for (const auto& n : g.json["nodes"]) EXPECT_FALSE(n.contains("matrix")) << "glTF's matrices cannot shear";
         }},
        {"WeightsSummingToTwo",
         std::string("Frame A { FrameTransformMatrix { ") + kIdentity + " } }\n" +
             "Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; } }\n"
             "Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
             "  SkinWeights { \"A\"; 3; 0,1,2; 1.0,1.0,1.0; " + kIdentity + " }\n"
             "  SkinWeights { \"B\"; 3; 0,1,2; 1.0,0.5,0.25; " + kIdentity + " } }\n",
         false,
         [](const gltftest::Gltf& g, const std::string&) {
             // Weights are divided by their vertex's sum: vertex 0 has 1 + 1 = 2, vertex 1 1 + 0.5
             // = 1.5, vertex 2 1 + 0.25 = 1.25, so every sum comes out 1.
             const auto sums = WeightSums(g, 0);
             ASSERT_EQ(sums.size(), 3u);
             for (double s : sums) EXPECT_NEAR(s, 1, 1e-6);
             const auto w = g.Floats(g.json["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"]);
             // w[4] and w[5] are vertex 1's first two weights: 1/1.5 = 2/3 for A and 0.5/1.5 = 1/3
             // for B, strongest first.
             EXPECT_NEAR(w[4], 2.0 / 3, 1e-6) << "vertex 1 keeps its weights' ratio";
             EXPECT_NEAR(w[5], 1.0 / 3, 1e-6);
         }},
        {"NoAnimTicksPerSecond",
         std::string("Frame J { FrameTransformMatrix { ") + kIdentity +
             " } Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; } }\n"
             "AnimationSet Move { Animation { { J } AnimationKey { 2; 3; 0;3;0,0,0;;, 2400;3;0,0,4;;, 4800;3;2,0,4;;; } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The keys are at 0, 2400 and 4800 ticks; at 4800 ticks a second they land at 0, 0.5
             // and 1 s.
             const auto& a = g.json["animations"][0];
             EXPECT_EQ(a["name"], "Move");
             const auto t = g.Floats(a["samplers"][0]["input"]);
             ASSERT_EQ(t.size(), 3u);
             EXPECT_NEAR(t[1], 0.5, 1e-7) << "4800 ticks a second";
             EXPECT_NEAR(t[2], 1.0, 1e-7);
             const auto v = g.Floats(a["samplers"][0]["output"]);
             // Three floats per key, so v[5] is the second key's z: the .X file's +4 becomes -4.
             EXPECT_NEAR(v[5], -4, 1e-6) << "z negated";
         }},
        {"KeysCountedInFrames", FrameCountedFixture(), true,
         [](const gltftest::Gltf& g, const std::string&) {
             // One input time per key, 80 in all.
             const auto t = g.Floats(g.json["animations"][0]["samplers"][0]["input"]);
             ASSERT_EQ(t.size(), 80u);
             // At 30 frames a second key 79 is 79/30 ≈ 2.633 s and key 1 is 1/30 s.
             EXPECT_NEAR(t.back(), 79.0 / 30, 1e-6) << "80 keys counted in frames last 79/30 s";
             EXPECT_NEAR(t[1], 1.0 / 30, 1e-7);
         }},
        {"SkinWeightsNameAMissingFrame",
         // Mesh M under F (+3 in y; keys 10 frames apart lift it to +6); A at +3
         // too. Vertex 1 is weighted to the missing "Gone", 2 half to A, half to "Gone".
         "Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,3,0,1;; } }\n"
         "Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,3,0,1;; }\n"
         "  Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
         "    SkinWeights { \"A\"; 2; 0, 2; 1.0, 0.5; " + std::string(kIdentity) + " }\n"
         "    SkinWeights { \"Gone\"; 2; 1, 2; 1.0, 0.5; 0,1,0,0, -1,0,0,0, 0,0,1,0, 7,7,7,1;; } } }\n"
         "AnimationSet Lift { Animation { { F } AnimationKey { 2; 2; 0;3;0,3,0;;, 10;3;0,6,0;;; } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             bool frameIsAJoint = false;
             // At least one skin joint must be the node named F, the frame that holds the mesh.
             for (int j : g.json["skins"][0]["joints"]) frameIsAJoint |= g.json["nodes"][std::size_t(j)].value("name", "") == "F";
             EXPECT_TRUE(frameIsAJoint) << "the mesh's frame holds the weights of the missing one";
             // Half-way through the set (5 frames, 1/6 s) F is at +4.5.
             const auto p = gltftest::PosedPositions(g, 0, gltftest::WorldMatrices(g, 0, 5.0 / 30));
             ASSERT_EQ(p.size(), 9u);
             // Vertex 0 only under A: (0,0,0) moved 3 in y. Vertex 1 only under the missing frame,
             // so under F: (1,0,0) moved 4.5. Vertex 2 half A, half F: (0,4,0) and (0,5.5,0)
             // average to (0,4.75,0); the missing frame's own offset matrix does not show.
             const double want[9] = {0, 3, 0, 1, 4.5, 0, 0, 4.75, 0};
             for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[std::size_t(i)], want[i], 1e-5) << "coordinate " << i;
         }},
        {"SkinWeightsOfATopLevelMeshNameAMissingFrame",
         std::string("Frame A { FrameTransformMatrix { ") + kIdentity + " } }\n"
             "Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
             "  SkinWeights { \"A\"; 2; 0, 2; 1.0, 0.5; " + kIdentity + " }\n"
             "  SkinWeights { \"Gone\"; 2; 1, 2; 1.0, 0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,5,5,1;; } }\n"
             "AnimationSet S { Animation { { A } AnimationKey { 2; 1; 0;3;2,0,0;;; } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The one key of set S puts A at +2 in x at time 0.
             const auto p = gltftest::PosedPositions(g, 0, gltftest::WorldMatrices(g, 0, 0));
             ASSERT_EQ(p.size(), 9u);
             // Vertex 0 under A: (2,0,0). Vertex 1 under the missing frame stays at (1,0,0).
             // Vertex 2: (2,1,0) with A and (0,1,0) as loaded average to (1,1,0).
             const double want[9] = {2, 0, 0, 1, 0, 0, 1, 1, 0};  // 1 as loaded, 2 half at +2 with A
             for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[std::size_t(i)], want[i], 1e-5) << "coordinate " << i;
         }},
        {"MatrixKeys",
         std::string("AnimTicksPerSecond { 100; }\nFrame J { FrameTransformMatrix { ") + kIdentity +
             " } Mesh { 3; 1;0;0;, 0;1;0;, 1;0;1;; 1; 3;0,1,2;; } }\n"
             "AnimationSet { Animation { { J } AnimationKey { 4; 2; 0;16;" + kIdentity +
             ", 100;16; 0,1,0,0, -1,0,0,0, 0,0,2,0, 1,2,3,1;;; } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             const auto& a = g.json["animations"][0];
             // The set has no name, so it takes the "Animation 1" name.
             EXPECT_EQ(a["name"], "Animation 1");
             std::set<std::string> paths;
             // The two matrix keys must split into translation, rotation and scale channels; the
             // second key's matrix turns a quarter round z, doubles z and moves by (1, 2, 3).
             for (const auto& c : a["channels"]) paths.insert(c["target"]["path"]);
             EXPECT_EQ(paths, (std::set<std::string>{"translation", "rotation", "scale"}));
             const auto t = g.Floats(a["samplers"][0]["input"]);
             // AnimTicksPerSecond 100 puts the key at 100 ticks at 1 s.
             EXPECT_NEAR(t.back(), 1.0, 1e-7) << "100 ticks a second";
         }},
        {"TextureOfEachFormat",
         TexturedStrip({"t.bmp", "t.tga", "t.dds", "t.png", "t.jpg", "sub\\CASE.Bmp"}), false,
         [](const gltftest::Gltf& g, const std::string& folder) {
             const auto& images = g.json["images"];
             // One image per material, in material order.
             ASSERT_EQ(images.size(), 6u);
             // The files the six names must resolve to; the last was written "sub\\CASE.Bmp", with
             // a backslash and other letter case than the file on disk.
             const char* sources[] = {"t.bmp", "t.tga", "t.dds", "t.png", "t.jpg", "sub/case.bmp"};
             const auto six = fixtures::SixColours();
             for (std::size_t i = 0; i < 6; ++i) {
                 SCOPED_TRACE(sources[i]);
                 const auto bytes = g.ImageBytes(int(i));
                 const bool jpeg = i == 4;
                 EXPECT_EQ(images[i]["mimeType"], jpeg ? "image/jpeg" : "image/png");
                 // PNG (3) and JPEG (4) must be embedded byte for byte as their source files; the
                 // JPEG keeps image/jpeg and every other image is image/png.
                 if (i == 3 || jpeg) {  // embedded as they are
                     const auto original = fixtures::ReadFile(folder + "/" + sources[i]);
                     EXPECT_TRUE(bytes.size() == original.size() &&
                                 std::memcmp(bytes.data(), original.data(), bytes.size()) == 0);
                     continue;
                 }
                 ASSERT_GE(bytes.size(), 8u);
                 // Every other format is converted: the bytes start like a PNG file and decode to
                 // the 3 × 2 six-colour picture.
                 EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG", 4), 0);
                 std::uint32_t w = 0, h = 0;
                 std::vector<std::uint8_t> rgba;
                 ASSERT_TRUE(d3dx::DecodeImageRgba(bytes.data(), bytes.size(), w, h, rgba));
                 ASSERT_EQ(w, 3u);
                 ASSERT_EQ(h, 2u);
                 for (int p = 0; p < 6; ++p) {
                     const auto& c = six.pixels[std::size_t(p)];
                     // Only red, green and blue are compared, pixel by pixel in row order.
                     EXPECT_EQ(rgba[std::size_t(p) * 4], c.r) << p;
                     EXPECT_EQ(rgba[std::size_t(p) * 4 + 1], c.g) << p;
                     EXPECT_EQ(rgba[std::size_t(p) * 4 + 2], c.b) << p;
                 }
             }
             // Material m uses texture m.
             for (std::size_t m = 0; m < 6; ++m)
                 EXPECT_EQ(g.json["materials"][m]["pbrMetallicRoughness"]["baseColorTexture"]["index"], m);
         }},
        {"UnnamedFrames",
         std::string("Frame { FrameTransformMatrix { ") + kIdentity +
             " } Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; } }\n"
             "Frame { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1;; } Frame { } }\n"
             "Frame Frame_1 { }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The unnamed frames get names, which must differ from each other and from the frame
             // really named "Frame_1": as many distinct names as nodes.
             std::set<std::string> names;
             for (const auto& n : g.json["nodes"]) {
                 const std::string name = n.value("name", "");
                 EXPECT_FALSE(name.empty());
                 names.insert(name);
             }
             EXPECT_EQ(names.size(), g.json["nodes"].size()) << "names are unique";
         }},
        {"NamesInTheFilesCodePage",
         // 体_表 in Shift-JIS (0x5C the second byte of 表), Latin-1 "Café",
         // bytes no UTF-8 lead allows.
         "Frame \x91\xCC_\x95\x5C { Frame J { Mesh Caf\xE9 { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } } }\n"
         "AnimationSet K\xF6pf\xFF { Animation { { J } AnimationKey { 2; 2; 0;3;0,0,0;;, 160;3;1,0,0;;; } } }\n",
         false,
         [](const gltftest::Gltf& g, const std::string&) {
             // The names, stored in the file as bytes that are not UTF-8, must come out as the
             // UTF-8 byte strings given here, for nodes, the mesh and the animation; this fixture
             // runs without the pose check.
             std::set<std::string> names;
             for (const auto& n : g.json["nodes"]) names.insert(n.value("name", ""));
             EXPECT_TRUE(names.count("\xE4\xBD\x93_\xE8\xA1\xA8")) << "Shift-JIS decoded";
             EXPECT_TRUE(names.count("Caf\xC3\xA9")) << "Latin-1 decoded";
             EXPECT_EQ(g.json["meshes"][0]["name"], "Caf\xC3\xA9");
             EXPECT_EQ(g.json["animations"][0]["name"], "K\xC3\xB6pf\xC3\xBF");
         }},
        {"OpaqueWhateverTheMaterialAlpha",
         "Mesh A { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
         " MeshMaterialList { 1; 1; 0;; Material { 0.8;0.2;0.1;0.0;; 0; 0;0;0;; 0;0;0;; } } }\n"
         "Mesh B { 3; 0;0;1;, 1;0;1;, 0;1;1;; 1; 3;0,1,2;; }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The viewer draws with blending off: every face opaque.
             ASSERT_GE(g.json["materials"].size(), 2u);
             // Mesh A's material has alpha 0 and mesh B has no material list, hence at least two
             // materials; each must be opaque, an absent alphaMode counting as OPAQUE, with alpha
             // 1.
             for (const auto& m : g.json["materials"]) {
                 EXPECT_EQ(m.value("alphaMode", "OPAQUE"), "OPAQUE");
                 EXPECT_EQ(m["pbrMetallicRoughness"]["baseColorFactor"][3], 1.0);
             }
             // Material 0 is A's; its colour survives with only alpha changed.
             const auto& c = g.json["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"];
             EXPECT_NEAR(c[0].get<double>(), 0.8, 1e-6) << "the colour kept";
             EXPECT_NEAR(c[1].get<double>(), 0.2, 1e-6);
             EXPECT_NEAR(c[2].get<double>(), 0.1, 1e-6);
         }},
        {"TextureOnAMeshWithoutCoordinates",
         "Mesh A { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
         " MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"t.png\"; } } } }\n",
         true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The viewer samples the texture at (0, 0) for every vertex.
             const auto& prim = g.json["meshes"][0]["primitives"][0];
             // The primitive's material must show image 0, t.png, though the mesh has no
             // MeshTextureCoords.
             EXPECT_EQ(g.json["materials"][prim["material"].get<std::size_t>()]["pbrMetallicRoughness"]
                           ["baseColorTexture"]["index"], 0);
             ASSERT_TRUE(prim["attributes"].contains("TEXCOORD_0"));
             const auto uv = g.Floats(prim["attributes"]["TEXCOORD_0"]);
             // Three vertices × two coordinates, all 0.
             ASSERT_EQ(uv.size(), 6u);
             for (double v : uv) EXPECT_EQ(v, 0);
         }},
        {"StrongestEightInfluences", ManyInfluences(12), true,
         [](const gltftest::Gltf& g, const std::string&) {
             const auto& attributes = g.json["meshes"][0]["primitives"][0]["attributes"];
             // Eight influences fill JOINTS_0 and JOINTS_1; a JOINTS_2 would mean more than eight
             // were kept.
             EXPECT_FALSE(attributes.contains("JOINTS_2")) << "at most eight influences";
             const auto sums = WeightSums(g, 0);
             ASSERT_EQ(sums.size(), 3u);
             for (double s : sums) EXPECT_NEAR(s, 1, 1e-6);
             // Vertex 0: lists 4..11 (weights 5..12 of 78, sum 68), strongest first.
             const auto w0 = g.Floats(attributes["WEIGHTS_0"]), w1 = g.Floats(attributes["WEIGHTS_1"]);
             // 12/68 is B11's weight (12 of 78) over the eight kept; w1[3] is the eighth slot, the
             // weakest kept, 5/68.
             EXPECT_NEAR(w0[0], 12.0 / 68, 1e-6);
             EXPECT_NEAR(w1[3], 5.0 / 68, 1e-6);
             const auto& joints = g.json["skins"][0]["joints"];
             const auto j0 = g.Ints(attributes["JOINTS_0"]);
             // j0[0] indexes the skin's joints, which map it to a node; that node must be B11, the
             // heaviest.
             EXPECT_EQ(g.json["nodes"][joints[j0[0]].get<std::size_t>()]["name"], "B11");
         },
         "1 vertices under more than 8 skin weights; the strongest 8 kept"},
        {"SkinBeyondSixteenBitJoints", ManyInfluences(65535), true,
         [](const gltftest::Gltf& g, const std::string&) {
             // The one mesh is still exported, with no skin at all.
             EXPECT_FALSE(g.json.contains("skins")) << "no joint index may wrap";
             EXPECT_EQ(g.json["meshes"].size(), 1u);
         },
         "65535 skin weight lists, more than the 65534 a glTF skin can index; exported in its bind pose"},
    };
    return fixtures;
}

void WriteTextures(const std::string& folder) {
    // Every name the fixtures use, beside model.x: the six-colour picture as BMP, TGA, DDS, PNG
    // and a second BMP in sub/, and the JPEG as a solid 8 × 8 colour.
    const auto six = fixtures::SixColours();
    fixtures::WriteFile(folder + "/t.bmp", fixtures::BmpTrueColour(24, six, false));
    fixtures::WriteFile(folder + "/t.tga", fixtures::Tga(six, false, true, false));
    fixtures::Bytes bgra;
    // The DDS pixels are laid out blue, green, red, alpha, the order the masks below describe for
    // a 32-bit 3 × 2 surface.
    for (const auto& c : six.pixels)
        for (std::uint8_t v : {c.b, c.g, c.r, c.a}) bgra.push_back(std::byte(v));
    fixtures::WriteFile(folder + "/t.dds",
                        fixtures::Dds(3, 2, 1, fixtures::DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), bgra));
    fixtures::WriteFile(folder + "/t.png", fixtures::Png(six, false));
    fixtures::WriteFile(folder + "/t.jpg", fixtures::JpegSolid(8, 8, {200, 100, 50, 255}));
    // The folder and file are lower case on disk, so "sub\\CASE.Bmp" is found only if both the
    // separator and the letter case are matched loosely.
    fs::create_directory(folder + "/sub");
    fixtures::WriteFile(folder + "/sub/case.bmp", fixtures::BmpTrueColour(24, six, true));
}

// Runs ExportsByTheRules once for each Fixture.
class ExportFixture : public testing::TestWithParam<Fixture> {};

TEST_P(ExportFixture, ExportsByTheRules) {
    const Fixture& f = GetParam();
    // Each fixture gets its own folder holding model.x and every texture file, exported to
    // model.glb.
    TempDir dir;
    const std::string x = dir / "model.x", out = dir / "model.glb";
    WriteText(x, kHeader + f.body);
    WriteTextures(dir.path.string());
    std::string err;
    ASSERT_EQ(Export(x, out, &err), 0) << err;
    if (f.warning) {
        // The warning must appear, and a second search starting one character after it must find
        // nothing: exactly one copy.
        const std::size_t at = err.find(f.warning);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(f.warning, at + 1), std::string::npos) << "one warning line: " << err;
    }
    const gltftest::Gltf g = gltftest::Read(out);
    ASSERT_TRUE(g.error.empty()) << g.error;
    f.check(g, dir.path.string());
    // Compared against xpose only when the fixture asks and xpose was built; otherwise a note is
    // printed and the case still passes.
    if (f.poseCheck) {
        if (fs::exists(Xpose()))
            ExpectPosesMatch(x, out);
        else
            std::printf("xpose not built: pose not compared\n");
    }
    if (HaveValidator()) {
        const Report r = Validate(out);
        EXPECT_EQ(r.errors, 0) << r.text;
        EXPECT_EQ(r.warnings, 0) << r.text;
    }
}

// Each case is named by its label, so labels must be unique and hold only letters, digits and
// underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Rules, ExportFixture, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<Fixture>& i) { return std::string(i.param.label); });

// The rule picks frames with one line on standard error; --ticks-per-second
// sets the rate of the keys instead, and a bad rate is a usage error.
TEST(ExportRate, TicksPerSecondSetsTheKeysSeconds) {
    TempDir dir;
    const std::string x = dir / "walk.x", out = dir / "walk.glb";
    WriteText(x, kHeader + FrameCountedFixture());
    std::string err;
    ASSERT_EQ(Export(x, out, &err), 0) << err;
    // Without AnimTicksPerSecond and without the option, the export announces that keys count
    // frames at 30 a second.
    EXPECT_NE(err.find("count frames, played at 30 frames per second"), std::string::npos) << err;
    // Same output path: this export replaces the first one's walk.glb.
    ASSERT_EQ(Shell(Quote(Program()) + " --ticks-per-second 60 --export " + Quote(out) + " " + Quote(x), &err), 0) << err;
    EXPECT_EQ(err.find("count frames"), std::string::npos) << "the rate given holds: " << err;
    const gltftest::Gltf g = gltftest::Read(out);
    ASSERT_TRUE(g.error.empty()) << g.error;
    // Key 79 at 60 a second: 79/60 ≈ 1.317 s.
    EXPECT_NEAR(g.Floats(g.json["animations"][0]["samplers"][0]["input"]).back(), 79.0 / 60, 1e-6);
    // Removed so the check below shows the rejected rate wrote nothing.
    fs::remove(out);
    // A rate of 0 is a usage error, exit status 2.
    EXPECT_EQ(Shell(Quote(Program()) + " --ticks-per-second 0 --export " + Quote(out) + " " + Quote(x), &err), 2) << err;
    EXPECT_NE(err.find("ticks per second"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out));
}

// Textures named where they are not, or only in an effect instance: found
// beside the model, embedded, and the first said once on stderr.
TEST(ExportTextures, NamesNotFoundAsWrittenAndEffectTexturesAreEmbedded) {
    TempDir dir;
    const std::string x = dir / "model.x", out = dir / "model.glb";
    // Two names that share only the file name t.png (ignoring case) and a placeholder third,
    // replaced below.
    std::string body = TexturedStrip({"D:\\Art\\Monster\\t.png", "C:/Users/someone/Desktop/T.PNG", "EFFECT"});
    const std::string own = "TextureFilename { \"EFFECT\"; }";
    // The third material's texture now comes only from an effect instance: its "diffuseTexture"
    // parameter names t.jpg, while t.bmp stands under another parameter and must not be used.
    body.replace(body.find(own), own.size(),
                 "EffectInstance { \"car.fx\"; EffectParamString { \"g_txEnvMap\"; \"t.bmp\"; }"
                 " EffectParamString { \"diffuseTexture\"; \"t.jpg\"; } }");
    WriteText(x, kHeader + body);
    WriteTextures(dir.path.string());
    std::string err;
    ASSERT_EQ(Export(x, out, &err), 0) << err;
    const gltftest::Gltf g = gltftest::Read(out);
    ASSERT_TRUE(g.error.empty()) << g.error;
    const auto& images = g.json["images"];
    // Both Windows-style names lead to t.png beside the model and share one image; the effect's
    // t.jpg is the second.
    ASSERT_EQ(images.size(), 2u) << "one image for t.png, named two ways, and the effect's";
    for (int i = 0; i < 2; ++i) {
        const auto bytes = g.ImageBytes(i);
        const auto original = fixtures::ReadFile(dir.path.string() + (i == 0 ? "/t.png" : "/t.jpg"));
        EXPECT_TRUE(bytes.size() == original.size() && std::memcmp(bytes.data(), original.data(), bytes.size()) == 0)
            << "image " << i;
    }
    // Materials 0 and 1 show image 0 and material 2 image 1.
    for (std::size_t m = 0; m < 3; ++m)
        EXPECT_EQ(g.json["materials"][m]["pbrMetallicRoughness"]["baseColorTexture"]["index"], m < 2 ? 0 : 1);
    // The note quotes the name as written and the file used, with the model's folder.
    const std::string note = "texture \"D:\\Art\\Monster\\t.png\" not found as written; using " + dir.path.string() +
                             "/t.png (its file name beside the model)";
    EXPECT_NE(err.find(note), std::string::npos) << err;
    // First and last occurrence at the same place: said once.
    EXPECT_EQ(err.find(note), err.rfind(note)) << "said once";
    EXPECT_NE(err.find("texture \"C:/Users/someone/Desktop/T.PNG\" not found as written"), std::string::npos) << err;
    // No texture was dropped.
    EXPECT_EQ(err.find("not found; left out"), std::string::npos) << err;
}

// --- Failures ---------------------------------------------------------------------

TEST(ExportFailures, DamagedFileWritesNothing) {
    TempDir dir;
    const std::string x = dir / "bad.x";
    // The mesh breaks off part-way through its vertex list.
    WriteText(x, std::string(kHeader) + "Mesh { 3; 0;0;0;, 0;1;");
    for (const char* name : {"out.glb", "out.gltf"}) {
        std::string err;
        // Both output kinds fail with status 1, and the message names the input.
        EXPECT_EQ(Export(x, dir / name, &err), 1) << name;
        EXPECT_NE(err.find("bad.x"), std::string::npos) << err;
    }
    // A missing input is a failure too, not a usage error.
    EXPECT_EQ(Export(dir / "missing.x", dir / "out.glb"), 1);
    std::size_t files = 0;
    // Everything but bad.x counts, so any output, .bin or temporary file fails the check.
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().filename() != "bad.x";
    EXPECT_EQ(files, 0u) << "nothing written, no temporary file left";
}

TEST(ExportFailures, UsageErrorsExitTwo) {
    TempDir dir;
    std::string err;
    // An output name without a .glb or .gltf extension, then an export with no input file: both
    // exit 2.
    EXPECT_EQ(Shell(Quote(Program()) + " --export " + Quote(dir / "out.obj") + " a.x", &err), 2) << err;
    EXPECT_EQ(Shell(Quote(Program()) + " --export " + Quote(dir / "out.glb"), &err), 2) << err;
    // Neither attempt creates anything.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ExportFailures, UnwritableFolderWritesNothing) {
    TempDir dir;
    const std::string x = dir / "tri.x";
    WriteText(x, std::string(kHeader) + "Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }\n");
    std::string err;
    // The output's parent folder does not exist: status 1.
    EXPECT_EQ(Export(x, dir / "no such folder/out.glb", &err), 1);
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
}

// --- Files replaced whole, inputs never -------------------------------------------

const char* kTriangle = "Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }\n";

std::string ReadText(const std::string& path) {
    // Read whole and in binary; a missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in `folder` that are none of `expected`: temporary files left behind.
std::vector<std::string> Strays(const fs::path& folder, const std::set<std::string>& expected) {
    std::vector<std::string> out;
    // Lists one folder level only; subfolders count as names too.
    for (const auto& e : fs::directory_iterator(folder))
        if (!expected.count(e.path().filename().string())) out.push_back(e.path().filename().string());
    return out;
}

TEST(ExportFiles, GltfOntoAFolderChangesNothing) {
    TempDir dir;
    const std::string x = dir / "tri.x";
    WriteText(x, std::string(kHeader) + kTriangle);
    // A user's out.bin, the name a .gltf export to out.gltf writes its buffer to, and out.gltf
    // itself a folder with a file inside.
    WriteText(dir / "out.bin", "the user's own .bin");
    fs::create_directory(dir / "out.gltf");
    WriteText(dir / "out.gltf/inside", "kept");
    std::string err;
    EXPECT_EQ(Export(x, dir / "out.gltf", &err), 1);
    EXPECT_NE(err.find("is a folder"), std::string::npos) << err;
    // The failure comes before anything is replaced: the .bin and the folder's content are as they
    // were.
    EXPECT_EQ(ReadText(dir / "out.bin"), "the user's own .bin");
    EXPECT_EQ(ReadText(dir / "out.gltf/inside"), "kept");
    // Only the three names set up above remain.
    EXPECT_TRUE(Strays(dir.path, {"tri.x", "out.bin", "out.gltf"}).empty());
}

TEST(ExportFiles, FailedRenamePutsBackWhatItReplaced) {
    // A .gltf name of 255 bytes: its .bin fits, its image's name
    // (stem_0.png) is one byte too long, so the rename after the .bin's fails.
    TempDir dir;
    const std::string x = dir / "model.x";
    WriteText(x, kHeader + TexturedStrip({"t.png"}));
    WriteTextures(dir.path.string());
    // 250 bytes: stem + ".gltf" is 255, stem + ".bin" 254, stem + "_0.png" 256, one past 255.
    const std::string stem(250, 's');
    // Older files under the export's names, which a failed export must leave as they were.
    WriteText(dir / (stem + ".bin"), "old bin");
    WriteText(dir / (stem + ".gltf"), "old gltf");
    std::string err;
    EXPECT_EQ(Export(x, dir / (stem + ".gltf"), &err), 1) << err;
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
    EXPECT_EQ(ReadText(dir / (stem + ".bin")), "old bin") << "the .bin replaced first is put back";
    EXPECT_EQ(ReadText(dir / (stem + ".gltf")), "old gltf");
    // The texture fixtures (t.* and sub) may stay; any other name was left behind by the export.
    for (const std::string& s : Strays(dir.path, {"model.x", stem + ".bin", stem + ".gltf"}))
        EXPECT_TRUE(s.rfind("t.", 0) == 0 || s == "sub") << "left behind: " << s;
}

TEST(ExportFiles, NamesUpToTheLongestFileNameAreWritten) {
    TempDir dir;
    const std::string x = dir / "tri.x";
    WriteText(x, std::string(kHeader) + kTriangle);
    // Lengths include the extension: 249, 252 and 255 bytes in all.
    for (std::size_t length : {249u, 252u, 255u}) {
        SCOPED_TRACE(length);
        for (const char* ext : {".glb", ".gltf"}) {
            // Length 255 with ".glb" gives 251 n's followed by ".glb".
            const std::string name = std::string(length - std::strlen(ext), 'n') + ext;
            // The .gltf is tried at 249 and 252 only.
            if (std::strcmp(ext, ".gltf") == 0 && length > 255 - 3) continue;  // its .bin would not fit
            std::string err;
            EXPECT_EQ(Export(x, dir / name, &err), 0) << err;
            EXPECT_TRUE(gltftest::Read(dir / name).error.empty()) << name.size();
        }
    }
    // Temporary names begin with ".tolvane"; none may remain after the exports.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_NE(e.path().filename().string().rfind(".tolvane", 0), 0u) << "temporary file left: " << e.path();
}

TEST(ExportFiles, NeverReplacesAnInput) {
    // One way an output name can reach a file the export reads.
    struct Case {
        const char* what;
        const char* xfile;   // the model's name in the folder
        const char* out;     // the export's name
        const char* link;    // made a second name (hard link) of the model, or ""
        const char* symlink; // made a symbolic link to the model, or ""
        const char* texture; // a texture the model reads, or ""
    };
    // The last two: a .X file named scene.bin, which exporting to scene.gltf would overwrite with
    // its buffer, and a texture called out_0.png, the name out.gltf's first image would take.
    const Case cases[] = {
        {"onto the input itself", "model.glb", "model.glb", "", "", ""},
        {"onto the input by another path", "model.glb", "./model.glb", "", "", ""},
        {"onto a hard link of the input", "model.x", "twin.glb", "twin.glb", "", ""},
        {"onto a symbolic link to the input", "model.x", "alias.glb", "", "alias.glb", ""},
        {"a .gltf whose .bin is the input", "scene.bin", "scene.gltf", "", "", ""},
        {"a .gltf whose image is a texture read", "model.x", "out.gltf", "", "", "out_0.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each model reads one texture: the case's own, or t.png.
        const std::string texture = *c.texture ? c.texture : "t.png";
        const std::string model = kHeader + TexturedStrip({texture});
        WriteText(dir / c.xfile, model);
        WriteTextures(dir.path.string());
        // The case's texture is a copy of t.png so it decodes as a real image.
        if (*c.texture) fs::copy_file(dir / "t.png", dir / c.texture);
        // Kept so the texture's bytes can be checked untouched afterwards.
        const std::string textureBytes = ReadText(dir / texture);
        if (*c.link) fs::create_hard_link(dir / c.xfile, dir / c.link);
        // A relative target, so the link resolves inside the folder.
        if (*c.symlink) fs::create_symlink(c.xfile, dir / c.symlink);
        // The "./" form is built as text, dir/./model.glb, so the output is a different spelling
        // of the input's path.
        const std::string out = std::string(c.out).rfind("./", 0) == 0 ? dir.path.string() + "/./" + (c.out + 2)
                                                                      : dir / c.out;
        std::string err;
        // Every case fails with status 1 and the same message.
        EXPECT_EQ(Export(dir / c.xfile, out, &err), 1);
        EXPECT_NE(err.find("a file this export reads; nothing written"), std::string::npos) << err;
        EXPECT_EQ(ReadText(dir / c.xfile), model);
        EXPECT_EQ(ReadText(dir / texture), textureBytes);
        if (*c.symlink) {
            // The link must still be a link, not replaced by a regular file.
            EXPECT_TRUE(fs::is_symlink(dir / c.symlink));
        }
        for (const auto& e : fs::directory_iterator(dir.path))
            EXPECT_NE(e.path().filename().string().rfind(".tolvane", 0), 0u) << "temporary file left: " << e.path();
    }
}

TEST(ExportFiles, ExportsAtOnceToOneNameLeaveOneWholeSet) {
    // Two models of different sizes exported to one .gltf at the same time,
    // again and again: the .gltf always describes the .bin beside it.
    TempDir dir;
    // A one-triangle model and a larger one with 40 influence frames, so their .bin files differ
    // in size.
    WriteText(dir / "small.x", std::string(kHeader) + kTriangle);
    WriteText(dir / "large.x", kHeader + ManyInfluences(40));
    const std::string out = dir / "shared.gltf";
    // Eight rounds: both exports run in the background together, `wait` lets both finish, then the
    // .gltf and .bin pair is copied as copy1 to copy8.
    const std::string command = "for i in 1 2 3 4 5 6 7 8; do " + Quote(Program()) + " --export " + Quote(out) + " " +
                                Quote(dir / "small.x") + " & " + Quote(Program()) + " --export " + Quote(out) + " " +
                                Quote(dir / "large.x") + " & wait; " + "cp " + Quote(out) + " " +
                                Quote(dir / "copy") + "$i.gltf; cp " + Quote(dir / "shared.bin") + " " +
                                Quote(dir / "copy") + "$i.bin; done";
    std::string output;
    // The loop's status is that of its last cp, so a failed export does not stop the test here;
    // the copies are checked below.
    ASSERT_EQ(Shell(command, &output), 0) << output;
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::string copy = dir / ("copy" + std::to_string(i));
        // Parsed without exceptions; text that is not JSON comes back discarded.
        const auto json = nlohmann::json::parse(ReadText(copy + ".gltf"), nullptr, false);
        ASSERT_FALSE(json.is_discarded());
        // The buffer length the .gltf states must equal the size of the .bin beside it, showing
        // both came from the same export.
        EXPECT_EQ(json["buffers"][0]["byteLength"].get<std::uintmax_t>(), fs::file_size(copy + ".bin"));
    }
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_NE(e.path().filename().string().rfind(".tolvane", 0), 0u) << "temporary file left: " << e.path();
}

TEST(ExportFiles, SignalLeavesNoTemporaryFile) {
    // In a child: temporary files written (as an export writes them), then
    // the signal; the child ends by that signal and its files are gone.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Each of the three signals gets its own child and folder.
        SCOPED_TRACE(sig);
        TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, _exit is used throughout so gtest's and TempDir's cleanup never run in the
        // forked copy; only the parent removes the folder.
        if (child == 0) {
            std::signal(sig, SIG_DFL);  // as a shell may have left it ignored
            const char bytes[] = "partial";
            std::string temp, error;
            // Two temporaries, as a .gltf export writes; a failed write shows as exit status 3 in
            // the parent's message.
            for (const char* name : {"out.bin", "out.gltf"})
                if (!tolvane::gltf::WriteTemporary(dir / name, {{bytes, sizeof bytes}}, temp, error)) ::_exit(3);
            ::raise(sig);
            ::_exit(4);  // not reached: the signal ends the child
        }
        int status = 0;
        // The parent waits for that child only and reads how it ended.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), sig);
        // The folder must be empty: the temporaries were removed before the signal's default
        // action ended the child.
        EXPECT_TRUE(fs::is_empty(dir.path)) << "temporary files left";
    }
}

TEST(ExportFiles, IgnoredSignalStaysIgnored) {
    // Under nohup SIGHUP is ignored: the export keeps it so and goes on.
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set before any temporary is written, as nohup leaves it.
        std::signal(SIGHUP, SIG_IGN);
        const char bytes[] = "partial";
        std::string temp, error;
        if (!tolvane::gltf::WriteTemporary(dir / "out.glb", {{bytes, sizeof bytes}}, temp, error)) ::_exit(3);
        ::raise(SIGHUP);
        // Reached only because the ignored SIGHUP did nothing; removing the temporary here then
        // leaves the folder empty.
        tolvane::gltf::RemoveTemporary(temp);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 0 shows the process outlived the signal.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(dir.path));
}


// --- Many files into a folder -----------------------------------------------------

// `tolvane --export DIR/ FILE...`: the exit status, standard error in `err`.
int ExportInto(const std::string& folder, const std::vector<std::string>& xfiles, std::string* err = nullptr) {
    // The folder is the --export target and every file after it an input; callers give the folder
    // with a trailing slash.
    std::string command = Quote(Program()) + " --export " + Quote(folder);
    for (const std::string& x : xfiles) command += " " + Quote(x);
    return Shell(command, err);
}

// A w x h picture of gradients and grain (alpha varied when `alpha`): a
// texture big enough for the PNG writer's rows and filters to matter.
fixtures::Picture Grain(int w, int h, bool alpha) {
    fixtures::Picture p{w, h, {}};
    // A fixed seed, so the same picture, and the same bytes, on every run.
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A multiply-add step on a 32-bit state that wraps; state >> 27 keeps the top five
            // bits, so noise is 0..31.
            state = state * 1103515245u + 12345u;
            const auto noise = std::uint8_t(state >> 27);
            // Red is a horizontal ramp plus noise, wrapping in 8 bits; green a vertical ramp; blue
            // noise × 8, up to 248; alpha a diagonal ramp when `alpha`, else 255. For w = 300, x =
            // 150 gives red 127 + noise.
            p.pixels.push_back({std::uint8_t(x * 255 / w + noise), std::uint8_t(y * 255 / h), std::uint8_t(noise * 8),
                                std::uint8_t(alpha ? (x + y) * 255 / (w + h) : 255)});
        }
    return p;
}

std::vector<std::uint8_t> Decoded(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    // Empty on a decode failure, so callers can assert a decoded result is non-empty.
    if (!d3dx::DecodeImageRgba(bytes.data(), bytes.size(), w, h, rgba)) rgba.clear();
    return rgba;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    const fixtures::Bytes b = fixtures::ReadFile(path);
    std::vector<std::uint8_t> out(b.size());
    // Copies the std::byte buffer into uint8 values; an empty buffer skips memcpy.
    if (!b.empty()) std::memcpy(out.data(), b.data(), b.size());
    return out;
}

// Three small files (a triangle; a strip with five textures, two of them
// large, one with alpha; an animated frame), one of them twice under the
// same name: each .glb in the folder is byte for byte what a single export
// of its file writes, the second of a name is NAME-2.glb, the textures keep
// their pixels, and the validator passes every file.
TEST(ExportFolder, EachFileIsItsSingleExport) {
    TempDir dir;
    WriteTextures(dir.path.string());
    // Beside the six fixture files, a 300 × 200 BMP and a 257 × 130 TGA with varied alpha.
    fixtures::WriteFile(dir / "big.bmp", fixtures::BmpTrueColour(24, Grain(300, 200, false), false));
    fixtures::WriteFile(dir / "big.tga", fixtures::Tga(Grain(257, 130, true), true, false, false));
    fs::create_directory(dir / "other");
    fs::create_directory(dir / "out");
    WriteText(dir / "tri.x", std::string(kHeader) + kTriangle);
    WriteText(dir / "strip.x", kHeader + TexturedStrip({"big.bmp", "t.dds", "big.tga", "t.jpg", "t.bmp"}));
    WriteText(dir / "walk.x", kHeader + FrameCountedFixture());
    // A second tri.x in another folder, so its output name collides with the first one's.
    WriteText(dir / "other/tri.x", std::string(kHeader) + "Mesh { 3; 0;0;0;, 0;2;0;, 2;0;0;; 1; 3;0,1,2;; }\n");
    const std::vector<std::string> xs = {dir / "tri.x", dir / "strip.x", dir / "walk.x", dir / "other/tri.x"};
    std::string err;
    ASSERT_EQ(ExportInto(dir / "out/", xs, &err), 0) << err;
    // The collision is reported on standard error with the name used.
    EXPECT_NE(err.find("other/tri.x: written as " + (dir / "out/tri-2.glb")), std::string::npos) << err;
    const std::vector<std::string> outs = {"tri.glb", "strip.glb", "walk.glb", "tri-2.glb"};
    // Only the four outputs are in out/; checked before the single exports, which go to dir, not
    // out/.
    EXPECT_TRUE(Strays(dir.path / "out", {outs.begin(), outs.end()}).empty());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(outs[i]);
        const std::string single = dir / ("single-" + outs[i]);
        ASSERT_EQ(Export(xs[i], single), 0);
        // Byte for byte equal to a single export of the same file.
        EXPECT_TRUE(Bytes(single) == Bytes(dir / ("out/" + outs[i]))) << "differs from the single export";
        if (HaveValidator()) {
            const Report r = Validate(dir / ("out/" + outs[i]));
            EXPECT_EQ(r.errors, 0) << r.text;
            EXPECT_EQ(r.warnings, 0) << r.text;
        }
    }
    const gltftest::Gltf g = gltftest::Read(dir / "out/strip.glb");
    ASSERT_TRUE(g.error.empty()) << g.error;
    const char* sources[] = {"big.bmp", "t.dds", "big.tga", "t.jpg", "t.bmp"};
    ASSERT_EQ(g.json["images"].size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(sources[i]);
        EXPECT_EQ(g.json["materials"][i]["pbrMetallicRoughness"]["baseColorTexture"]["index"], i) << "material order";
        // The source is decoded and compared with the decoded embedded image, so conversion may
        // change bytes but not pixels, alpha included.
        const std::vector<std::uint8_t> want = Decoded(Bytes(dir / sources[i]));
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(Decoded(g.ImageBytes(i)) == want) << "pixels changed";
    }
}

// A damaged file among good ones: one line naming it, exit status 1, the
// others written; a later file never takes the name of an input.
TEST(ExportFolder, FailuresAreOneLineEachAndTheRestIsWritten) {
    TempDir dir;
    fs::create_directory(dir / "out");
    WriteText(dir / "a.x", std::string(kHeader) + kTriangle);
    // The same truncated mesh as in DamagedFileWritesNothing.
    WriteText(dir / "bad.x", std::string(kHeader) + "Mesh { 3; 0;0;0;, 0;1;");
    WriteText(dir / "c.x", std::string(kHeader) + kTriangle);
    // An .X file in the folder under the name another file's .glb would take.
    fs::create_directory(dir / "d");
    WriteText(dir / "d/in.x", std::string(kHeader) + kTriangle);
    // An .X file stored as out/in.glb and given as an input, holding the name d/in.x's export
    // would take.
    const std::string input = std::string(kHeader) + kTriangle + "// keep me\n";
    WriteText(dir / "out/in.glb", input);
    std::string err;
    EXPECT_EQ(ExportInto(dir / "out/", {dir / "a.x", dir / "bad.x", dir / "c.x", dir / "d/in.x", dir / "out/in.glb"},
                         &err),
              1)
        << err;
    // The input must be exactly as written.
    EXPECT_EQ(ReadText(dir / "out/in.glb"), input) << "an input was replaced";
    EXPECT_NE(err.find("bad.x: not a DirectX .X mesh file"), std::string::npos) << err;
    EXPECT_NE(err.find("would replace"), std::string::npos) << err;
    std::size_t lines = 0;
    for (char c : err) lines += c == '\n';
    // Exactly three lines on standard error: the two failures and the note about the renamed file;
    // into a pipe no progress line is added.
    EXPECT_EQ(lines, 3u) << "one line for each failure, one for the renamed file:\n" << err;
    // a.glb, c.glb, the input in.glb and in-2.glb, nothing else.
    EXPECT_TRUE(Strays(dir.path / "out", {"a.glb", "c.glb", "in.glb", "in-2.glb"}).empty());
    for (const char* name : {"a.glb", "c.glb", "in-2.glb"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / ("out/" + std::string(name))));
        if (!HaveValidator()) continue;
        const Report r = Validate(dir / ("out/" + std::string(name)));
        EXPECT_EQ(r.errors, 0) << r.text;
        EXPECT_EQ(r.warnings, 0) << r.text;
    }
}

TEST(ExportFolder, UsageErrorsExitTwo) {
    TempDir dir;
    WriteText(dir / "a.x", std::string(kHeader) + kTriangle);
    WriteText(dir / "file", "not a folder");
    struct Case {
        const char* label;
        // `folder` is given as it would be typed; dir / "" ends in a slash.
        std::string folder;
        std::vector<std::string> files;
    } cases[] = {
        {"no files", dir / "", {}},
        {"missing folder", dir / "missing/", {dir / "a.x"}},
        {"a file, not a folder", dir / "file/", {dir / "a.x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string err;
        // Each case is a usage error: status 2 and the usage text.
        EXPECT_EQ(ExportInto(c.folder, c.files, &err), 2) << err;
        EXPECT_NE(err.find("Usage:"), std::string::npos) << err;
    }
    // No case writes anything beside the two files set up.
    EXPECT_TRUE(Strays(dir.path, {"a.x", "file"}).empty());
}

// The progress line is for a person at a terminal: none into a pipe, one
// (kept up to date, ending in the count of all files) on a terminal.
TEST(ExportFolder, ProgressLineOnlyOnATerminal) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::vector<std::string> xs = {dir / "a.x", dir / "b.x"};
    for (const std::string& x : xs) WriteText(x, std::string(kHeader) + kTriangle);
    std::string err;
    ASSERT_EQ(ExportInto(dir / "out/", xs, &err), 0) << err;
    // With standard error a pipe, a successful export says nothing at all.
    EXPECT_EQ(err, "") << "nothing but failures when standard error is not a terminal";
    if (Shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) missing: no terminal to test";
    std::string command = Quote(Program()) + " --export " + Quote(dir / "out/");
    for (const std::string& x : xs) command += " " + Quote(x);
    std::string screen;
    // script runs the command on a pseudo-terminal: -q drops its own messages, -e returns the
    // command's exit status, -c gives the command, and /dev/null discards the typescript.
    ASSERT_EQ(Shell("script -qec " + Quote(command) + " /dev/null", &screen), 0) << screen;
    // The line's final state counts both files and no failures.
    EXPECT_NE(screen.find("2 of 2 files exported, 0 failed"), std::string::npos) << screen;
}


// A folder export stopped by a signal part-way (files being written on
// several threads): it ends by that signal and leaves no temporary file;
// whatever .glb it wrote is whole.
TEST(ExportFolder, SignalLeavesNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "out");
    // A grid big enough that writing the files takes a while.
    std::string mesh = "Mesh {\n" + std::to_string(200 * 200) + ";\n";
    for (int i = 0; i < 200 * 200; ++i)
        mesh += std::to_string(i % 200) + ";" + std::to_string(i / 200) + ";0;" + (i + 1 < 200 * 200 ? ",\n" : ";\n");
    // One triangle per grid cell: 199 × 199 faces, cell (x, y) using vertex y·200 + x, the one
    // right of it and the one above it.
    mesh += std::to_string(199 * 199) + ";\n";
    for (int y = 0; y < 199; ++y)
        for (int x = 0; x < 199; ++x)
            mesh += "3;" + std::to_string(y * 200 + x) + "," + std::to_string(y * 200 + x + 1) + "," +
                    std::to_string((y + 1) * 200 + x) + ";" + (y == 198 && x == 198 ? ";\n" : ",\n");
    mesh += "}\n";
    // argv for execv, built once; the pointers point into `args`, which outlives both children.
    std::vector<std::string> args = {Program(), "--export", dir / "out/"};
    // 24 copies of the grid, so the export still has files to write when the signal comes.
    for (int i = 0; i < 24; ++i) {
        args.push_back(dir / ("grid" + std::to_string(i) + ".x"));
        WriteText(args.back(), kHeader + mesh);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Default action restored before exec so an inherited ignore does not hide the signal;
            // 127 marks a failed exec.
            std::signal(sig, SIG_DFL);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Once the first file is in place the others are being written.
        for (int i = 0; i < 30000 && fs::is_empty(dir.path / "out"); ++i) ::usleep(1000);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Either the signal ended it, or it had already finished every file with status 0.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        for (const auto& e : fs::directory_iterator(dir.path / "out")) {
            const std::string name = e.path().filename().string();
            // rfind(prefix, 0) is npos unless the name starts with ".tolvane-".
            EXPECT_EQ(name.rfind(".tolvane-", 0), std::string::npos) << "temporary file left: " << name;
            if (name.ends_with(".glb")) {
                // Every .glb present must read back as a complete glTF.
                EXPECT_TRUE(gltftest::Read(e.path().string()).error.empty()) << name;
            }
        }
        // A fresh, empty out/ for the next signal.
        fs::remove_all(dir.path / "out");
        fs::create_directory(dir / "out");
    }
}

}  // namespace
