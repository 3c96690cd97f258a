// The inspector's tree and `tolvane --info`: small files of each shape read
// through InspectFile and checked in the JSON a script would read; one
// file's text form exactly; the real program's exit statuses; and every
// sample file against the mesh loader, the scene and the disk.
#include "app/inspector/inspect_print.h"
#include "app/inspector/inspect_tree.h"
#include "export/names.h"
#include "d3d8/null_device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Wraps the string in single quotes so the shell passes it as one word; each embedded quote
// becomes '\'' (close, escaped quote, reopen). For example a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A status of -1 means the program could not be started or did not exit normally, which never
// equals the 0, 1 or 2 the tests expect.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the program with `args` (already quoted); its exit status, standard
// output and standard error.
Outcome Program(const std::string& args, const fs::path& work) {
    // The binary is looked for in TOLVANE_BIN_DIR, or in the current folder when that is unset.
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    const std::string errFile = (work / "stderr.txt").string();
    // popen reads only standard output, so standard error is sent to a file in `work` and read
    // back afterwards. Only the binary path is quoted here; callers quote their own arguments.
    const std::string command = Quote(std::string(bin ? bin : ".") + "/tolvane") + " " + args + " 2>" + Quote(errFile);
    Outcome r;
    std::FILE* p = ::popen(command.c_str(), "r");
    // If popen fails, the result keeps status -1 and empty output.
    if (!p) return r;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the child, so the stderr file is complete before it is read below.
    const int status = ::pclose(p);
    // WEXITSTATUS is meaningful only after a normal exit; a child killed by a signal is reported
    // as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(errFile, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

// A unique folder made by mkdtemp, removed with everything in it when the object goes out of
// scope.
class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "tolvane-info-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of t's own buffer. On failure the path stays empty, which
        // callers check before use.
        path = ::mkdtemp(t.data()) ? fs::path(t) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path, ec);
    }
    // Creates or truncates the file and returns its full path. It makes no folders, so a name with
    // a folder needs that folder created first.
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    fs::path path;
};

// `actual` holds everything `expected` names: object members by key (others
// may be there too), arrays element by element and of the same length,
// numbers within 1e-5.
void ExpectHolds(const json& actual, const json& expected, const std::string& at) {
    if (expected.is_object()) {
        ASSERT_TRUE(actual.is_object()) << at << ": " << actual.dump() << " is not an object";
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // An ASSERT in a void helper returns only from this call, so a missing member stops
            // checking below it while sibling members are still checked.
            ASSERT_TRUE(actual.contains(it.key())) << at << ": no member " << it.key() << " in " << actual.dump();
            ExpectHolds(actual[it.key()], it.value(), at + "." + it.key());
        }
    } else if (expected.is_array()) {
        ASSERT_TRUE(actual.is_array()) << at << ": " << actual.dump() << " is not an array";
        // Arrays must match in length exactly, unlike objects, where extra members are allowed.
        ASSERT_EQ(actual.size(), expected.size()) << at << ": " << actual.dump() << " against " << expected.dump();
        for (std::size_t i = 0; i < expected.size(); ++i)
            ExpectHolds(actual[i], expected[i], at + "[" + std::to_string(i) + "]");
    } else if (expected.is_number()) {
        ASSERT_TRUE(actual.is_number()) << at << ": " << actual.dump() << " is not a number";
        // Numbers compare as doubles, so 2 and 2.0 are equal and float rounding in the output is
        // absorbed.
        EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-5) << at;
    } else {
        // Strings, booleans and null compare exactly: an expected null matches only null.
        EXPECT_EQ(actual, expected) << at;
    }
}

// --- The tree's shapes ----------------------------------------------------------------

struct Shape {
    const char* name;
    const char* xfile;
    // nullptr marks the one shape whose check is the UTF-8 name test in the body, not a JSON
    // comparison.
    const char* expected;  // JSON members the tree's JSON holds
    // A path relative to the temporary folder, which may include a folder.
    const char* present = nullptr;  // a texture file written beside the model
};

