// The animation player without a window: a mesh loaded as the program loads
// it (D3DXLoadMeshFromX and ATTRSORT on a stand-in device), then Space, N and
// --animate, with time given as counter readings.
#include "app/animation/animation.h"
#include "d3d8/null_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFrequency = 1000;  // counter ticks per second

// B moves from (0, 0, 0) at 0 to (0, 48, 0) at tick 4800 (one second at the
// default 4800 ticks per second); a second set moves it along x.
const char* kScene = R"(xof 0303txt 0032
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    SkinWeights { "B"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } } }
AnimationSet Up { Animation { { B } AnimationOptions { 0; 1; }
  AnimationKey { 2; 2; 0;3;0,0,0;;, 4800;3;0,48,0;;; } } }
AnimationSet Side { Animation { { B } AnimationKey { 2; 2; 0;3;0,0,0;;, 4800;3;96,0,0;;; } } }
)";

const char* kStill = R"(xof 0303txt 0032
Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)";

class AnimationPlayer : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tolvane-anim-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ms_ = TMeshSource{};
        fs::remove_all(dir_);
    }
    std::string Write(const char* name, const char* text) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p.string();
    }
    void Load(const std::string& file) {
        ms_ = TMeshSource{};
        ID3DXMesh* mesh = nullptr;
        ASSERT_EQ(D3DXLoadMeshFromX(file.c_str(), D3DXMESH_SYSTEMMEM, &device_, nullptr, nullptr, nullptr, &mesh), S_OK);
        ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), S_OK);
        ms_.Mesh = ComRef<ID3DXMesh>::Adopt(mesh);
        ms_.FVF = mesh->GetFVF();
        ms_.VertexSize = D3DXGetFVFVertexSize(ms_.FVF);
        player_.Open(file, kFrequency);
    }
    float Y(DWORD vertex) {
        BYTE* data = nullptr;
        EXPECT_EQ(ms_.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), S_OK);
        float p[3];
        std::memcpy(p, data + std::size_t(vertex) * ms_.VertexSize, 12);
        ms_.Mesh->UnlockVertexBuffer();
        return p[1];
    }
    float X(DWORD vertex) {
        BYTE* data = nullptr;
        EXPECT_EQ(ms_.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), S_OK);
        float p[3];
        std::memcpy(p, data + std::size_t(vertex) * ms_.VertexSize, 12);
        ms_.Mesh->UnlockVertexBuffer();
        return p[0];
    }

    fs::path dir_;
    d3d8::NullDevice device_;
    TMeshSource ms_;
    TAnimationPlayer player_;
};

TEST_F(AnimationPlayer, SpacePlaysAndPausesWithTimeFromTheCounter) {
    Load(Write("up.x", kScene));
    player_.Frame(ms_, 500);
    EXPECT_EQ(Y(0), 0.0f) << "a new file starts unposed";
    EXPECT_FALSE(player_.Playing());
    ASSERT_TRUE(player_.TogglePlay(ms_, 1000));  // plays from 0 at counter 1000
    EXPECT_TRUE(player_.Playing());
    EXPECT_EQ(player_.CurrentSet(), 0);
    player_.Frame(ms_, 1250);  // a quarter second: a quarter of the way
    EXPECT_NEAR(Y(0), 12.0f, 1e-4);
    EXPECT_NEAR(Y(2), 13.0f, 1e-4);
    ASSERT_TRUE(player_.TogglePlay(ms_, 1500));  // paused at half a second
    EXPECT_FALSE(player_.Playing());
    player_.Frame(ms_, 9000);
    EXPECT_NEAR(Y(0), 24.0f, 1e-4) << "paused, the pose stays";
    ASSERT_TRUE(player_.TogglePlay(ms_, 10000));  // on from where it stopped
    player_.Frame(ms_, 10250);
    EXPECT_NEAR(Y(0), 36.0f, 1e-4);
    player_.Frame(ms_, 20000);
    EXPECT_NEAR(Y(0), 48.0f, 1e-4) << "an open set holds its last key";
}

