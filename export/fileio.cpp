#include "export/fileio.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tolvane::gltf {
namespace {

// --- Temporary files removed on a signal ------------------------------------------

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// The registered names. Changed only inside a guarded section (below) and
// under g_namesLock; the handler reads them only once no thread is inside
// one, so it never sees them half-changed.
char** g_temps = nullptr;
std::size_t g_count = 0, g_capacity = 0;
std::mutex g_namesLock;
struct sigaction g_before[kSignalCount];
bool g_installed = false;

// Guarded sections: a temporary file made and registered, or a set renamed
// into place. The signals are held back on the thread inside one, so the
// handler runs on another thread (the exporter's helper threads hold them
// back for good, so in practice on the main one): it marks the process as
// ending, waits until no thread is inside a section, and only then removes
// the files. A thread that finds the process ending does not start one.
std::atomic<int> g_inside{0};
std::atomic<bool> g_ending{false};
thread_local int t_depth = 0;  // sections this thread is inside (one within another)

// How long the handler waits for the sections to end: a thread inside one
// could wait for a lock this thread held when the signal came (the
// allocator's), so the wait is bounded; past it the files registered so far
// are removed all the same.
constexpr long kSectionWaitNs = 2'000'000'000;

long NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Async-signal-safe calls only: atomics, clock_gettime, sched_yield, unlink,
// sigaction, raise.
extern "C" void RemoveTemporariesOnSignal(int sig) {
    const int saved = errno;
    g_ending.store(true);
    const long start = NowNs();
    while (g_inside.load() > 0 && NowNs() - start < kSectionWaitNs) ::sched_yield();
    for (std::size_t i = 0; i < g_count; ++i) ::unlink(g_temps[i]);
    g_count = 0;
    for (int k = 0; k < kSignalCount; ++k)
        if (kSignals[k] == sig) ::sigaction(sig, &g_before[k], nullptr);
    errno = saved;
    // Held back until the handler returns, then as it was before.
    ::raise(sig);
}

sigset_t SignalSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : kSignals) ::sigaddset(&set, sig);
    return set;
}

// The signals held back on this thread for the lifetime of the object.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = SignalSet();
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// A guarded section for the lifetime of the object. When the process is
// ending on a signal the thread waits here for the end instead.
class Guarded {
public:
    Guarded() {
        if (t_depth++ > 0) return;
        g_inside.fetch_add(1);
        if (g_ending.load()) {
            g_inside.fetch_sub(1);
            for (;;) ::pause();
        }
    }
    ~Guarded() {
        if (--t_depth == 0) g_inside.fetch_sub(1);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

private:
    SignalsHeld held_;
};

// The handler, for each signal that is not ignored (a program started
// under nohup keeps ignoring SIGHUP). Called inside a guarded section,
// under g_namesLock.
void InstallHandler() {
    if (g_installed) return;
    g_installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesOnSignal;
    action.sa_mask = SignalSet();
    for (int k = 0; k < kSignalCount; ++k) {
        if (::sigaction(kSignals[k], nullptr, &g_before[k]) != 0) continue;
        if (!(g_before[k].sa_flags & SA_SIGINFO) && g_before[k].sa_handler == SIG_IGN) continue;
        ::sigaction(kSignals[k], &action, nullptr);
    }
}

// Called inside a guarded section. False when out of memory.
bool Register(const char* name) {
    std::lock_guard<std::mutex> lock(g_namesLock);
    if (g_count == g_capacity) {
        const std::size_t capacity = g_capacity ? g_capacity * 2 : 16;
        char** grown = new (std::nothrow) char*[capacity];
        if (!grown) return false;
        for (std::size_t i = 0; i < g_count; ++i) grown[i] = g_temps[i];
        delete[] g_temps;
        g_temps = grown;
        g_capacity = capacity;
    }
    char* copy = ::strdup(name);
    if (!copy) return false;
    g_temps[g_count++] = copy;
    return true;
}

// Called inside a guarded section.
void Unregister(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_namesLock);
    for (std::size_t i = 0; i < g_count; ++i) {
        if (name != g_temps[i]) continue;
        std::free(g_temps[i]);
        g_temps[i] = g_temps[--g_count];
        return;
    }
}

