/*
 * Finds where a file named the Windows way lives on a case-sensitive disk, and follows changes to
 * such files through inotify watches on their folders. A lookup tries the name as given, then
 * reads "\" as "/" and resolves each folder component without regard to case. Watch resolves every
 * name, adds one watch per distinct folder and records which file names to match there. Poll
 * drains the non-blocking queue, marks a change when an event names a watched file, and reports it
 * once the quiet time has passed.
 */
#include "sys/filewatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// What counts as a change of a file in a watched folder: written (each write
// and the close after writing), created, moved in over its name (a rename
// replacing it), its times or mode touched.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

enum class Kind { none, file, directory, other };

// Uses stat, so symbolic links are followed; an empty path or any stat failure counts as none.
Kind KindOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Kind::none;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    return Kind::other;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string Join(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (base.back() == '/') return base + component;
    return base + "/" + component;
}

// The entry of `dir` equal to `component` without regard to case and of the
// wanted kind; the first in byte order among several.
std::string FindInDirectory(const std::string& dir, const std::string& component, Kind wanted) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!EqualsIgnoringCase(component, e->d_name)) continue;
        const std::string entry(e->d_name);
        // Only entries smaller than the current best are stat-ed. Example: files "skin.bmp" and
        // "SKIN.BMP" both match "Skin.bmp", and "SKIN.BMP" wins because 'K' (0x4B) sorts before
        // 'k' (0x6B).
        if (!best.empty() && entry >= best) continue;
        if (KindOf(Join(dir, entry)) != wanted) continue;
        best = entry;
    }
    ::closedir(d);
    return best;
}

// A folder path, found component by component: as written when it exists,
// otherwise without regard to letter case.
std::string ResolveFolder(const std::string& path) {
    if (path.empty()) return ".";
    std::string base = path.front() == '/' ? "/" : "";
    std::size_t pos = path.front() == '/' ? 1 : 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string component = path.substr(pos, next - pos);
        pos = next + 1;
        if (component.empty()) continue;
        const std::string exact = Join(base, component);
        // Dot steps and folders that exist as written are taken without a directory scan; only a
        // component missing as written costs one.
        if (component == "." || component == ".." || KindOf(exact) == Kind::directory) {
            base = exact;
            continue;
        }
        const std::string match = FindInDirectory(base, component, Kind::directory);
        if (match.empty()) return {};
        base = Join(base, match);
    }
    if (base.empty()) return std::string(".");  // "." or ".." steps only: here
    return KindOf(base) == Kind::directory ? base : std::string();
}

// With resolve false the folder is used as written. Example: "tex/Skin.bmp" gives folder "tex" and
// file "Skin.bmp"; "/a.bmp" gives folder "/"; a trailing slash leaves the file empty and clears
// the folder, so callers see no folder.
TWatchedName Split(const std::string& path, bool resolve) {
    const std::size_t slash = path.rfind('/');
    TWatchedName w;
    w.file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    w.folder = resolve ? ResolveFolder(folder) : folder;
    if (w.file.empty()) w.folder.clear();
    return w;
}

TWatchedName Find(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    // A name that already is a regular file is split as given, backslashes included, so such a
    // Linux file name is not rewritten.
    if (KindOf(name) == Kind::file) return Split(name, false);
    // "\" read as "/", a run of separators as one.
    std::string slashed;
    for (char c : name) {
        const char d = c == '\\' ? '/' : c;
        if (d == '/' && !slashed.empty() && slashed.back() == '/') continue;
        slashed.push_back(d);
    }
    return Split(slashed, true);
}

}  // namespace

