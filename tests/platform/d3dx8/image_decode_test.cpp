// Image decoding: every format turns a small fixture of known colours into
// the right pixels; truncated and damaged files fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "d3dx8/images/image.h"
#include "image_fixtures.h"

using namespace fixtures;
using d3dx::Image;
using d3dx::ImageStatus;

namespace {

// Pixels of level 0 after conversion to A8R8G8B8, as a Picture.
Picture DecodedPicture(const Image& image) {
    d3dx::Surface argb;
    // EXPECT rather than ASSERT, so a failed conversion still yields a (probably empty) Picture
    // whose size mismatch ExpectPixels then reports; levels.at(0) throws if the image has no level
    // at all.
    EXPECT_EQ(d3dx::ToArgb(image.format, image.levels.at(0), argb), ImageStatus::ok);
    Picture p;
    p.width = static_cast<int>(argb.width);
    p.height = static_cast<int>(argb.height);
    // ToArgb has written A8R8G8B8 texels, which lie in memory as blue, green, red, alpha, so the
    // channels are picked out in that order. The bound i + 3 < size stops at the last whole texel,
    // so a trailing partial texel is dropped rather than read past the end.
    for (std::size_t i = 0; i + 3 < argb.bytes.size(); i += 4)
        p.pixels.push_back({std::uint8_t(argb.bytes[i + 2]), std::uint8_t(argb.bytes[i + 1]),
                            std::uint8_t(argb.bytes[i]), std::uint8_t(argb.bytes[i + 3])});
    return p;
}

// Formats a colour as (r,g,b,a) for failure messages.
std::string Show(const Rgba& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// Compares two pictures channel by channel, allowing each channel to differ by at most tolerance
// in either direction. A size mismatch returns from this helper at once, before any pixel is read
// through at().
void ExpectPixels(const Picture& expected, const Picture& actual, int tolerance) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const Rgba e = expected.at(x, y), a = actual.at(x, y);
            const bool close = std::abs(e.r - a.r) <= tolerance && std::abs(e.g - a.g) <= tolerance &&
                               std::abs(e.b - a.b) <= tolerance && std::abs(e.a - a.a) <= tolerance;
            // Every mismatching pixel is reported with its coordinates, not just the first, so a
            // shifted or flipped row shows up as a pattern.
            EXPECT_TRUE(close) << "pixel (" << x << "," << y << "): expected " << Show(e) << ", got " << Show(a);
        }
}

// A w x h picture of one colour; w * h is computed in int before the cast.
Picture Solid(int w, int h, Rgba c) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(static_cast<std::size_t>(w * h), c);
    return p;
}

// A picture and the indices of a palette that draws it.
const std::vector<Rgba> kPalette = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                    {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 64, 32, 255}};
// Index i selects kPalette[i], so a 3 x 2 image of these indices draws the palette in order, which
// the cases compare against SixColours(false).
const std::vector<std::uint8_t> kSixIndices = {0, 1, 2, 3, 4, 5};

// 16-bit colours after 5-bit rounding, as stb expands them.
Picture Quantised555(Picture p) {
    for (Rgba& c : p.pixels) {
        // Keeps the top five bits and rescales 0..31 to 0..255 with rounding: 128 becomes 16, and
        // (16 * 255 + 15) / 31 = 132; 255 becomes 31 and maps back to 255. Alpha is forced to 255
        // because the 16-bit layout carries none.
        const auto q = [](std::uint8_t v) { return std::uint8_t(((v >> 3) * 255 + 15) / 31); };
        c = {q(c.r), q(c.g), q(c.b), 255};
    }
    return p;
}