// --- Names and files --------------------------------------------------------------

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file of a name no file had, in `folder`; its name in `name`.
// A short name whatever the target's: a target name of 255 bytes fits.
int CreateUnique(const std::string& folder, std::string& name) {
    std::string pattern = folder + "/.tolvane-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) name = pattern;
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why `files` may not be written (empty when they may): a target that is a
// folder, or that is (or names by a symbolic link) an input.
std::string Refusal(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs) {
    std::vector<struct stat> in;
    std::vector<const std::string*> inName;
    for (const std::string& input : inputs) {
        struct stat s;
        if (::stat(input.c_str(), &s) == 0) in.push_back(s), inName.push_back(&input);
        if (::lstat(input.c_str(), &s) == 0) in.push_back(s), inName.push_back(&input);
    }
    for (const OutputFile& f : files) {
        struct stat byLink, byName;
        const bool link = ::lstat(f.path.c_str(), &byLink) == 0;
        const bool name = ::stat(f.path.c_str(), &byName) == 0;
        if (link && S_ISDIR(byLink.st_mode)) return f.path + ": is a folder";
        for (std::size_t i = 0; i < in.size(); ++i)
            if ((link && SameFile(byLink, in[i])) || (name && SameFile(byName, in[i])))
                return f.path + ": would replace " + *inName[i] + ", a file this export reads";
    }
    return {};
}

// An exclusive lock on a folder (flock on its descriptor) while it lives;
// none where the folder cannot be opened or locked.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // and with it the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Keeps the file at `target` as `backup` (a second name of it, or the file
// moved there where the file system has no hard links). True with `backup`
// empty when there is no file at `target`.
bool KeepAside(const std::string& folder, const std::string& target, std::string& backup, std::string& error) {
    backup.clear();
    struct stat s;
    if (::lstat(target.c_str(), &s) != 0) return true;
    std::string name;
    const int fd = CreateUnique(folder, name);
    if (fd < 0) {
        error = target + ": no copy of it can be kept (" + std::strerror(errno) + ")";
        return false;
    }
    ::close(fd);
    ::unlink(name.c_str());
    if (::link(target.c_str(), name.c_str()) != 0 && ::rename(target.c_str(), name.c_str()) != 0) {
        error = target + ": no copy of it can be kept (" + std::strerror(errno) + ")";
        return false;
    }
    backup = name;
    return true;
}

// Undoes KeepAside for a target not yet replaced: the second name removed,
// or the file moved back.
void PutBack(const std::string& target, const std::string& backup) {
    if (backup.empty()) return;
    struct stat s;
    if (::lstat(target.c_str(), &s) == 0)
        ::unlink(backup.c_str());
    else
        std::rename(backup.c_str(), target.c_str());
}

}  // namespace

bool WriteTemporary(const std::string& path, const std::vector<Piece>& pieces, std::string& temp, std::string& error) {
    std::string name;
    int fd;
    {
        Guarded guarded;
        // The handler first: a signal that reaches another thread (this
        // one holds them back) between the file's making and its
        // registration must find it there, not end the process by default.
        {
            std::lock_guard<std::mutex> lock(g_namesLock);
            InstallHandler();
        }
        fd = CreateUnique(FolderOf(path), name);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (!Register(name.c_str())) {
            ::close(fd);
            ::unlink(name.c_str());
            error = path + ": out of memory";
            return false;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0644 & ~mask);
    for (const Piece& piece : pieces) {
        const auto* p = static_cast<const unsigned char*>(piece.data);
        std::size_t left = piece.size;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = path + ": " + (n < 0 ? std::strerror(errno) : "could not be written");
                ::close(fd);
                RemoveTemporary(name);
                return false;
            }
            p += n;
            left -= std::size_t(n);
        }
    }
    if (::close(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        RemoveTemporary(name);
        return false;
    }
    temp = std::move(name);
    return true;
}

void RemoveTemporary(const std::string& temp) {
    Guarded guarded;
    ::unlink(temp.c_str());
    Unregister(temp);
}

bool WriteFileSet(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs, std::string& error) {
    if (files.empty()) return true;
    if (std::string why = Refusal(files, inputs); !why.empty()) {
        error = std::move(why);
        return false;
    }
    std::vector<std::string> temps;
    auto removeTemps = [&](std::size_t from) {
        for (std::size_t i = from; i < temps.size(); ++i) RemoveTemporary(temps[i]);
    };
    for (const OutputFile& f : files) {
        std::string temp;
        if (!WriteTemporary(f.path, f.pieces, temp, error)) {
            removeTemps(0);
            return false;
        }
        temps.push_back(std::move(temp));
    }

    // The renames: no signal in between, one set at a time in the folder.
    const std::string folder = FolderOf(files[0].path);
    Guarded guarded;
    FolderLock lock(folder);
    std::vector<std::string> backups(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (KeepAside(folder, files[i].path, backups[i], error)) continue;
        for (std::size_t k = 0; k < i; ++k) PutBack(files[k].path, backups[k]);
        removeTemps(0);
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), files[i].path.c_str()) == 0) {
            Unregister(temps[i]);
            continue;
        }
        error = files[i].path + ": " + std::strerror(errno);
        // Back as they were: the files replaced so far (the new ones removed
        // where there was none), the rest untouched.
        for (std::size_t k = 0; k < i; ++k) {
            if (backups[k].empty())
                ::unlink(files[k].path.c_str());
            else
                std::rename(backups[k].c_str(), files[k].path.c_str());
        }
        for (std::size_t k = i; k < files.size(); ++k) PutBack(files[k].path, backups[k]);
        removeTemps(i);
        return false;
    }
    for (const std::string& b : backups)
        if (!b.empty()) ::unlink(b.c_str());
    return true;
}

}  // namespace tolvane::gltf