// Each shape is an X file and the members its tree must hold, with @ standing for the temporary
// folder. For fvf, 2 is XYZ, 18 is XYZ|NORMAL and 258 is XYZ|TEX1. B's world is its local times
// A's: translation (0,2,0) plus (1,0,0) gives (1,2,0). The quad's one four-sided face counts as 2
// faces. Body's vertex 0 has weights from both B and C, so it has 2 influences. The set Up lasts
// 4800 ticks, which is 2 s at 2400 ticks per second.
const Shape kShapes[] = {
    {"NoFrame",
     "xof 0303txt 0032\nMesh Tri { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
     R"({"format":{"version":[3,3],"encoding":"text","compressed":false,"floatBits":32},
         "mesh":{"faces":1,"vertices":3,"subsets":1,"fvf":2},
         "frames":[],
         "meshes":[{"name":"Tri","frame":-1,"vertices":3,"fileVertices":3,"faces":1,"subsets":1,"fvf":2,
                    "materials":[0],"skin":null}],
         "materials":[{"diffuse":[0.5,0.5,0.5,0],"power":0,"specular":[0.5,0.5,0.5],"emissive":[0,0,0],
                       "texture":null,"textureFile":null}],
         "animationSets":[],"ticksPerSecond":4800,"warnings":[]})"},
    {"NestedFramesWorldIsLocalTimesParent",
     R"(xof 0302txt 0064
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;; }
  Frame B { FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,2,0,1;; }
    Mesh Quad { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 1; 4;0,1,2,3;;
      MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } } }
  Frame C { } }
)",
     R"({"format":{"version":[3,2],"floatBits":64},
         "mesh":{"faces":2,"vertices":4,"subsets":1,"fvf":18},
         "frames":[{"name":"A","parent":-1,"children":[1,2],"meshes":[],
                    "world":[1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1]},
                   {"name":"B","parent":0,"children":[],"meshes":[0],
                    "local":[2,0,0,0, 0,2,0,0, 0,0,2,0, 0,2,0,1],
                    "world":[2,0,0,0, 0,2,0,0, 0,0,2,0, 1,2,0,1]},
                   {"name":"C","parent":0,"children":[],"meshes":[]}],
         "meshes":[{"name":"Quad","frame":1,"faces":2,"fvf":18,"skin":null}]})"},
    {"TwoMeshesCountTheirOwnFacesAndSubsets",
     R"(xof 0303txt 0032
Frame F {
  Mesh One { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    MeshMaterialList { 2; 1; 1;;
      Material { 1;0;0;1;; 5; 1;1;1;; 0;0;0;; }
      Material { 0;1;0;0.5;; 7; 0.25;0.5;0.75;; 0.125;0;1;; } } }
  Mesh Two { 4; 0;0;1;, 1;0;1;, 1;1;1;, 0;1;1;; 2; 3;0,1,2;, 3;0,2,3;;
    MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; } } }
)",
     R"({"mesh":{"faces":3,"vertices":7,"subsets":3,"fvf":258},
         "frames":[{"name":"F","meshes":[0,1]}],
         "meshes":[{"name":"One","frame":0,"vertices":3,"faces":1,"subsets":1,"fvf":2,"materials":[0,1]},
                   {"name":"Two","frame":0,"vertices":4,"faces":2,"subsets":1,"fvf":258,"materials":[2]}],
         "materials":[{"diffuse":[1,0,0,1],"power":5},
                      {"diffuse":[0,1,0,0.5],"power":7,"specular":[0.25,0.5,0.75],"emissive":[0.125,0,1]},
                      {"diffuse":[0.5,0.5,0.5,0]}]})"},
    {"SkinnedMeshBonesAndMostInfluences",
     R"(xof 0303txt 0032
Frame Root { Frame B { }  Frame C { }
  Mesh Body { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    SkinWeights { "B"; 3; 0,1,2; 0.5,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    SkinWeights { "C"; 2; 0,1; 0.5,0; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } } }
)",
     R"({"frames":[{"name":"Root","children":[1,2],"meshes":[0]},{"name":"B","parent":0},{"name":"C","parent":0}],
         "meshes":[{"name":"Body","frame":0,"skin":{"bones":2,"maxInfluences":2,"boneFrames":[1,2]}}]})"},
    {"SeveralSetsInTicksAndSeconds",
     R"(xof 0303txt 0032
AnimTicksPerSecond { 2400; }
Frame B { Frame D { } Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }
AnimationSet Up { Animation { { B } AnimationKey { 2; 2; 0;3;0,0,0;;, 4800;3;0,48,0;;; } } }
AnimationSet Side { Animation { { B } AnimationKey { 2; 2; 0;3;0,0,0;;, 1200;3;9,0,0;;; } }
                    Animation { { D } AnimationKey { 1; 2; 0;3;1,1,1;;, 600;3;2,2,2;;; } } }
)",
     R"({"animationSets":[{"name":"Up","ticks":4800,"seconds":2,"animations":1},
                          {"name":"Side","ticks":1200,"seconds":0.5,"animations":2}],
         "ticksPerSecond":2400,"warnings":[]})"},
    {"TextureFoundByCaseAndBackslashOrMissing",
     R"(xof 0303txt 0032
Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
  MeshMaterialList { 3; 1; 0;;
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "maps\Skin.BMP"; } }
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "gone.bmp"; } }
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }
)",
     R"({"materials":[{"texture":"maps\\Skin.BMP","textureFile":"@/maps/skin.bmp"},
                      {"texture":"gone.bmp","textureFile":null},
                      {"texture":null,"textureFile":null}]})",
     "maps/skin.bmp"},
    {"NamesThatAreNotUtf8AreWrittenAsUtf8",
     "xof 0303txt 0032\nFrame Gr\xFC\xDF { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n",
     nullptr},
};

