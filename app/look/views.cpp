/*
 * Maps the view and up-axis names to their enums and back, matching names with case ignored. One
 * table, kUpNames, serves parsing, naming and stepping, so its order is the cycle NextUpAxis
 * follows.
 */
#include "app/look/views.h"

#include <cctype>
#include <cstddef>
#include <utility>

namespace {

struct UpName {
    const char* name;
    TUpAxis up;
};
constexpr UpName kUpNames[] = {{"+Y", TUpAxis::PosY}, {"-Y", TUpAxis::NegY}, {"+Z", TUpAxis::PosZ},
                               {"-Z", TUpAxis::NegZ}, {"+X", TUpAxis::PosX}, {"-X", TUpAxis::NegX}};

// True only when the strings match letter for letter, case ignored, and end together: "+y" matches
// "+Y", "+YY" does not.
bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

bool ParseView(const char* text, TView& out) {
    if (!text) return false;
    constexpr std::pair<const char*, TView> kNames[] = {
        {"front", TView::Front}, {"right", TView::Right}, {"top", TView::Top}, {"iso", TView::Iso}};
    for (const auto& [name, view] : kNames)
        if (SameName(text, name)) {
            out = view;
            return true;
        }
    return false;
}

bool ParseUpAxis(const char* text, TUpAxis& out) {
    if (!text) return false;
    for (const UpName& n : kUpNames)
        if (SameName(text, n.name)) {
            out = n.up;
            return true;
        }
    return false;
}

// A value not in the table is named "+Y".
const char* UpAxisName(TUpAxis up) {
    for (const UpName& n : kUpNames)
        if (n.up == up) return n.name;
    return "+Y";
}

TUpAxis NextUpAxis(TUpAxis up) {
    constexpr std::size_t count = sizeof kUpNames / sizeof kUpNames[0];
    // The index wraps: NegX at index 5 gives index 0, PosY.
    for (std::size_t i = 0; i < count; ++i)
        if (kUpNames[i].up == up) return kUpNames[(i + 1) % count].up;
    return TUpAxis::PosY;
}