// Six colours with two runs, for the run-length encoders: rows
// red red red red / blue green white white.
Picture Runs() {
    Picture p;
    p.width = 4;
    p.height = 2;
    // Listed top row first, as Picture stores them.
    p.pixels = {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255},
                {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    return p;
}

// RLE8 of Runs() with palette kPalette: bottom row (blue green white white)
// as a literal of three (padded to 16 bits) and a run of one, then the top
// row as one run.
Bytes Rle8Stream() { return FromInts({0, 3, 2, 1, 3, 0, 1, 3, 0, 0, 4, 0, 0, 0, 0, 1}); }
// RLE4: bottom row as a literal of 4 nibbles, top row as a run of index 0.
Bytes Rle4Stream() { return FromInts({0, 4, 0x21, 0x33, 0, 0, 4, 0x00, 0, 0, 0, 1}); }

// DXT blocks. 565 colours: red F800, blue 001F, white FFFF, black 0000.
Bytes Dxt1Block(unsigned c0, unsigned c1, std::uint32_t codes) {
    // Two little-endian 565 colours, then the 32-bit code word low byte first. Each texel takes
    // two bits, texel 0 in the lowest pair, so 0xE4 (binary 11 10 01 00) gives codes 0, 1, 2, 3
    // across a row.
    return FromInts({int(c0 & 0xFF), int(c0 >> 8), int(c1 & 0xFF), int(c1 >> 8), int(codes & 0xFF),
                     int((codes >> 8) & 0xFF), int((codes >> 16) & 0xFF), int(codes >> 24)});
}

// A BMP file without its 14-byte file header: a DIB as it lies in memory.
Bytes PackedDib(const Bytes& bmp) { return Bytes(bmp.begin() + 14, bmp.end()); }

// One decoding case. file and expected are functions, so each test builds fresh bytes, and the
// truncation and damage tests can rebuild the same file.
struct DecodeCase {
    std::string name;
    std::function<Bytes()> file;
    std::function<Picture()> expected;
    // Largest allowed difference per channel: 0 for lossless formats, 1 for 16-bit rounding, 4 for
    // lossy JPEG.
    int tolerance;
    D3DFORMAT format;  // layout DecodeImage keeps
    bool hasAlpha;
};

// Builds the list of decoding cases shared by the parameterised tests and by the damaged-bytes
// test. six and sixAlpha are captured by value so each lambda stays valid after this function
// returns.
std::vector<DecodeCase> DecodeCases() {
    const Picture six = SixColours(false), sixAlpha = SixColours(true);
    std::vector<DecodeCase> cases = {
        {"Bmp8PaletteBottomUp", [] { return BmpPalette(8, 3, 2, kPalette, kSixIndices, false); },
         [] { return SixColours(false); }, 0, D3DFMT_A8R8G8B8, false},
        {"Bmp8PaletteTopDown", [] { return BmpPalette(8, 3, 2, kPalette, kSixIndices, true); },
         [] { return SixColours(false); }, 0, D3DFMT_A8R8G8B8, false},
        {"Bmp4Palette", [] { return BmpPalette(4, 3, 2, kPalette, kSixIndices, false); },
         [] { return SixColours(false); }, 0, D3DFMT_A8R8G8B8, false},
        {"Bmp1Palette",
         [] { return BmpPalette(1, 3, 2, {{255, 0, 0, 255}, {0, 0, 255, 255}}, {0, 1, 1, 1, 0, 0}, false); },
         [] {
             // Indices {0, 1, 1, 1, 0, 0} over a red/blue palette: pixels 1, 2 and 3 are blue, the
             // rest red.
             Picture p = Solid(3, 2, {255, 0, 0, 255});
             p.pixels[1] = p.pixels[2] = p.pixels[3] = {0, 0, 255, 255};
             return p;
         },
         0, D3DFMT_A8R8G8B8, false},
        {"Bmp16", [six] { return Bmp16(six); }, [six] { return Quantised555(six); }, 1, D3DFMT_A8R8G8B8, false},
        {"Bmp24BottomUp", [six] { return BmpTrueColour(24, six, false); }, [six] { return six; }, 0,
         D3DFMT_A8R8G8B8, false},
        {"Bmp24TopDown", [six] { return BmpTrueColour(24, six, true); }, [six] { return six; }, 0,
         D3DFMT_A8R8G8B8, false},
        {"Bmp32WithAlpha", [sixAlpha] { return BmpTrueColour(32, sixAlpha, false); },
         [sixAlpha] { return sixAlpha; }, 0, D3DFMT_A8R8G8B8, true},
        {"BmpRle8", [] { return BmpRle(8, 4, 2, kPalette, Rle8Stream()); }, [] { return Runs(); }, 0,
         D3DFMT_A8R8G8B8, false},
        {"BmpRle4", [] { return BmpRle(4, 4, 2, kPalette, Rle4Stream()); }, [] { return Runs(); }, 0,
         D3DFMT_A8R8G8B8, false},
        // ImageMagick pads each run-length row to a multiple of four pixels
        // (here a literal and a run one pixel past a row of three): the
        // padding is dropped.
        {"BmpRle8RowsPaddedPastTheEnd",
         [] { return BmpRle(8, 3, 2, kPalette, FromInts({0, 4, 3, 4, 5, 5, 0, 0, 1, 0, 1, 1, 2, 2, 0, 0, 0, 1})); },
         [] { return SixColours(false); }, 0, D3DFMT_A8R8G8B8, false},
        // A palette shorter than the bits allow, every index within it.
        {"Bmp8ShortPalette", [] { return BmpPalette(8, 3, 2, {kPalette[0], kPalette[1]}, {0, 1, 1, 0, 0, 1}, false); },
         [] {
             // Indices {0, 1, 1, 0, 0, 1}: pixels 1, 2 and 5 take the second entry, the others the
             // first.
             Picture p = Solid(3, 2, kPalette[0]);
             p.pixels[1] = p.pixels[2] = p.pixels[5] = kPalette[1];
             return p;
         },
         0, D3DFMT_A8R8G8B8, false},
        {"Tga24Plain", [six] { return Tga(six, false, false, false); }, [six] { return six; }, 0, D3DFMT_A8R8G8B8,
         false},
        {"Tga24PlainTopDown", [six] { return Tga(six, false, false, true); }, [six] { return six; }, 0,
         D3DFMT_A8R8G8B8, false},
        {"Tga32Rle", [sixAlpha] { return Tga(sixAlpha, true, true, false); }, [sixAlpha] { return sixAlpha; }, 0,
         D3DFMT_A8R8G8B8, true},
        {"Tga24RleWithRuns", [] { return Tga(Runs(), false, true, false); }, [] { return Runs(); }, 0,
         D3DFMT_A8R8G8B8, false},
        {"PngRgb", [six] { return Png(six, false); }, [six] { return six; }, 0, D3DFMT_A8R8G8B8, false},
        {"PngRgba", [sixAlpha] { return Png(sixAlpha, true); }, [sixAlpha] { return sixAlpha; }, 0,
         D3DFMT_A8R8G8B8, true},
        {"DibWithoutFileHeader", [] { return PackedDib(BmpPalette(8, 3, 2, kPalette, kSixIndices, false)); },
         [] { return SixColours(false); }, 0, D3DFMT_A8R8G8B8, false},
        {"Dib24WithoutFileHeader", [six] { return PackedDib(BmpTrueColour(24, six, true)); }, [six] { return six; }, 0,
         D3DFMT_A8R8G8B8, false},
        {"JpegSolidColour", [] { return JpegSolid(16, 8, {200, 60, 30, 255}); },
         [] { return Solid(16, 8, {200, 60, 30, 255}); }, 4, D3DFMT_A8R8G8B8, false},
        {"JpegProgressive", [] { return JpegProgressive(16, 8, 5); }, [] { return Solid(16, 8, {128, 128, 128, 255}); },
         0, D3DFMT_A8R8G8B8, false},
    };

    // DDS, uncompressed: the six colours in each format (bytes of each
    // pixel as stored, rows top-down).
    struct DdsRaw {
        // Case name, used as the test name.
        const char* name;
        // The DDS pixel-format block (flags, bit count, masks) written into the header.
        DdsPixelFormat format;
        // The D3D format the decoder is expected to report, which need not match the file's mask
        // order: A8B8G8R8 is reported as A8R8G8B8.
        D3DFORMAT d3d;
        // The stored pixel bytes for a 3 x 2 image, rows top-down, with no padding between rows.
        Bytes body;
        Picture expected;
    };
    // Pixel-format flag values of the DDS header: RGB, alpha present, luminance and alpha-only.
    const std::uint32_t RGB = 0x40, ALPHA = 0x1, LUM = 0x20000, ALPHAONLY = 0x2;
    // Each body is the six colours stored in that layout. In the X8R8G8B8 case the filler byte is
    // 9, and the expected alpha is still 255, so the filler must be ignored rather than read as
    // alpha.
    std::vector<DdsRaw> raw = {
        {"DdsA8R8G8B8", DdsMasks(RGB | ALPHA, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), D3DFMT_A8R8G8B8,
         FromInts({0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 64, 0, 0, 0, 255, 32, 64, 128, 200}),
         sixAlpha},
        {"DdsX8R8G8B8", DdsMasks(RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0), D3DFMT_X8R8G8B8,
         FromInts({0, 0, 255, 9, 0, 255, 0, 9, 255, 0, 0, 9, 255, 255, 255, 9, 0, 0, 0, 9, 32, 64, 128, 9}), six},
        {"DdsA8B8G8R8", DdsMasks(RGB | ALPHA, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), D3DFMT_A8R8G8B8,
         FromInts({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 64, 0, 0, 0, 255, 128, 64, 32, 200}),
         sixAlpha},
        {"DdsR8G8B8", DdsMasks(RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), D3DFMT_R8G8B8,
         FromInts({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 32, 64, 128}), six},
        {"DdsR5G6B5", DdsMasks(RGB, 16, 0xF800, 0x7E0, 0x1F, 0), D3DFMT_R5G6B5,
         FromInts({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04, 0x82}),
         [] {
             Picture p = SixColours(false);
             // Bytes 0x04, 0x82 form 0x8204. Expanding 5 and 6 bits to 8 gives 16 * 255 / 31 ≈
             // 132, 16 * 255 / 63 ≈ 65 and 4 * 255 / 31 ≈ 33.
             p.pixels[5] = {132, 65, 33, 255};  // 0x8204: r 16, g 16, b 4
             return p;
         }()},
        {"DdsX1R5G5B5", DdsMasks(RGB, 16, 0x7C00, 0x3E0, 0x1F, 0), D3DFMT_X1R5G5B5,
         FromInts({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}),
         [] {
             // The other five pixels use only full or empty five-bit channels, which expand
             // exactly to 255 or 0. The last pixel is stored as 0x0000, hence black.
             Picture p = SixColours(false);
             p.pixels[5] = {0, 0, 0, 255};
             return p;
         }()},
        {"DdsA1R5G5B5", DdsMasks(RGB | ALPHA, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), D3DFMT_A1R5G5B5,
         FromInts({0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00}),
         [] {
             // Bit 15 is alpha. 0xFC00 is opaque red, 0x03E0 green with alpha 0, 0x801F opaque
             // blue, 0x7FFF white with alpha 0, 0x8000 opaque black and 0x0000 transparent black.
             Picture p = SixColours(false);
             p.pixels[1].a = 0;
             p.pixels[3].a = 0;
             p.pixels[5] = {0, 0, 0, 0};
             return p;
         }()},
        {"DdsA4R4G4B4", DdsMasks(RGB | ALPHA, 16, 0xF00, 0xF0, 0xF, 0xF000), D3DFMT_A4R4G4B4,
         FromInts({0x00, 0xFF, 0xF0, 0x80, 0x0F, 0x00, 0xFF, 0x4F, 0x00, 0xF0, 0x42, 0xC8}),
         [] {
             // Each nibble n expands to n * 17. 0x80F0 is green with alpha 8 → 136; 0x4FFF is
             // white with alpha 4 → 68; 0xC842 gives alpha 204 and colour 136, 68, 34.
             Picture p = SixColours(true);
             p.pixels[1].a = 136;
             p.pixels[3].a = 68;
             p.pixels[5] = {136, 68, 34, 204};
             return p;
         }()},
        {"DdsL8", DdsMasks(LUM, 8, 0xFF, 0, 0, 0), D3DFMT_L8, FromInts({0, 50, 100, 150, 200, 255}),
         [] {
             // Luminance is copied into all three colour channels, with alpha 255.
             Picture p = Solid(3, 2, {0, 0, 0, 255});
             const int lum[6] = {0, 50, 100, 150, 200, 255};
             for (int i = 0; i < 6; ++i) p.pixels[i] = {std::uint8_t(lum[i]), std::uint8_t(lum[i]), std::uint8_t(lum[i]), 255};
             return p;
         }()},
        {"DdsA8", DdsMasks(ALPHAONLY, 8, 0, 0, 0, 0xFF), D3DFMT_A8, FromInts({0, 50, 100, 150, 200, 255}),
         [] {
             // Alpha-only data: colour stays black and the stored byte becomes alpha.
             Picture p = Solid(3, 2, {0, 0, 0, 0});
             const int a[6] = {0, 50, 100, 150, 200, 255};
             for (int i = 0; i < 6; ++i) p.pixels[i].a = std::uint8_t(a[i]);
             return p;
         }()},
    };
    // Each raw layout becomes a 3 x 2 single-level DDS. The expected alpha flag is taken from the
    // format itself, so X8 and X1 layouts expect none.
    for (const DdsRaw& r : raw)
        cases.push_back({r.name, [r] { return Dds(3, 2, 1, r.format, r.body); }, [r] { return r.expected; }, 0,
                         r.d3d, d3dx::FormatHasAlpha(r.d3d)});

    // DXT: one 4 x 4 block each; texel i takes code (i % 4).
    const std::uint32_t codes = 0xE4E4E4E4;  // 0,1,2,3 in every row
    // A 4 x 4 picture whose every row is c0, c1, c2, c3, matching a code word where texel i takes
    // code i % 4.
    const auto dxtRow = [](Rgba c0, Rgba c1, Rgba c2, Rgba c3) {
        Picture p;
        p.width = p.height = 4;
        for (int y = 0; y < 4; ++y) p.pixels.insert(p.pixels.end(), {c0, c1, c2, c3});
        return p;
    };
    // In 565, red is 0xF800 and blue 0x001F.
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    // With c0 = 0xF800 > c1 = 0x001F the block is in four-colour mode: code 2 is (2·red + blue) /
    // 3 = (170, 0, 85) and code 3 is (red + 2·blue) / 3 = (85, 0, 170).
    cases.push_back({"DdsDxt1FourColours",
                     [=] { return Dds(4, 4, 1, DdsFourCC("DXT1"), Dxt1Block(0xF800, 0x001F, codes)); },
                     [=] { return dxtRow(red, blue, {170, 0, 85, 255}, {85, 0, 170, 255}); }, 0, D3DFMT_DXT1, true});
    // With c0 = blue ≤ c1 = red the block is in three-colour mode: code 2 is the average (255 / 2
    // = 127 per channel) and code 3 is transparent black.
    cases.push_back({"DdsDxt1ThreeColoursAndTransparent",
                     [=] { return Dds(4, 4, 1, DdsFourCC("DXT1"), Dxt1Block(0x001F, 0xF800, codes)); },
                     [=] { return dxtRow(blue, red, {127, 0, 127, 255}, {0, 0, 0, 0}); }, 0, D3DFMT_DXT1, true});
    // Each pair 0x50, 0xFA holds four four-bit alphas, low nibble first: 0, 5, 10, 15, which
    // expand by ×17 to 0, 85, 170, 255. Although c0 < c1, the colour half still gives (2·blue +
    // red) / 3 and (blue + 2·red) / 3.
    cases.push_back({"DdsDxt3",
                     [=] {
                         // Alpha nibbles 0, 5, 10, 15 per row; colours as the four-colour block.
                         const Bytes alpha = FromInts({0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA});
                         return Dds(4, 4, 1, DdsFourCC("DXT3"), Concat(alpha, Dxt1Block(0x001F, 0xF800, codes)));
                     },
                     [=] {
                         // DXT3 colour blocks always have four colours.
                         Picture p = dxtRow({0, 0, 255, 0}, {255, 0, 0, 85}, {85, 0, 170, 170}, {170, 0, 85, 255});
                         return p;
                     },
                     0, D3DFMT_DXT3, true});
    // Eight-value mode: code 2 is (6·255 + 0) / 7 = 218 and code 7 is (255 + 6·0) / 7 = 36. These
    // are stored as sixteen three-bit codes, texel i at bit 3i, over six little-endian bytes.
    cases.push_back({"DdsDxt5",
                     [=] {
                         // a0 = 255, a1 = 0 (eight-value mode); codes 0, 1, 2, 7 in each row:
                         // 255, 0, 218 (6/7), 36 (1/7).
                         std::uint64_t bits = 0;
                         const unsigned row[4] = {0, 1, 2, 7};
                         // Texel i takes row[i % 4], shifted into its three-bit slot.
                         for (int i = 0; i < 16; ++i) bits |= std::uint64_t(row[i % 4]) << (3 * i);
                         Bytes alpha = FromInts({255, 0});
                         // The 48 code bits are emitted low byte first after a0 and a1.
                         for (int i = 0; i < 6; ++i) alpha.push_back(std::byte((bits >> (8 * i)) & 0xFF));
                         return Dds(4, 4, 1, DdsFourCC("DXT5"), Concat(alpha, Dxt1Block(0xF800, 0x001F, codes)));
                     },
                     [=] { return dxtRow({255, 0, 0, 255}, {0, 0, 255, 0}, {170, 0, 85, 218}, {85, 0, 170, 36}); },
                     0, D3DFMT_DXT5, true});
    // Every case here decodes to exactly one level; the DDS cases are written with a single mip
    // level.
    return cases;
}

// Parameterised over DecodeCase; the suite is instantiated once per case by
// INSTANTIATE_TEST_SUITE_P below.
class Decode : public testing::TestWithParam<DecodeCase> {};

// Decodes the whole file and checks the reported layout, alpha flag, level count and pixels
// against the case.
TEST_P(Decode, GivesTheFixturesPixels) {
    const DecodeCase& c = GetParam();
    Image image;
    // ASSERT, because the checks that follow read image.levels.
    ASSERT_EQ(d3dx::DecodeImage(c.file(), image), ImageStatus::ok);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.hasAlpha, c.hasAlpha);
    ASSERT_EQ(image.levels.size(), 1u);
    ExpectPixels(c.expected(), DecodedPicture(image), c.tolerance);
}