TEST_F(AnimationPlayer, NextSetWrapsAndStartsTheSetAgain) {
    Load(Write("up.x", kScene));
    ASSERT_TRUE(player_.NextSet(ms_, 0));
    EXPECT_EQ(player_.CurrentSet(), 0);
    EXPECT_FALSE(player_.Playing()) << "N alone does not start playing";
    ASSERT_TRUE(player_.NextSet(ms_, 0));
    EXPECT_EQ(player_.CurrentSet(), 1);
    ASSERT_TRUE(player_.TogglePlay(ms_, 0));
    player_.Frame(ms_, 500);
    EXPECT_NEAR(X(0), 48.0f, 1e-4);
    ASSERT_TRUE(player_.NextSet(ms_, 600));  // after the last, the first, from its start
    EXPECT_EQ(player_.CurrentSet(), 0);
    EXPECT_TRUE(player_.Playing());
    player_.Frame(ms_, 850);
    EXPECT_NEAR(Y(0), 12.0f, 1e-4);
    EXPECT_NEAR(X(0), 0.0f, 1e-4);
}

TEST_F(AnimationPlayer, StartPlaysTheFirstSet) {
    Load(Write("up.x", kScene));
    ASSERT_TRUE(player_.Start(ms_, 100));
    EXPECT_TRUE(player_.Playing());
    EXPECT_EQ(player_.CurrentSet(), 0);
    player_.Frame(ms_, 600);
    EXPECT_NEAR(Y(0), 24.0f, 1e-4);
}

TEST_F(AnimationPlayer, FileWithoutAnimationIgnoresTheKeys) {
    Load(Write("still.x", kStill));
    EXPECT_FALSE(player_.TogglePlay(ms_, 0));
    EXPECT_FALSE(player_.NextSet(ms_, 0));
    EXPECT_FALSE(player_.Start(ms_, 0));
    EXPECT_FALSE(player_.Playing());
    EXPECT_EQ(player_.CurrentSet(), -1);
    EXPECT_EQ(player_.Scene(), nullptr);
}

TEST_F(AnimationPlayer, OpeningAnotherFileForgetsThePose) {
    const std::string up = Write("up.x", kScene);
    Load(up);
    ASSERT_TRUE(player_.Start(ms_, 0));
    player_.Frame(ms_, 500);
    Load(up);  // opened again: a fresh mesh, unposed, not playing
    EXPECT_FALSE(player_.Playing());
    player_.Frame(ms_, 800);
    EXPECT_EQ(Y(0), 0.0f);
}

TEST_F(AnimationPlayer, SceneThatNoLongerMatchesTheMeshIsIgnored) {
    const std::string file = Write("up.x", kScene);
    Load(file);
    // The file changed after the mesh was read: four vertices now.
    std::ofstream(file) << "xof 0303txt 0032\nMesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 1; 3;0,1,2;; }\n"
                           "Frame B {}\nAnimationSet S { Animation { { B } AnimationKey { 2; 1; 0;3;1,1,1;;; } } }\n";
    EXPECT_FALSE(player_.TogglePlay(ms_, 0));
    EXPECT_FALSE(player_.Playing());
}


// B rises one unit a key over keys 0, 1, ... 60 with no AnimTicksPerSecond:
// the keys count frames, so the set lasts 2 seconds at 30 a second (not
// 12.5 ms at D3DX's 4800) and, closed, starts again after them.
std::string FrameCountedScene() {
    std::string keys;
    for (int i = 0; i <= 60; ++i) keys += std::to_string(i) + ";3;0," + std::to_string(i) + ",0;;" + (i < 60 ? "," : ";");
    return std::string("xof 0303txt 0032\nFrame B { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n") +
           "AnimationSet Walk { Animation { { B } AnimationKey { 2; 61; " + keys + " } } }\n";
}

