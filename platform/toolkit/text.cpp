// Format, ExtractFilePath, TStringList and AnsiCompareText; the toolkit's
// conversion of program text to Qt's.
#include "internal.h"

#include <QString>
#include <QStringDecoder>

#include <charconv>
#include <clocale>
#include <cstdio>

namespace vcl {
namespace {

// Widths and precisions come from the program's own format strings; the cap
// only keeps a typo from asking for gigabytes.
constexpr int kMaxField = 1024;

// `width` and `precision` stay -1 when the directive gives none.
struct Field {
    bool left = false;
    bool zero = false;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

// Parses "%[-0][width][.precision]conv" at format[pos] (pos at '%'). Returns
// the index after the directive, or npos when it is not a directive.
size_t ParseField(std::string_view format, size_t pos, Field& field) {
    size_t i = pos + 1;
    // Any mix and repeat of '-' and '0' is taken; in Pad, '-' wins over '0'.
    while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
        if (format[i] == '-') field.left = true;
        else field.zero = true;
        ++i;
    }
    auto number = [&](int& out) {
        int v = 0;
        bool any = false;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            v = v * 10 + (format[i] - '0');
            // Clamped at each digit, so a long run cannot overflow: "99999" becomes 1024.
            if (v > kMaxField) v = kMaxField;
            any = true;
            ++i;
        }
        if (any) out = v;
        return any;
    };
    number(field.width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        // A bare '.' means precision 0, so "%.f" prints no decimals.
        if (!number(field.precision)) field.precision = 0;
    }
    if (i >= format.size()) return std::string_view::npos;
    char c = format[i];
    // Flags such as '+' or length letters such as 'l' make this no directive; Format then copies
    // the '%' and the rest as plain text.
    if (c != 'd' && c != 'u' && c != 'x' && c != 's' && c != 'f') return std::string_view::npos;
    field.conversion = c;
    return i + 1;
}

std::string DecimalSeparator() {
    const lconv* conv = std::localeconv();
    // Falls back to '.' when the C locale gives none.
    if (conv && conv->decimal_point && *conv->decimal_point) return conv->decimal_point;
    return ".";
}

void Pad(std::string& out, std::string body, const Field& field, bool numeric) {
    if (field.width > 0 && static_cast<int>(body.size()) < field.width) {
        size_t fill = static_cast<size_t>(field.width) - body.size();
        if (field.left) {
            body.append(fill, ' ');
        } else if (field.zero && numeric) {
            size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
            // Zeros go after a leading minus: -5 at width 4 with '0' gives "-005".
            body.insert(sign, fill, '0');
        } else {
            body.insert(0, fill, ' ');
        }
    }
    out += body;
}

std::string Integer(const TVarRec& arg, char conversion, int precision) {
    char buf[32];
    std::to_chars_result r{};
    bool negative = false;
    if (conversion == 'd') {
        long long v = arg.i;
        negative = v < 0;
        // Negating in unsigned arithmetic gives the smallest long long its magnitude without
        // overflow.
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        r = std::to_chars(buf, buf + sizeof buf, magnitude);
    } else {
        // A negative value that fits 32 bits is shown as its 32-bit pattern,
        // as the program's integers are 32-bit.
        unsigned long long v = static_cast<unsigned long long>(arg.i);
        // Example: -1 with 'x' prints ffffffff, not sixteen f's; below INT32_MIN the 64-bit
        // pattern is printed.
        if (arg.i < 0 && arg.i >= INT32_MIN) v = static_cast<std::uint32_t>(arg.i);
        r = std::to_chars(buf, buf + sizeof buf, v, conversion == 'x' ? 16 : 10);
    }
    std::string digits(buf, r.ptr);
    // Precision pads with leading zeros: 5 with "%.3d" gives 005.
    if (precision > static_cast<int>(digits.size())) digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string Fixed(long double value, int precision) {
    if (precision < 0) precision = 6;
    std::string buf(64 + static_cast<size_t>(precision), '\0');
    // to_chars ignores the C locale, so the separator is put in explicitly.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(value), std::chars_format::fixed, precision);
    if (r.ec != std::errc()) {
        buf.assign(4400 + static_cast<size_t>(precision), '\0');  // room for the largest double
        r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(value), std::chars_format::fixed, precision);
        if (r.ec != std::errc()) return "?";
    }
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    size_t dot = buf.find('.');
    if (dot != std::string::npos) buf.replace(dot, 1, DecimalSeparator());
    return buf;
}

// Text for comparisons: UTF-8 when it is valid, else Latin-1, so that two
// different byte strings never both decode to replacement characters.
QString Decode(const std::string& s) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    // hasError is read only after the whole string is decoded.
    QString text = utf8(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    if (utf8.hasError()) return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    return text;
}

}  // namespace

