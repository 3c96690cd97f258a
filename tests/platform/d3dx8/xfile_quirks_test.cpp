// Files of other exporters that D3DX refuses but whose meaning is plain, as
// the fuzz corpora hold them (one per quirk, text and binary): each loads
// through D3DXLoadMeshFromX and LoadXScene with what the file means and
// exactly one line of warning, written once per load. Beside them, what
// must still fail, and what D3DX reads, which reads as before and silently.
#include "d3dx8/d3dx8.h"
#include "d3dx8/scene.h"
#include "d3dx8/xfile/xfile.h"
#include "mesh_recording_device.h"
#include "xfile_test_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using xtest::Bytes;

std::string CorpusFile(const std::string& relative) { return std::string(TOLVANE_FUZZ_DIR) + "/" + relative; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Joined(const std::vector<std::string>& lines) {
    std::string r;
    for (const std::string& l : lines) r += "\n  " + l;
    return r.empty() ? " (none)" : r;
}

struct QuirkCase {
    const char* name;
    const char* file;          // under tests/fuzz/
    DWORD vertices, faces, materials;  // as D3DXLoadMeshFromX gives them
    int colourOf;              // a material whose diffuse colour is checked, -1 for none
    float colour[4];
    std::size_t frames, sets;
    const char* warning;       // how the one line begins; null where D3DX reads the file
    const char* sceneWarning;  // a line only the scene loader adds (about keys), or null
};

const QuirkCase kQuirks[] = {
    {"UnmatchedBraceAtTheTopLevel", "scene_corpus/quirk_unmatched_brace_top_level.x", 7, 3, 2, 0, {0.2f, 0.4f, 0.6f, 1},
     2, 1, "unmatched '}' at the top level (byte ", nullptr},
    {"UnmatchedBraceAtTheTopLevelBinary", "scene_corpus/quirk_unmatched_brace_top_level_bin.x", 3, 1, 1, -1, {}, 1, 1,
     "unmatched '}' at the top level (byte ", nullptr},
    // D3DX resolves a reference to any named object of the file: read
    // silently.
    {"MaterialInAFrameNamedFromAList", "corpus/quirk_material_in_frame.x", 3, 1, 1, 0, {1, 0, 0, 1}, 1, 0, nullptr,
     nullptr},
    {"MaterialInAFrameNamedFromAListBinary", "corpus/quirk_material_in_frame_bin.x", 3, 1, 1, 0, {1, 0, 0, 1}, 1, 0,
     nullptr, nullptr},
    // Each part's Paint is its own: the second mesh's is blue.
    {"TwoFilesInOne", "corpus/quirk_two_files_in_one.x", 7, 3, 2, 1, {0, 0, 1, 1}, 2, 0, "2 files in one: another header at byte ",
     nullptr},
    // Wrapped: a green triangle in a frame, a quad without a material list
    // (the default material after the listed one).
    {"UndeclaredTemplatesWrapFramesAndMeshes", "corpus/quirk_undeclared_templates.x", 7, 3, 2, 0, {0, 1, 0, 1}, 2, 0,
     "objects of templates the file does not declare (the first: \"Scene\", ", nullptr},
    {"UndeclaredTemplatesWrapFramesAndMeshesBinary", "corpus/quirk_undeclared_templates_bin.x", 3, 1, 1, -1, {}, 1, 0,
     "objects of templates the file does not declare (the first: \"Scene\", ", nullptr},
    // Only the scene reads keys: the mesh load says nothing.
    {"KeyAtANegativeTime", "scene_corpus/quirk_key_at_negative_time.x", 3, 1, 1, -1, {}, 1, 1, nullptr,
     "animation set \"Walk\": 1 key(s) at a negative time left out"},
};

void PrintTo(const QuirkCase& c, std::ostream* os) { *os << c.file; }

class Quirks : public testing::TestWithParam<QuirkCase> {};

TEST_P(Quirks, LoadAsTheFileMeansWithOneLineOfWarning) {
    const QuirkCase& c = GetParam();
    const std::string path = CorpusFile(c.file);

    // The mesh, as the viewer loads it.
    xtest::RecordingDevice device;
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* materials = nullptr;
    DWORD count = 0;
    testing::internal::CaptureStderr();
    const HRESULT hr = D3DXLoadMeshFromX(path.c_str(), D3DXMESH_SYSTEMMEM, &device, nullptr, &materials, &count, &mesh);
    const std::vector<std::string> meshLines = Lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(hr, S_OK) << path;
    EXPECT_EQ(mesh->GetNumVertices(), c.vertices);
    EXPECT_EQ(mesh->GetNumFaces(), c.faces);
    ASSERT_EQ(count, c.materials);
    if (c.colourOf >= 0) {
        const auto* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer()) + c.colourOf;
        const D3DCOLORVALUE& d = m->MatD3D.Diffuse;
        EXPECT_EQ((std::vector<float>{d.r, d.g, d.b, d.a}), (std::vector<float>(c.colour, c.colour + 4)));
    }
    mesh->Release();
    materials->Release();
    if (c.warning) {
        ASSERT_EQ(meshLines.size(), 1u) << "D3DXLoadMeshFromX wrote:" << Joined(meshLines);
        EXPECT_TRUE(StartsWith(meshLines[0], c.warning)) << meshLines[0];
    } else {
        EXPECT_TRUE(meshLines.empty()) << "D3DXLoadMeshFromX wrote:" << Joined(meshLines);
    }

    // The scene alone (as the exporter loads it) writes the same line once,
    // and any of its own about keys.
    std::vector<std::string> want;
    if (c.warning) want.push_back(meshLines[0]);
    if (c.sceneWarning) want.push_back(c.sceneWarning);
    d3dx::XScene scene;
    testing::internal::CaptureStderr();
    ASSERT_EQ(d3dx::LoadXScene(path.c_str(), scene, d3dx::XSceneOptions{.meshData = true}), S_OK);
    EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()), want);
    EXPECT_EQ(scene.warnings, want);
    EXPECT_EQ(scene.frames.size(), c.frames);
    EXPECT_EQ(scene.sets.size(), c.sets);
    EXPECT_EQ(scene.numVertices, c.vertices);
    EXPECT_EQ(scene.attributes.size(), std::size_t(c.faces));
    for (const d3dx::XAnimationSet& set : scene.sets) {
        // Every set of the fixtures moves one frame by two keys, 0 and 160 (ticks
        // far enough apart not to count frames).
        EXPECT_EQ(set.name, "Walk");
        ASSERT_EQ(set.animations.size(), 1u);
        EXPECT_EQ(set.animations[0].translation.size(), 2u);
        EXPECT_EQ(set.lengthTicks, 160u);
    }

    // After D3DXLoadMeshFromX (as the viewer loads the scene) the reader's
    // line is kept but not written again.
    testing::internal::CaptureStderr();
    ASSERT_EQ(d3dx::LoadXScene(path.c_str(), scene, d3dx::XSceneOptions{.repeatQuirkWarnings = false}), S_OK);
    const std::vector<std::string> again = Lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(scene.warnings, want);
    EXPECT_EQ(again, c.sceneWarning ? std::vector<std::string>{c.sceneWarning} : std::vector<std::string>{});
}

