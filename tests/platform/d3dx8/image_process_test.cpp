// Pixel formats, resampling filters and colour keys of the texture loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "d3dx8/images/image.h"

using d3dx::ImageStatus;
using d3dx::Surface;

namespace {

// An A8R8G8B8 surface from 0xAARRGGBB values, rows top-down.
Surface Argb(std::uint32_t w, std::uint32_t h, std::initializer_list<D3DCOLOR> texels) {
    // Each value is stored low byte first, so memory holds blue, green, red, then alpha. For
    // example, 0xFF804020 becomes the bytes 20 40 80 FF. Nothing checks that the list holds w * h
    // texels.
    Surface s;
    s.width = w;
    s.height = h;
    for (D3DCOLOR c : texels)
        for (int i = 0; i < 4; ++i) s.bytes.push_back(std::byte((c >> (8 * i)) & 0xFF));
    return s;
}

// Reads the texel at (x, y) from tightly packed rows of width * 4 bytes and rebuilds the value
// that Argb split into bytes. y is widened to size_t before the multiply, so large surfaces do not
// wrap in 32 bits. There is no bounds check; callers check the size first.
D3DCOLOR At(const Surface& s, std::uint32_t x, std::uint32_t y) {
    const std::byte* p = s.bytes.data() + (std::size_t{y} * s.width + x) * 4;
    return D3DCOLOR(p[0]) | (D3DCOLOR(p[1]) << 8) | (D3DCOLOR(p[2]) << 16) | (D3DCOLOR(p[3]) << 24);
}

// Turns a colour into eight upper-case hex digits, so a failed comparison prints a colour that can
// be read at a glance.
std::string Hex(D3DCOLOR c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", c);
    return buf;
}

// The sizes are asserted before any texel is read, because At would read past the end of a smaller
// surface. Expected values are taken in row order, with texel i at (i % w, i / w). Texels past the
// end of the list are not checked.
void ExpectTexels(const Surface& s, std::uint32_t w, std::uint32_t h, std::initializer_list<D3DCOLOR> expected) {
    ASSERT_EQ(s.width, w);
    ASSERT_EQ(s.height, h);
    std::size_t i = 0;
    for (D3DCOLOR e : expected) {
        const auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
        EXPECT_EQ(Hex(At(s, x, y)), Hex(e)) << "texel (" << x << "," << y << ")";
        ++i;
    }
}

// --- Sizes --------------------------------------------------------------------------

TEST(ImageSizes, FullMipChainReachesOneByOne) {
    // The level count is the number of halvings of the larger side down to 1, plus one. The
    // smaller side stays at 1 once it gets there. For 5 x 3, the sides go 5, 2, 1, which is 3
    // levels; for 1 x 512, they go 512 down to 1, which is 10 levels.
    const struct {
        std::uint32_t w, h, levels;
    } rows[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 4, 3}, {5, 3, 3}, {256, 256, 9}, {256, 1, 9}, {1, 512, 10}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
        EXPECT_EQ(d3dx::FullMipCount(r.w, r.h), r.levels);
    }
}

