// Windows-style file names on Linux: "\" separators and letter case that
// differs from the disk. See filepath.h for the lookup order.
#include "filepath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <new>
#include <optional>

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

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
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
std::optional<std::string> FindInDirectory(const std::string& dir, std::string_view component, Kind wanted) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry == "." || entry == ".." || !EqualsIgnoringCase(entry, component)) continue;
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

}  // namespace

std::string ResolveFileName(std::string_view name) {
    try {
        return Resolve(name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace d3dx