// Every proper prefix of the file is refused, read from a buffer of exactly
// that size so the sanitizers see any read past its end.
TEST_P(Decode, RefusesEveryTruncation) {
    // n runs from 0 (the empty file) up to one byte short of the whole; every one of these
    // prefixes must fail.
    const Bytes whole = GetParam().file();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A separate vector of exactly n bytes, so its storage ends where the prefix ends.
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        Image image;
        EXPECT_NE(d3dx::DecodeImage(prefix, image), ImageStatus::ok) << n << " of " << whole.size() << " bytes";
    }
}

// Each case's name becomes its test name, so the names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Decode, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// --- Formats D3DX 8 does not read ------------------------------------------------------

struct RefusedCase {
    // Case name, used as the test name.
    std::string name;
    std::function<Bytes()> file;
};

// Whole, valid files of the formats that stb_image reads and D3DX 8 does
// not: refused by their signature, however well formed.
std::vector<RefusedCase> OtherFormats() {
    // Each entry builds a well-formed file of a format outside the decoder's set.
    return {
        {"PpmBinary", [] { return Ppm(SixColours(false)); }},
        {"PsdRawRgb", [] { return Psd(SixColours(false)); }},
        {"HdrFlatRgbe", [] { return Hdr(3, 2, {{128, 0, 0, 129}, {0, 128, 0, 129}, {0, 0, 128, 129},
                                               {128, 128, 128, 129}, {0, 0, 0, 0}, {128, 128, 128, 127}}); }},
        {"HdrRunLength", [] { return HdrRunLength(9, 2, {128, 128, 0, 129}); }},
        {"GifPalette", [] { return Gif(3, 2, kPalette, kSixIndices); }},
    };
}