// DXT1 uses 8 bytes per 4 x 4 block and DXT3 and DXT5 use 16. Widths and heights round up to whole
// blocks, and RowCount counts block rows. For DXT3 at 5 x 5, there are 2 blocks across (32 bytes)
// and 2 block rows, so 64 bytes. A 1 x 1 DXT1 surface still needs one 8-byte block. D3DFMT_UNKNOWN
// gives 0 for all three.
TEST(ImageSizes, BlockFormatsRoundUpToWholeBlocks) {
    const struct {
        D3DFORMAT format;
        std::uint32_t w, h;
        std::uint64_t rowBytes, rows, bytes;
    } rows[] = {
        {D3DFMT_DXT1, 1, 1, 8, 1, 8},       {D3DFMT_DXT1, 8, 4, 16, 1, 16},     {D3DFMT_DXT3, 5, 5, 32, 2, 64},
        {D3DFMT_DXT5, 4, 4, 16, 1, 16},     {D3DFMT_A8R8G8B8, 3, 2, 12, 2, 24}, {D3DFMT_R8G8B8, 3, 2, 9, 2, 18},
        {D3DFMT_R5G6B5, 3, 1, 6, 1, 6},     {D3DFMT_L8, 7, 3, 7, 3, 21},        {D3DFMT_UNKNOWN, 4, 4, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("format " + std::to_string(r.format) + ", " + std::to_string(r.w) + " x " + std::to_string(r.h));
        EXPECT_EQ(d3dx::RowBytes(r.format, r.w), r.rowBytes);
        EXPECT_EQ(d3dx::RowCount(r.format, r.h), r.rows);
        EXPECT_EQ(d3dx::SurfaceBytes(r.format, r.w, r.h), r.bytes);
    }
}

// A side of 0 counts as bad data, and a side above kMaxImageSide counts as too large. 1 << 32
// needs 64 bits, and it must come back too_large, not invalid_data.
TEST(ImageSizes, CapsRefuseZeroAndHugeSizes) {
    EXPECT_EQ(d3dx::CheckImageSize(0, 5), ImageStatus::invalid_data);
    EXPECT_EQ(d3dx::CheckImageSize(5, 0), ImageStatus::invalid_data);
    EXPECT_EQ(d3dx::CheckImageSize(d3dx::kMaxImageSide + 1, 1), ImageStatus::too_large);
    EXPECT_EQ(d3dx::CheckImageSize(1, d3dx::kMaxImageSide + 1), ImageStatus::too_large);
    EXPECT_EQ(d3dx::CheckImageSize(std::uint64_t{1} << 32, 1), ImageStatus::too_large);
    // Only the sides are capped, not their product: real textures of 4096
    // and 8192 square, and twice the largest texture, are decoded.
    EXPECT_EQ(d3dx::CheckImageSize(4096, 4096), ImageStatus::ok);
    EXPECT_EQ(d3dx::CheckImageSize(8192, 8192), ImageStatus::ok);
    EXPECT_EQ(d3dx::CheckImageSize(d3dx::kMaxImageSide, d3dx::kMaxImageSide), ImageStatus::ok);
}

// --- Formats --------------------------------------------------------------------------

// Writing in a format and reading back keeps each colour to the format's
// precision.
TEST(ImageFormats, EveryWritableFormatReadsBackItsOwnPrecision) {
    // The six texels cover full, half, zero and quarter alpha, pure primaries, white and black.
    // 0xC8804020 shows how each format rounds a colour that sits between its steps.
    const Surface in = Argb(3, 2, {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x40FFFFFF, 0xFF000000, 0xC8804020});
    // The expected values show reading back by bit replication. In R5G6B5, 0x80 keeps 16 of 31,
    // and (16 << 3) | (16 >> 2) gives 0x84. Green 0x40 keeps 16 of 63, which gives 0x41, and blue
    // 0x20 gives 0x21. A1R5G5B5 sets alpha only from 0x80 up, and A4R4G4B4 keeps the high nibble,
    // so 0xC8 becomes 0xCC. L8 weighs red, green and blue by about 0.299, 0.587 and 0.114, so
    // 0x804020 gives 79 (0x4F). A8 reads back as black with its alpha.
    const struct {
        D3DFORMAT format;
        std::initializer_list<D3DCOLOR> expected;
    } rows[] = {
        {D3DFMT_A8R8G8B8, {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x40FFFFFF, 0xFF000000, 0xC8804020}},
        {D3DFMT_X8R8G8B8, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF804020}},
        {D3DFMT_R8G8B8, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF804020}},
        {D3DFMT_R5G6B5, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF844121}},
        {D3DFMT_X1R5G5B5, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF844221}},
        {D3DFMT_A1R5G5B5, {0xFFFF0000, 0xFF00FF00, 0x000000FF, 0x00FFFFFF, 0xFF000000, 0xFF844221}},
        {D3DFMT_A4R4G4B4, {0xFFFF0000, 0x8800FF00, 0x000000FF, 0x44FFFFFF, 0xFF000000, 0xCC884422}},
        {D3DFMT_L8, {0xFF4C4C4C, 0xFF969696, 0xFF1D1D1D, 0xFFFFFFFF, 0xFF000000, 0xFF4F4F4F}},
        {D3DFMT_A8, {0xFF000000, 0x80000000, 0x00000000, 0x40000000, 0xFF000000, 0xC8000000}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("format " + std::to_string(r.format));
        // Rows sit 5 bytes further apart than their size. A writer that ignored the pitch would
        // put row 1 in the wrong place, and the last padding byte of row 0 must still hold the
        // 0xEE fill.
        const std::size_t pitch = d3dx::RowBytes(r.format, 3) + 5;  // rows apart by more than their size
        std::vector<std::byte> written(pitch * 2, std::byte{0xEE});
        d3dx::WriteArgbAs(in, r.format, written.data(), pitch);
        EXPECT_EQ(written[pitch - 1], std::byte{0xEE}) << "wrote into the row padding";
        Surface packed;
        packed.width = 3;
        packed.height = 2;
        // ToArgb takes rows with no padding, so each written row is copied without its padding
        // before it is read back.
        for (int y = 0; y < 2; ++y)
            packed.bytes.insert(packed.bytes.end(), written.begin() + static_cast<std::ptrdiff_t>(y * pitch),
                                written.begin() + static_cast<std::ptrdiff_t>(y * pitch + d3dx::RowBytes(r.format, 3)));
        Surface back;
        ASSERT_EQ(d3dx::ToArgb(r.format, packed, back), ImageStatus::ok);
        ExpectTexels(back, 3, 2, r.expected);
    }
}