TEST_F(AnimationPlayer, FrameCountedKeysPlayAt30ASecond) {
    const std::string text = FrameCountedScene();
    Load(Write("walk.x", text.c_str()));
    ASSERT_TRUE(player_.Start(ms_, 0));
    ASSERT_NE(player_.Scene(), nullptr);
    EXPECT_DOUBLE_EQ(player_.Scene()->sets[0].lengthTicks / player_.Scene()->ticksPerSecond, 2.0)
        << "the set lasts its 60 frames at 30 a second";
    player_.Frame(ms_, 1000);  // one second: frame 30
    EXPECT_NEAR(Y(0), 30.0f, 1e-4);
    player_.Frame(ms_, 2500);  // past its 2 seconds it starts again: frame 15
    EXPECT_NEAR(Y(0), 15.0f, 1e-4);
}

TEST_F(AnimationPlayer, TicksPerSecondGivenPlaysEveryFileAtThatRate) {
    player_.SetTicksPerSecond(20);  // kept for the files opened after
    Load(Write("up.x", kScene));
    ASSERT_TRUE(player_.Start(ms_, 0));
    player_.Frame(ms_, 60000);  // 60 s: tick 1200 of 4800
    EXPECT_NEAR(Y(0), 12.0f, 1e-4) << "the file's keys are D3DX ticks by the rule; the rate given wins";
    const std::string text = FrameCountedScene();
    Load(Write("walk.x", text.c_str()));
    ASSERT_TRUE(player_.Start(ms_, 0));
    player_.Frame(ms_, 500);  // half a second: tick 10
    EXPECT_NEAR(Y(0), 10.0f, 1e-4);
}

// The box of the mesh's positions: lo x, y, z then hi x, y, z.
std::vector<float> Box(const TMeshSource& ms) {
    std::vector<float> b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    BYTE* data = nullptr;
    if (FAILED(ms.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) return b;
    for (DWORD i = 0; i < ms.Mesh->GetNumVertices(); ++i) {
        float p[3];
        std::memcpy(p, data + std::size_t(i) * ms.VertexSize, 12);
        for (int k = 0; k < 3; ++k) {
            b[k] = std::min(b[k], p[k]);
            b[k + 3] = std::max(b[k + 3], p[k]);
        }
    }
    ms.Mesh->UnlockVertexBuffer();
    return b;
}

// The still mesh of the fixture lies along +Z (its frame turns it over);
// ShowRest stands it along +Y as skinning poses it, and the set's first pose
// is that same rest pose, so playing does not turn it.
TEST_F(AnimationPlayer, ShowRestDrawsTheSkinnedFigureWherePlayingStarts) {
    Load(TOLVANE_APP_FIXTURES "/skinned_turned.x");
    const std::vector<float> still = Box(ms_);
    EXPECT_NEAR(still[5] - still[2], 2.0f, 1e-4) << "the still mesh lies along z";
    EXPECT_LT(still[4] - still[1], 1.0f);
    ASSERT_TRUE(player_.ShowRest(ms_));
    const std::vector<float> rest = Box(ms_);
    EXPECT_NEAR(rest[1], 0.0f, 1e-5);
    EXPECT_NEAR(rest[4], 2.0f, 1e-5) << "the skinned figure stands along y";
    EXPECT_LT(rest[5] - rest[2], 1.0f);
    ASSERT_TRUE(player_.TogglePlay(ms_, 0));
    const std::vector<float> first = Box(ms_);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(first[k], rest[k], 1e-5) << "Space starts where it stands, " << k;
    player_.Frame(ms_, 500);
    EXPECT_NEAR(Box(ms_)[4], 2.1f, 1e-4) << "and rises as the set says";
    EXPECT_FALSE(player_.ShowRest(ms_)) << "a set is shown: the rest pose is not forced on it";
}

TEST_F(AnimationPlayer, ShowRestLeavesUnskinnedFilesAsLoaded) {
    for (const char* text : {kStill, "xof 0303txt 0032\nFrame F { FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, "
                                     "0,0,0,1;; } Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n"
                                     "AnimationSet S { Animation { { F } AnimationKey { 2; 1; 0;3;1,1,1;;; } } }\n"}) {
        Load(Write("rigid.x", text));
        const std::vector<float> before = Box(ms_);
        EXPECT_FALSE(player_.ShowRest(ms_));
        EXPECT_EQ(Box(ms_), before);
    }
}

// The sphere framing an animated file holds the rest pose and every key of
// the set shown (the first before any): B rises 48 units in set 0 and moves
// 96 along x in set 1.
TEST_F(AnimationPlayer, AnimationSphereHoldsEveryPoseOfTheSetShown) {
    Load(Write("up.x", kScene));
    TBoundingSphere s;
    ASSERT_TRUE(player_.AnimationSphere(ms_, s));
    const auto holds = [&s](double x, double y, double z) {
        const double d = std::sqrt((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) + (z - s.z) * (z - s.z));
        return d <= s.radius * (1 + 1e-6);
    };
    for (const auto& p : {std::array<double, 3>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 48, 0}, {1, 48, 0}, {0, 49, 0}})
        EXPECT_TRUE(holds(p[0], p[1], p[2])) << p[0] << "," << p[1];
    EXPECT_LT(s.radius, 30.0) << "no larger than the path needs";
    ASSERT_TRUE(player_.NextSet(ms_, 0));
    ASSERT_TRUE(player_.NextSet(ms_, 0));  // set 1
    ASSERT_TRUE(player_.AnimationSphere(ms_, s));
    EXPECT_TRUE(holds(97, 0, 0));
    EXPECT_TRUE(holds(0, 1, 0));
    EXPECT_FALSE(holds(0, 48, 0)) << "the other set's path is left out";

    Load(Write("still.x", kStill));
    EXPECT_FALSE(player_.AnimationSphere(ms_, s));
}