// Lets gtest name a failing parameter by its name instead of dumping its bytes.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class InspectTreeShapes : public testing::TestWithParam<Shape> {};

TEST_P(InspectTreeShapes, JsonHoldsTheTree) {
    const Shape& shape = GetParam();
    TempDir dir;
    // An empty path means mkdtemp failed.
    ASSERT_FALSE(dir.path.empty());
    if (shape.present) {
        // Write makes no folders, so the texture's folder is created first.
        fs::create_directories((dir.path / shape.present).parent_path());
        // Only the file's name is looked up, so the content need not be an image.
        dir.Write(shape.present, "BM not really an image: only its name is looked for");
    }
    const std::string file = dir.Write("shape.x", shape.xfile);
    tolvane::inspector::Tree tree;
    std::string error;
    ASSERT_TRUE(tolvane::inspector::InspectFile(file, tree, error)) << error;
    const std::string text = tolvane::inspector::TreeJson(tree);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The first newline is also the last character, so the JSON sits on a single line that ends in
    // a newline.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    json actual;
    ASSERT_NO_THROW(actual = json::parse(text)) << text;  // the parser rejects what is not UTF-8
    // The tree reports the path exactly as it was passed in.
    EXPECT_EQ(actual["file"], file);
    if (!shape.expected) {
        ASSERT_EQ(actual["frames"].size(), 1u);
        EXPECT_EQ(actual["frames"][0]["name"], "Gr\u00FC\u00DF") << "Latin-1 read as Latin-1";
        return;
    }
    std::string expected = shape.expected;
    // Each @ is replaced with the temporary folder, rescanning from the start until none is left.
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir.path.string());
    ExpectHolds(actual, json::parse(expected), "tree");
}

// The name generator gives each instance its Shape name, for example
// Shapes/InspectTreeShapes.JsonHoldsTheTree/NoFrame.
INSTANTIATE_TEST_SUITE_P(Shapes, InspectTreeShapes, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// --- The text form --------------------------------------------------------------------

TEST(InspectText, OneFileExactly) {
    // Arm holds the mesh and is its one skin bone. The only key ends at 45 ticks, which at 30
    // ticks per second is the 1.5 s expected in the text.
    const std::string file = R"(xof 0303txt 0032
AnimTicksPerSecond { 30; }
Frame Root { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Frame Arm { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }
    Mesh ArmMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
      MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }
      MeshMaterialList { 1; 1; 0;;
        Material { 0.8;0.6;0.4;1;; 12.5; 0.1;0.2;0.3;; 0;0;0;; TextureFilename { "arm.png"; } } }
      SkinWeights { "Arm"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } } } }
AnimationSet Wave { Animation { { Arm } AnimationKey { 2; 2; 0;3;0,1,0;;, 45;3;0,2,0;;; } } }
)";
    d3dx::XScene scene;
    // The scene is read from memory, with the loader asked for mesh data as well.
    ASSERT_EQ(d3dx::LoadXSceneInMemory(file.data(), file.size(), scene, d3dx::XSceneOptions{.meshData = true}), S_OK);
    tolvane::inspector::Tree tree;
    // The texture folder does not exist, so arm.png is always reported missing.
    ASSERT_TRUE(tolvane::inspector::BuildTree(scene, "/nonexistent-folder/", tree));
    // The first line of the text is fileName, set here so the expected text does not depend on any
    // real path.
    tree.fileName = "arm.x";
    // An exact comparison: any change of wording, spacing or number format breaks it.
    EXPECT_EQ(tolvane::inspector::TreeText(tree),
              "arm.x\n"
              "  format: text, 32-bit floats, version 3.3\n"
              "  mesh (as File Information counts it): 1 face, 3 vertices, 1 subset; vertex format 0x012 (XYZ NORMAL)\n"
              "  frames: 2\n"
              "    \"Root\"\n"
              "      \"Arm\": mesh 0 \"ArmMesh\"\n"
              "  meshes: 1\n"
              "    0 \"ArmMesh\" in frame \"Arm\"\n"
              "      3 vertices (3 in the file), 1 face, 1 subset; vertex format 0x012 (XYZ NORMAL)\n"
              "      materials: 0\n"
              "      skin: 1 bone, at most 1 influence per vertex\n"
              "  materials: 1\n"
              "    0: diffuse 0.8 0.6 0.4 1, power 12.5, specular 0.1 0.2 0.3, emissive 0 0 0\n"
              "      texture \"arm.png\": missing\n"
              "  animation sets: 1, 30 ticks per second\n"
              "    0 \"Wave\": 45 ticks, 1.5 s, 1 animation\n"
              "  warnings: 0\n");
}

// --- The program ----------------------------------------------------------------------

TEST(InfoProgram, UsageErrorsExitTwoWithTheReason) {
    TempDir dir;
    // A valid model is written, so each case fails only on the option under test.
    const std::string file = dir.Write("tri.x", kShapes[0].xfile);
    const struct {
        std::string args, reason;
    } cases[] = {
        {"--info", "--info needs the .X file to read"},
        {"--info --json", "--info needs the .X file to read"},
        {"--json " + Quote(file), "--json goes with --info"},
        {"--info --export " + Quote(dir.Write("o.glb", "")) + " " + Quote(file), "--info does not go with"},
        {"--info --render " + Quote((dir.path / "o.png").string()) + " " + Quote(file), "--info does not go with"},
        {"--info --watch " + Quote(file), "--watch does not go with --info"},
        {"--info " + Quote(file) + " " + Quote(file), "only one file"},
        {"--info --jsn " + Quote(file), "unknown option '--jsn'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = Program(c.args, dir.path);
        // Usage errors exit with 2, print nothing on standard output, and name the reason on
        // standard error.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Only the help text is checked for the two options; its exit status is not.
    const Outcome help = Program("--help", dir.path);
    EXPECT_NE(help.out.find("--info"), std::string::npos);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
}

TEST(InfoProgram, AFileThatCannotBeReadExitsOneWithTheReason) {
    TempDir dir;
    // These are an empty file, a header alone, a model cut off after 40 characters, and a path
    // that does not exist.
    std::vector<std::string> files = {dir.Write("empty.x", ""), dir.Write("header.x", "xof 0303txt 0032\n"),
                                      dir.Write("cut.x", std::string(kShapes[0].xfile).substr(0, 40)),
                                      (dir.path / "absent.x").string()};
    // The sample files are optional; a listed one is added only when it is on disk.
    if (const char* samples = std::getenv("TOLVANE_XFILES_DIR")) {
        for (const char* name : {"assimp/OV_GetNextToken", "assimp/empty.x"})
            if (fs::exists(fs::path(samples) / name)) files.push_back((fs::path(samples) / name).string());
    }
    for (const std::string& file : files)
        for (const char* json : {"", " --json"}) {
            SCOPED_TRACE(file + json);
            const Outcome r = Program("--info" + std::string(json) + " " + Quote(file), dir.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "") << "nothing printed for a file that does not load";
            // The program names the file as it reads it: absolute, its "." and ".." folded.
            const std::string named = fs::absolute(file).lexically_normal().string();
            // The error line begins with the program name, then the normalised absolute path.
            EXPECT_NE(r.err.find("tolvane: " + named + ": "), std::string::npos) << r.err;
        }
}

TEST(InfoProgram, PrintsTheTreeAndItsJson) {
    TempDir dir;
    const std::string file = dir.Write("tri.x", kShapes[0].xfile);
    const Outcome text = Program("--info " + Quote(file), dir.path);
    EXPECT_EQ(text.status, 0) << text.err;
    // rfind with position 0 checks that the output begins with the file path and a newline.
    EXPECT_EQ(text.out.rfind(file + "\n", 0), 0u) << text.out;
    const Outcome js = Program("--json --info " + Quote(file), dir.path);
    EXPECT_EQ(js.status, 0) << js.err;
    json j;
    ASSERT_NO_THROW(j = json::parse(js.out)) << js.out;
    EXPECT_EQ(j["mesh"]["faces"], 1);
}

// --- Every sample ---------------------------------------------------------------------

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    const char* dir = std::getenv("TOLVANE_XFILES_DIR");
    std::error_code ec;
    // Without the environment variable or its folder, the list is empty and the sample test skips.
    if (!dir || !fs::is_directory(dir, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        // The extension is lower-cased so that .X files count too.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        // OV_GetNextToken has no extension but is still read as an X file.
        if (e.is_regular_file() && (ext == ".x" || e.path().filename() == "OV_GetNextToken"))
            files.push_back(e.path().string());
    }
    // Sorted, because the order of directory iteration is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

// Whether some file on disk answers to `name` from `folder`: "\" or "/"
// between folders, letter case ignored. Written apart from the loader's
// lookup, so that the two check each other.
bool SomeFileAnswersTo(const fs::path& folder, const std::string& name) {
    // The name is split on either slash and lower-cased; repeated slashes give no empty parts.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (!parts.back().empty()) parts.emplace_back();
        } else {
            parts.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // A name ending in a slash names a folder, never a file.
    if (parts.back().empty()) return false;
    // Several entries can match one part when case is ignored, for example Maps and maps, so every
    // matching path is kept.
    std::vector<fs::path> here = {folder};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::vector<fs::path> next;
        // "." and ".." are stepped through as they stand, without listing the folder.
        if (parts[i] == "." || parts[i] == "..") {
            for (const fs::path& dir : here) next.push_back(parts[i] == "." ? dir : dir / "..");
            here = std::move(next);
            continue;
        }
        for (const fs::path& dir : here) {
            std::error_code ec;
            // The error_code overload makes an unreadable folder yield no entries instead of
            // throwing.
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                std::string entry = e.path().filename().string();
                for (char& c : entry) c = char(std::tolower(static_cast<unsigned char>(c)));
                const bool last = i + 1 == parts.size();
                // The last part must be a regular file and every earlier part a folder.
                if (entry == parts[i] && (last ? e.is_regular_file() : e.is_directory())) next.push_back(e.path());
            }
        }
        // When nothing matched, `here` stays empty for the remaining parts and the answer is
        // false.
        here = std::move(next);
    }
    return !here.empty();
}

// Where the lookup looks when the name as written is not found: the name's
// file name, then its last folder and file name, beside the model.
bool SomeFileBesideAnswersTo(const fs::path& folder, const std::string& name) {
    // The parts keep their case here, because SomeFileAnswersTo lower-cases them itself.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c != '\\' && c != '/') parts.back() += c;
        else if (!parts.back().empty()) parts.emplace_back();
    }
    // A name that ends in a slash, ".", or ".." has no file name to look for.
    if (parts.back().empty() || parts.back() == "." || parts.back() == "..") return false;
    // For C:\art\maps\skin.bmp this tries skin.bmp, then maps/skin.bmp, both beside the model.
    if (SomeFileAnswersTo(folder, parts.back())) return true;
    const std::size_t n = parts.size();
    return n >= 2 && parts[n - 2] != "." && parts[n - 2] != ".." &&
           SomeFileAnswersTo(folder, parts[n - 2] + "/" + parts.back());
}

