// Rescaling of A8R8G8B8 surfaces with D3DX's filters: separable, one source
// row of floats at a time, so memory stays a small multiple of the output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "image.h"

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

}  // namespace

ImageStatus Resample(const Surface& argb, std::uint32_t width, std::uint32_t height, DWORD filter,
                     Surface& out) {
    if (CheckImageSize(argb.width, argb.height) != ImageStatus::ok) return ImageStatus::invalid_data;
    if (const ImageStatus s = CheckImageSize(width, height); s != ImageStatus::ok) return s;
    const std::size_t srcPitch = std::size_t{argb.width} * 4;
    if (argb.bytes.size() < srcPitch * argb.height) return ImageStatus::invalid_data;
    filter &= 0xFF;
    try {
        Surface result;
        result.width = width;
        result.height = height;
        result.bytes.assign(std::size_t{width} * height * 4, std::byte{0});
        const std::size_t dstPitch = std::size_t{width} * 4;
        if (filter == D3DX_FILTER_NONE || (width == argb.width && height == argb.height)) {
            const std::uint32_t w = std::min(width, argb.width), h = std::min(height, argb.height);
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(result.bytes.data() + y * dstPitch, argb.bytes.data() + y * srcPitch, std::size_t{w} * 4);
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
                const std::byte* s = argb.bytes.data() + fy.index[k] * srcPitch;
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
