// Rescaling of A8R8G8B8 surfaces with D3DX's filters: separable, one source
// row of floats at a time, so memory stays a small multiple of the output.
// Each level of a mip chain halves its axes (or keeps one that is already a
// single texel); the tent and box filters do that in integers, with the
// same results as the general path (its weights are eighths and halves, so
// its floats are exact), the rows split over two cores when large.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "image.h"
#include "../util/threads.h"

namespace d3dx {
namespace {

// The source texels that make up one output texel along one axis.
struct Taps {
    std::uint32_t first = 0;  // index into `weights`
    std::uint32_t count = 0;
};

struct AxisFilter {
    std::vector<Taps> taps;           // one per output index
    std::vector<std::uint32_t> index;  // source index per weight
    std::vector<float> weights;       // normalised per output index
};

void AddTap(AxisFilter& f, Taps& t, std::int64_t j, std::uint32_t srcSize, float w) {
    if (w <= 0.0f) return;
    const auto clamped = static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, std::int64_t{srcSize} - 1));
    // Clamped edge taps fold into the edge texel. Taps come in rising
    // order, so a tap left of the image can only join the first tap and one
    // right of it only the last: no search, which would make shrinking a
    // long axis to a few texels quadratic in its length.
    if (t.count > 0 && (j < 0 || j >= std::int64_t{srcSize})) {
        const std::uint32_t k = j < 0 ? t.first : t.first + t.count - 1;
        if (f.index[k] == clamped) {
            f.weights[k] += w;
            return;
        }
    }
    f.index.push_back(clamped);
    f.weights.push_back(w);
    ++t.count;
}

AxisFilter MakeAxis(std::uint32_t srcSize, std::uint32_t dstSize, DWORD filter) {
    AxisFilter f;
    f.taps.resize(dstSize);
    const double scale = double(srcSize) / double(dstSize);
    for (std::uint32_t i = 0; i < dstSize; ++i) {
        Taps& t = f.taps[i];
        t.first = static_cast<std::uint32_t>(f.weights.size());
        const double centre = (i + 0.5) * scale - 0.5;  // in source texel centres
        switch (filter) {
            case D3DX_FILTER_POINT:
                AddTap(f, t, static_cast<std::int64_t>(std::floor((i + 0.5) * scale)), srcSize, 1.0f);
                break;
            case D3DX_FILTER_LINEAR: {
                const double j0 = std::floor(centre);
                const float frac = static_cast<float>(centre - j0);
                AddTap(f, t, static_cast<std::int64_t>(j0), srcSize, 1.0f - frac);
                AddTap(f, t, static_cast<std::int64_t>(j0) + 1, srcSize, frac);
                break;
            }
            case D3DX_FILTER_BOX: {
                // Area of each source cell under the output cell's footprint.
                const double half = std::max(scale, 1.0) / 2;
                const double lo = centre + 0.5 - half, hi = centre + 0.5 + half;  // cell edges
                for (auto j = static_cast<std::int64_t>(std::floor(lo)); double(j) < hi; ++j) {
                    const double overlap = std::min(hi, double(j + 1)) - std::max(lo, double(j));
                    AddTap(f, t, j, srcSize, static_cast<float>(overlap));
                }
                break;
            }
            default: {  // TRIANGLE: a tent as wide as the scale (at least one texel)
                const double radius = std::max(scale, 1.0);
                const auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
                const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
                for (std::int64_t j = lo; j <= hi; ++j)
                    AddTap(f, t, j, srcSize, static_cast<float>(1.0 - std::abs(double(j) - centre) / radius));
                break;
            }
        }
        float sum = 0.0f;
        for (std::uint32_t k = t.first; k < t.first + t.count; ++k) sum += f.weights[k];
        for (std::uint32_t k = t.first; k < t.first + t.count; ++k) f.weights[k] /= sum;
    }
    return f;
}

std::byte ToByte(float v) { return std::byte(static_cast<unsigned>(std::clamp(v, 0.0f, 255.0f) + 0.5f)); }

// --- Halving ----------------------------------------------------------------------------
// Each output texel along a halved axis weighs source texels 2i-1, 2i, 2i+1,
// 2i+2 by 1, 3, 3, 1 (the tent of width 2) or 2i, 2i+1 by 1, 1 (the box), edges
// clamped; along a kept axis the texel itself, by the weights' sum.

