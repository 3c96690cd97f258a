// The scene loader and posing: small scenes worked out by hand (skin weights,
// slerp, translation and matrix keys, looping and holding, ticks per
// second, rigid meshes under animated frames), the same scene in every
// encoding, damaged skin and animation data, and the real animated files
// posed at time 0 and at every key time against a plain evaluation written
// out here, separately from the loader's.
#include "d3dx8/scene.h"
#include "scene_cases.h"
#include "xfile_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace xtest;
using d3dx::XScene;

constexpr const char* kTextHeader = "xof 0303txt 0032\n";

struct Posed {
    HRESULT hr = E_FAIL;
    XScene scene;
    d3dx::MeshData mesh;  // what D3DXLoadMeshFromX builds from the same bytes
};

Posed LoadBoth(const Bytes& file) {
    Posed p;
    p.hr = d3dx::LoadXSceneInMemory(file.data(), file.size(), p.scene);
    xfile::Error e;
    const HRESULT meshHr = d3dx::LoadMeshData(file, p.mesh, &e);
    EXPECT_EQ(SUCCEEDED(p.hr), SUCCEEDED(meshHr)) << "the scene and the mesh must load alike";
    return p;
}

Posed LoadTextScene(const std::string& body) { return LoadBoth(ToBytes(std::string(kTextHeader) + body)); }

// The posed vertex bytes: the loaded vertices with positions and normals posed.
Bytes PoseBytes(const Posed& p, int set, double ticks) {
    d3dx::XScenePoser poser;
    EXPECT_TRUE(poser.Build(p.scene));
    Bytes v(p.mesh.vertices.begin(), p.mesh.vertices.end());
    poser.Pose(p.scene, set, ticks, v.data());
    return v;
}

std::array<float, 3> At(const Bytes& v, UINT stride, std::size_t i, std::size_t offset = 0) {
    std::array<float, 3> r;
    std::memcpy(r.data(), v.data() + i * stride + offset, 12);
    return r;
}

#define EXPECT_NEAR3(actual, x, y, z, tol)                         \
    do {                                                           \
        const auto a_ = (actual);                                  \
        EXPECT_NEAR(a_[0], (x), (tol)) << "x";                     \
        EXPECT_NEAR(a_[1], (y), (tol)) << "y";                     \
        EXPECT_NEAR(a_[2], (z), (tol)) << "z";                     \
    } while (0)

bool HasWarning(const XScene& s, const std::string& part) {
    for (const std::string& w : s.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

std::string Warnings(const XScene& s) {
    std::string all;
    for (const std::string& w : s.warnings) all += w + "\n";
    return all;
}

// --- Hand-worked scenes -----------------------------------------------------------------

// Two bones at the origin; B is moved up by 4 at time 0 and up by 8 at time
// 100. Vertex 0 is weighted half to each, 1 wholly to A, 2 wholly to B.
const std::string kTwoBones = R"(
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Mesh M {
  3; 0;0;0;, 1;0;0;, 0;1;0;;
  1; 3;0,1,2;;
  XSkinMeshHeader { 2; 2; 2; }
  SkinWeights { "A"; 2; 0, 1; 0.5, 1.0; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  SkinWeights { "B"; 2; 0, 2; 0.5, 1.0; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
}
AnimationSet Lift {
  Animation { { B } AnimationKey { 2; 2; 0;3;0,4,0;;, 100;3;0,8,0;;; } }
}
)";

TEST(ScenePose, TwoBonesWeightHalfAndHalf) {
    const Posed p = LoadTextScene(kTwoBones);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.meshes.size(), 1u);
    const d3dx::XMesh& m = p.scene.meshes[0];
    EXPECT_TRUE(m.hasSkinHeader);
    EXPECT_EQ(m.numBones, 2u);
    ASSERT_EQ(m.skin.size(), 2u);
    EXPECT_EQ(m.skin[1].boneName, "B");
    EXPECT_EQ(m.skin[1].bone, 1);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].name, "Lift");
    EXPECT_EQ(p.scene.sets[0].lengthTicks, 100u);
    EXPECT_TRUE(p.scene.warnings.empty()) << Warnings(p.scene);

    const Bytes at0 = PoseBytes(p, 0, 0);
    EXPECT_NEAR3(At(at0, p.mesh.stride, 0), 0, 2, 0, 1e-6);  // half of 0 and half of 4
    EXPECT_NEAR3(At(at0, p.mesh.stride, 1), 1, 0, 0, 1e-6);
    EXPECT_NEAR3(At(at0, p.mesh.stride, 2), 0, 5, 0, 1e-6);
    const Bytes at50 = PoseBytes(p, 0, 50);  // B up by 6
    EXPECT_NEAR3(At(at50, p.mesh.stride, 0), 0, 3, 0, 1e-6);
    EXPECT_NEAR3(At(at50, p.mesh.stride, 2), 0, 7, 0, 1e-6);
}

