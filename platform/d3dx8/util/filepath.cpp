// Windows-style file names on Linux: "\" separators and letter case that
// differs from the disk. See filepath.h for the lookup order.
#include "filepath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <vector>

namespace d3dx {
namespace {

enum class Kind { none, file, directory, other };

Kind KindOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Kind::none;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    return Kind::other;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsShiftJisTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Letter case ignored in ASCII letters; in a Shift-JIS name only in its
// single-byte characters (a trail byte may look like a letter).
bool EqualsIgnoringCase(std::string_view a, std::string_view b, bool shiftJis = false) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (shiftJis && IsShiftJisLead(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
        } else {
            return false;
        }
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

// "\" becomes "/", and a run of separators becomes one.
std::string WithForwardSlashes(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const bool sep = c == '\\' || c == '/';
        if (sep) {
            if (!out.empty() && out.back() == '/') continue;
            out.push_back('/');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string Join(const std::string& base, std::string_view component) {
    if (base.empty()) return std::string(component);
    if (base.back() == '/') return base + std::string(component);
    return base + "/" + std::string(component);
}

// The entry of `dir` that equals `component` without regard to case and is of
// the wanted kind; the first in byte order when there are several.
std::optional<std::string> FindInDirectory(const std::string& dir, std::string_view component, Kind wanted,
                                           bool shiftJis = false) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry == "." || entry == ".." || !EqualsIgnoringCase(entry, component, shiftJis)) continue;
        if (best && entry >= *best) continue;
        if (KindOf(Join(dir, entry)) != wanted) continue;
        best = std::string(entry);
    }
    ::closedir(d);
    return best;
}

std::string ResolveComponents(const std::string& path) {
    std::string base = path.front() == '/' ? "/" : "";
    std::size_t pos = path.front() == '/' ? 1 : 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos);
        const bool last = next == std::string::npos;
        if (last) next = path.size();
        const std::string_view component(path.data() + pos, next - pos);
        const Kind wanted = last ? Kind::file : Kind::directory;
        std::string exact = Join(base, component);
        if (component == "." || component == ".." || KindOf(exact) == wanted) {
            base = std::move(exact);
        } else {
            const auto match = FindInDirectory(base, component, wanted);
            if (!match) return {};
            base = Join(base, *match);
        }
        pos = next + 1;
    }
    return KindOf(base) == Kind::file ? base : std::string();
}

std::string Resolve(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    std::string given(name);
    if (KindOf(given) == Kind::file) return given;
    std::string slashed = WithForwardSlashes(name);
    if (slashed != given && KindOf(slashed) == Kind::file) return slashed;
    if (slashed.back() == '/') return {};  // names a folder, not a file
    return ResolveComponents(slashed);
}

// `component` in `dir`: as written when it is there, else by a match
// without regard to case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view component, Kind wanted,
                                     bool shiftJis) {
    std::string exact = Join(dir, component);
    if (KindOf(exact) == wanted) return exact;
    const auto match = FindInDirectory(dir, component, wanted, shiftJis);
    if (!match) return std::nullopt;
    return Join(dir, *match);
}

// The folders and file of a written name: split at "\" and "/" (a Shift-JIS
// trail byte is no separator), empty parts and a leading drive dropped.
// `folderOnly`: the name ends in a separator.
std::vector<std::string_view> NameParts(std::string_view name, bool shiftJis, bool& folderOnly) {
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (shiftJis && IsShiftJisLead(c) && i + 1 < name.size()) {
            ++i;  // the trail byte belongs to the character
            continue;
        }
        if (c != '\\' && c != '/') continue;
        if (i > start) parts.push_back(name.substr(start, i - start));
        start = i + 1;
    }
    folderOnly = start == name.size();
    if (!folderOnly) parts.push_back(name.substr(start));
    return parts;
}

bool IsDots(std::string_view part) { return part == "." || part == ".."; }

// The name's file name, then its last folder and file name, in `dir`.
TextureFile FindLastParts(const std::string& dir, std::string_view name, bool shiftJis) {
    bool folderOnly = false;
    const std::vector<std::string_view> parts = NameParts(name, shiftJis, folderOnly);
    if (parts.empty() || folderOnly) return {};
    const std::string_view file = parts.back();
    if (IsDots(file)) return {};
    if (auto path = FindEntry(dir, file, Kind::file, shiftJis)) return {std::move(*path), TextureFileFound::fileName};
    if (parts.size() < 2 || IsDots(parts[parts.size() - 2])) return {};
    const auto folder = FindEntry(dir, parts[parts.size() - 2], Kind::directory, shiftJis);
    if (!folder) return {};
    if (auto path = FindEntry(*folder, file, Kind::file, shiftJis))
        return {std::move(*path), TextureFileFound::folderAndFileName};
    return {};
}

TextureFile FindBesideModel(std::string_view modelFolder, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    if (std::string found = Resolve(std::string(modelFolder) + std::string(name)); !found.empty())
        return {std::move(found), TextureFileFound::asWritten};
    const std::string dir(modelFolder);
    // Every "\" a separator first: Latin-1 names can read as Shift-JIS too.
    if (TextureFile found = FindLastParts(dir, name, false); found.how != TextureFileFound::none) return found;
    if (IsShiftJisName(name)) return FindLastParts(dir, name, true);
    return {};
}

}  // namespace

std::string ResolveFileName(std::string_view name) {
    try {
        return Resolve(name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool IsShiftJisName(std::string_view name) noexcept {
    if (IsUtf8(name)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;  // ASCII, single-byte katakana
        if (!IsShiftJisLead(c) || i + 1 == name.size() || !IsShiftJisTrail(static_cast<unsigned char>(name[i + 1])))
            return false;
        ++i;
    }
    return true;
}

TextureFile FindTextureBesideModel(std::string_view modelFolder, std::string_view name) {
    try {
        return FindBesideModel(modelFolder, name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace d3dx