// Many keys on many vertices: the samples stay within the cap.
TEST_F(AnimationPlayer, AnimationSphereBoundsItsWork) {
    std::string keys;
    const int count = 5000;
    for (int i = 0; i < count; ++i)
        keys += std::to_string(i * 10) + ";3;0," + std::to_string(i) + ",0;;" + (i + 1 < count ? "," : ";");
    const std::string text = std::string("xof 0303txt 0032\nFrame B { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n") +
                             "AnimationSet S { Animation { { B } AnimationKey { 2; " + std::to_string(count) + "; " + keys +
                             " } } }\n";
    Load(Write("many.x", text.c_str()));
    TBoundingSphere s;
    ASSERT_TRUE(player_.AnimationSphere(ms_, s));
    // The first and last keys are among the samples: the whole path is held.
    EXPECT_LE(std::abs(s.y - 0.0), s.radius * (1 + 1e-6));
    EXPECT_LE(std::abs(s.y - (count - 1)), s.radius * (1 + 1e-6));
}

// --- The timeline: time set by hand, speed, sets by number, key steps ------------------

// Keys at 0, 1200 and 4800 ticks; the set loops.
const char* kKeyed = R"(xof 0303txt 0032
Frame B { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }
AnimationSet Loop { Animation { { B } AnimationKey { 2; 3; 0;3;0,0,0;;, 1200;3;0,12,0;;, 4800;3;0,48,0;;; } } }
)";