TEST(ScenePose, OffsetMatrixComesBeforeTheBone) {
    // Offset: move by -1 in x; bone: turned a quarter about z (file
    // quaternion w, x, y, z = cos 45, 0, 0, sin 45 turns +x into -y).
    const Posed p = LoadTextScene(R"(
Frame J { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Mesh { 1; 2;0;0;; 1; 3;0,0,0;;
  SkinWeights { "J"; 1; 0; 1.0; 1,0,0,0, 0,1,0,0, 0,0,1,0, -1,0,0,1;; } }
AnimationSet S { Animation { { J } AnimationKey { 0; 1; 0;4;0.70710678,0,0,0.70710678;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    const Bytes v = PoseBytes(p, 0, 0);
    EXPECT_NEAR3(At(v, p.mesh.stride, 0), 0, -1, 0, 1e-6);  // (2 - 1, 0, 0) turned
}

// A rigid mesh (one vertex at (1, 0, 0), normal +x) in frame J, turned by
// rotation keys of an open animation; `second` is the key at time 100.
std::string TurnScene(const std::string& first, const std::string& second) {
    return R"(
Frame J { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh { 3; 1;0;0;, 1;0;0;, 1;0;0;; 1; 3;0,1,2;;
    MeshNormals { 1; 1;0;0;; 1; 3;0,0,0;; } } }
AnimationSet Turn { Animation { { J } AnimationOptions { 0; 1; } AnimationKey { 0; 2; 0;4;)" +
           first + ";;, 100;4;" + second + ";;; } } }\n";
}

struct SlerpCase {
    const char* name;
    std::string first, second;
    double ticks;
    float x, y;  // where (1, 0, 0) goes
};

class SlerpTable : public testing::TestWithParam<SlerpCase> {};

TEST_P(SlerpTable, TurnsTheVertexAndItsNormal) {
    const SlerpCase& c = GetParam();
    const Posed p = LoadTextScene(TurnScene(c.first, c.second));
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.mesh.fvf & D3DFVF_NORMAL, DWORD(D3DFVF_NORMAL));
    const Bytes v = PoseBytes(p, 0, c.ticks);
    EXPECT_NEAR3(At(v, p.mesh.stride, 0), c.x, c.y, 0, 1e-5);
    EXPECT_NEAR3(At(v, p.mesh.stride, 0, 12), c.x, c.y, 0, 1e-5);  // the normal turns alike
}

const float kHalf = 0.70710678f;

INSTANTIATE_TEST_SUITE_P(
    Rotation, SlerpTable,
    testing::Values(SlerpCase{"halfway", "1,0,0,0", "0.70710678,0,0,0.70710678", 50, kHalf, -kHalf},
                    SlerpCase{"at_the_second_key", "1,0,0,0", "0.70710678,0,0,0.70710678", 100, 0, -1},
                    SlerpCase{"quarter", "1,0,0,0", "0.70710678,0,0,0.70710678", 25, 0.92387953f, -0.38268343f},
                    // The second key written negated: the same rotation, reached the shorter way.
                    SlerpCase{"shorter_way", "1,0,0,0", "-0.70710678,0,0,-0.70710678", 50, kHalf, -kHalf},
                    // Keys not of unit length are normalised.
                    SlerpCase{"unnormalised", "2,0,0,0", "1.41421356,0,0,1.41421356", 50, kHalf, -kHalf}),
    [](const testing::TestParamInfo<SlerpCase>& i) { return std::string(i.param.name); });

// One vertex at the origin in frame F, moved by translation keys.
std::string MoveScene(const std::string& options, const std::string& keys, const std::string& extra = {}) {
    return extra + R"(
Frame F { Mesh { 3; 0;0;0;, 0;0;0;, 0;0;0;; 1; 3;0,1,2;; } }
AnimationSet Move { Animation { { F } )" +
           options + " AnimationKey { 2; " + keys + " } } }\n";
}

struct MoveCase {
    const char* name;
    std::string options;
    std::string keys;
    double ticks;
    float x, y, z;
};

class TranslationTable : public testing::TestWithParam<MoveCase> {};

TEST_P(TranslationTable, MovesTheVertex) {
    const MoveCase& c = GetParam();
    const Posed p = LoadTextScene(MoveScene(c.options, c.keys));
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    const Bytes v = PoseBytes(p, 0, c.ticks);
    EXPECT_NEAR3(At(v, p.mesh.stride, 0), c.x, c.y, c.z, 1e-5);
}

const std::string kTwoKeys = "2; 0;3;0,0,0;;, 100;3;100,0,0;;;";

INSTANTIATE_TEST_SUITE_P(
    Translation, TranslationTable,
    testing::Values(MoveCase{"between_keys", "", "2; 0;3;0,0,0;;, 10;3;10,20,0;;;", 2.5, 2.5f, 5, 0},
                    MoveCase{"at_a_key", "", "3; 0;3;0,0,0;;, 10;3;10,20,0;;, 30;3;1,2,3;;;", 10, 10, 20, 0},
                    MoveCase{"before_the_first_key", "", "2; 50;3;1,2,3;;, 100;3;4,5,6;;;", 20, 1, 2, 3},
                    // A closed animation (the default, or options 1) loops over the set's length...
                    MoveCase{"closed_loops", "", kTwoKeys, 150, 50, 0, 0},
                    MoveCase{"closed_option_loops", "AnimationOptions { 1; 1; }", kTwoKeys, 230, 30, 0, 0},
                    MoveCase{"closed_at_the_length_starts_again", "", kTwoKeys, 100, 0, 0, 0},
                    // ... an open one holds its last key.
                    MoveCase{"open_holds", "AnimationOptions { 0; 1; }", kTwoKeys, 150, 100, 0, 0},
                    MoveCase{"open_at_the_length", "AnimationOptions { 0; 1; }", kTwoKeys, 100, 100, 0, 0}),
    [](const testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST(SceneLoad, TicksPerSecondDefaultsTo4800) {
    const Posed without = LoadTextScene(MoveScene("", kTwoKeys));
    ASSERT_EQ(without.hr, S_OK);
    EXPECT_EQ(without.scene.ticksPerSecond, 4800.0);
    const Posed with = LoadTextScene(MoveScene("", kTwoKeys, "AnimTicksPerSecond { 30; }\n"));
    ASSERT_EQ(with.hr, S_OK);
    EXPECT_EQ(with.scene.ticksPerSecond, 30.0);
}

// --- The rate keys play at -------------------------------------------------------------------

// Translation keys at `times` (x = the time) for F, as one key list.
std::string KeysAt(const std::vector<std::uint32_t>& times) {
    std::string keys = std::to_string(times.size()) + ";";
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string t = std::to_string(times[i]);
        keys += " " + t + ";3;" + t + ",0,0;;" + (i + 1 < times.size() ? "," : ";");
    }
    return keys;
}

std::vector<std::uint32_t> Steps(std::uint32_t from, std::uint32_t to, std::uint32_t step) {
    std::vector<std::uint32_t> t;
    for (std::uint32_t x = from; x <= to; x += step) t.push_back(x);
    return t;
}

struct TicksCase {
    const char* name;
    std::string body;
    double option;  // XSceneOptions::ticksPerSecond
    double ticksPerSecond;
    d3dx::XTicksRule rule;
    bool fileHasTicks;
    std::uint32_t fileTicksPerSecond;
};

class TicksRuleTable : public testing::TestWithParam<TicksCase> {};

TEST_P(TicksRuleTable, ChoosesOneRate) {
    const TicksCase& c = GetParam();
    const Bytes file = ToBytes(kTextHeader + c.body);
    XScene scene;
    d3dx::XSceneOptions options;
    options.ticksPerSecond = c.option;
    ASSERT_EQ(d3dx::LoadXSceneInMemory(file.data(), file.size(), scene, options), S_OK);
    EXPECT_EQ(scene.ticksPerSecond, c.ticksPerSecond);
    EXPECT_EQ(int(scene.ticksRule), int(c.rule));
    EXPECT_EQ(scene.fileHasTicks, c.fileHasTicks);
    EXPECT_EQ(scene.fileTicksPerSecond, c.fileTicksPerSecond) << "the file's own value stays visible";
    EXPECT_EQ(HasWarning(scene, "they count frames, played at 30 frames per second"),
              c.rule == d3dx::XTicksRule::Frames)
        << Warnings(scene);
}

using d3dx::XTicksRule;
const std::string kFrameKeys = KeysAt(Steps(0, 79, 1));     // an 80-frame walk counted in frames
const std::string kTinyKeys = KeysAt(Steps(0, 20000, 160));  // D3DX ticks, as tiny.x's

INSTANTIATE_TEST_SUITE_P(
    Rule, TicksRuleTable,
    testing::Values(
        TicksCase{"frame_counted_keys_play_at_30", MoveScene("", kFrameKeys), 0, 30, XTicksRule::Frames, false, 0},
        TicksCase{"d3dx_tick_keys_play_at_4800", MoveScene("", kTinyKeys), 0, 4800, XTicksRule::Default, false, 0},
        TicksCase{"the_files_rate_holds_over_frame_keys", MoveScene("", kFrameKeys, "AnimTicksPerSecond { 24; }\n"), 0,
                  24, XTicksRule::File, true, 24},
        TicksCase{"the_files_rate_holds_over_tick_keys", MoveScene("", kTinyKeys, "AnimTicksPerSecond { 60; }\n"), 0,
                  60, XTicksRule::File, true, 60},
        TicksCase{"the_callers_rate_wins_over_the_file", MoveScene("", kFrameKeys, "AnimTicksPerSecond { 24; }\n"), 12.5,
                  12.5, XTicksRule::Caller, true, 24},
        TicksCase{"the_callers_rate_wins_over_frame_keys", MoveScene("", kFrameKeys), 4800, 4800, XTicksRule::Caller,
                  false, 0},
        TicksCase{"a_rate_not_above_0_is_no_rate", MoveScene("", kFrameKeys), -5, 30, XTicksRule::Frames, false, 0},
        // Irregular keys: the smallest step decides, whichever list it is in.
        TicksCase{"irregular_keys_15_apart_count_frames", MoveScene("", KeysAt({0, 40, 55, 200})), 0, 30,
                  XTicksRule::Frames, false, 0},
        TicksCase{"irregular_keys_16_apart_are_ticks", MoveScene("", KeysAt({0, 160, 176, 400})), 0, 4800,
                  XTicksRule::Default, false, 0},
        TicksCase{"one_close_list_among_tick_lists",
                  MoveScene("", kTinyKeys) + "AnimationSet Blink { Animation { { F } AnimationKey { 1; " +
                      "3; 0;3;1,1,1;;, 1;3;1,0.1,1;;, 2;3;1,1,1;;; } } }\n",
                  0, 30, XTicksRule::Frames, false, 0},
        TicksCase{"single_keys_have_no_step", MoveScene("", KeysAt({7})), 0, 4800, XTicksRule::Default, false, 0},
        // A time with a fraction does not read as the DWORD it is (that key
        // list is left out); the lists that read decide.
        TicksCase{"fractional_times_leave_their_list_out",
                  MoveScene("", kTinyKeys) + "AnimationSet Half { Animation { { F } AnimationKey { 1; " +
                      "2; 0;3;1,1,1;;, 0.5;3;2,2,2;;; } } }\n",
                  0, 4800, XTicksRule::Default, false, 0},
        TicksCase{"a_rate_of_0_falls_to_the_keys", MoveScene("", kFrameKeys, "AnimTicksPerSecond { 0; }\n"), 0, 30,
                  XTicksRule::Frames, true, 0}),
    [](const testing::TestParamInfo<TicksCase>& i) { return std::string(i.param.name); });

TEST(SceneLoad, FrameCountedSetLastsItsFramesAt30) {
    const Posed p = LoadTextScene(MoveScene("", kFrameKeys));
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    EXPECT_NEAR(p.scene.sets[0].lengthTicks / p.scene.ticksPerSecond, 79.0 / 30, 1e-12);
    EXPECT_EQ(std::count_if(p.scene.warnings.begin(), p.scene.warnings.end(),
                            [](const std::string& w) { return w.find("count frames") != std::string::npos; }),
              1)
        << "one line says so:\n"
        << Warnings(p.scene);
}

// A key at -1, written as a binary file writes a negative DWORD (its 32-bit
// pattern), before keys 0, 1, 2: it lies before the set starts and is left
// out; the rest play as frames.
TEST(SceneLoad, KeyAtANegativeTimeIsLeftOut) {
    BinaryWriter w;
    w.name("Frame").name("F").open();
    w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2}).close();
    w.close();
    w.name("AnimationSet").name("S").open().name("Animation").open();
    w.open().name("F").close();
    w.name("AnimationKey").open().ints({2, 4, 0xFFFFFFFFu, 3}).floats({-9, 0, 0});
    for (std::uint32_t t = 0; t < 3; ++t) w.ints({t, 3}).floats({float(t), 0, 0});
    w.close().close().close();
    const Posed p = LoadBoth(w.bytes());
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(HasWarning(p.scene, "1 key(s) at a negative time (before the set starts) left out")) << Warnings(p.scene);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    ASSERT_EQ(p.scene.sets[0].animations.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].animations[0].translation.size(), 3u) << "the keys after it are kept";
    EXPECT_EQ(p.scene.sets[0].lengthTicks, 2u);
    EXPECT_EQ(p.scene.ticksRule, d3dx::XTicksRule::Frames);
    EXPECT_NEAR3(At(PoseBytes(p, 0, 1.5), p.mesh.stride, 1), 2.5, 0, 0, 1e-6);
}

// The same key in text: "-1" is no DWORD (the reading refuses it), so that
// key list is left out with a warning and the rest of the file is kept.
TEST(SceneLoad, NegativeTimeInTextLeavesThatKeyOut) {
    const Posed p = LoadTextScene(MoveScene("", "3; -1;3;9,9,9;;, 0;3;0,0,0;;, 1;3;1,0,0;;;") +
                                  "AnimationSet T { Animation { { F } AnimationKey { 2; 2; 0;3;0,0,0;;, 1;3;0,1,0;;; } } }\n");
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(HasWarning(p.scene, "at a negative time left out")) << Warnings(p.scene);
    ASSERT_EQ(p.scene.sets.size(), 2u) << "the list keeps its other keys\n" << Warnings(p.scene);
    ASSERT_EQ(p.scene.sets[0].animations.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].animations[0].translation.size(), 2u);
    EXPECT_EQ(p.scene.sets[0].lengthTicks, 1u);
    EXPECT_EQ(p.scene.sets[1].name, "T");
}

// --- Skin weights naming a frame the file lacks ----------------------------------------------

// Mesh M under frame F (at +3 in y, animated to +6 at tick 10); bone A also
// at +3 (offset identity). Vertex 0 is weighted to A, 1 wholly to the
// missing "Gone", 2 half to A and half to "Gone".
const std::string kMissingBone = R"(
AnimTicksPerSecond { 4800; }
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,3,0,1;; } }
Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,3,0,1;; }
  Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    SkinWeights { "A"; 2; 0, 2; 1.0, 0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    SkinWeights { "Gone"; 2; 1, 2; 1.0, 0.5; 0,1,0,0, -1,0,0,0, 0,0,1,0, 7,7,7,1;; } } }