TEST_P(Quirks, TheReaderNotesTheQuirkAlikeWithAndWithoutTheScene) {
    const QuirkCase& c = GetParam();
    const Bytes file = xtest::ReadFile(CorpusFile(c.file));
    ASSERT_FALSE(file.empty());
    xfile::ParseOptions plain, scene;
    scene.scene = true;
    const auto a = xfile::Parse(file, plain);
    const auto b = xfile::Parse(file, scene);
    ASSERT_TRUE(a.ok()) << xtest::Describe(a.error);
    ASSERT_TRUE(b.ok()) << xtest::Describe(b.error);
    EXPECT_EQ(a.value.warnings, b.value.warnings);
    EXPECT_EQ(a.value.warnings.size(), c.warning ? 1u : 0u) << Joined(a.value.warnings);
    EXPECT_EQ(a.value.meshes.size(), b.value.meshes.size());
}

// Every shorter prefix of a quirk file fails cleanly or loads: never more.
TEST_P(Quirks, EveryTruncationFailsCleanly) {
    const Bytes file = xtest::ReadFile(CorpusFile(GetParam().file));
    for (std::size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(n));
        d3dx::MeshData data;
        xfile::Error e;
        const HRESULT hr = d3dx::LoadMeshData(cut, data, &e);
        EXPECT_TRUE(hr == S_OK || hr == D3DXERR_INVALIDDATA || hr == E_FAIL) << n << ": " << std::hex << hr;
        EXPECT_LE(data.warnings.size(), 1u) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Quirks, testing::ValuesIn(kQuirks),
                         [](const testing::TestParamInfo<QuirkCase>& i) { return std::string(i.param.name); });

// --- Inline cases: what still fails, and what reads as before --------------------

const char* const kTri = "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
const char* const kQuad = "Mesh { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 1; 4;0,1,2,3;; }\n";
const char* const kRed = "Material M0 { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }\n";

struct InlineCase {
    const char* name;
    std::string body;   // after "xof 0303txt 0032\n"
    xfile::Code error;  // Code::Ok: it loads
    DWORD vertices;     // when it loads
    std::size_t warnings;
};