// A 4 x 4 surface needs one 8-byte DXT1 block, one 16-byte DXT3 block, or 64 bytes of A8R8G8B8. So
// 15 bytes is enough only for DXT1, where the extra bytes are ignored. An unknown format is
// reported as unsupported, not as short.
TEST(ImageFormats, ShortSurfacesAreRefused) {
    Surface s;
    s.width = 4;
    s.height = 4;
    s.bytes.resize(15);  // one DXT1 block is 8 bytes, a DXT3 block 16
    Surface out;
    EXPECT_EQ(d3dx::ToArgb(D3DFMT_DXT1, s, out), ImageStatus::ok);
    EXPECT_EQ(d3dx::ToArgb(D3DFMT_DXT3, s, out), ImageStatus::invalid_data);
    EXPECT_EQ(d3dx::ToArgb(D3DFMT_A8R8G8B8, s, out), ImageStatus::invalid_data);
    EXPECT_EQ(d3dx::ToArgb(D3DFMT_UNKNOWN, s, out), ImageStatus::unsupported);
}

// --- Colour key --------------------------------------------------------------------------

TEST(ImageColorKey, MatchingTexelsBecomeTransparentBlack) {
    // The key is compared against the whole 32-bit value, alpha included. So 0x80FF00FF, which
    // differs only in alpha, keeps its colour, while exact matches become 0.
    Surface s = Argb(2, 2, {0xFFFF00FF, 0xFF00FF00, 0x80FF00FF, 0xFFFF00FF});
    d3dx::ApplyColorKey(s, 0xFFFF00FF);
    ExpectTexels(s, 2, 2, {0x00000000, 0xFF00FF00, 0x80FF00FF, 0x00000000});
    Surface none = Argb(1, 1, {0x00000000});
    d3dx::ApplyColorKey(none, 0);  // 0 is "no key"
    ExpectTexels(none, 1, 1, {0x00000000});
}

// --- Resampling --------------------------------------------------------------------------

TEST(ImageResample, BoxHalvingAveragesTwoByTwoBlocks) {
    // Each channel is averaged on its own and rounded to nearest. In the left block, red is (0 + 0
    // + 0 + 255) / 4, which rounds to 0x40, and green and blue are 510 / 4 = 127.5, which rounds
    // to 0x80. In the right block, alpha is (255 + 255 + 0 + 0) / 4, which gives 0x80.
    const Surface in = Argb(4, 2, {0xFF000000, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000,  //
                                   0xFF00FF00, 0xFFFFFFFF, 0x00FF0000, 0x00FF0000});
    Surface out;
    ASSERT_EQ(d3dx::Resample(in, 2, 1, D3DX_FILTER_BOX, out), ImageStatus::ok);
    ExpectTexels(out, 2, 1, {0xFF408080, 0x80FF0000});
}