AnimationSet Lift { Animation { { F } AnimationKey { 2; 2; 0;3;0,3,0;;, 10;3;0,6,0;;; } } }
)";

TEST(ScenePose, WeightsOfAMissingFrameStayWithTheMeshsFrame) {
    const Posed p = LoadTextScene(kMissingBone);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.meshes.size(), 1u);
    const d3dx::XMesh& m = p.scene.meshes[0];
    ASSERT_EQ(m.skin.size(), 2u) << "the list is kept";
    EXPECT_EQ(m.skin[1].boneName, "Gone");
    EXPECT_TRUE(m.skin[1].frameMissing);
    EXPECT_EQ(m.skin[1].bone, m.frame);
    EXPECT_EQ(p.scene.warnings, (std::vector<std::string>{
                                    "mesh \"M\": skin weights of \"Gone\" name no frame; their vertices stay with the "
                                    "mesh's frame \"F\""}));
    const UINT s = p.mesh.stride;
    // At rest every vertex is where the loaded mesh has it (F's +3), none
    // drawn towards the origin.
    EXPECT_EQ(PoseBytes(p, -1, 0), Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()));
    const Bytes v = PoseBytes(p, 0, 5);  // F at +4.5
    EXPECT_NEAR3(At(v, s, 0), 0, 3, 0, 1e-6);
    EXPECT_NEAR3(At(v, s, 1), 1, 4.5, 0, 1e-6);
    EXPECT_NEAR3(At(v, s, 2), 0, 1 + 3.75, 0, 1e-6);  // half with A, half with F
}

TEST(ScenePose, WeightsOfAMissingFrameOnATopLevelMeshHoldItAsLoaded) {
    const Posed p = LoadTextScene(R"(
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
  SkinWeights { "A"; 2; 0, 2; 1.0, 0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  SkinWeights { "Gone"; 1; 2; 0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,5,5,1;; } }
AnimationSet S { Animation { { A } AnimationKey { 2; 1; 0;3;2,0,0;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.meshes[0].skin.size(), 2u);
    EXPECT_EQ(p.scene.meshes[0].skin[1].bone, -1);
    EXPECT_TRUE(HasWarning(p.scene, "\"Gone\" name no frame; their vertices stay with the mesh as loaded"))
        << Warnings(p.scene);
    const Bytes v = PoseBytes(p, 0, 0);
    EXPECT_NEAR3(At(v, p.mesh.stride, 2), 1, 1, 0, 1e-6);  // half at +2 with A, half where it was
}

TEST(SceneRealFiles, AnimTestStandsWholeAtRest) {
    // Two of its four skin weight lists name frames the file lacks; the
    // vertices they hold stay with the cylinder, none drawn to the origin.
    XTEST_REQUIRE_SAMPLES();
    const Posed p = LoadBoth(Sample("animation/anim_test.x"));
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.meshes.size(), 1u);
    EXPECT_EQ(p.scene.meshes[0].skin.size(), 4u);
    EXPECT_EQ(p.scene.ticksRule, d3dx::XTicksRule::File);
    const Bytes rest = PoseBytes(p, -1, 0);
    double worst = 0;
    for (std::uint32_t i = 0; i < p.scene.numVertices; ++i) {
        const auto a = At(rest, p.mesh.stride, i);
        const auto b = At(Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()), p.mesh.stride, i);
        worst = std::max(worst, double(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2])));
    }
    // Its bones' offsets undo their frames to within 0.07; the lists left
    // out drew vertices up to 5 units towards the origin.
    EXPECT_LT(worst, 0.1) << "the rest pose is the loaded cylinder (10 units tall)";
}

// Matrix keys (types 3 and 4 alike, an open animation): identity at 0; at 100 scale 2, a
// quarter turn about z (+x to +y) and translation (1, 2, 3).
class MatrixKeyTable : public testing::TestWithParam<int> {};