struct Halving {
    bool tent;                // else box
    bool halveX, halveY;      // else the axis is kept
    unsigned sum;             // of one axis's weights: 8 (tent) or 2 (box)
};

// The four 16-bit channel sums of one texel of `column` as one word, lane c
// holding channel c, so that a texel's sums add in one operation: no lane
// can carry into the next (the largest sum below is 8 * 8 * 255 + 32).
std::uint64_t Lanes(const std::uint16_t* s) {
    std::uint64_t v;
    std::memcpy(&v, s, sizeof v);
    return v;
}

// The low bytes of the four lanes, in lane order: one A8R8G8B8 texel.
std::uint32_t PackLanes(std::uint64_t v) {
    v &= 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return std::uint32_t(v | (v >> 16));
}

static_assert(std::endian::native == std::endian::little, "lanes are read in memory order");

// Rows [y0, y1) of the output; `column` holds one source row of 16-bit sums.
void HalveRows(const Surface& in, const Halving& h, Surface& out, std::uint32_t y0, std::uint32_t y1,
               std::uint16_t* column) {
    const std::size_t inPitch = std::size_t{in.width} * 4, outPitch = std::size_t{out.width} * 4;
    const std::uint32_t lastRow = in.height - 1, lastCol = in.width - 1;
    const auto* source = reinterpret_cast<const std::uint8_t*>(in.pixels().data());
    const unsigned shift = h.tent ? 6 : 2, round = 1u << (shift - 1);  // sum * sum = 64 or 4
    const std::uint64_t roundLanes = std::uint64_t{round} * 0x0001000100010001ull;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const auto row = [&](std::int64_t r) {
            return source + std::size_t(std::clamp<std::int64_t>(r, 0, lastRow)) * inPitch;
        };
        if (!h.halveY) {
            const std::uint8_t* a = row(y);
            for (std::size_t c = 0; c < inPitch; ++c) column[c] = std::uint16_t(a[c] * h.sum);
        } else if (h.tent) {
            const std::uint8_t *a = row(2 * std::int64_t{y} - 1), *b = row(2 * y), *c2 = row(2 * y + 1),
                               *d = row(2 * std::int64_t{y} + 2);
            for (std::size_t c = 0; c < inPitch; ++c)
                column[c] = std::uint16_t(a[c] + 3 * (b[c] + c2[c]) + d[c]);
        } else {
            const std::uint8_t *a = row(2 * y), *b = row(2 * y + 1);
            for (std::size_t c = 0; c < inPitch; ++c) column[c] = std::uint16_t(a[c] + b[c]);
        }
        auto* d = reinterpret_cast<std::uint8_t*>(out.bytes.data()) + y * outPitch;
        const auto put = [&](std::uint32_t x, std::uint64_t sum) {
            const std::uint32_t texel = PackLanes((sum + roundLanes) >> shift);
            std::memcpy(d + std::size_t{x} * 4, &texel, 4);
        };
        if (!h.halveX) {
            for (std::size_t c = 0; c < outPitch; ++c) d[c] = std::uint8_t((column[c] * h.sum + round) >> shift);
        } else if (h.tent) {
            const auto at = [&](std::int64_t x) {
                return Lanes(column + std::size_t(std::clamp<std::int64_t>(x, 0, lastCol)) * 4);
            };
            // The first and last texels clamp; the ones between read freely.
            const std::uint32_t w = out.width;
            put(0, at(-1) + 3 * (at(0) + at(1)) + at(2));
            for (std::uint32_t x = 1; x + 1 < w; ++x) {
                const std::uint16_t* s = column + (std::size_t{2} * x - 1) * 4;
                put(x, Lanes(s) + 3 * (Lanes(s + 4) + Lanes(s + 8)) + Lanes(s + 12));
            }
            if (w > 1) put(w - 1, at(2 * std::int64_t{w} - 3) + 3 * (at(2 * w - 2) + at(2 * w - 1)) + at(2 * w));
        } else {
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const std::uint16_t* s = column + std::size_t{x} * 8;
                put(x, Lanes(s) + Lanes(s + 4));
            }
        }
    }
}

