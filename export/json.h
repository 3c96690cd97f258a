// The small JSON writer the program's JSON outputs share (glTF's and
// --info's): values appended to a std::string, numbers in the shortest form
// that reads back exactly, whatever the locale. Header only.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::json {

// `utf8` as a JSON string: quotes, backslashes and control characters
// escaped, every other byte as it is (the caller makes it UTF-8).
inline void AppendString(std::string& out, std::string_view utf8) {
    out += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// A float (not finite: 0, which JSON cannot hold otherwise).
inline void AppendFloat(std::string& out, float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0f);
    out.append(buf, r.ptr);
}

inline void AppendDouble(std::string& out, double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0);
    out.append(buf, r.ptr);
}

inline void AppendInt(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void AppendSigned(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// [each(item), ...]
template <class T, class F>
void AppendArray(std::string& out, const std::vector<T>& items, F each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        each(items[i]);
    }
    out += ']';
}

inline void AppendFloats(std::string& out, const float* v, int n) {
    out += '[';
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        AppendFloat(out, v[i]);
    }
    out += ']';
}

}  // namespace tolvane::json
