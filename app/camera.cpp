/*
 * Turns and flies the camera by rewriting the shared globals Yaw, Pitch, CamEye and CamTarget.
 * TurnCamera updates the angles from mouse counts and rebuilds the target from the current eye.
 * MoveCamera shifts eye and target by the same vector, keeping their one-unit offset. Both take
 * the direction from LineOfSight, which computes cosines and sines in long double from the stored
 * floats.
 */
#include "app/camera.h"

#include "app/common.h"

#include <cmath>

namespace {
// Counts per radian of turn: a 400-count mouse motion turns 2 radians.
constexpr float kMouseDivisor = 200.0f;
constexpr long double kPitchBound = 1.0471975511965977461L;  // pi/3, extended
constexpr float kPitchClamp = 1.04719758f;                   // 0x3F860A92, just above the bound
constexpr long double kTwoPi = 6.2831853071795864770L;       // 2 pi, extended

struct Direction {
    long double cy, sy, cp, sp;
};

Direction LineOfSight() {
    return {std::cos(static_cast<long double>(Yaw)), std::sin(static_cast<long double>(Yaw)),
            std::cos(static_cast<long double>(Pitch)), std::sin(static_cast<long double>(Pitch))};
}
}  // namespace

void ResetCamera() {
    Yaw = kStartYaw;
    Pitch = 0.0f;
    CamTarget = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    CamEye = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

void TurnCamera(std::int32_t dx, std::int32_t dy) {
    Yaw = static_cast<float>(static_cast<long double>(Yaw) - static_cast<long double>(dx) / kMouseDivisor);
    Pitch = static_cast<float>(static_cast<long double>(Pitch) - static_cast<long double>(dy) / kMouseDivisor);
    // The pitch is compared with the extended bound but stored as the float constant, so any
    // clamped pitch lands exactly at plus or minus kPitchClamp.
    if (Pitch > kPitchBound) Pitch = kPitchClamp;
    if (Pitch < -kPitchBound) Pitch = -kPitchClamp;
    if (Yaw < -kTwoPi) Yaw = static_cast<float>(Yaw + kTwoPi);
    if (Yaw > kTwoPi) Yaw = static_cast<float>(Yaw - kTwoPi);

    const Direction d = LineOfSight();
    // Yaw turns in the X-Z plane from +X toward +Z, and pitch raises Y. At yaw pi/2 and pitch 0
    // this gives cos 0 and sin 1, so the target is one unit along +Z from the eye.
    CamTarget.x = static_cast<float>(d.cy * d.cp + CamEye.x);
    CamTarget.z = static_cast<float>(d.sy * d.cp + CamEye.z);
    CamTarget.y = static_cast<float>(d.sp + CamEye.y);
}

void MoveCamera(std::int32_t elapsed, std::int32_t speed, float factor) {
    // For example, elapsed 500 and speed 20 give 10,000, which times 0.001 is a step of 10 units.
    const auto product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed) * static_cast<std::uint32_t>(speed));
    const float step = static_cast<float>(static_cast<long double>(product) * factor);
    const Direction d = LineOfSight();
    // This is the same unit direction that TurnCamera uses for the target, scaled by step, so eye
    // and target stay one unit apart.
    const float dX = static_cast<float>(d.cy * d.cp * step);
    const float dZ = static_cast<float>(d.sy * d.cp * step);
    const float dY = static_cast<float>(d.sp * step);
    CamTarget.x += dX;
    CamTarget.y += dY;
    CamTarget.z += dZ;
    CamEye.x += dX;
    CamEye.y += dY;
    CamEye.z += dZ;
}