// Whether Resample may halve: each axis halved exactly or kept, one at least.
bool CanHalve(const Surface& in, std::uint32_t width, std::uint32_t height, DWORD filter, Halving& h) {
    if (filter == D3DX_FILTER_NONE || filter == D3DX_FILTER_POINT || filter == D3DX_FILTER_LINEAR) return false;
    h.tent = filter != D3DX_FILTER_BOX;
    h.sum = h.tent ? 8 : 2;
    h.halveX = std::uint64_t{width} * 2 == in.width;
    h.halveY = std::uint64_t{height} * 2 == in.height;
    return (h.halveX || width == in.width) && (h.halveY || height == in.height) && (h.halveX || h.halveY);
}

ImageStatus Halve(const Surface& in, const Halving& h, Surface& result) {
    const std::size_t columnSize = std::size_t{in.width} * 4;
    std::vector<std::uint16_t> first(columnSize), second;
    const bool split = util::HaveSecondCore() &&
                       std::uint64_t{result.width} * result.height >= util::kParallelResampleTexels;
    if (split) second.resize(columnSize);
    if (!split) {
        HalveRows(in, h, result, 0, result.height, first.data());
        return ImageStatus::ok;
    }
    const std::uint32_t mid = result.height / 2;
    util::RunInTwo([&]() noexcept { HalveRows(in, h, result, 0, mid, first.data()); },
                   [&]() noexcept { HalveRows(in, h, result, mid, result.height, second.data()); });
    return ImageStatus::ok;
}

}  // namespace

ImageStatus Resample(const Surface& argb, std::uint32_t width, std::uint32_t height, DWORD filter,
                     Surface& out) {
    if (CheckImageSize(argb.width, argb.height) != ImageStatus::ok) return ImageStatus::invalid_data;
    if (const ImageStatus s = CheckImageSize(width, height); s != ImageStatus::ok) return s;
    const std::size_t srcPitch = std::size_t{argb.width} * 4;
    const std::span<const std::byte> src = argb.pixels();
    if (src.size() < srcPitch * argb.height) return ImageStatus::invalid_data;
    filter &= 0xFF;
    try {
        Surface result;
        result.width = width;
        result.height = height;
        Halving halving{};
        if (CanHalve(argb, width, height, filter, halving)) {
            result.bytes.resize(std::size_t{width} * height * 4);  // every texel written
            if (const ImageStatus s = Halve(argb, halving, result); s != ImageStatus::ok) return s;
            out = std::move(result);
            return ImageStatus::ok;
        }
        result.bytes.assign(std::size_t{width} * height * 4, std::byte{0});
        const std::size_t dstPitch = std::size_t{width} * 4;
        if (filter == D3DX_FILTER_NONE || (width == argb.width && height == argb.height)) {
            const std::uint32_t w = std::min(width, argb.width), h = std::min(height, argb.height);
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(result.bytes.data() + y * dstPitch, src.data() + y * srcPitch, std::size_t{w} * 4);
            out = std::move(result);
            return ImageStatus::ok;
        }
        const AxisFilter fx = MakeAxis(argb.width, width, filter);
        const AxisFilter fy = MakeAxis(argb.height, height, filter);
        std::vector<float> row(std::size_t{argb.width} * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0.0f);
            const Taps& ty = fy.taps[y];
            for (std::uint32_t k = ty.first; k < ty.first + ty.count; ++k) {
                const std::byte* s = src.data() + fy.index[k] * srcPitch;
                const float w = fy.weights[k];
                for (std::size_t c = 0; c < row.size(); ++c) row[c] += w * float(unsigned(s[c]));
            }
            std::byte* d = result.bytes.data() + y * dstPitch;
            for (std::uint32_t x = 0; x < width; ++x) {
                float acc[4] = {0, 0, 0, 0};
                const Taps& tx = fx.taps[x];
                for (std::uint32_t k = tx.first; k < tx.first + tx.count; ++k) {
                    const float* s = row.data() + std::size_t{fx.index[k]} * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += fx.weights[k] * s[c];
                }
                for (int c = 0; c < 4; ++c) d[std::size_t{x} * 4 + c] = ToByte(acc[c]);
            }
        }
        out = std::move(result);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace d3dx
