// The sides a framed view looks from and the up axes a model may have, with
// the names the command line and the window use. Plain C++, no device, so
// the command line and the framing share one list.
#pragma once

// The side a view looks from, the sphere's centre always in the middle:
// Front, the design's framing: level along +Z (the start heading, Yaw pi/2,
//   Pitch 0), the eye on the -Z side;
// Right: level along -X (Yaw pi, Pitch 0), the eye on the +X side;
// Top: straight down (Yaw pi/2, Pitch -pi/2), +Z at the top of the view;
// Iso, the three-quarter view: 45 degrees round from Front to the right and
//   30 degrees down (Yaw 3 pi/4, Pitch -pi/6): the eye in front of the
//   model, to its right and above it.
enum class TView { Front, Right, Top, Iso };
// The model's axis that is drawn pointing up (+Y, the .X convention, is the
// model as it is). Each is a proper rotation (nothing mirrored):
// -Y half a turn about X; +Z: z to +Y, y to +Z and x to -X, so a Z-up
// model's -Y side (its front, by that convention) faces the front view;
// -Z a quarter turn about X (z to -Y, y to +Z); +X and -X a quarter turn
// about Z (+X: x to +Y, y to -X).
enum class TUpAxis { PosY, NegY, PosZ, NegZ, PosX, NegX };

// The names the command line and the window use: "front", "right", "top",
// "iso"; "+Y", "-Y", "+Z", "-Z", "+X", "-X" (either case). False for others.
bool ParseView(const char* text, TView& out);
bool ParseUpAxis(const char* text, TUpAxis& out);
const char* UpAxisName(TUpAxis up);
// The next up axis in the order above, after -X +Y again.
TUpAxis NextUpAxis(TUpAxis up);