// Only bad_alloc is caught; it yields an empty folder, which Watch reports as no folder.
TWatchedName FindWatchedName(const std::string& name) {
    try {
        return Find(name);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool WatchedFileExists(const std::string& name) {
    try {
        if (KindOf(name) == Kind::file) return true;
        const TWatchedName w = Find(name);
        if (w.folder.empty()) return false;
        return KindOf(Join(w.folder, w.file)) == Kind::file ||
               !FindInDirectory(w.folder, w.file, Kind::file).empty();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TFileWatch::~TFileWatch() { Stop(); }

void TFileWatch::Stop() {
    if (fd_ >= 0) ::close(fd_);  // closing drops every watch of the queue
    fd_ = -1;
    names_.clear();
    dirs_.clear();
    // Dropping pending_ here means a change seen under the old set is never reported for a new
    // one.
    pending_ = false;
}

bool TFileWatch::Watch(const std::vector<std::string>& names, std::string& error) {
    error.clear();
    // The same list with an open queue returns at once, keeping pending_ and lastChange_.
    if (fd_ >= 0 && names == names_) return true;
    Stop();
    if (names.empty()) return true;
    try {
        // Stored before the queue opens; if inotify_init1 fails, fd_ stays -1, so the next call
        // with the same list does not return early.
        names_ = names;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            error = std::string("cannot watch files: ") + std::strerror(errno);
            return false;
        }
        for (const std::string& name : names) {
            const TWatchedName w = FindWatchedName(name);
            if (w.folder.empty()) {
                if (error.empty()) error = "no folder for " + name;
                continue;
            }
            // The kernel hands back the existing watch descriptor for a folder already watched,
            // even under another spelling, which is what merges entries below.
            const int wd = ::inotify_add_watch(fd_, w.folder.c_str(), kEvents);
            if (wd < 0) {
                error = "cannot watch " + w.folder + ": " + std::strerror(errno);
                continue;
            }
            // Two names of one folder share its watch.
            Dir* dir = nullptr;
            for (Dir& d : dirs_)
                if (d.wd == wd) dir = &d;
            if (!dir) {
                dirs_.push_back({wd, w.folder, {}});
                dir = &dirs_.back();
            }
            dir->names.push_back(w.file);
        }
    } catch (const std::bad_alloc&) {
        Stop();
        error = "cannot watch files: out of memory";
        return false;
    }
    // No usable folder means nothing stays open. When some folders failed and others worked, the
    // watch stays active and the call still returns false with the error.
    if (dirs_.empty()) {
        Stop();
        return false;
    }
    return error.empty();
}

void TFileWatch::Drain(Clock::time_point now) {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more queued
        std::size_t pos = 0;
        while (pos + sizeof(inotify_event) <= static_cast<std::size_t>(n)) {
            inotify_event ev;
            std::memcpy(&ev, buffer + pos, sizeof ev);
            const char* name = buffer + pos + sizeof(inotify_event);
            const std::size_t next = pos + sizeof(inotify_event) + ev.len;
            if (next > static_cast<std::size_t>(n)) break;
            pos = next;
            bool change = (ev.mask & IN_Q_OVERFLOW) != 0;  // events were lost: assume ours among them
            // The name must end in a zero byte before it is compared. Events about the folder
            // itself carry no name, and other files, such as a temp file written before a rename,
            // match no entry.
            if (!change && ev.len > 0 && name[ev.len - 1] == '\0') {
                for (const Dir& d : dirs_) {
                    if (d.wd != ev.wd) continue;
                    for (const std::string& file : d.names)
                        if (EqualsIgnoringCase(file, name)) change = true;
                }
            }
            if (change) {
                pending_ = true;
                // The stamp is the Poll's now, not the event's own time, so the quiet time runs
                // from the Poll that first read the last change.
                lastChange_ = now;
            }
        }
    }
}

bool TFileWatch::Poll(Clock::time_point now) {
    Drain(now);
    // Example: a change read at t=0 and another at t=200 ms; Poll at 400 returns false (200 <
    // 250), Poll at 450 returns true and clears pending_.
    if (!pending_ || now - lastChange_ < kQuietTime) return false;
    pending_ = false;
    return true;
}
