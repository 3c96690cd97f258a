#include "app/overlays/strokes.h"

#include <cstring>

namespace overlays {

namespace {

// Segments between the points of a 3 x 3 grid (x and y 0, 1, 2; y down),
// each named by a letter; a glyph is the string of its segments.
struct TSegment {
    float x0, y0, x1, y1;
};
constexpr TSegment kSegments[] = {
    {0, 0, 1, 0},     // a: top, left half
    {1, 0, 2, 0},     // b: top, right half
    {2, 0, 2, 1},     // c: right, upper
    {2, 1, 2, 2},     // d: right, lower
    {1, 2, 2, 2},     // e: bottom, right half
    {0, 2, 1, 2},     // f: bottom, left half
    {0, 1, 0, 2},     // g: left, lower
    {0, 0, 0, 1},     // h: left, upper
    {0, 1, 1, 1},     // i: middle, left half
    {1, 1, 2, 1},     // j: middle, right half
    {1, 0, 1, 1},     // k: centre, upper
    {1, 1, 1, 2},     // l: centre, lower
    {0, 0, 1, 1},     // m: diagonal, upper left
    {2, 0, 1, 1},     // n: diagonal, upper right
    {0, 2, 1, 1},     // o: diagonal, lower left
    {2, 2, 1, 1},     // p: diagonal, lower right
    {1, 1.7f, 1, 2},  // q: a dot
    {0, 0, 1, 2},     // r: long diagonal, down to the right
    {2, 0, 1, 2},     // s: long diagonal, down to the left
};

const char* Glyph(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    switch (c) {
        case '0': return "abcdefghno";
        case '1': return "cd";
        case '2': return "abcijgef";
        case '3': return "abcdefj";
        case '4': return "hijcd";
        case '5': return "abhijdef";
        case '6': return "abhgefdij";
        case '7': return "abcd";
        case '8': return "abcdefghij";
        case '9': return "abhcijdef";
        case '.': return "q";
        case '+': return "ijkl";
        case '-': return "ij";
        case 'A': return "abchgdij";
        case 'B': return "abcdefghj";
        case 'C': return "abhgef";
        case 'D': return "abcdefkl";
        case 'E': return "abhgefi";
        case 'F': return "abhgi";
        case 'G': return "abhgefdj";
        case 'H': return "hgcdij";
        case 'I': return "abefkl";
        case 'J': return "cdefg";
        case 'K': return "hginp";
        case 'L': return "hgef";
        case 'M': return "hgmncd";
        case 'N': return "hgmpdc";
        case 'O': return "abcdefgh";
        case 'P': return "abchgij";
        case 'Q': return "abcdefghp";
        case 'R': return "abchgijp";
        case 'S': return "abhijdef";
        case 'T': return "abkl";
        case 'U': return "hgefcd";
        case 'V': return "rs";
        case 'W': return "hgopdc";
        case 'X': return "mnop";
        case 'Y': return "mnl";
        case 'Z': return "abnoef";
        default: return "";
    }
}

}  // namespace

float AppendText(std::string_view text, float x, float y, float unit, D3DCOLOR color,
                 std::vector<TScreenVertex>& out) {
    for (char c : text) {
        for (const char* s = Glyph(c); *s; ++s) {
            const TSegment& g = kSegments[*s - 'a'];
            out.push_back({x + g.x0 * unit, y + g.y0 * unit, 0.0f, 1.0f, color});
            out.push_back({x + g.x1 * unit, y + g.y1 * unit, 0.0f, 1.0f, color});
        }
        x += 3 * unit;
    }
    return x;
}

}  // namespace overlays