class DecodeOtherFormat : public testing::TestWithParam<RefusedCase> {};

// The status must be invalid_data specifically, not unsupported or any other failure.
TEST_P(DecodeOtherFormat, IsRefused) {
    Image image;
    EXPECT_EQ(d3dx::DecodeImage(GetParam().file(), image), ImageStatus::invalid_data);
}

INSTANTIATE_TEST_SUITE_P(NotRead, DecodeOtherFormat, testing::ValuesIn(OtherFormats()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --- True-colour BMP and TGA: our reader against stb_image ------------------------------

// A picture of noise in every channel.
Picture Noise(int width, int height, std::uint32_t seed) {
    // Fills every channel, alpha included, so row order, channel order and alpha handling all show
    // up in a byte comparison.
    Picture p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < width * height; ++i) {
        Rgba c{};
        for (std::uint8_t* ch : {&c.r, &c.g, &c.b, &c.a}) {
            // A linear congruential step wrapping modulo 2^32; only the top byte is kept, because
            // the low bits of such a generator repeat with short periods.
            seed = seed * 1664525u + 1013904223u;
            *ch = std::uint8_t(seed >> 24);
        }
        p.pixels.push_back(c);
    }
    return p;
}

// `extra` bytes inserted at `at`, and the little-endian 32-bit fields at
// `fields` raised by as much (sizes and offsets that lie past the insert).
Bytes Insert(Bytes file, std::size_t at, std::size_t extra, std::initializer_list<std::size_t> fields) {
    // The inserted bytes are 0x5A, so if a reader mistook them for pixel data the bytes would
    // differ from stb_image's.
    file.insert(file.begin() + std::ptrdiff_t(at), extra, std::byte{0x5A});
    for (std::size_t f : fields) {
        std::uint32_t v;
        // The fields are read and written in host byte order, which matches the files'
        // little-endian fields on a little-endian host. Offsets in fields are positions in the
        // enlarged file, so they must lie before at.
        std::memcpy(&v, file.data() + f, 4);
        v += std::uint32_t(extra);
        std::memcpy(file.data() + f, &v, 4);
    }
    return file;
}

// The uncompressed 24-bit BMP and 24- or 32-bit TGA files that our own reader
// takes give exactly what stb_image gives for them (row order, padding, the
// last pixel of the file, alpha, an image ID or a longer info header before
// the pixels, pictures large enough to be split over two cores), and the
// neighbouring layouts are still left to stb_image.
TEST(DecodePlainTrueColour, GivesWhatStbImageGives) {
    // ours says whether IsPlainTrueColour should claim the file for the built-in reader; false
    // rows must still decode, through the stb_image path.
    const struct {
        const char* name;
        Bytes file;
        bool ours;
    } rows[] = {
        {"bmp 24 bottom-up 1 x 1", BmpTrueColour(24, Noise(1, 1, 1), false), true},
        {"bmp 24 bottom-up 5 x 3 (padded rows)", BmpTrueColour(24, Noise(5, 3, 2), false), true},
        {"bmp 24 top-down 7 x 2", BmpTrueColour(24, Noise(7, 2, 3), true), true},
        {"bmp 24 bottom-up 641 x 480", BmpTrueColour(24, Noise(641, 480, 4), false), true},
        {"bmp 24, 124-byte info header",
         [] {
             Bytes f = BmpTrueColour(24, Noise(6, 5, 5), false);
             // Inserting 84 bytes after the 40-byte info header at offset 54 moves the pixels, so
             // the file size at offset 2 and the pixel offset at offset 10 are raised by 84.
             f = Insert(f, 14 + 40, 84, {2, 10});
             const std::uint32_t info = 124;
             // The info-header size at offset 14 becomes 40 + 84 = 124, so the inserted bytes are
             // read as the rest of that header.
             std::memcpy(f.data() + 14, &info, 4);
             return f;
         }(),
         true},
        {"tga 24 bottom-up 5 x 3", Tga(Noise(5, 3, 6), false, false, false), true},
        {"tga 24 top-down 3 x 4", Tga(Noise(3, 4, 7), false, false, true), true},
        {"tga 32 bottom-up 9 x 2 (alpha)", Tga(Noise(9, 2, 8), true, false, false), true},
        {"tga 32 top-down 700 x 400", Tga(Noise(700, 400, 9), true, false, true), true},
        {"tga 24 with an image id",
         [] {
             Bytes f = Tga(Noise(4, 3, 10), false, false, false);
             // The 7-byte image ID sits right after the 18-byte TGA header; byte 0 holds its
             // length, so the reader must skip it to reach the pixels.
             f.insert(f.begin() + 18, 7, std::byte{0x33});
             f[0] = std::byte{7};
             return f;
         }(),
         true},
        {"bmp 32 (stb)", BmpTrueColour(32, Noise(5, 3, 11), false), false},
        {"bmp 16 (stb)", Bmp16(Noise(5, 3, 12)), false},
        {"tga run-length (stb)", Tga(Noise(5, 3, 13), true, true, false), false},
    };
    // DecodeBmpOrTga decodes the same bytes with stb_image, so for every row both results must
    // agree on layout, alpha and every stored byte.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Checked before decoding: a row meant for stb_image must not be claimed, or the
        // comparison would be between two runs of the same reader.
        EXPECT_EQ(d3dx::IsPlainTrueColour(r.file), r.ours);
        Image ours, stb;
        ASSERT_EQ(d3dx::DecodeImage(r.file, ours), ImageStatus::ok);
        ASSERT_EQ(d3dx::DecodeBmpOrTga(r.file, stb), ImageStatus::ok);
        EXPECT_EQ(ours.format, stb.format);
        EXPECT_EQ(ours.fileFormat, stb.fileFormat);
        EXPECT_EQ(ours.hasAlpha, stb.hasAlpha);
        ASSERT_EQ(ours.levels.size(), 1u);
        ASSERT_EQ(stb.levels.size(), 1u);
        EXPECT_EQ(ours.levels[0].width, stb.levels[0].width);
        EXPECT_EQ(ours.levels[0].height, stb.levels[0].height);
        // Whole-buffer equality, so row padding, flipping or channel order must match to the byte.
        EXPECT_TRUE(ours.levels[0].bytes == stb.levels[0].bytes);
    }
}

