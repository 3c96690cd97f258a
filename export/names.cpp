#include "export/names.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tolvane {

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte gives the length and the range the second byte must
        // fall in (which rules out overlong forms, surrogates and > U+10FFFF).
        int length = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p < length) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

namespace {

// The whole of `raw` decoded from code page 932, or false.
bool FromShiftJis(std::string_view raw, std::string& out) {
    const iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // A CP932 character is one or two bytes and at most three in UTF-8.
    std::string buffer(raw.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(raw.data());
    std::size_t inLeft = raw.size();
    char* o = buffer.data();
    std::size_t outLeft = buffer.size();
    bool whole = ::iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    if (whole) whole = ::iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!whole) return false;
    buffer.resize(buffer.size() - outLeft);
    // Whatever the converter gave, nothing leaves here that is not UTF-8.
    if (!IsValidUtf8(buffer)) return false;
    // Code page 932's user-defined area decodes to private-use characters
    // (U+E000..U+F8FF, EE 80 80 .. EF A3 BF): no name means those; Latin-1
    // text such as "K\xF6pf" does (ö followed by a letter), so Latin-1 it is.
    for (std::size_t i = 0; i + 2 < buffer.size(); ++i) {
        const auto a = static_cast<unsigned char>(buffer[i]), b = static_cast<unsigned char>(buffer[i + 1]);
        if (a == 0xEE || (a == 0xEF && b <= 0xA3)) return false;
    }
    out = std::move(buffer);
    return true;
}

std::string FromLatin1(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string NameToUtf8(std::string_view raw) {
    if (IsValidUtf8(raw)) return std::string(raw);
    std::string decoded;
    if (FromShiftJis(raw, decoded)) return decoded;
    return FromLatin1(raw);
}

}  // namespace tolvane
