// The overlays by name, for the command line and the window: plain C++ with
// no device, so the launcher's command line reads them too.
#pragma once

#include <string_view>

namespace overlays {

enum class TOverlay : unsigned { Skeleton, Normals, Box, Grid, Wireframe, Stats };
inline constexpr unsigned kOverlayCount = 6;

// "skeleton", "normals", "box", "grid", "wireframe", "stats".
const char* OverlayName(TOverlay overlay);
// The names above (either case); false for others.
bool ParseOverlay(std::string_view text, TOverlay& out);

}  // namespace overlays
