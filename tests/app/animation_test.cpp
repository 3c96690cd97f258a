// The animation player without a window: a mesh loaded as the program loads
// it (D3DXLoadMeshFromX and ATTRSORT on a stand-in device), then Space, N and
// --animate, with time given as counter readings.
#include "app/animation.h"
#include "d3d8/null_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace
