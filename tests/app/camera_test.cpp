// Camera turning and flight arithmetic: clamps, wraps, and the exact
// single-precision values the viewer stores.
#include "app/camera.h"
#include "app/common.h"

#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Bit-level views let tests compare the exact single-precision result, so a value one unit in the
// last place off fails where EXPECT_FLOAT_EQ would still pass.
float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

const float kClamp = FromBits(0x3F860A92);  // 1.0471976, just above pi/3
constexpr double kTwoPi = 6.283185307179586;

class CameraTest : public ::testing::Test {
protected:
    // The camera state is global, so each test starts from a reset camera whatever earlier tests
    // left behind.
    void SetUp() override { ResetCamera(); }
};

TEST_F(CameraTest, ResetLooksAlongPlusZFromTheOrigin) {
    // Non-default values come first, so the reset has something to undo.
    Yaw = 3.0f;
    Pitch = 0.5f;
    CamEye = {4, 5, 6};
    ResetCamera();
    // Compared by bits: the reset heading must be this exact float, not merely close to it.
    EXPECT_EQ(Bits(Yaw), 0x3FC90FDBu);
    EXPECT_EQ(Pitch, 0.0f);
    EXPECT_EQ(CamEye.x, 0.0f);
    EXPECT_EQ(CamEye.y, 0.0f);
    EXPECT_EQ(CamEye.z, 0.0f);
    EXPECT_EQ(CamTarget.x, 0.0f);
    EXPECT_EQ(CamTarget.y, 0.0f);
    EXPECT_EQ(CamTarget.z, 1.0f);
}

// One row of the clamp table: starting pitch, vertical mouse motion, and the exact bits the pitch
// must end with.
struct PitchCase {
    const char* name;
    float start;
    std::int32_t dy;
    std::uint32_t expectedBits;
};
// Names the case in test listings.
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }


// Deriving from CameraTest keeps the per-test reset for every row.
class PitchClampTest : public CameraTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchClampTest, ElevationStopsJustAbovePiOverThree) {
    const PitchCase& c = GetParam();
    Pitch = c.start;
    // With a dy of zero the call still applies the clamp, so the zero rows check the bound itself:
    // the bound and its negative stay, and the float one step below the bound is left alone.
    TurnCamera(0, c.dy);
    EXPECT_EQ(Bits(Pitch), c.expectedBits) << "pitch " << Pitch;
}

// At 0.005 radians per pixel, -20 pixels give exactly 0.1f, and 1000 pixels give 5 radians, far
// past the bound. The lambda names each instance by its row's name.
INSTANTIATE_TEST_SUITE_P(
    Table, PitchClampTest,
    ::testing::Values(
        // Pushing the mouse away (negative dy) tilts up.
        PitchCase{"FarUpClampsToPositive", 0.0f, -1000, 0x3F860A92u},
        PitchCase{"FarDownClampsToNegative", 0.0f, 1000, 0xBF860A92u},
        PitchCase{"AtTheClampStaysThere", FromBits(0x3F860A92u), 0, 0x3F860A92u},
        PitchCase{"NegativeClampStays", FromBits(0xBF860A92u), 0, 0xBF860A92u},
        PitchCase{"JustBelowTheBoundIsKept", FromBits(0x3F860A91u), 0, 0x3F860A91u},
        PitchCase{"SmallTiltUp", 0.0f, -20, Bits(0.1f)}),
    [](const ::testing::TestParamInfo<PitchCase>& i) { return std::string(i.param.name); });

TEST_F(CameraTest, HeadingWrapsOneStepPerFrameAfterALargeTurn) {
    // At 200 pixels per radian, -4000 pixels add 20 radians to the heading, and this same call
    // already takes off one 2 pi.
    TurnCamera(-200 * 20, 0);  // a 20-radian turn to the left in one frame
    // seen[0] is the heading after the big turn; each later entry follows one frame with no
    // motion.
    std::vector<float> seen{Yaw};
    for (int frame = 0; frame < 4; ++frame) {
        TurnCamera(0, 0);
        seen.push_back(Yaw);
    }
    // One 2 pi step per frame until the heading is back within [-2 pi, 2 pi].
    EXPECT_NEAR(seen[0], 1.5707964 + 20 - kTwoPi, 1e-5);
    EXPECT_NEAR(seen[1], 1.5707964 + 20 - 2 * kTwoPi, 1e-5);
    EXPECT_NEAR(seen[2], 1.5707964 + 20 - 3 * kTwoPi, 1e-5);
    // About 21.5708 - 3 × 6.2832 = 2.72 lies inside [-2 pi, 2 pi], so further frames leave the
    // heading unchanged.
    EXPECT_EQ(seen[3], seen[2]);
    EXPECT_EQ(seen[4], seen[2]);
}