const InlineCase kInline[] = {
    // The quirks are read where they are, nowhere else.
    {"UnmatchedBraceInsideAMeshBodyFails", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; } 1; 3;0,1,2;; }\n", xfile::Code::Syntax, 0, 0},
    {"UnmatchedBraceBetweenTopLevelObjects", std::string("Frame F { ") + kTri + "} }\n" + kQuad, xfile::Code::Ok, 7, 1},
    {"SecondHeaderInsideAnObjectFails", std::string("Frame F {\nxof 0302txt 0064\n") + kTri + "}\n", xfile::Code::Syntax, 0, 0},
    {"SecondHeaderOfABinaryFormatFails", std::string(kTri) + "xof 0303bin 0032\n" + kQuad, xfile::Code::Syntax, 0, 0},
    {"SecondHeaderAfterDataOnItsLine", std::string(kTri) + "xof 0303txt 0032" + kQuad, xfile::Code::Ok, 7, 1},
    {"ReferenceToANameThatExistsNowhereFails",
     std::string("Frame F { ") + kRed + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { M1 } } } }\n",
     xfile::Code::MissingReference, 0, 0},
    {"ReferenceIntoTheOtherFileOfTwoFails",
     std::string(kRed) + "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { M0 } } }\n",
     xfile::Code::MissingReference, 0, 0},
    {"ReferenceToAMaterialInALaterFrame",
     "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { M0 } } }\n"
     "Frame F { " + std::string(kRed) + "}\n",
     xfile::Code::Ok, 3, 0},
    {"MaterialInAFrameThatDoesNotReadIsSkippedAsBefore", std::string("Frame F { Material M0 { 1; } ") + kTri + "}\n",
     xfile::Code::Ok, 3, 0},
    // A '#' in a name starts a comment for the skip the Material had before
    // references could find it: there the skip ends the material and the
    // frame early, as before, and M0 is not found.
    {"MaterialInAFrameEndsWhereItsSkipEnds",
     "Frame F { Material M0 { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; Thing x#y {\n} }\n"
     "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { M0 } } } }\n",
     xfile::Code::MissingReference, 0, 0},
    // D3DX reads an object of a declared template and looks for no mesh
    // inside it.
    {"DeclaredWrapperIsSkippedAsD3DXSkipsIt",
     std::string("template Scene { <11111111-2222-3333-4444-555555555555> [...] }\nScene { ") + kTri + "}\n" + kQuad,
     xfile::Code::Ok, 4, 0},
    {"UndeclaredWrapperThatDoesNotReadIsSkippedAsBefore", std::string("Scene { ") + kTri + ") }\n" + kQuad,
     xfile::Code::Ok, 4, 0},
    {"UndeclaredObjectWithoutFramesOrMeshesSaysNothing", std::string("Comment { \"made by hand\"; 1; }\n") + kQuad,
     xfile::Code::Ok, 4, 0},
    {"UndeclaredWrapperInsideAMeshIsSkipped", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; Solid { " + std::string(kQuad) + "} }\n",
     xfile::Code::Ok, 3, 0},
};

void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }

class InlineQuirks : public testing::TestWithParam<InlineCase> {};

TEST_P(InlineQuirks, FailOrReadAsExpected) {
    const InlineCase& c = GetParam();
    const xtest::Loaded l = xtest::LoadText(c.body);
    EXPECT_EQ(l.error.code, c.error) << xtest::Describe(l.error);
    d3dx::XScene scene;
    const std::string file = "xof 0303txt 0032\n" + c.body;
    testing::internal::CaptureStderr();
    const HRESULT sceneHr = d3dx::LoadXSceneInMemory(file.data(), file.size(), scene);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SUCCEEDED(sceneHr), SUCCEEDED(l.hr)) << "the scene and the mesh must load alike";
    if (c.error != xfile::Code::Ok) {
        EXPECT_EQ(l.hr, D3DXERR_INVALIDDATA);
        EXPECT_TRUE(written.empty()) << written;
        return;
    }
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(l.data.numVertices, c.vertices);
    EXPECT_EQ(l.data.warnings.size(), c.warnings) << Joined(l.data.warnings);
    EXPECT_EQ(Lines(written), l.data.warnings);
}

INSTANTIATE_TEST_SUITE_P(Snippets, InlineQuirks, testing::ValuesIn(kInline),
                         [](const testing::TestParamInfo<InlineCase>& i) { return std::string(i.param.name); });

TEST(QuirkWarnings, AFileOfManyStrayBracesGetsOneLine) {
    const xtest::Loaded l = xtest::LoadText(std::string(kTri) + "}}}\n" + kQuad + "}\n");
    ASSERT_EQ(l.hr, S_OK) << xtest::Describe(l.error);
    ASSERT_EQ(l.data.warnings.size(), 1u) << Joined(l.data.warnings);
    // The body starts after the header's 16 bytes, with its line break.
    const std::string first = std::to_string(16 + 1 + std::strlen(kTri));
    EXPECT_EQ(l.data.warnings[0], "4 unmatched '}' at the top level (the first at byte " + first +
                                      ") skipped; the objects after them read");
}

}  // namespace
