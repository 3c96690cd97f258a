/*
 * Names the overlays and reads them back, folding only A to Z to lower case. kNames is indexed by
 * the enum's value, so its order must follow TOverlay's.
 */
#include "app/overlays/names.h"

namespace overlays {

namespace {

constexpr const char* kNames[kOverlayCount] = {"skeleton", "normals", "box", "grid", "wireframe", "stats"};

}  // namespace

const char* OverlayName(TOverlay overlay) {
    const unsigned i = unsigned(overlay);
    // A value past the table gives the empty string.
    return i < kOverlayCount ? kNames[i] : "";
}

bool ParseOverlay(std::string_view text, TOverlay& out) {
    for (unsigned i = 0; i < kOverlayCount; ++i) {
        const std::string_view name = kNames[i];
        // Lengths must match first, so "boxes" never matches "box".
        if (name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            const char c = text[k] >= 'A' && text[k] <= 'Z' ? char(text[k] - 'A' + 'a') : text[k];
            same = c == name[k];
        }
        if (same) {
            out = TOverlay(i);
            return true;
        }
    }
    return false;
}

}  // namespace overlays
