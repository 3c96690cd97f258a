// Decimal text to float without the C locale (the toolkit sets the user's
// locale, so strtod would read "0.5" as 0 where the separator is a comma).
//
// The fast path covers what exporters write: at most 19 significant digits
// and a decimal exponent within 22. The digits then form an exact integer
// below 2^64; when it is below 2^53 it is exact in double, and so is 10^e for
// e <= 22, so one multiply or divide gives the correctly rounded double. That
// double rounded again to float is the correctly rounded float unless the
// double landed exactly halfway between two floats (or in the subnormal
// range); those cases, and everything else, go to std::from_chars.
#include "scan.h"
#include "xfile.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace xfile {
namespace {

inline bool IsDigit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

}  // namespace

const char* ParseFloatReference(const char* first, const char* last, float& out) noexcept {
    const char* p = first;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes no '+' and, with a '-', would also accept "-inf".
    if (p == last || !(IsDigit(*p) || (*p == '.' && p + 1 != last && IsDigit(p[1])))) return first;
    float value = 0;
    auto [end, ec] = std::from_chars(p, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond float range: the nearest float is zero or infinity.
        double wide = 0;
        auto [wend, wec] = std::from_chars(p, last, wide, std::chars_format::general);
        if (wec == std::errc::result_out_of_range) {
            // Even beyond double: decide by the exponent's sign.
            const char* e = p;
            while (e != wend && *e != 'e' && *e != 'E') ++e;
            bool tiny = e != wend && e + 1 != wend && e[1] == '-';
            wide = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (wec != std::errc()) {
            return first;
        }
        end = wend;
        value = std::fabs(wide) > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                                      : static_cast<float>(wide);
    } else if (ec != std::errc()) {
        return first;
    }
    out = negative ? -value : value;
    return end;
}

const char* ParseFloat(const char* first, const char* last, float& out) noexcept {
    const char* p = first;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    int digits = 0;    // significant digits taken into mantissa
    int exponent = 0;  // decimal exponent of the mantissa's last digit
    bool any = false;
    while (p != last && *p == '0') {  // leading zeros are not significant
        ++p;
        any = true;
    }
    while (p != last && IsDigit(*p)) {
        if (digits < 19) mantissa = mantissa * 10 + std::uint64_t(*p - '0');
        else ++exponent;
        ++digits;
        ++p;
        any = true;
    }
    if (p != last && *p == '.') {
        ++p;
        if (digits == 0) {
            while (p != last && *p == '0') {
                ++p;
                --exponent;
                any = true;
            }
        }
        while (p != last && IsDigit(*p)) {
            if (digits < 19) {
                mantissa = mantissa * 10 + std::uint64_t(*p - '0');
                --exponent;
            }
            ++digits;
            ++p;
            any = true;
        }
    }
    if (!any) return first;
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        bool eneg = false;
        if (e != last && (*e == '+' || *e == '-')) {
            eneg = *e == '-';
            ++e;
        }
        if (e != last && IsDigit(*e)) {
            int value = 0;
            while (e != last && IsDigit(*e)) {
                if (value < 100000) value = value * 10 + (*e - '0');
                ++e;
            }
            exponent += eneg ? -value : value;
            p = e;
        }
    }
    if (digits <= 19 && detail::DecimalToFloat(mantissa, exponent, negative, out)) return p;
    return ParseFloatReference(first, last, out);
}

}  // namespace xfile