TEST_F(AnimationPlayer, SetTicksPosesThereAndPlayingGoesOnFromThereAtTheSpeed) {
    Load(Write("up.x", kScene));
    EXPECT_EQ(player_.SetLength(), 0u) << "nothing known before the scene is read";
    ASSERT_TRUE(player_.HasAnimation(ms_));
    EXPECT_EQ(player_.SetLength(), 4800u) << "the first set's length before one is shown";
    ASSERT_TRUE(player_.SetTicks(ms_, 2400, 100));
    EXPECT_EQ(player_.CurrentSet(), 0);
    EXPECT_FALSE(player_.Playing()) << "setting the time does not start playing";
    EXPECT_NEAR(Y(0), 24.0f, 1e-4);
    EXPECT_NEAR(player_.SetTicksAt(5000), 2400.0, 1e-9) << "paused, the time stays";
    ASSERT_TRUE(player_.TogglePlay(ms_, 1000));
    player_.SetSpeed(2.0, 1000);
    player_.Frame(ms_, 1100);  // a tenth of a second at twice the speed: 960 ticks on
    EXPECT_NEAR(Y(0), 24.0f + 9.6f, 1e-3);
    ASSERT_TRUE(player_.SetTicks(ms_, 1200, 1100));  // dragged while playing
    EXPECT_TRUE(player_.Playing());
    player_.Frame(ms_, 1200);
    EXPECT_NEAR(Y(0), 12.0f + 9.6f, 1e-3);
    player_.SetSpeed(0.25, 1200);  // the pose shown stays where the speed changes
    EXPECT_NEAR(player_.SetTicksAt(1200), 1200.0 + 960.0, 1e-6);
    player_.Frame(ms_, 2200);  // one second at a quarter: 1200 ticks on
    EXPECT_NEAR(Y(0), 21.6f + 12.0f, 1e-3);
    player_.SetSpeed(100.0, 2200);
    EXPECT_EQ(player_.Speed(), TAnimationPlayer::kMaxSpeed);
    player_.SetSpeed(0.0, 2200);
    EXPECT_EQ(player_.Speed(), TAnimationPlayer::kMinSpeed);
}

TEST_F(AnimationPlayer, TimeShownWrapsForALoopingSetAndHoldsForAnOpenOne) {
    Load(Write("up.x", kScene));
    ASSERT_TRUE(player_.SelectSet(ms_, 1, 0));  // Side loops
    ASSERT_TRUE(player_.TogglePlay(ms_, 0));
    EXPECT_NEAR(player_.SetTicksAt(1250), 1200.0, 1e-6) << "a second and a quarter: past the end, wrapped";
    ASSERT_TRUE(player_.SelectSet(ms_, 0, 1250));  // Up holds its last key
    EXPECT_TRUE(player_.Playing()) << "choosing a set keeps playing";
    EXPECT_NEAR(player_.SetTicksAt(3250), 4800.0, 1e-6);
    EXPECT_FALSE(player_.SelectSet(ms_, 2, 0)) << "no third set";
    EXPECT_FALSE(player_.SelectSet(ms_, -1, 0));
    EXPECT_EQ(player_.CurrentSet(), 0);
}

TEST_F(AnimationPlayer, StepKeyPausesAtTheNextOrPreviousKeyAndWraps) {
    Load(Write("keyed.x", kKeyed));
    ASSERT_TRUE(player_.TogglePlay(ms_, 0));
    player_.Frame(ms_, 100);  // 480 ticks in, playing
    ASSERT_TRUE(player_.StepKey(ms_, +1, 100));
    EXPECT_FALSE(player_.Playing()) << "a step pauses";
    EXPECT_NEAR(player_.SetTicksAt(100), 1200.0, 1e-6);
    EXPECT_NEAR(Y(0), 12.0f, 1e-4);
    struct Step {
        int direction;
        double at;
    };
    // A looping set's length is its start: from 1200 on to 0, back to 1200
    // (wrapped), back to 0.
    for (const auto& [direction, at] : std::vector<std::pair<int, double>>{{+1, 0}, {-1, 1200}, {-1, 0}}) {
        SCOPED_TRACE(testing::Message() << "step " << direction << " to " << at);
        ASSERT_TRUE(player_.StepKey(ms_, direction, 200));
        EXPECT_NEAR(player_.SetTicksAt(200), at, 1e-6);
    }
    // An open set keeps its length as a key: 0, 4800, then wrapped to 0.
    Load(Write("up.x", kScene));
    for (const auto& [direction, at] : std::vector<std::pair<int, double>>{{+1, 4800}, {+1, 0}, {-1, 4800}}) {
        SCOPED_TRACE(testing::Message() << "open set: step " << direction << " to " << at);
        ASSERT_TRUE(player_.StepKey(ms_, direction, 300));
        EXPECT_NEAR(player_.SetTicksAt(300), at, 1e-6);
        EXPECT_NEAR(Y(0), at / 100.0, 1e-4);
    }
}
}  // namespace