// For output 0, the taps are texels 0 (clamped), 0, 1 and 2: (0 + 0 + 300 + 200) / 8 = 62.5, which
// rounds up to 0x3F. For output 1, the taps are texels 1, 2, 3 and 3 (clamped): (100 + 600 + 765 +
// 255) / 8 = 215, which is 0xD7.
TEST(ImageResample, TriangleWeighsNeighboursByDistance) {
    // Halving 0, 100, 200, 255 with a tent two texels wide: 1/8, 3/8, 3/8, 1/8
    // around each output centre, the edge texels clamped.
    const Surface in = Argb(4, 1, {0xFF000000, 0xFF000064, 0xFF0000C8, 0xFF0000FF});
    Surface out;
    ASSERT_EQ(d3dx::Resample(in, 2, 1, D3DX_FILTER_TRIANGLE, out), ImageStatus::ok);
    ExpectTexels(out, 2, 1, {0xFF00003F, 0xFF0000D7});
    // The filter flags above the low byte (dither) do not change the filter.
    ASSERT_EQ(d3dx::Resample(in, 2, 1, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, out), ImageStatus::ok);
    ExpectTexels(out, 2, 1, {0xFF00003F, 0xFF0000D7});
}

// When doubling 0 and 200, linear samples at source positions -0.25, 0.25, 0.75 and 1.25. Clamped,
// these give 0, 50 (0x32), 150 (0x96) and 200. The triangle filter gives the same result when
// enlarging. With no filter, the source is copied unscaled into the top-left and the rest is
// transparent black.
TEST(ImageResample, EnlargingWithEachFilter) {
    const Surface in = Argb(2, 1, {0xFF000000, 0xFF0000C8});
    const struct {
        const char* name;
        DWORD filter;
        std::initializer_list<D3DCOLOR> expected;
    } rows[] = {
        {"point", D3DX_FILTER_POINT, {0xFF000000, 0xFF000000, 0xFF0000C8, 0xFF0000C8}},
        {"linear", D3DX_FILTER_LINEAR, {0xFF000000, 0xFF000032, 0xFF000096, 0xFF0000C8}},
        {"triangle", D3DX_FILTER_TRIANGLE, {0xFF000000, 0xFF000032, 0xFF000096, 0xFF0000C8}},
        {"none", D3DX_FILTER_NONE, {0xFF000000, 0xFF0000C8, 0x00000000, 0x00000000}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Surface out;
        ASSERT_EQ(d3dx::Resample(in, 4, 1, r.filter, out), ImageStatus::ok);
        ExpectTexels(out, 4, 1, r.expected);
    }
}

// Every texel holds the bytes 10, 20, 30, 40 (0x281E140A). Every filter, at odd ratios, at one
// texel and when enlarging, must return exactly that colour, so any drift in the weights shows up.
TEST(ImageResample, OddSizesAndOneTexelKeepAConstantColour) {
    Surface in;
    in.width = 5;
    in.height = 3;
    for (int i = 0; i < 15; ++i)
        for (std::byte b : {std::byte{10}, std::byte{20}, std::byte{30}, std::byte{40}}) in.bytes.push_back(b);
    for (DWORD filter : {D3DX_FILTER_POINT, D3DX_FILTER_LINEAR, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX}) {
        for (auto [w, h] : {std::pair{2u, 1u}, std::pair{1u, 1u}, std::pair{8u, 4u}, std::pair{3u, 7u}}) {
            SCOPED_TRACE("filter " + std::to_string(filter) + " to " + std::to_string(w) + " x " + std::to_string(h));
            Surface out;
            ASSERT_EQ(d3dx::Resample(in, w, h, filter, out), ImageStatus::ok);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(Hex(At(out, x, y)), "281E140A");
        }
    }
}

// Halving with the tent or the box, against the weights written out: each
// output texel is sum(w_i * w_j * texel) / sum(w)^2, rounded to nearest, with
// tent weights 1, 3, 3, 1 over texels 2i-1 .. 2i+2 and box weights 1, 1 over
// 2i, 2i+1, edges clamped; an axis of one texel is kept. Noise in every
// channel (the largest values too), widths where the first and last texel
// meet, and sizes large enough to be split over two cores.
TEST(ImageResample, HalvingMatchesTheWeightsWrittenOut) {
    // The sizes include axes of one texel and widths of 2, where the first and last tap clamp onto
    // the same texels. They also include sizes that are not powers of two, and 1024 x 1024.
    const struct {
        std::uint32_t w, h;
    } sizes[] = {{2, 2}, {2, 1}, {1, 2}, {4, 4}, {6, 2}, {16, 1}, {1, 16}, {34, 10}, {1024, 1024}};
    // A fixed seed for a linear congruential generator gives the same noise on every run. Only the
    // top byte is used, since the low bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (const auto& size : sizes) {
        Surface in;
        in.width = size.w;
        in.height = size.h;
        in.bytes.resize(std::size_t{size.w} * size.h * 4);
        for (std::byte& b : in.bytes) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t r = seed >> 24;
            // About one byte in sixteen is forced to 255 and another one in sixteen to 0, so
            // rounding and overflow at the extremes are tested.
            b = std::byte(r < 16 ? 255 : r < 32 ? 0 : r);  // plenty of extremes
        }
        // Each side is halved, rounding down, but never below 1, so an axis of one texel keeps its
        // size.
        const std::uint32_t ow = std::max(1u, size.w / 2), oh = std::max(1u, size.h / 2);
        for (const bool tent : {true, false}) {
            SCOPED_TRACE(std::string(tent ? "tent " : "box ") + std::to_string(size.w) + " x " + std::to_string(size.h));
            Surface out;
            ASSERT_EQ(d3dx::Resample(in, ow, oh, tent ? D3DX_FILTER_TRIANGLE : D3DX_FILTER_BOX, out), ImageStatus::ok);
            ASSERT_EQ(out.width, ow);
            ASSERT_EQ(out.height, oh);
            // Source index and weight pairs along one axis for output index i.
            const auto taps = [&](std::uint32_t i, std::uint32_t n, bool halved) {
                std::vector<std::pair<std::uint32_t, unsigned>> t;
                // This clamp works in signed 64-bit because the first tap, 2i - 1, is -1 when i is
                // 0. The box taps need no clamp, since 2i + 1 < n whenever n >= 2 and i < n / 2.
                const auto clamp = [&](std::int64_t j) { return std::uint32_t(std::clamp<std::int64_t>(j, 0, n - 1)); };
                if (!halved) t = {{i, tent ? 8u : 2u}};
                else if (tent) t = {{clamp(2 * std::int64_t{i} - 1), 1}, {clamp(2 * i), 3}, {clamp(2 * i + 1), 3}, {clamp(2 * i + 2), 1}};
                else t = {{2 * i, 1}, {2 * i + 1, 1}};
                return t;
            };
            // This is the square of the per-axis weight total: (1 + 3 + 3 + 1)^2 = 64 for the tent
            // and (1 + 1)^2 = 4 for the box.
            const unsigned total = tent ? 64 : 4;
            int wrong = 0;
            for (std::uint32_t y = 0; y < oh; ++y)
                for (std::uint32_t x = 0; x < ow; ++x)
                    for (int c = 0; c < 4; ++c) {
                        unsigned sum = 0;
                        for (auto [sy, wy] : taps(y, size.h, size.h > 1))
                            for (auto [sx, wx] : taps(x, size.w, size.w > 1))
                                sum += wx * wy * unsigned(in.bytes[(std::size_t{sy} * size.w + sx) * 4 + std::size_t(c)]);
                        // Adding half the total before dividing rounds halves up. For example, 510
                        // / 4 = 127.5 gives 128.
                        const unsigned want = (sum + total / 2) / total;
                        const unsigned got = unsigned(out.bytes[(std::size_t{y} * ow + x) * 4 + std::size_t(c)]);
                        // Only the first five mismatches are reported, so a 1024 x 1024 failure
                        // stays readable. The first one already fails the test.
                        if (got != want && ++wrong <= 5)
                            ADD_FAILURE() << "texel (" << x << "," << y << ") channel " << c << ": " << got << ", not " << want;
                    }
        }
    }
}

// Both a width of 0 and a width above kMaxImageSide are refused. So is a 2 x 1 source holding only
// 4 of its 8 bytes. The test checks only that the result is not ok, not which status comes back.
TEST(ImageResample, RefusesBadSizes) {
    const Surface in = Argb(2, 1, {0, 0});
    Surface out;
    EXPECT_NE(d3dx::Resample(in, 0, 1, D3DX_FILTER_BOX, out), ImageStatus::ok);
    EXPECT_NE(d3dx::Resample(in, d3dx::kMaxImageSide + 1, 1, D3DX_FILTER_BOX, out), ImageStatus::ok);
    Surface shortIn = in;
    shortIn.bytes.resize(4);
    EXPECT_NE(d3dx::Resample(shortIn, 1, 1, D3DX_FILTER_BOX, out), ImageStatus::ok);
}

}  // namespace