// --- JPEG larger than the texture -------------------------------------------------------

// Decoded at the largest of 1/2, 1/4 and 1/8 that still covers the file's
// size clamped to the limits (the texture then shrinks it the rest of the way).
TEST(DecodeJpegScaled, ALargeJpegIsDecodedAtTheLargestReductionThatCoversTheLimits) {
    // A 64 x 16 file. Each row gives the limits and the size the decoder must produce: the largest
    // of 1/1, 1/2, 1/4 and 1/8 whose result is at least the clamped limits in both directions.
    const Bytes file = JpegSolid(64, 16, {200, 60, 30, 255});
    struct Row {
        std::uint32_t maxWidth, maxHeight, width, height;
    };
    // For example, limits 31 x 7: 1/2 gives 32 x 8, which covers them, while 1/4 gives 16 x 4,
    // which does not, so 32 x 8 is used. Limits 7 x 1 fall below even 1/8 (8 x 2), so 8 x 2 is
    // used.
    for (const Row r : {Row{64, 16, 64, 16}, Row{63, 16, 64, 16}, Row{32, 16, 64, 16}, Row{32, 8, 32, 8},
                        Row{31, 7, 32, 8}, Row{16, 4, 16, 4}, Row{15, 2, 16, 4}, Row{8, 2, 8, 2}, Row{7, 1, 8, 2}}) {
        SCOPED_TRACE(std::to_string(r.maxWidth) + " x " + std::to_string(r.maxHeight));
        Image image;
        // The braced pair is the limits argument, width then height.
        ASSERT_EQ(d3dx::DecodeImage(file, image, {r.maxWidth, r.maxHeight}), ImageStatus::ok);
        // fileWidth and fileHeight keep the size stored in the file, whatever size was decoded.
        EXPECT_EQ(image.fileWidth, 64u);
        EXPECT_EQ(image.fileHeight, 16u);
        // Tolerance 4 covers JPEG loss in a solid colour.
        ExpectPixels(Solid(int(r.width), int(r.height), {200, 60, 30, 255}), DecodedPicture(image), 4);
    }
}

// --- DDS mip levels -------------------------------------------------------------------

TEST(DecodeDds, KeepsEveryMipLevelOfTheFile) {
    // 4 x 2 A8R8G8B8 with 3 levels: 4x2, 2x1, 1x1; each level one colour.
    Bytes body;
    // Appends texels of one colour, bytes in stored order blue, green, red, alpha.
    const auto fill = [&](int texels, std::initializer_list<int> bgra) {
        const Bytes texel = FromInts(bgra);
        for (int i = 0; i < texels; ++i) body.insert(body.end(), texel.begin(), texel.end());
    };
    // 8 red texels for 4 x 2, 2 green for 2 x 1, then 1 blue for 1 x 1, making 44 bytes in all.
    fill(8, {0, 0, 255, 255});
    fill(2, {0, 255, 0, 255});
    fill(1, {255, 0, 0, 255});
    Image image;
    // Flags 0x41 are RGB plus alpha present, with A8R8G8B8 masks.
    ASSERT_EQ(d3dx::DecodeImage(Dds(4, 2, 3, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), body), image),
              ImageStatus::ok);
    ASSERT_EQ(image.levels.size(), 3u);
    const std::uint32_t sizes[3][2] = {{4, 2}, {2, 1}, {1, 1}};
    const Rgba colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        EXPECT_EQ(image.levels[i].width, sizes[i][0]);
        EXPECT_EQ(image.levels[i].height, sizes[i][1]);
        // DecodedPicture reads only level 0, so each level is wrapped in its own Image with the
        // same format.
        Image one;
        one.format = image.format;
        one.levels = {image.levels[i]};
        ExpectPixels(Solid(int(sizes[i][0]), int(sizes[i][1]), colours[i]), DecodedPicture(one), 0);
    }
    // A level missing at the end is a truncated file.
    body.resize(body.size() - 4);
    // The mip count still says 3, so the third level is now missing and the file must be refused.
    EXPECT_EQ(d3dx::DecodeImage(Dds(4, 2, 3, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), body), image),
              ImageStatus::invalid_data);
}

// Asked to, levels that need no change point into the file's bytes instead
// of copying them, and read the same; a level whose channels are swapped
// (A8B8G8R8 in the file) is still copied.
TEST(DecodeDds, LevelsCanBorrowTheFilesBytes) {
    // 11 texels (8 + 2 + 1 for a 4 x 2 chain of three levels). Red and blue vary per texel, so a
    // level read from the wrong offset would differ.
    Bytes body;
    for (int i = 0; i < 11; ++i)
        for (int c : {10 + i, 20, 30 + i, 255}) body.push_back(std::byte(c));
    // borrows says whether a borrowing decode should leave the level as a view into the file
    // instead of a copy.
    const struct {
        const char* name;
        Bytes file;
        bool borrows;
    } rows[] = {
        {"A8R8G8B8", Dds(4, 2, 3, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), body), true},
        {"A8B8G8R8", Dds(4, 2, 3, DdsMasks(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), body), false},
        {"DXT1", Dds(8, 4, 1, DdsFourCC("DXT1"), Concat(Dxt1Block(0xF800, 0x001F, 0x1B), Dxt1Block(0x07E0, 0, 0))),
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Image copied, borrowed;
        ASSERT_EQ(d3dx::DecodeImage(r.file, copied), ImageStatus::ok);
        d3dx::DecodeLimits limits;
        limits.borrowFileBytes = true;
        ASSERT_EQ(d3dx::DecodeImage(r.file, borrowed, limits), ImageStatus::ok);
        ASSERT_EQ(borrowed.levels.size(), copied.levels.size());
        for (std::size_t i = 0; i < copied.levels.size(); ++i) {
            // pixels() gives the level's bytes whether they are owned or borrowed.
            const auto a = copied.levels[i].pixels(), b = borrowed.levels[i].pixels();
            // Without borrowFileBytes set, a level never refers to the file.
            EXPECT_TRUE(copied.levels[i].borrowed.empty());
            EXPECT_EQ(borrowed.levels[i].bytes.empty(), r.borrows);
            ASSERT_EQ(a.size(), b.size());
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
            // r.file is the same vector passed to DecodeImage, so a borrowed view must lie
            // entirely inside its storage. That storage outlives the loop body, so the view stays
            // valid here.
            const bool inFile = b.data() >= r.file.data() && b.data() + b.size() <= r.file.data() + r.file.size();
            EXPECT_EQ(inFile, r.borrows);
        }
        // The converted pixels must also match, whether the conversion read owned or borrowed
        // bytes.
        EXPECT_EQ(DecodedPicture(borrowed).pixels, DecodedPicture(copied).pixels);
    }
}