TEST_P(MatrixKeyTable, DecomposedAndInterpolated) {
    const std::string type = std::to_string(GetParam());
    const Posed p = LoadTextScene(R"(
Frame F { Mesh { 3; 1;0;0;, 1;0;0;, 1;0;0;; 1; 3;0,1,2;; } }
AnimationSet M { Animation { { F } AnimationOptions { 0; 1; } AnimationKey { )" + type +
                                  R"(; 2;
  0;16;1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;;,
  100;16;0,2,0,0, -2,0,0,0, 0,0,2,0, 1,2,3,1;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    ASSERT_EQ(p.scene.sets[0].animations.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].animations[0].rotation.size(), 2u);
    EXPECT_NEAR3(At(PoseBytes(p, 0, 100), p.mesh.stride, 0), 1, 4, 3, 1e-5);
    EXPECT_NEAR3(At(PoseBytes(p, 0, 0), p.mesh.stride, 0), 1, 0, 0, 1e-6);
    // Halfway: scale 1.5, an eighth of a turn, translation (0.5, 1, 1.5).
    const float h = 1.5f * kHalf;
    EXPECT_NEAR3(At(PoseBytes(p, 0, 50), p.mesh.stride, 0), 0.5f + h, 1 + h, 1.5f, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Types, MatrixKeyTable, testing::Values(3, 4));

TEST(ScenePose, RigidMeshFollowsItsAnimatedFrame) {
    // F (own matrix: +5 in x) is animated to +7 in z; G under it keeps +1 in
    // y; the mesh in G turns a quarter about z with F's rotation too.
    const Posed p = LoadTextScene(R"(
Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1;; }
  Frame G { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }
    Mesh { 3; 0;0;0;, 1;0;0;, 0;0;1;; 1; 3;0,1,2;; MeshNormals { 1; 1;0;0;; 1; 3;0,0,0;; } } } }
AnimationSet S { Animation { { F }
  AnimationKey { 2; 1; 0;3;0,0,7;;; }
  AnimationKey { 0; 1; 0;4;0.70710678,0,0,0.70710678;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    const UINT s = p.mesh.stride;
    // Unposed (the frames' own matrices): exactly the loaded vertices.
    EXPECT_EQ(PoseBytes(p, -1, 0), Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()));
    const Bytes v = PoseBytes(p, 0, 0);
    // world = G x F: (x, y, z) -> (x, y + 1, z) turned (+x to -y), then + (0, 0, 7).
    EXPECT_NEAR3(At(v, s, 0), 1, 0, 7, 1e-5);
    EXPECT_NEAR3(At(v, s, 1), 1, -1, 7, 1e-5);
    EXPECT_NEAR3(At(v, s, 2), 1, 0, 8, 1e-5);
    EXPECT_NEAR3(At(v, s, 0, 12), 0, -1, 0, 1e-5);  // the normal turned, no translation
}

TEST(ScenePose, UnweightedVertexOfASkinnedMeshStaysWithItsFrame) {
    const Posed p = LoadTextScene(R"(
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Frame Holder { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 3,0,0,1;; }
  Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    SkinWeights { "A"; 1; 0; 1.0; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } } }
AnimationSet S { Animation { { A } AnimationKey { 2; 1; 0;3;0,0,9;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    const Bytes v = PoseBytes(p, 0, 0);
    EXPECT_NEAR3(At(v, p.mesh.stride, 0), 0, 0, 9, 1e-6);  // skinned: the mesh's frame does not apply
    EXPECT_NEAR3(At(v, p.mesh.stride, 1), 4, 0, 0, 1e-6);  // rigid with Holder
}

TEST(ScenePose, CopiedVerticesShareTheirFileVertexWeights) {
    // Per-face normals split vertex 0 into copies; every copy follows B.
    const Posed p = LoadTextScene(R"(
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 0;0;1;; 3; 3;0,1,2;, 3;0,2,3;, 3;0,3,1;;
  MeshNormals { 3; 0;0;1;, 1;0;0;, 0;1;0;; 3; 3;0,0,0;, 3;1,1,1;, 3;2,2,2;; }
  SkinWeights { "B"; 4; 0,1,2,3; 1,1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
AnimationSet S { Animation { { B } AnimationKey { 2; 1; 0;3;0,10,0;;; } } }
)");
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_GT(p.scene.numVertices, 4u);
    const Bytes loaded(p.mesh.vertices.begin(), p.mesh.vertices.end());
    for (std::uint32_t i = 0; i < p.scene.numVertices; ++i) {
        // A copy is where its file vertex is (originals keep their places).
        ASSERT_LT(p.scene.fileVertex[i], 4u) << i;
        if (i < 4) {
            EXPECT_EQ(p.scene.fileVertex[i], i);
        }
        EXPECT_EQ(At(loaded, p.mesh.stride, i), At(loaded, p.mesh.stride, p.scene.fileVertex[i])) << i;
    }
    const Bytes v = PoseBytes(p, 0, 0);
    for (std::uint32_t i = 0; i < p.scene.numVertices; ++i) {
        SCOPED_TRACE(i);
        const auto orig = At(Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()), p.mesh.stride, i);
        EXPECT_NEAR3(At(v, p.mesh.stride, i), orig[0], orig[1] + 10, orig[2], 1e-6);
    }
}

// --- Encodings -------------------------------------------------------------------------

// kTwoBones written as binary tokens (32- or 64-bit floats).
Bytes TwoBonesBinary(bool doubles) {
    BinaryWriter w(doubles ? "xof 0303bin 0064" : "xof 0303bin 0032");
    auto floats = [&](const std::vector<float>& v) {
        if (doubles) w.doubles(std::vector<double>(v.begin(), v.end()));
        else w.floats(v);
    };
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const char* bone : {"A", "B"}) {
        w.name("Frame").name(bone).open().name("FrameTransformMatrix").open();
        floats(identity);
        w.close().close();
    }
    w.name("Mesh").name("M").open().ints({3});
    floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    w.ints({1, 3, 0, 1, 2});
    w.name("XSkinMeshHeader").open().ints({2, 2, 2}).close();
    for (const char* bone : {"A", "B"}) {
        w.name("SkinWeights").open().string(bone).ints({2, 0, bone[0] == 'A' ? 1u : 2u});
        std::vector<float> f = {0.5f, 1.0f};
        f.insert(f.end(), identity.begin(), identity.end());
        floats(f);
        w.close();
    }
    w.close();
    w.name("AnimationSet").name("Lift").open().name("Animation").open();
    w.open().name("B").close();
    w.name("AnimationKey").open().ints({2, 2, 0, 3});
    floats({0, 4, 0});
    w.ints({100, 3});
    floats({0, 8, 0});
    w.close().close().close();
    return w.bytes();
}

struct EncodingCase {
    const char* name;
    Bytes file;
};

TEST(SceneLoad, EveryEncodingGivesTheSameScene) {
    const Bytes text = ToBytes(std::string(kTextHeader) + kTwoBones);
    const Bytes text64 = ToBytes(std::string("xof 0303txt 0064\n") + kTwoBones);
    const std::vector<EncodingCase> cases = {
        {"text", text},
        {"text, 64-bit", text64},
        {"compressed text", Compress(text, "tzip", 64)},
        {"binary", TwoBonesBinary(false)},
        {"binary, 64-bit", TwoBonesBinary(true)},
        {"compressed binary", Compress(TwoBonesBinary(false), "bzip", 64)},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Posed p = LoadBoth(c.file);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_TRUE(p.scene.warnings.empty()) << Warnings(p.scene);
        ASSERT_EQ(p.scene.frames.size(), 2u);
        ASSERT_EQ(p.scene.sets.size(), 1u);
        ASSERT_EQ(p.scene.meshes.size(), 1u);
        ASSERT_EQ(p.scene.meshes[0].skin.size(), 2u);
        const Bytes v = PoseBytes(p, 0, 50);
        EXPECT_NEAR3(At(v, p.mesh.stride, 0), 0, 3, 0, 1e-6);
        EXPECT_NEAR3(At(v, p.mesh.stride, 1), 1, 0, 0, 1e-6);
        EXPECT_NEAR3(At(v, p.mesh.stride, 2), 0, 7, 0, 1e-6);
    }
}

// --- Damaged skin and animation ---------------------------------------------------------------

struct DamageCase {
    const char* name;
    std::string body;
    const char* warning;   // part of the one line that says what was left out
    std::size_t animations;  // usable animations left in the first set
    std::size_t skins;       // usable SkinWeights left on the mesh
};

class DamageTable : public testing::TestWithParam<DamageCase> {};

const char* kCube = R"(
Frame A { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
)";

std::string DamagedMesh(const std::string& skin) {
    return std::string(kCube) + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n" + skin + "\n}\n";
}

const std::string kGoodSkin = R"(SkinWeights { "A"; 1; 0; 1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; })";
const std::string kGoodAnimation = "Animation { { A } AnimationKey { 2; 1; 0;3;1,2,3;;; } }\n";

std::string WithSet(const std::string& animations) {
    return DamagedMesh(kGoodSkin) + "AnimationSet S {\n" + kGoodAnimation + animations + "}\n";
}

TEST_P(DamageTable, LeavesThePartOutAndKeepsTheRest) {
    const DamageCase& c = GetParam();
    const Posed p = LoadTextScene(c.body);
    ASSERT_EQ(p.hr, S_OK) << "the static mesh always loads";
    EXPECT_EQ(p.scene.numVertices, p.mesh.numVertices);
    EXPECT_TRUE(HasWarning(p.scene, c.warning)) << "wanted a warning with \"" << c.warning << "\", got:\n"
                                                << Warnings(p.scene);
    ASSERT_EQ(p.scene.meshes.size(), 1u);
    EXPECT_EQ(p.scene.meshes[0].skin.size(), c.skins);
    if (!p.scene.sets.empty()) {
        EXPECT_EQ(p.scene.sets[0].animations.size(), c.animations);
    }
    // What is left poses: the good animation moves bone A by (1, 2, 3).
    const Bytes v = PoseBytes(p, 0, 0);
    if (c.skins > 0 && !p.scene.sets.empty() && c.animations > 0)
        EXPECT_NEAR3(At(v, p.mesh.stride, 0), 1, 2, 3, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTable,
    testing::Values(
        DamageCase{"weight_names_a_vertex_beyond_the_mesh",
                   DamagedMesh(kGoodSkin + R"(SkinWeights { "B"; 2; 1, 3; 1, 1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; })") +
                       "AnimationSet S {\n" + kGoodAnimation + "}\n",
                   "1 name a vertex beyond the mesh's 3", 1, 2},
        DamageCase{"only_bad_vertices", DamagedMesh(kGoodSkin + R"(SkinWeights { "B"; 1; 7; 1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; })") +
                                            "AnimationSet S {\n" + kGoodAnimation + "}\n",
                   "beyond the mesh", 1, 1},
        DamageCase{"keys_out_of_time_order",
                   WithSet("Animation { { B } AnimationKey { 2; 3; 0;3;0,0,0;;, 50;3;1,1,1;;, 20;3;2,2,2;;; } }"),
                   "1 key(s) out of time order", 2, 1},
        DamageCase{"key_repeats_a_time", WithSet("Animation { { B } AnimationKey { 2; 2; 5;3;0,0,0;;, 5;3;1,1,1;;; } }"),
                   "out of time order", 2, 1},
        DamageCase{"zero_keys", WithSet("Animation { { B } AnimationKey { 2; 0; } }"), "has no keys", 1, 1},
        DamageCase{"zero_length_quaternion", WithSet("Animation { { B } AnimationKey { 0; 1; 0;4;0,0,0,0;;; } }"),
                   "rotation of length zero", 1, 1},
        DamageCase{"matrix_key_of_zeros",
                   WithSet("Animation { { B } AnimationKey { 4; 1; 0;16;0,0,0,0, 0,0,0,0, 0,0,0,0, 1,2,3,1;;; } }"),
                   "1 matrix key(s) that do not split", 1, 1},
        DamageCase{"wrong_value_count", WithSet("Animation { { B } AnimationKey { 2; 1; 0;2;1,1;;; } }"),
                   "wrong number of values", 1, 1},
        DamageCase{"unknown_key_type", WithSet("Animation { { B } AnimationKey { 9; 1; 0;3;1,1,1;;; } }"),
                   "unknown key type 9", 1, 1},
        DamageCase{"animation_names_no_frame", WithSet("Animation { AnimationKey { 2; 1; 0;3;1,1,1;;; } }"),
                   "an animation names no frame", 1, 1},
        DamageCase{"animation_names_a_missing_frame",
                   WithSet("Animation { { Ghost } AnimationKey { 2; 1; 0;3;1,1,1;;; } }"),
                   "\"Ghost\" names no frame", 1, 1},
        DamageCase{"animation_without_keys", WithSet("Animation { { B } }"), "has no keys", 1, 1},
        DamageCase{"ticks_per_second_zero", std::string("AnimTicksPerSecond { 0; }\n") + WithSet(""),
                   "AnimTicksPerSecond of 0", 1, 1}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST(SceneLoad, NotFiniteWeightIsLeftOut) {
    // Binary, where a NaN can be written.
    BinaryWriter w;
    w.name("Frame").name("A").open().close();
    w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2});
    w.name("SkinWeights").open().string("A").ints({2, 0, 1});
    std::vector<float> f = {1.0f, std::nanf(""), 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    w.floats(f).close().close();
    const Posed p = LoadBoth(w.bytes());
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(HasWarning(p.scene, "1 weight(s) not finite")) << Warnings(p.scene);
    ASSERT_EQ(p.scene.meshes[0].skin.size(), 1u);
    EXPECT_EQ(p.scene.meshes[0].skin[0].vertices, std::vector<std::uint32_t>{0});
}

TEST(SceneLoad, DamagedAnimationBodyKeepsTheMesh) {
    // A count far beyond the data inside an animation: the mesh reader skips
    // the object whole, so the mesh loads; the scene has no animation.
    const Posed p = LoadTextScene(std::string(kCube) + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n" +
                                  "AnimationSet S { Animation { { A } AnimationKey { 2; 4000000000; 0;3;1,2,3;;; } } }\n");
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(p.scene.sets.empty());
    EXPECT_TRUE(HasWarning(p.scene, "skin and animation left out")) << Warnings(p.scene);
    EXPECT_EQ(PoseBytes(p, 0, 0), Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()));
}

TEST(SceneLoad, KeyListsOfOneAnimationKeepTheirOwnKeys) {
    // Key lists read at once, key by key, and one that does not read, in one
    // animation, then another animation: each usable list gives exactly its
    // own keys, the one that does not read gives none.
    const Posed p = LoadTextScene(std::string(kCube) + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n" +
                                  "AnimationSet S {\n"
                                  " Animation { { A }\n"
                                  "  AnimationKey { 0; 2; 0;4;2,0,0,0;;, 10;4;0,0,0,3;;; }\n"
                                  "  AnimationKey { 2; 2; 0;3;1,2,3;;, 10;3;4,5,x;;; }\n"
                                  "  AnimationKey { 1; 2; 0;3;7,7,7;;, 10;2;5,5;;; }\n"
                                  "  AnimationKey { 2; 1; 20;3;8,9,10;;; }\n"
                                  " }\n"
                                  " Animation { { B } AnimationKey { 2; 1; 0;3;-1,-2,-3;;; } }\n"
                                  "}\n");
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(HasWarning(p.scene, "does not read")) << Warnings(p.scene);
    EXPECT_TRUE(HasWarning(p.scene, "1 key(s) with the wrong number of values")) << Warnings(p.scene);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    ASSERT_EQ(p.scene.sets[0].animations.size(), 2u);
    const d3dx::XAnimation& a = p.scene.sets[0].animations[0];
    ASSERT_EQ(a.rotation.size(), 2u);
    EXPECT_EQ(a.rotation[0].time, 0u);
    EXPECT_EQ(std::vector<float>(a.rotation[0].q, a.rotation[0].q + 4), (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ(a.rotation[1].time, 10u);
    EXPECT_EQ(std::vector<float>(a.rotation[1].q, a.rotation[1].q + 4), (std::vector<float>{0, 0, 0, 1}));
    ASSERT_EQ(a.scale.size(), 1u);
    EXPECT_EQ(a.scale[0].time, 0u);
    EXPECT_EQ(std::vector<float>(a.scale[0].v, a.scale[0].v + 3), (std::vector<float>{7, 7, 7}));
    ASSERT_EQ(a.translation.size(), 1u);
    EXPECT_EQ(a.translation[0].time, 20u);
    EXPECT_EQ(std::vector<float>(a.translation[0].v, a.translation[0].v + 3), (std::vector<float>{8, 9, 10}));
    const d3dx::XAnimation& b = p.scene.sets[0].animations[1];
    EXPECT_EQ(b.frameName, "B");
    ASSERT_EQ(b.translation.size(), 1u);
    EXPECT_EQ(std::vector<float>(b.translation[0].v, b.translation[0].v + 3), (std::vector<float>{-1, -2, -3}));
    EXPECT_TRUE(b.rotation.empty() && b.scale.empty());
}

TEST(SceneLoad, FailsExactlyWhenTheMeshFails) {
    for (const std::string body : {"", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; }", "Frame { "}) {
        SCOPED_TRACE(body);
        const Posed p = LoadTextScene(body);
        EXPECT_TRUE(FAILED(p.hr));
        EXPECT_EQ(p.scene.numVertices, 0u);
    }
}

// --- Work bounded by the file; damage that leaves the rest whole -------------------------

TEST(SceneBounds, CopiesOfAVertexShareItsWeights) {
    // Every copy of vertex 0 poses alike: (1, 2, 3) moved by the blend, the
    // offsets undo the bones' rest, so the rest pose is the loaded one.
    const Posed p = LoadTextScene(scene_cases::CopiedVertex(40, 5, 30));
    ASSERT_EQ(p.hr, S_OK);
    const d3dx::XMesh& m = p.scene.meshes[0];
    std::size_t copies = 0;
    const Bytes v = PoseBytes(p, -1, 0);
    for (std::uint32_t i = m.firstVertex; i < m.firstVertex + m.numVertices; ++i) {
        if (p.scene.fileVertex[i] != 0) continue;
        ++copies;
        EXPECT_NEAR3(At(v, p.mesh.stride, i), 1, 2, 3, 1e-4);
    }
    EXPECT_EQ(copies, 40u);
    EXPECT_EQ(m.skin.size(), 5u);
    EXPECT_EQ(m.skin[0].vertices.size(), 30u);
}

TEST(SceneBounds, WarningsQuoteLongNamesCutShort) {
    // A frame name of 100 000 characters and a thousand key lists, every one
    // of them bad: each warning stays short.
    const std::string name(100000, 'n');
    std::string body = "Frame " + name + " { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }\n" +
                       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\nAnimationSet S { Animation { { " + name + " }\n";
    for (int k = 0; k < 1000; ++k) body += "AnimationKey { 2; 1; " + std::to_string(k) + ";3;1,2,3;;; }\n";
    for (int k = 0; k < 1000; ++k) body += "AnimationKey { 9; 1; 0;3;1,2,3;;; }\n";
    body += "} }\n";
    const Posed p = LoadTextScene(body);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.sets.size(), 1u);
    ASSERT_EQ(p.scene.sets[0].animations.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].animations[0].frameName, name);
    EXPECT_EQ(p.scene.sets[0].animations[0].translation.size(), 1u);  // the first key list's
    EXPECT_FALSE(p.scene.warnings.empty());
    EXPECT_LE(p.scene.warnings.size(), 101u);
    for (const std::string& w : p.scene.warnings) EXPECT_LT(w.size(), 300u) << w.substr(0, 300);
}

// A rigid mesh under a moved frame, a skinned mesh, and the damage given.
std::string RigidAndSkinned(const std::string& skin, const std::string& set) {
    return "Frame R { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,20,30,1;; }\n"
           "  Mesh Rigid { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n" +
           DamagedMesh(kGoodSkin + skin) + "AnimationSet S {\n" + kGoodAnimation + set + "}\n";
}

struct BadValueCase {
    const char* name;
    Bytes file;
    const char* warning;
    std::size_t animations, skins;
};

Bytes BinaryRigidAndDamagedKey() {
    // Binary: a frame at (10, 20, 30) with a rigid mesh, and an AnimationKey
    // whose value list holds a token of the wrong kind (a damaged byte).
    BinaryWriter w;
    w.name("Frame").name("R").open();
    w.name("FrameTransformMatrix").open().floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}).close();
    w.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).ints({1, 3, 0, 1, 2}).close();
    w.close();
    w.name("AnimationSet").name("S").open();
    w.name("Animation").open().token(10).name("R").token(11);
    w.name("AnimationKey").open().ints({2, 1, 0, 3}).string("damaged").close();
    w.close();
    w.name("Animation").open().token(10).name("R").token(11);
    w.name("AnimationKey").open().ints({2, 1, 0, 3}).floats({1, 2, 3}).close();
    w.close();
    w.close();
    return w.bytes();
}

class BadValueTable : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadValueTable, LeavesOutOnlyThatObject) {
    const BadValueCase& c = GetParam();
    const Posed p = LoadBoth(c.file);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_TRUE(HasWarning(p.scene, c.warning)) << Warnings(p.scene);
    EXPECT_TRUE(HasWarning(p.scene, "does not read")) << Warnings(p.scene);
    ASSERT_FALSE(p.scene.frames.empty()) << "the frames stay";
    ASSERT_EQ(p.scene.sets.size(), 1u);
    EXPECT_EQ(p.scene.sets[0].animations.size(), c.animations);
    std::size_t skins = 0;
    for (const d3dx::XMesh& m : p.scene.meshes) skins += m.skin.size();
    EXPECT_EQ(skins, c.skins);
    // The rigid mesh, first, poses exactly as loaded when nothing plays, at
    // its frame's place.
    const d3dx::XMesh& rigid = p.scene.meshes[0];
    EXPECT_GE(rigid.frame, 0);
    const Bytes still = PoseBytes(p, -1, 0);
    const std::size_t bytes = std::size_t(rigid.numVertices) * p.mesh.stride;
    EXPECT_EQ(Bytes(still.begin(), still.begin() + bytes), Bytes(p.mesh.vertices.begin(), p.mesh.vertices.begin() + bytes));
    EXPECT_NEAR3(At(still, p.mesh.stride, rigid.firstVertex), 10, 20, 30, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    BadValue, BadValueTable,
    testing::Values(
        BadValueCase{"text_nan_weight",
                     ToBytes(kTextHeader + RigidAndSkinned(R"(SkinWeights { "B"; 1; 1; nan; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; })", "")),
                     "skin weights of \"B\" does not read", 1, 1},
        BadValueCase{"integer_beyond_32_bits_in_a_key",
                     ToBytes(kTextHeader + RigidAndSkinned("", "Animation { { B } AnimationKey { 2; 1; 99999999999;3;1,1,1;;; } }")),
                     "key list of \"B\" does not read", 1, 1},
        BadValueCase{"text_nan_key", ToBytes(kTextHeader + RigidAndSkinned("", "Animation { { B } AnimationKey { 0; 1; 0;4;nan,0,0,0;;; } }")),
                     "key list of \"B\"", 1, 1},
        BadValueCase{"bad_options", ToBytes(kTextHeader + RigidAndSkinned("", "Animation { { B } AnimationOptions { x; 0; } AnimationKey { 2; 1; 0;3;1,1,1;;; } }")),
                     "options of \"B\" does not read", 2, 1},
        BadValueCase{"binary_damaged_key", BinaryRigidAndDamagedKey(), "key list of \"R\" does not read", 1, 0}),
    [](const testing::TestParamInfo<BadValueCase>& i) { return std::string(i.param.name); });

// True when every position and normal value that is finite in the loaded
// mesh is finite in the pose.
void ExpectFiniteWhereLoaded(const Posed& p, const Bytes& posed) {
    const std::size_t values = (p.mesh.fvf & D3DFVF_NORMAL) ? 6 : 3;
    for (std::uint32_t i = 0; i < p.mesh.numVertices; ++i)
        for (std::size_t k = 0; k < values; ++k) {
            float a, b;
            std::memcpy(&a, p.mesh.vertices.data() + std::size_t(i) * p.mesh.stride + k * 4, 4);
            std::memcpy(&b, posed.data() + std::size_t(i) * p.mesh.stride + k * 4, 4);
            if (std::isfinite(a)) {
                EXPECT_TRUE(std::isfinite(b)) << "vertex " << i << " value " << k;
            }
        }
}

TEST(SceneBounds, PoseIsFiniteWhereTheLoadedMeshIs) {
    // Vertex 3 is in no face and has no normal; its frame's matrix is not
    // finite (1e39 reads as infinity). The second scene has keys near the
    // float limit, whose interpolation overflows.
    const Posed frame = LoadTextScene(R"(
Frame F { FrameTransformMatrix { 1e39,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 5;5;5;; 1; 3;0,1,2;;
    MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } } }
)");
    ASSERT_EQ(frame.hr, S_OK);
    ExpectFiniteWhereLoaded(frame, PoseBytes(frame, -1, 0));
    const Posed huge = LoadTextScene(std::string(kCube) + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n" + kGoodSkin +
                                     "\nMeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } }\n"
                                     "AnimationSet S { Animation { { A } AnimationKey { 2; 2; 0;3;-3e38,-3e38,-3e38;;, "
                                     "100;3;3e38,3e38,3e38;;; } AnimationKey { 1; 2; 0;3;3e38,1,1;;, 100;3;-3e38,1,1;;; } } }\n");
    ASSERT_EQ(huge.hr, S_OK);
    ASSERT_EQ(huge.scene.sets.size(), 1u);
    for (double t : {0.0, 37.0, 50.0, 100.0}) ExpectFiniteWhereLoaded(huge, PoseBytes(huge, 0, t));
}

TEST(SceneLoad, AnObjectReadsOnlyAsTheMeshReaderSkipsIt) {
    // A '#' inside an object name is part of the name for the tokens, but
    // starts a comment for the skip the mesh reader makes of skin and
    // animation objects: the skip's reading stands.
    const Posed skin = LoadTextScene(std::string(kCube) + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n" +
                                     "SkinWeights { \"A\"; 1; 0; 1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; Thing x#y {\n}\n}\n");
    ASSERT_EQ(skin.hr, S_OK) << "the mesh reader reads it";
    EXPECT_TRUE(skin.scene.meshes[0].skin.empty());
    EXPECT_TRUE(HasWarning(skin.scene, "does not read as the mesh reader skips it")) << Warnings(skin.scene);
    // Here the skip ends the set early, and the brace left over is an
    // unmatched '}' at the top level for both readings.
    const Posed set = LoadTextScene(DamagedMesh(kGoodSkin) + "AnimationSet S {\nThing x#y {\n}\n}\n");
    ASSERT_EQ(set.hr, S_OK);
    EXPECT_TRUE(set.scene.sets.empty());
    EXPECT_TRUE(HasWarning(set.scene, "does not read as the mesh reader skips it")) << Warnings(set.scene);
    EXPECT_TRUE(HasWarning(set.scene, "unmatched '}' at the top level")) << Warnings(set.scene);
}

TEST(SceneLoad, TextureNameEndsAtANulByteAsTheMeshsDoes) {
    const std::string body = std::string("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n") +
                             "MeshMaterialList { 1; 1; 0; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"a.png" +
                             std::string(1, '\0') + "tail\"; } } } }\n";
    const Posed p = LoadTextScene(body);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.materials.size(), 1u);
    ASSERT_EQ(p.mesh.materials.size(), 1u);
    EXPECT_EQ(p.scene.materials[0].textureFilename, "a.png");
    EXPECT_EQ(p.scene.materials[0].textureFilename, std::string(p.mesh.materials[0].textureFilename.c_str()));
}

TEST(ScenePose, WeightsAreNotNormalised) {
    // D3DX's software skinning takes weights as written: a weight of 1000 to
    // a bone at rest scales the vertex by 1000.
    const Posed p = LoadTextScene(DamagedMesh(R"(SkinWeights { "A"; 1; 1; 1000; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; })"));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_NEAR3(At(PoseBytes(p, -1, 0), p.mesh.stride, 1), 1000, 0, 0, 1e-3);
}

// --- The real files ----------------------------------------------------------------------------

// A plain evaluation of the rules, written out separately from the
// loader's: keys found by a linear walk, slerp and matrices in double.
struct Ref {
    using M = std::array<double, 16>;

    static M Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
    static M Mul(const M& a, const M& b) {
        M r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
        return r;
    }
    // The rotation of a file quaternion (w, x, y, z): the file writes the
    // conjugate of the rotation's quaternion, so a positive z turns +x to -y.
    static M Rotation(const std::array<double, 4>& q) {
        const double w = q[0], x = -q[1], y = -q[2], z = -q[3];
        return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                0, 0, 0, 1};
    }
    template <class Key, class Lerp>
    static auto Eval(const std::vector<Key>& keys, double t, Lerp lerp) {
        std::size_t i = 0;
        while (i + 1 < keys.size() && keys[i + 1].time <= t) ++i;
        if (t <= keys[0].time || i + 1 == keys.size()) return lerp(keys[i], keys[i], 0.0);
        return lerp(keys[i], keys[i + 1], (t - keys[i].time) / double(keys[i + 1].time - keys[i].time));
    }
    static std::array<double, 3> Vec(const std::vector<d3dx::XVectorKey>& keys, double t) {
        return Eval(keys, t, [](const d3dx::XVectorKey& a, const d3dx::XVectorKey& b, double f) {
            return std::array<double, 3>{a.v[0] + (b.v[0] - a.v[0]) * f, a.v[1] + (b.v[1] - a.v[1]) * f,
                                         a.v[2] + (b.v[2] - a.v[2]) * f};
        });
    }
    static std::array<double, 4> Quat(const std::vector<d3dx::XQuaternionKey>& keys, double t) {
        return Eval(keys, t, [](const d3dx::XQuaternionKey& a, const d3dx::XQuaternionKey& b, double f) {
            double d = 0;
            for (int i = 0; i < 4; ++i) d += double(a.q[i]) * b.q[i];
            const double sign = d < 0 ? -1 : 1;
            d = std::fabs(d);
            double s0 = 1 - f, s1 = f;
            if (d < 0.999999) {
                const double th = std::acos(d);
                s0 = std::sin((1 - f) * th) / std::sin(th);
                s1 = std::sin(f * th) / std::sin(th);
            }
            std::array<double, 4> q;
            double len = 0;
            for (int i = 0; i < 4; ++i) {
                q[i] = s0 * a.q[i] + sign * s1 * b.q[i];
                len += q[i] * q[i];
            }
            for (double& c : q) c /= std::sqrt(len);
            return q;
        });
    }
    static M Local(const d3dx::XAnimation& a, double t, const d3dx::XMatrix& own) {
        // Parts without keys come from the frame's own matrix: row lengths,
        // normalised rows, the last row.
        std::array<double, 3> s, tr = {own.m[12], own.m[13], own.m[14]};
        M rot = Identity();
        for (int r = 0; r < 3; ++r) {
            s[r] = std::sqrt(double(own.m[r * 4]) * own.m[r * 4] + double(own.m[r * 4 + 1]) * own.m[r * 4 + 1] +
                             double(own.m[r * 4 + 2]) * own.m[r * 4 + 2]);
            for (int c = 0; c < 3; ++c) rot[r * 4 + c] = own.m[r * 4 + c] / s[r];
        }
        if (!a.scale.empty()) s = Vec(a.scale, t);
        if (!a.rotation.empty()) rot = Rotation(Quat(a.rotation, t));
        if (!a.translation.empty()) tr = Vec(a.translation, t);
        M m = Identity();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r * 4 + c] = rot[r * 4 + c] * s[r];
        for (int c = 0; c < 3; ++c) m[12 + c] = tr[c];
        return m;
    }
    static std::vector<M> Worlds(const XScene& scene, int set, double ticks) {
        std::vector<M> local(scene.frames.size()), world(scene.frames.size());
        for (std::size_t f = 0; f < local.size(); ++f)
            for (int i = 0; i < 16; ++i) local[f][std::size_t(i)] = scene.frames[f].local.m[i];
        const d3dx::XAnimationSet& s = scene.sets[std::size_t(set)];
        for (const d3dx::XAnimation& a : s.animations) {
            double t = ticks;
            if (a.closed && s.lengthTicks > 0) t = std::fmod(ticks, double(s.lengthTicks));
            local[std::size_t(a.frame)] = Local(a, t, scene.frames[std::size_t(a.frame)].local);
        }
        for (std::size_t f = 0; f < local.size(); ++f) {
            const int p = scene.frames[f].parent;
            world[f] = p < 0 ? local[f] : Mul(local[f], world[std::size_t(p)]);
        }
        return world;
    }
    // Every posed position, 3 per vertex: each weight's bone applied in turn.
    static std::vector<double> Positions(const XScene& scene, int set, double ticks) {
        const std::vector<M> world = Worlds(scene, set, ticks);
        std::vector<double> out(std::size_t(scene.numVertices) * 3, 0.0);
        auto apply = [](const double p[3], const M& m, double w, double* o) {
            for (int c = 0; c < 3; ++c) o[c] += w * (p[0] * m[std::size_t(c)] + p[1] * m[std::size_t(4 + c)] +
                                                     p[2] * m[std::size_t(8 + c)] + m[std::size_t(12 + c)]);
        };
        for (const d3dx::XMesh& mesh : scene.meshes) {
            std::vector<std::vector<std::pair<M, double>>> bones(mesh.fileVertices);
            for (const d3dx::XSkinWeights& s : mesh.skin) {
                M offset;
                for (int i = 0; i < 16; ++i) offset[std::size_t(i)] = s.offset.m[i];
                const M m = Mul(offset, s.bone < 0 ? Identity() : world[std::size_t(s.bone)]);
                for (std::size_t j = 0; j < s.vertices.size(); ++j) bones[s.vertices[j]].push_back({m, s.weights[j]});
            }
            const M rigid = mesh.frame < 0 ? Identity() : world[std::size_t(mesh.frame)];
            for (std::uint32_t i = mesh.firstVertex; i < mesh.firstVertex + mesh.numVertices; ++i) {
                double p[3] = {scene.positions[i * 3], scene.positions[i * 3 + 1], scene.positions[i * 3 + 2]};
                const auto& b = bones[scene.fileVertex[i]];
                if (b.empty()) apply(p, rigid, 1, &out[i * 3]);
                for (const auto& [m, w] : b) apply(p, m, w, &out[i * 3]);
            }
        }
        return out;
    }
};

