#include "app/pictures/picture.h"

#include <spng.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

bool PictureFromTwoClears(std::vector<std::uint32_t>& pixels, const std::vector<std::uint32_t>& onWhite) {
    if (pixels.size() != onWhite.size()) return false;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        unsigned char out[4] = {0, 0, 0, 0};
        if (((p ^ onWhite[i]) & 0x00FFFFFFu) == 0) {
            out[0] = static_cast<unsigned char>(p >> 16);
            out[1] = static_cast<unsigned char>(p >> 8);
            out[2] = static_cast<unsigned char>(p);
            out[3] = 0xFF;
        }
        std::memcpy(&pixels[i], out, sizeof out);
    }
    return true;
}

bool EncodePng(const void* rgba, std::size_t bytes, int width, int height, std::vector<unsigned char>& png,
               std::string& error) {
    png.clear();
    if (!rgba || width < 1 || height < 1 || bytes != std::size_t(width) * std::size_t(height) * 4) {
        error = "picture size does not match its pixels";
        return false;
    }
    spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!encoder) {
        error = "out of memory";
        return false;
    }
    spng_ihdr header{};
    header.width = std::uint32_t(width);
    header.height = std::uint32_t(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int status = spng_set_option(encoder, SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) status = spng_set_ihdr(encoder, &header);
    // A quarter of the default's time for a few per cent more bytes: one
    // filter (Paeth, the best single one on rendered pictures) and a light
    // zlib level instead of trying every filter on every row at level 6.
    if (status == 0) status = spng_set_option(encoder, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
    if (status == 0) status = spng_set_option(encoder, SPNG_IMG_COMPRESSION_LEVEL, 3);
    if (status == 0) status = spng_encode_image(encoder, rgba, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    bool ok = false;
    if (status == 0) {
        std::size_t size = 0;
        void* bytes = spng_get_png_buffer(encoder, &size, &status);
        if (bytes && status == 0) {
            try {
                const auto* first = static_cast<const unsigned char*>(bytes);
                png.assign(first, first + size);
                ok = true;
            } catch (const std::bad_alloc&) {
                status = SPNG_EMEM;
            }
        }
        std::free(bytes);
    }
    spng_ctx_free(encoder);
    if (!ok) error = std::string("PNG encoding failed: ") + spng_strerror(status);
    return ok;
}

TPictureFile::~TPictureFile() { Discard(); }

void TPictureFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    inPlace_ = false;
}

namespace {

// The existing regular file at `path` opened for writing as it is, or -1.
// Never through a symbolic link (O_NOFOLLOW), never created (no O_CREAT), and
// never left blocked on a FIFO put there since the check (O_NONBLOCK until
// the opened file is known to be a regular one).
int OpenExistingFile(const std::string& path) {
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string WriteError(int error) { return std::string("cannot write the picture: ") + std::strerror(error); }

// All of `bytes` written to `fd` at its offset; false with errno set.
bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

bool TPictureFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    // A file that is there already is written in place: a caller that made
    // it may hold it open and read the picture through its handle.
    fd_ = OpenExistingFile(path);
    if (fd_ >= 0) {
        inPlace_ = true;
        return true;
    }
    // Beside the picture, hidden, so the rename stays in one file system.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + name + ".XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = std::string("cannot write in the picture's folder: ") + std::strerror(errno);
        return false;
    }
    temp_ = temp;
    // mkstemp makes the file private; a picture gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) {
        // Not fatal: the picture is still written, only more private.
    }
    return true;
}

bool TPictureFile::CommitInPlace(const std::vector<unsigned char>& bytes, std::string& error) {
    // Room for the whole picture before the old content is cut: where the
    // file system reserves it, a full disk or quota fails here, file untouched.
    if (!bytes.empty() && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        error = WriteError(errno);
        return false;
    }
    if (ftruncate(fd_, 0) != 0 || !WriteAll(fd_, bytes)) {
        error = WriteError(errno);
        return false;
    }
    // On disk before the program ends: the caller reads it once we exit.
    if (fsync(fd_) != 0 && errno != EINVAL) {
        error = WriteError(errno);
        return false;
    }
    return true;
}

bool TPictureFile::Commit(const std::vector<unsigned char>& bytes, std::string& error) {
    if (fd_ < 0) {
        error = "no picture file open";
        return false;
    }
    if (inPlace_) {
        const bool written = CommitInPlace(bytes, error);
        const int closed = close(fd_);
        fd_ = -1;
        inPlace_ = false;
        if (written && closed != 0) error = WriteError(errno);
        return written && closed == 0;
    }
    if (!WriteAll(fd_, bytes)) {
        error = WriteError(errno);
        Discard();
        return false;
    }
    // On disk before the rename, so the name never shows a partial picture.
    if (fsync(fd_) != 0 && errno != EINVAL) {
        error = WriteError(errno);
        Discard();
        return false;
    }
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) {
        error = WriteError(errno);
        Discard();
        return false;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = WriteError(errno);
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}
