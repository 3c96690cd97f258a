// Fast scanning of text bodies: 64 bytes classified at once (SSE2, part of
// every x86-64) into bit masks, from which the place of every number in them
// is found without looking at its bytes again, and up to eight digits
// converted at once. Classify reads kScanBytes and Digits 8: the caller must
// have them before the end. Near the end of a body, and for every form these
// do not cover, the text lexer takes its byte-by-byte path, which gives the
// same results.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xfile::detail {

// The bytes Classify reads.
inline constexpr std::size_t kScanBytes = 64;

// What each of kScanBytes bytes is: bit i of a mask stands for byte i.
struct Classes {
    std::uint64_t separator = 0;  // white space (9 to 13 and 32), ',' or ';'
    std::uint64_t digit = 0;      // '0' to '9'
    std::uint64_t dot = 0;        // '.'
    std::uint64_t minus = 0;      // '-'

    // The classes from byte `by` (< kScanBytes) on; the bytes past the end
    // are in no class.
    Classes from(unsigned by) const noexcept { return {separator >> by, digit >> by, dot >> by, minus >> by}; }
};

#if defined(__SSE2__)
inline constexpr bool kHaveScan = true;

inline Classes Classify(const char* p) noexcept {
    Classes c;
    for (unsigned part = 0; part < kScanBytes / 16; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        auto is = [&](char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
        // Subtracting 137 maps 9..13 to -128..-124, and subtracting 176 maps
        // '0'..'9' to -128..-119; every other byte lands above.
        const __m128i control = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char(137))), _mm_set1_epi8(-123));
        const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char(176))), _mm_set1_epi8(-118));
        const __m128i separator = _mm_or_si128(_mm_or_si128(control, is(' ')), _mm_or_si128(is(','), is(';')));
        auto bits = [&](__m128i m) { return std::uint64_t(unsigned(_mm_movemask_epi8(m))) << (16 * part); };
        c.separator |= bits(separator);
        c.digit |= bits(digit);
        c.dot |= bits(is('.'));
        c.minus |= bits(is('-'));
    }
    return c;
}
// The bytes of kScanBytes at p that a skip over an object's body must look
// at: quotes, comment marks ('#', '/') and braces. Every other byte is passed.
inline std::uint64_t StructureMask(const char* p) noexcept {
    std::uint64_t mask = 0;
    for (unsigned part = 0; part < kScanBytes / 16; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        auto is = [&](char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
        const __m128i marks = _mm_or_si128(_mm_or_si128(is('"'), is('#')), is('/'));
        const __m128i braces = _mm_or_si128(is('{'), is('}'));
        mask |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_or_si128(marks, braces)))) << (16 * part);
    }
    return mask;
}
#else
inline constexpr bool kHaveScan = false;
inline Classes Classify(const char*) noexcept { return {}; }
inline std::uint64_t StructureMask(const char*) noexcept { return ~std::uint64_t(0); }
#endif

// How many bytes from byte `from` (< kScanBytes) on a mask has set, up to
// the end of the classified bytes.
inline unsigned RunFrom(std::uint64_t mask, unsigned from) noexcept {
    return unsigned(std::countr_one(mask >> from));
}

// The value of the n decimal digits at p, 1 <= n <= 8 (eight bytes are read).
inline std::uint32_t Digits(const char* p, unsigned n) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // Little-endian: the first digit is the lowest byte. Shifting the n digits
    // to the top leaves zero bytes, read as leading zeros, below them.
    v <<= 8 * (8 - n);
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return std::uint32_t((v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// The same for 1 <= n <= 4 (four bytes are read).
inline std::uint32_t Digits4(const char* p, unsigned n) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    v <<= 8 * (4 - n);
    v = (v & 0x0F0F0F0Fu) * 2561 >> 8;
    return ((v & 0x00FF00FFu) * 6553601) >> 16;
}

inline constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The doubles nearest 10^-k.
inline constexpr double kPow10Inverse[9] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
inline constexpr std::uint64_t kPow10Int[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The same for 0 <= n <= 8, 0 when n is 0 (eight bytes are read all the same).
inline std::uint32_t DigitsOrZero(const char* p, unsigned n) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const unsigned half = 4 * (8 - n);  // two shifts, as one of 64 bits would be undefined
    v = (v << half) << half;
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return std::uint32_t((v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// mantissa x 10^exponent as the nearest float, when one exact double
// operation and one rounding to float are sure to give it: the mantissa and
// 10^|exponent| are exact in double, so the double is correctly rounded, and
// rounding it again to float is right unless it lies exactly halfway between
// two floats (or is subnormal in float). False, and out untouched, otherwise.
inline bool DecimalToFloat(std::uint64_t mantissa, int exponent, bool negative, float& out) noexcept {
    if (mantissa > (std::uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
    double d = static_cast<double>(mantissa);
    d = exponent >= 0 ? d * kPow10[exponent] : d / kPow10[-exponent];
    if (d == 0) {
        out = negative ? -0.0f : 0.0f;
        return true;
    }
    if (d < static_cast<double>(std::numeric_limits<float>::min()) ||
        d > static_cast<double>(std::numeric_limits<float>::max()))
        return false;
    // Halfway between two floats: the low 29 of the double's 52 mantissa
    // bits are 1000...0. Only then can rounding twice differ.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    if ((bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28)) return false;
    const float f = static_cast<float>(d);
    out = negative ? -f : f;
    return true;
}

}  // namespace xfile::detail