struct RealFile {
    const char* path;
    std::size_t sets;
    DWORD vertices;
    bool moves;  // sphere.x's only set holds every frame still
};

void PrintTo(const RealFile& f, std::ostream* os) { *os << f.path; }

class RealAnimatedFile : public testing::TestWithParam<RealFile> {};

TEST_P(RealAnimatedFile, EverySetPosesAsThePlainEvaluation) {
    XTEST_REQUIRE_SAMPLES();
    const RealFile& f = GetParam();
    const Bytes file = Sample(f.path);
    ASSERT_FALSE(file.empty()) << f.path;
    const Posed p = LoadBoth(file);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.scene.numVertices, f.vertices);
    ASSERT_EQ(p.scene.numVertices, p.mesh.numVertices);
    ASSERT_EQ(p.scene.sets.size(), f.sets);
    const UINT stride = p.mesh.stride;
    const Bytes loaded(p.mesh.vertices.begin(), p.mesh.vertices.end());

    // The vertex map: each vertex's file position, moved by its mesh's own
    // frames as the loader does, is where the loader put it.
    for (const d3dx::XMesh& mesh : p.scene.meshes) {
        std::vector<Ref::M> world(p.scene.frames.size());
        for (std::size_t fr = 0; fr < p.scene.frames.size(); ++fr) {
            Ref::M l;
            for (int i = 0; i < 16; ++i) l[std::size_t(i)] = p.scene.frames[fr].local.m[i];
            const int par = p.scene.frames[fr].parent;
            world[fr] = par < 0 ? l : Ref::Mul(l, world[std::size_t(par)]);
        }
        const Ref::M w = mesh.frame < 0 ? Ref::Identity() : world[std::size_t(mesh.frame)];
        for (std::uint32_t i = mesh.firstVertex; i < mesh.firstVertex + mesh.numVertices; ++i) {
            const auto got = At(loaded, stride, i);
            for (int c = 0; c < 3; ++c) {
                const double want = p.scene.positions[i * 3] * w[std::size_t(c)] +
                                    p.scene.positions[i * 3 + 1] * w[std::size_t(4 + c)] +
                                    p.scene.positions[i * 3 + 2] * w[std::size_t(8 + c)] + w[std::size_t(12 + c)];
                ASSERT_NEAR(got[std::size_t(c)], want, 1e-3 * (1 + std::fabs(want))) << "vertex " << i;
            }
        }
    }

    for (std::size_t s = 0; s < p.scene.sets.size(); ++s) {
        const d3dx::XAnimationSet& set = p.scene.sets[s];
        SCOPED_TRACE(set.name);
        EXPECT_FALSE(set.animations.empty());
        std::set<std::uint32_t> times = {0};
        for (const d3dx::XAnimation& a : set.animations) {
            for (const auto& k : a.scale) times.insert(k.time);
            for (const auto& k : a.rotation) times.insert(k.time);
            for (const auto& k : a.translation) times.insert(k.time);
        }
        // A closed set's last key time is its start again; check it, and
        // halfway between keys, too.
        std::vector<double> checks(times.begin(), times.end());
        for (auto it = times.begin(); std::next(it) != times.end(); ++it) checks.push_back((*it + *std::next(it)) / 2.0);
        double extent = 1;
        for (float v : p.scene.positions) extent = std::max(extent, double(std::fabs(v)));
        d3dx::XScenePoser poser;
        ASSERT_TRUE(poser.Build(p.scene));
        Bytes posed = loaded;
        bool moved = false;
        std::vector<float> first;
        for (double t : checks) {
            poser.Pose(p.scene, int(s), t, posed.data());
            const std::vector<double> want = Ref::Positions(p.scene, int(s), t);
            double worst = 0;
            std::uint32_t worstAt = 0;
            for (std::uint32_t i = 0; i < p.scene.numVertices; ++i) {
                const auto got = At(posed, stride, i);
                for (int c = 0; c < 3; ++c) {
                    const double d = std::fabs(got[std::size_t(c)] - want[i * 3 + std::size_t(c)]);
                    if (d > worst) {
                        worst = d;
                        worstAt = i;
                    }
                }
            }
            EXPECT_LT(worst, 1e-4 * extent) << "at tick " << t << ", vertex " << worstAt;
            std::vector<float> now(p.scene.numVertices * 3);
            for (std::uint32_t i = 0; i < p.scene.numVertices; ++i) {
                const auto got = At(posed, stride, i);
                std::copy(got.begin(), got.end(), now.begin() + i * 3);
            }
            if (first.empty()) first = now;
            else if (now != first) moved = true;
        }
        EXPECT_EQ(moved, f.moves) << "the set plays: the figure moves between its keys";
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, RealAnimatedFile,
                         testing::Values(RealFile{"animation/tiny_4anim.x", 4, 4893, true},
                                         RealFile{"animation/anim_test.x", 1, 1720, true},
                                         RealFile{"animation/sphere.x", 1, 2307, false}),
                         [](const testing::TestParamInfo<RealFile>& i) {
                             std::string n = std::filesystem::path(i.param.path).stem().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(SceneRealFiles, RigidMeshesPoseExactlyAsLoadedWithoutAnimation) {
    XTEST_REQUIRE_SAMPLES();
    for (const char* path : {"sdk/misc/heli.x", "sdk/airplane/airplane 2.x", "sdk/misc/teapot.x",
                             "animation/sphere.x", "sdk/prt/cube_on_plane.x"}) {
        SCOPED_TRACE(path);
        const Posed p = LoadBoth(Sample(path));
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(PoseBytes(p, -1, 0), Bytes(p.mesh.vertices.begin(), p.mesh.vertices.end()));
    }
}

TEST(SceneRealFiles, MalformedSkinWeightsKeepTheMesh) {
    XTEST_REQUIRE_SAMPLES();
    const Posed p = LoadBoth(Sample("assimp/malformed_skinweights_oob.x"));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.scene.numVertices, 24u);
    EXPECT_TRUE(HasWarning(p.scene, "beyond the mesh")) << Warnings(p.scene);
    ASSERT_EQ(p.scene.meshes.size(), 1u);
    for (const d3dx::XSkinWeights& s : p.scene.meshes[0].skin)
        for (std::uint32_t v : s.vertices) EXPECT_LT(v, 24u);
}

TEST(SceneRealFiles, TheFourSetsOfTiny) {
    XTEST_REQUIRE_SAMPLES();
    const Posed p = LoadBoth(Sample("animation/tiny_4anim.x"));
    ASSERT_EQ(p.hr, S_OK);
    std::vector<std::string> names;
    for (const auto& s : p.scene.sets) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Loiter", "Walk", "Jog", "Wave"}));
    EXPECT_EQ(p.scene.ticksPerSecond, 4800.0);
    EXPECT_EQ(p.scene.sets[1].lengthTicks, 4800u);
    EXPECT_TRUE(p.scene.warnings.empty()) << Warnings(p.scene);
}

}  // namespace