// Every level is padded to whole 4 x 4 blocks: 8 x 4 takes two blocks (16 bytes), and 4 x 2, 2 x 1
// and 1 x 1 each take one (8 bytes).
TEST(DecodeDds, DxtLevelsSmallerThanABlockTakeAWholeBlock) {
    // 8 x 4 DXT1 with 4 levels: 2 blocks, then 1 each for 4x2, 2x1, 1x1.
    Bytes body;
    // Five blocks with c0 = c1 = red and all codes 0: in three-colour mode code 0 is still c0, so
    // every texel is opaque red.
    for (int i = 0; i < 5; ++i) body = Concat(body, Dxt1Block(0xF800, 0xF800, 0));
    Image image;
    ASSERT_EQ(d3dx::DecodeImage(Dds(8, 4, 4, DdsFourCC("DXT1"), body), image), ImageStatus::ok);
    ASSERT_EQ(image.levels.size(), 4u);
    // 16 bytes is two 8-byte blocks.
    EXPECT_EQ(image.levels[0].bytes.size(), 16u);
    EXPECT_EQ(image.levels[3].bytes.size(), 8u);
    EXPECT_EQ(image.levels[3].width, 1u);
    // Wraps level 3 alone in a DXT1 image, since DecodedPicture converts only level 0; the 1 x 1
    // texel is read from the top-left of its block.
    ExpectPixels(Solid(1, 1, {255, 0, 0, 255}), DecodedPicture(Image{D3DFMT_DXT1, D3DFMT_DXT1, true, {image.levels[3]}}),
                 0);
}

// --- Damaged headers --------------------------------------------------------------------

struct DamageCase {
    // Case name, used as the test name.
    std::string name;
    std::function<Bytes()> file;
};

// Writes v little-endian at at; at() throws if the field runs past the buffer.
void Poke32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = std::byte((v >> (8 * i)) & 0xFF);
}
void Poke16(Bytes& b, std::size_t at, unsigned v) {
    b.at(at) = std::byte(v & 0xFF);
    b.at(at + 1) = std::byte((v >> 8) & 0xFF);
}
// Applies change to a copy and returns it, so each case damages a fresh file.
Bytes With(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}
// In the BMP headers, offsets 18 and 22 hold width and height, 10 the pixel-data offset, 28 the
// bit count, 30 the compression and 46 the number of palette colours.
Bytes Bmp24() { return BmpTrueColour(24, SixColours(false), false); }
Bytes Bmp8() { return BmpPalette(8, 3, 2, kPalette, kSixIndices, false); }
// In the DDS header, offset 4 is the header size, 12 the height, 16 the width, 28 the mip count
// and 112 the caps2 field.
Bytes Dds32() {
    return Dds(2, 2, 1, DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), Bytes(16, std::byte{0x7F}));
}
// In the TGA header, offsets 12 and 14 hold the 16-bit width and height.
Bytes Tga24() { return Tga(SixColours(false), false, false, false); }

