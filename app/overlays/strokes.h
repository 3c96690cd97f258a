// Text drawn as lines: a small stroke font (digits, the capital letters,
// and . + - x) on a 2 x 2 cell, for the few words the overlays write in the
// view without a font file or a texture. Plain C++.
#pragma once

#include "d3d8/d3d8.h"

#include <string_view>
#include <vector>

namespace overlays {

// A pretransformed vertex (D3DFVF_XYZRHW | D3DFVF_DIFFUSE): pixels of the
// back buffer, top-down.
struct TScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
inline constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Appends `text` as a line list starting with the top-left corner of its
// first character at (x, y), each character `unit` * 2 pixels high and
// advancing by `unit` * 3; lower case is drawn as capitals and characters
// the font lacks as spaces. Returns the x after the last character.
float AppendText(std::string_view text, float x, float y, float unit, D3DCOLOR color,
                 std::vector<TScreenVertex>& out);

}  // namespace overlays