TEST_F(CameraTest, ContinuousTurningStaysWithinPlusMinusTwoPi) {
    for (int frame = 0; frame < 2000; ++frame) {
        // 37 and 91 pixels are 0.185 and 0.455 radians; positive dx lowers the heading, so it
        // keeps falling and must be wrapped again and again over 2000 frames.
        TurnCamera(frame % 2 ? 37 : 91, 0);  // steady turn to the right
        ASSERT_GE(Yaw, -kTwoPi) << "frame " << frame;
        ASSERT_LE(Yaw, kTwoPi) << "frame " << frame;
    }
    Yaw = -6.2f;
    // -6.2 - 1 = -7.2 is below -2 pi ≈ -6.2832, so one 2 pi is added, giving about -0.917.
    TurnCamera(200, 0);  // one radian further right: below -2 pi, one step up
    EXPECT_NEAR(Yaw, -7.2 + kTwoPi, 1e-5);
}

TEST_F(CameraTest, TargetIsOneUnitAlongTheLineOfSight) {
    CamEye = {10, -3, 2};
    // The target must sit at the eye plus (cos yaw cos pitch, sin pitch, sin yaw cos pitch), a
    // unit vector, checked against the angles this turn leaves behind.
    TurnCamera(157, -80);
    const double dx = CamTarget.x - CamEye.x, dy = CamTarget.y - CamEye.y, dz = CamTarget.z - CamEye.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0, 1e-5);
    EXPECT_NEAR(dx, std::cos(Yaw) * std::cos(Pitch), 1e-6);
    EXPECT_NEAR(dy, std::sin(Pitch), 1e-6);
    EXPECT_NEAR(dz, std::sin(Yaw) * std::cos(Pitch), 1e-6);
}

TEST_F(CameraTest, MouseRightTurnsRightAndTowardsTheUserTiltsDown) {
    // 40 pixels each way turn 0.2 radians: the heading drops below its reset value and the pitch
    // goes negative.
    TurnCamera(40, 40);
    EXPECT_LT(Yaw, 1.5707964f);
    EXPECT_LT(Pitch, 0.0f);
}

TEST_F(CameraTest, MovingOneSecondAtStartSpeedCoversAThousandUnits) {
    // The first two arguments multiply to 1,000,000, and the third scales that to 1000 units along
    // +z, the reset line of sight; the target moves with the eye.
    MoveCamera(10000, 100, 0.001f);
    EXPECT_NEAR(CamEye.z, 1000.0f, 0.01f);
    EXPECT_NEAR(CamEye.x, 0.0f, 0.01f);
    EXPECT_NEAR(CamTarget.z, 1001.0f, 0.01f);
}

TEST_F(CameraTest, OppositeMovesOfOneFrameCancelOut) {
    // A turn comes first so the step runs along a slanted line of sight, not just +z.
    TurnCamera(-123, 45);
    const D3DXVECTOR3 eye = CamEye;
    MoveCamera(167, 100, 0.001f);
    // Negating the factor reverses the step, within float rounding.
    MoveCamera(167, 100, -0.001f);
    EXPECT_NEAR(CamEye.x, eye.x, 1e-5);
    EXPECT_NEAR(CamEye.y, eye.y, 1e-5);
    EXPECT_NEAR(CamEye.z, eye.z, 1e-5);
}

TEST_F(CameraTest, FirstFrameWithNoElapsedTimeMovesNothing) {
    // A zero first argument makes the product zero, so neither the eye nor the target moves.
    MoveCamera(0, 100, 0.001f);
    EXPECT_EQ(CamEye.z, 0.0f);
    EXPECT_EQ(CamTarget.z, 1.0f);
}

TEST_F(CameraTest, SpeedProductKeepsItsLow32Bits) {
    // 100000 * 100000 = 10^10, which keeps 1410065408 in 32 bits.
    MoveCamera(100000, 100000, 0.001f);
    EXPECT_NEAR(CamEye.z, 1410065408.0 * 0.001, 1.0);
    ResetCamera();
    // 50000 × 50000 = 2,500,000,000 exceeds 2^31 - 1; in 32 bits it becomes 2,500,000,000 -
    // 4,294,967,296 = -1,794,967,296, a step backwards along the line of sight.
    MoveCamera(50000, 50000, 0.001f);  // 2.5e9 wraps negative: flies backwards
    EXPECT_LT(CamEye.z, 0.0f);
}

}  // namespace