// PNG with its IHDR width and height replaced (and the CRC made right again).
Bytes PngSized(std::uint32_t w, std::uint32_t h) {
    // After the 8-byte signature, the IHDR length sits at 8, its type at 12, the big-endian width
    // at 16 and height at 20, and its CRC at 29.
    Bytes b = Png(SixColours(false), false);
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = std::byte((w >> (24 - 8 * i)) & 0xFF);
        b[20 + i] = std::byte((h >> (24 - 8 * i)) & 0xFF);
    }
    const std::uint32_t crc = [&] {
        // The CRC covers the 4-byte chunk type and the 13 data bytes, offsets 12 to 28.
        std::uint32_t c = 0xFFFFFFFFu;  // CRC-32 of "IHDR" + 13 bytes
        for (std::size_t i = 12; i < 12 + 17; ++i) {
            c ^= unsigned(b[i]);
            // Bitwise reflected CRC-32: 0u - (c & 1) is all ones when the low bit is set and zero
            // otherwise, so the polynomial is XORed in only then.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    }();
    for (int i = 0; i < 4; ++i) b[29 + i] = std::byte((crc >> (24 - 8 * i)) & 0xFF);
    return b;
}

std::vector<DamageCase> DamageCases() {
    // Each case damages one header field or builds a file whose header promises what its bytes
    // cannot hold.
    return {
        {"BmpHugeWidth", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 18, 0x7FFFFFFF); }); }},
        {"BmpHugeHeight", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 22, 0x7FFFFFFF); }); }},
        {"BmpMostNegativeHeight", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 22, 0x80000000u); }); }},
        {"BmpZeroWidth", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 18, 0); }); }},
        {"BmpZeroHeight", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 22, 0); }); }},
        {"BmpPixelsPastTheEnd", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 10, 0xFFFFFF00u); }); }},
        {"BmpZeroBitsPerPixel", [] { return With(Bmp24(), [](Bytes& b) { Poke16(b, 28, 0); }); }},
        {"Bmp8TooManyColours", [] { return With(Bmp8(), [](Bytes& b) { Poke32(b, 46, 100000); }); }},
        // stb_image fills only the palette entries the file has: an index
        // past them would read its uninitialised memory.
        {"Bmp8IndexPastAShortPalette",
         [] { return BmpPalette(8, 3, 2, {kPalette[0], kPalette[1]}, {0, 1, 5, 0, 0, 1}, false); }},
        {"Bmp4IndexPastAShortPalette",
         [] { return BmpPalette(4, 3, 2, {kPalette[0], kPalette[1], kPalette[2]}, {0, 1, 2, 3, 0, 1}, true); }},
        {"Bmp1IndexPastAOneColourPalette", [] { return BmpPalette(1, 3, 2, {kPalette[0]}, {0, 0, 0, 0, 1, 0}, false); }},
        {"Bmp8PaletteOverlappingTheHeader",
         [] { return With(Bmp8(), [](Bytes& b) { Poke32(b, 10, 40); }); }},
        // An unknown compression value, which stb_image reads as negative and
        // decodes as plain rows, zeros for the missing ones.
        {"BmpUnknownCompressionAndNoPixels", [] {
             // Compression 0x80000000 is negative as a signed 32-bit value. Cutting the file to
             // its 54 header bytes leaves no palette and no pixels.
             Bytes b = With(Bmp24(), [](Bytes& h) { Poke32(h, 30, 0x80000000u); });
             b.resize(54);
             return b;
         }},
        {"BmpUnknownCompression", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 30, 0x80000000u); }); }},
        {"BmpJpegCompression", [] { return With(Bmp24(), [](Bytes& b) { Poke32(b, 30, 4); }); }},
        // Small files declaring the largest picture decoded: the bytes
        // cannot hold it, refused before anything is allocated for it.
        {"PngBombOfTheLargestSize", [] { return PngSized(16384, 16384); }},
        {"BmpRle8BombOfTheLargestSize", [] { return BmpRle(8, 16384, 16384, kPalette, FromInts({0, 1})); }},
        {"JpegBombOfTheLargestSize", [] { return JpegBomb(16384, 16384, 4); }},
        {"JpegProgressiveBombOfTheLargestSize", [] { return JpegProgressive(16384, 16384, 0); }},
        // 64 scans over 4096 x 4096 in 34 KB: more passes over its blocks
        // than its size allows.
        {"JpegProgressiveScansBeyondItsSize", [] { return JpegProgressive(4096, 4096, 63); }},
        {"BmpRle8DeltaOutOfTheImage",
         [] { return BmpRle(8, 4, 2, kPalette, FromInts({0, 2, 1, 9, 4, 0, 0, 1})); }},
        {"BmpRle8BadPaletteIndex",
         [] { return BmpRle(8, 4, 2, kPalette, FromInts({4, 200, 0, 0, 4, 0, 0, 1})); }},
        {"BmpRle8LiteralPastTheData", [] { return BmpRle(8, 4, 2, kPalette, FromInts({0, 40, 1, 2})); }},
        {"BmpRle8TooManyRows",
         [] { return BmpRle(8, 4, 2, kPalette, FromInts({4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 1})); }},
        {"BmpRle4BadPaletteIndex",
         [] { return BmpRle(4, 4, 2, kPalette, FromInts({4, 0xEE, 0, 0, 4, 0, 0, 1})); }},
        {"TgaZeroWidth", [] { return With(Tga24(), [](Bytes& b) { Poke16(b, 12, 0); }); }},
        {"TgaHugeSize", [] {
             return With(Tga24(), [](Bytes& b) {
                 Poke16(b, 12, 65535);
                 Poke16(b, 14, 65535);
             });
         }},
        {"TgaRleRunPastTheLastPixel", [] {
             Bytes b = Tga(SixColours(false), false, true, false);
             b.resize(18);
             // 0x80 | 9 is a run packet of 9 + 1 = 10 pixels repeating one three-byte pixel, while
             // the header declares 3 x 2 = 6.
             return Concat(b, FromInts({0x80 | 9, 1, 2, 3}));  // 10 pixels for an image of 6
         }},
        {"PngHugeSize", [] { return PngSized(0x7FFFFFFF, 0x7FFFFFFF); }},
        {"PngZeroWidth", [] { return PngSized(0, 2); }},
        {"PngBrokenZlibHeader",
         [] { return With(Png(SixColours(false), false), [](Bytes& b) { b[42] ^= std::byte{0x01}; }); }},
        {"JpegHugeSize", [] {
             return With(JpegSolid(8, 8, {1, 2, 3, 255}), [](Bytes& b) {
                 // SOF0 follows SOI (2) and DQT (69): height, width at +5.
                 b.at(2 + 69 + 5) = b.at(2 + 69 + 6) = std::byte{0xFF};
                 b.at(2 + 69 + 7) = b.at(2 + 69 + 8) = std::byte{0xFF};
             });
         }},
        {"JpegZeroWidth", [] {
             return With(JpegSolid(8, 8, {1, 2, 3, 255}), [](Bytes& b) { b.at(2 + 69 + 7) = b.at(2 + 69 + 8) = std::byte{0}; });
         }},
        {"DdsWrongHeaderSize", [] { return With(Dds32(), [](Bytes& b) { Poke32(b, 4, 100); }); }},
        {"DdsZeroWidth", [] { return With(Dds32(), [](Bytes& b) { Poke32(b, 16, 0); }); }},
        {"DdsHugeSize", [] {
             return With(Dds32(), [](Bytes& b) {
                 Poke32(b, 12, 0xFFFFFFFFu);
                 Poke32(b, 16, 0xFFFFFFFFu);
             });
         }},
        {"DdsLargeButShort", [] {
             return With(Dds32(), [](Bytes& b) {
                 Poke32(b, 12, 4096);
                 Poke32(b, 16, 4096);
             });
         }},
        {"DdsTooManyMips", [] { return With(Dds32(), [](Bytes& b) { Poke32(b, 28, 40); }); }},
        {"DdsCubeMap", [] { return With(Dds32(), [](Bytes& b) { Poke32(b, 112, 0x200 | 0xFC00); }); }},
        {"DdsVolume", [] { return With(Dds32(), [](Bytes& b) { Poke32(b, 112, 0x200000); }); }},
        {"DdsUnknownFourCC", [] { return Dds(4, 4, 1, DdsFourCC("ATI2"), Bytes(16)); }},
        {"DdsDx10Header", [] { return Dds(4, 4, 1, DdsFourCC("DX10"), Bytes(64)); }},
        {"DdsUnknownMasks", [] { return Dds(2, 2, 1, DdsMasks(0x40, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0), Bytes(16)); }},
        {"PpmHugeSize", [] { return Concat(FromInts({'P', '6', '\n'}), FromInts({'9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '\n', '2', '5', '5', '\n', 1, 2, 3})); }},
        {"PsdHugeSize", [] {
             // The PSD height and width are big-endian at offsets 14 and 18; a first byte of 0x7F
             // makes each at least 0x7F000000.
             return With(Psd(SixColours(false)), [](Bytes& b) { b[14] = b[18] = std::byte{0x7F}; });
         }},
        {"HdrHugeSize", [] { return Hdr(30000, 30000, {{1, 2, 3, 4}}); }},
        {"GifHugeSize", [] {
             // The GIF screen width and height are 16-bit little-endian at offsets 6 and 8.
             return With(Gif(3, 2, kPalette, kSixIndices), [](Bytes& b) { Poke16(b, 6, 65535), Poke16(b, 8, 65535); });
         }},
        {"Empty", [] { return Bytes{}; }},
        {"NotAnImage", [] { return FromInts({'x', 'o', 'f', ' ', '0', '3', '0', '3', 't', 'x', 't', ' '}); }},
    };
}

class DecodeDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(DecodeDamaged, FailsCleanly) {
    // Built once, so the status is judged on the very bytes that were decoded.
    const Bytes file = GetParam().file();
    Image image;
    const ImageStatus s = d3dx::DecodeImage(file, image);
    EXPECT_NE(s, ImageStatus::ok);
    // The status must be some failure other than out_of_memory: the header has to be judged
    // against the file's size before anything is allocated.
    EXPECT_NE(s, ImageStatus::out_of_memory) << "a damaged header must not lead to a huge allocation";
}

INSTANTIATE_TEST_SUITE_P(Headers, DecodeDamaged, testing::ValuesIn(DamageCases()),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// --- Headers judged before the rest of the file is read ---------------------------------

// The head of a file (its first bytes, at most kImageHeadBytes) and the
// file's size: a file whose header declares more pixel data than the size
// allows is refused from the head alone; one that has it is not.
TEST(CheckHeader, RefusesFromTheHeadAFileTooShortForItsPicture) {
    // Writes width and height as 32-bit (BMP) or 16-bit (TGA) little-endian fields into a copy.
    const auto sized = [](Bytes b, std::size_t wAt, std::size_t hAt, std::uint32_t w, std::uint32_t h, bool wide) {
        if (wide) {
            Poke32(b, wAt, w);
            Poke32(b, hAt, h);
        } else {
            Poke16(b, wAt, w);
            Poke16(b, hAt, h);
        }
        return b;
    };
    const Bytes bmp = sized(Bmp24(), 18, 22, 8192, 8192, true);
    const Bytes tga = sized(Tga24(), 12, 14, 8192, 8192, false);
    const Bytes tgaRle = sized(Tga(SixColours(false), false, true, false), 12, 14, 8192, 8192, false);
    const DdsPixelFormat argb = DdsMasks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // An empty body: only the header matters here, since CheckHeader is handed the declared file
    // size separately.
    const Bytes dds = Dds(8192, 8192, 14, argb, {});
    const Bytes dxt = Dds(4096, 4096, 1, DdsFourCC("DXT1"), {});
    // A 24-bit row of 8192 pixels is 24576 bytes, already a multiple of four, so there is no row
    // padding: 54 or 18 header bytes plus 24576 × 8192.
    const std::uint64_t bmpBytes = 54 + std::uint64_t{8192 * 3} * 8192, tgaBytes = 18 + std::uint64_t{8192 * 3} * 8192;
    // Fourteen levels from 8192 down to 1 with 4 bytes per texel: 4 × (4^14 − 1) / 3, where 4^14 =
    // 8192² × 4.
    const std::uint64_t ddsBytes = 128 + (std::uint64_t{8192} * 8192 * 4 * 4 - 4) / 3;  // the whole chain
    // 4096 x 4096 DXT1 is 1024 × 1024 blocks of 8 bytes.
    const std::uint64_t dxtBytes = 128 + std::uint64_t{1024} * 1024 * 8;
    // fileBytes is the size the head claims to belong to; expected is the verdict from the head
    // alone. A run-length TGA packet covers at most 128 pixels, and a 24-bit run packet is 4
    // bytes, so the fewest bytes that could hold 8192 × 8192 pixels is 18 + 8192² / 128 × 4.
    const struct {
        const char* name;
        const Bytes& head;
        std::uint64_t fileBytes;
        ImageStatus expected;
    } rows[] = {
        {"BMP of 8192 x 8192, header only", bmp, 54, ImageStatus::invalid_data},
        {"BMP one byte short", bmp, bmpBytes - 1, ImageStatus::invalid_data},
        {"BMP whole", bmp, bmpBytes, ImageStatus::ok},
        {"BMP past the largest side", sized(Bmp24(), 18, 22, 16385, 1, true), bmpBytes, ImageStatus::too_large},
        {"BMP of unknown compression", With(Bmp24(), [](Bytes& b) { Poke32(b, 30, 0x80000000u); }), bmpBytes,
         ImageStatus::invalid_data},
        {"TGA of 8192 x 8192, header only", tga, 18, ImageStatus::invalid_data},
        {"TGA one byte short", tga, tgaBytes - 1, ImageStatus::invalid_data},
        {"TGA whole", tga, tgaBytes, ImageStatus::ok},
        {"run-length TGA shorter than its fewest packets", tgaRle, 18 + 8192 * 8192 / 128 * 4 - 1,
         ImageStatus::invalid_data},
        {"run-length TGA that could hold its packets", tgaRle, 18 + 8192 * 8192 / 128 * 4, ImageStatus::ok},
        {"DDS chain of 8192 x 8192, header only", dds, 128, ImageStatus::invalid_data},
        {"DDS chain one byte short", dds, ddsBytes - 1, ImageStatus::invalid_data},
        {"DDS chain whole", dds, ddsBytes, ImageStatus::ok},
        {"DXT1 DDS whole", dxt, dxtBytes, ImageStatus::ok},
        {"DXT1 DDS short", dxt, dxtBytes - 8, ImageStatus::invalid_data},
        {"DDS cube map", With(Dds32(), [](Bytes& b) { Poke32(b, 112, 0x200); }), 1u << 20, ImageStatus::unsupported},
        {"PNG, judged whole later", PngSized(16384, 16384), 1u << 20, ImageStatus::ok},
        {"not an image", FromInts({'x', 'o', 'f', ' '}), 4, ImageStatus::invalid_data},
    };
    // The row for 16385 pixels expects too_large, separate from invalid_data, and PNG is let
    // through here because it is judged whole later.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes head(r.head.begin(),
                         r.head.begin() + std::ptrdiff_t(std::min<std::size_t>(r.head.size(), d3dx::kImageHeadBytes)));
        // The file size is raised to at least the head's length, since a file cannot be shorter
        // than the bytes already read.
        EXPECT_EQ(d3dx::CheckHeader(head, std::max<std::uint64_t>(r.fileBytes, head.size())), r.expected);
    }
}

// Cube maps and volumes are refused as unsupported, not invalid, and a huge height as too_large,
// so callers can tell the three apart.
TEST(DecodeDamagedDds, CubeMapsAndVolumesAreReportedAsUnsupported) {
    Image image;
    EXPECT_EQ(d3dx::DecodeImage(With(Dds32(), [](Bytes& b) { Poke32(b, 112, 0x200 | 0xFC00); }), image),
              ImageStatus::unsupported);
    EXPECT_EQ(d3dx::DecodeImage(With(Dds32(), [](Bytes& b) { Poke32(b, 112, 0x200000); }), image),
              ImageStatus::unsupported);
    EXPECT_EQ(d3dx::DecodeImage(With(Dds32(), [](Bytes& b) { Poke32(b, 12, 0xFFFFFFFFu); }), image),
              ImageStatus::too_large);
}

}  // namespace

// --- Damaged bytes anywhere ------------------------------------------------------------

// Each fixture with bytes changed at deterministic pseudo-random places:
// whatever the decoder makes of it, it never reads out of bounds (the
// sanitizers watch) and what it returns is a consistent image.
TEST(DecodeDamagedBytes, AnyResultIsAConsistentImage) {
    // Lives outside the anonymous namespace yet uses its helpers, which is allowed within the same
    // translation unit.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;  // a fixed LCG: the same cases on every run
        // Drops the low 8 bits, which cycle with the shortest periods.
        return seed >> 8;
    };
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        const Bytes whole = c.file();
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = whole;
            // One to four bytes are changed per round, 300 rounds per case.
            const int changes = 1 + int(next() % 4);
            // Offset and new value are both drawn from the generator; a change may rewrite a byte
            // with its own value.
            for (int k = 0; k < changes; ++k) damaged[next() % damaged.size()] = std::byte(next() & 0xFF);
            Image image;
            // Failing is always acceptable; only an ok result has to be checked.
            if (d3dx::DecodeImage(damaged, image) != ImageStatus::ok) continue;
            ASSERT_FALSE(image.levels.empty());
            for (const d3dx::Surface& level : image.levels) {
                // Every returned level must be within the size limits and own exactly as many
                // bytes as its format and size call for, so a damaged header can never yield a
                // level whose buffer is shorter than its declared size.
                ASSERT_EQ(d3dx::CheckImageSize(level.width, level.height), ImageStatus::ok);
                ASSERT_EQ(level.bytes.size(), d3dx::SurfaceBytes(image.format, level.width, level.height));
            }
        }
    }
}