std::string Format(std::string_view format, const std::vector<TVarRec>& args) {
    std::string out;
    try {
        size_t next = 0;
        for (size_t i = 0; i < format.size();) {
            char c = format[i];
            if (c != '%') {
                out += c;
                ++i;
                continue;
            }
            // "%%" gives one '%' and uses no argument.
            if (i + 1 < format.size() && format[i + 1] == '%') {
                out += '%';
                i += 2;
                continue;
            }
            Field field;
            size_t end = ParseField(format, i, field);
            if (end == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            std::string_view directive = format.substr(i, end - i);
            i = end;
            // A directive with no argument left is copied as written.
            if (next >= args.size()) {
                out += directive;
                continue;
            }
            const TVarRec& arg = args[next];
            switch (field.conversion) {
            case 'd':
            case 'u':
            case 'x':
                if (arg.kind != TVarRec::Kind::Int) {
                    out += directive;  // the argument is used up all the same
                    break;
                }
                // A precision turns off the '0' flag for integers, since `numeric` is then false.
                Pad(out, Integer(arg, field.conversion, field.precision), field, field.precision < 0);
                break;
            case 'f':
                if (arg.kind != TVarRec::Kind::Float) {
                    out += directive;
                    break;
                }
                Pad(out, Fixed(arg.f, field.precision), field, true);
                break;
            case 's': {
                if (arg.kind != TVarRec::Kind::String) {
                    out += directive;
                    break;
                }
                std::string s = arg.s;
                // Precision cuts the string by bytes: "%.3s" of "abcdef" gives "abc".
                if (field.precision >= 0 && static_cast<size_t>(field.precision) < s.size()) s.resize(static_cast<size_t>(field.precision));
                Pad(out, std::move(s), field, false);
                break;
            }
            }
            // Each directive that finds an argument uses up exactly one, whether or not its kind
            // matches.
            ++next;
        }
    } catch (...) {
        // Out of memory: what was built so far.
    }
    return out;
}

std::string ExtractFilePath(const std::string& fileName) {
    // Only '/' counts, and the result keeps it: "a/b/c.txt" gives "a/b/", a bare name gives an
    // empty string.
    size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return {};
    return fileName.substr(0, slash + 1);
}

int AnsiCompareText(const std::string& a, const std::string& b) {
    try {
        QString fa = Decode(a).toCaseFolded();
        QString fb = Decode(b).toCaseFolded();
        // Equal after case folding gives 0, so "ABC" and "abc" compare equal.
        if (fa == fb) return 0;
        int r = QString::localeAwareCompare(fa, fb);
        // Locale ties between different strings are broken by code-unit order, so only
        // folded-equal strings return 0.
        if (r == 0) r = QString::compare(fa, fb);
        return r < 0 ? -1 : 1;
    } catch (...) {
        // Plain byte order if the Qt path throws.
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
}

int TStringList::Add(const std::string& s) {
    items_.push_back(s);
    // Returns the new item's index, which is always the last.
    return static_cast<int>(items_.size()) - 1;
}

void TStringList::Delete(int index) {
    // An out-of-range index is ignored.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
    try {
        // Both sides are case-folded; the first match wins, and -1 comes back when none matches or
        // decoding throws.
        QString wanted = Decode(s).toCaseFolded();
        for (size_t i = 0; i < items_.size(); ++i)
            if (Decode(items_[i]).toCaseFolded() == wanted) return static_cast<int>(i);
    } catch (...) {
    }
    return -1;
}

// Uses the local 8-bit encoding, unlike the comparisons in this file, which decode through Decode.
QString FromText(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace vcl
