#include "export/fileio.h"
#include "export/gltf_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::gltf {

bool WriteTemporary(const std::string& path, const std::vector<Piece>& pieces, std::string& temp, std::string& error) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with its terminating zero
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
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
                ::unlink(name.data());
                return false;
            }
            p += n;
            left -= std::size_t(n);
        }
    }
    if (::close(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    temp.assign(name.data());
    return true;
}

bool WriteFileWhole(const std::string& path, const std::vector<Piece>& pieces, std::string& error) {
    std::string temp;
    if (!WriteTemporary(path, pieces, temp, error)) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace tolvane::gltf
