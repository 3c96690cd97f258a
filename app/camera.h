// Camera pose arithmetic over the shared state (Yaw, Pitch, CamEye,
// CamTarget), in the precision the viewer has always used: products and sums
// formed in extended precision, every stored value rounded to single.
#pragma once

#include <cstdint>

// Start pose: heading pi/2 (looking along +Z), level, eye at the origin.
void ResetCamera();
// Turns by a mouse motion (200 counts a radian), clamps the elevation just
// above +-pi/3, wraps the heading by at most one 2 pi step each way, and puts
// the target one unit from the eye along the new line of sight.
void TurnCamera(std::int32_t dx, std::int32_t dy);
// Moves eye and target along the line of sight by (elapsed * speed) * factor
// (the integer product keeps its low 32 bits).
void MoveCamera(std::int32_t elapsed, std::int32_t speed, float factor);
