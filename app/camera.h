// Camera pose arithmetic over the shared state (Yaw, Pitch, CamEye,
// CamTarget), in the precision the viewer has always used: products and sums
// formed in extended precision, every stored value rounded to single.
#pragma once

#include <cstdint>

// The projection of every view: vertical field of view pi/2 (0x3FC90FDB),
// near and far planes.
inline constexpr float kFieldOfView = 1.57079637f;
inline constexpr float kNearPlane = 1.0f;
inline constexpr float kFarPlane = 2048.0f;
// Flight: a step is (elapsed ten-thousandths of a second * speed) * factor,
// so speed S covers 10 S units a second.
inline constexpr float kMoveFactor = 0.001f;  // 0x3A83126F
// The start heading, pi/2: looking along +Z.
inline constexpr float kStartYaw = 1.57079637f;

// Start pose: heading pi/2 (looking along +Z), level, eye at the origin.
void ResetCamera();
// Turns by a mouse motion (200 counts a radian), clamps the elevation just
// above +-pi/3, wraps the heading by at most one 2 pi step each way, and puts
// the target one unit from the eye along the new line of sight.
void TurnCamera(std::int32_t dx, std::int32_t dy);
// Moves eye and target along the line of sight by (elapsed * speed) * factor
// (the integer product keeps its low 32 bits).
void MoveCamera(std::int32_t elapsed, std::int32_t speed, float factor);
