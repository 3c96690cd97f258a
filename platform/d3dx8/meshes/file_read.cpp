// Reading an .X file from disk, whole.
#include "../util/filepath.h"
#include "mesh_internal.h"
#include "../util/threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace d3dx {

// The whole file in a block of its own (huge pages when large). It is read,
// not mapped: a file truncated under a mapping would fault the reader.
FileBytes::~FileBytes() { reset(); }

void FileBytes::reset() noexcept {
    util::FreeBlock(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

namespace {

// Reads bytes [from, to) of the file to the same offsets of `out`; false when
// the file ends early (it shrank under us) or fails.
bool ReadRange(int fd, std::byte* out, std::size_t from, std::size_t to) noexcept {
    while (from < to) {
        const ssize_t n = ::pread(fd, out + from, to - from, off_t(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += std::size_t(n);
    }
    return true;
}

}  // namespace

HRESULT ReadFileBytes(const char* name, FileBytes& out) noexcept {
    std::string path;
    try {
        path = ResolveFileName(name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (path.empty()) return E_FAIL;
    // Non-blocking, so a FIFO put in the file's place cannot hang the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return E_FAIL;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return E_FAIL;
    }
    if (std::uint64_t(st.st_size) > kMaxXFileBytes) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    const std::size_t size = std::size_t(st.st_size);
    void* p = nullptr;
    try {
        p = util::AllocateBlock(size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    out.data_ = static_cast<std::byte*>(p);
    out.size_ = size;
    // A large file is read in two halves at once: the copying and the
    // zeroing of fresh pages are most of the time, and there are two cores.
    const std::size_t mid = size >= util::kParallelReadBytes && util::HaveSecondCore() ? size / 2 / util::kLargeBlockBytes * util::kLargeBlockBytes : size;
    bool ok = true, secondOk = true;
    if (mid < size)
        util::RunInTwo([&] { ok = ReadRange(fd, out.data_, 0, mid); },
                        [&] { secondOk = ReadRange(fd, out.data_, mid, size); });
    else
        ok = ReadRange(fd, out.data_, 0, size);
    ::close(fd);
    return ok && secondOk ? S_OK : E_FAIL;
}

}  // namespace d3dx