TEST(InfoSamples, AgreeWithTheLoaderTheSceneAndTheDisk) {
    const std::vector<std::string> files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "sample files not found (TOLVANE_XFILES_DIR)";
    TempDir work;
    int loaded = 0, textures = 0, missing = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // Each file gets its own null device, so nothing carries over from one load to the next.
        d3d8::NullDevice device;
        ID3DXMesh* mesh = nullptr;
        ID3DXBuffer* materials = nullptr;
        DWORD numMaterials = 0;
        const bool loads = SUCCEEDED(D3DXLoadMeshFromX(file.c_str(), D3DXMESH_SYSTEMMEM, &device, nullptr,
                                                       &materials, &numMaterials, &mesh));
        const Outcome r = Program("--info --json " + Quote(file), work.path);
        if (!loads) {
            // Whatever the loader refuses, the program must refuse too, with exit status 1 and no
            // output.
            EXPECT_EQ(r.status, 1) << "the loader refuses it";
            EXPECT_EQ(r.out, "");
            continue;
        }
        ++loaded;
        // Face and vertex counts are read after an in-place attribute sort. An ASSERT failure here
        // ends the whole test, not just this file.
        ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
        const DWORD faces = mesh->GetNumFaces(), vertices = mesh->GetNumVertices();
        // The mesh and the material buffer are released before the assertions below, so a failed
        // ASSERT leaves nothing held.
        mesh->Release();
        if (materials) materials->Release();

        ASSERT_EQ(r.status, 0) << r.err;
        json j;
        ASSERT_NO_THROW(j = json::parse(r.out));
        EXPECT_EQ(j["mesh"]["faces"], faces);
        EXPECT_EQ(j["mesh"]["vertices"], vertices);
        // The subset count must equal the number of materials the loader returned.
        EXPECT_EQ(j["mesh"]["subsets"], numMaterials);
        std::uint64_t meshFaces = 0, meshVertices = 0;
        for (const json& m : j["meshes"]) {
            // The per-mesh counts are summed in 64 bits and must add up to the loader's single
            // mesh.
            meshFaces += m["faces"].get<std::uint64_t>();
            meshVertices += m["vertices"].get<std::uint64_t>();
        }
        EXPECT_EQ(meshFaces, faces) << "each triangle in one mesh";
        EXPECT_EQ(meshVertices, vertices) << "each vertex in one mesh";

        d3dx::XScene scene;
        ASSERT_EQ(d3dx::LoadXScene(file.c_str(), scene), S_OK);
        ASSERT_EQ(j["frames"].size(), scene.frames.size());
        for (std::size_t f = 0; f < scene.frames.size(); ++f) {
            // Parents are compared by position, so the JSON must list frames in the scene's order.
            EXPECT_EQ(j["frames"][f]["parent"], scene.frames[f].parent) << "frame " << f;
            // Only valid UTF-8 names are compared, since the program writes other names converted
            // to UTF-8.
            if (tolvane::IsValidUtf8(scene.frames[f].name)) {
                EXPECT_EQ(j["frames"][f]["name"], scene.frames[f].name);
            }
        }
        ASSERT_EQ(j["meshes"].size(), scene.meshes.size());
        ASSERT_EQ(j["animationSets"].size(), scene.sets.size());
        for (std::size_t s = 0; s < scene.sets.size(); ++s) {
            EXPECT_EQ(j["animationSets"][s]["ticks"], scene.sets[s].lengthTicks);
            // Seconds are ticks divided by ticks per second, for example 4800 ticks at 2400 give
            // 2.
            EXPECT_NEAR(j["animationSets"][s]["seconds"].get<double>(),
                        scene.sets[s].lengthTicks / scene.ticksPerSecond, 1e-9);
            EXPECT_EQ(j["animationSets"][s]["animations"], scene.sets[s].animations.size());
        }
        EXPECT_EQ(j["ticksPerSecond"].get<double>(), scene.ticksPerSecond);
        EXPECT_EQ(j["warnings"].size(), scene.warnings.size());

        // Textures are searched for relative to the model's own folder.
        const fs::path folder = fs::path(file).parent_path();
        for (const json& m : j["materials"]) {
            // A material without a texture name can have no texture file.
            if (m["texture"].is_null()) {
                EXPECT_TRUE(m["textureFile"].is_null());
                continue;
            }
            const std::string texture = m["texture"];
            if (m["textureFile"].is_string()) {
                ++textures;
                const std::string found = m["textureFile"];
                EXPECT_TRUE(fs::is_regular_file(found)) << found;
                // A reported file must exist, and the separate search must agree that some file
                // answers to the name.
                EXPECT_TRUE(SomeFileAnswersTo(folder, texture) || SomeFileBesideAnswersTo(folder, texture)) << texture;
            } else {
                ++missing;
                // A texture reported missing must also be missing under both searches.
                EXPECT_FALSE(SomeFileAnswersTo(folder, texture) || SomeFileBesideAnswersTo(folder, texture))
                    << texture << " is on disk but reported missing";
            }
        }
    }
    // At least one sample must load, or the checks above ran on nothing.
    EXPECT_GT(loaded, 0);
    std::printf("%d samples loaded; %d textures found, %d missing\n", loaded, textures, missing);
}

}  // namespace
