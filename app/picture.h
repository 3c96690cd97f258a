// The picture file of `tolvane --render`: the two read-backs of one frame
// turned into an RGBA picture with a transparent background, PNG encoding,
// and a file written whole or not at all. Plain C++, no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device's back buffer keeps the desktop's opaque format, so the
// background is found by drawing the same frame twice, once on black and once
// on white: a pixel that differs between the two is background and becomes
// transparent (0, 0, 0, 0); one that does not is the model's and stays opaque.
// `pixels` comes in as the frame on black (0xAARRGGBB words) and goes out as
// the picture in place, each word's four bytes R, G, B, A in memory order (the
// largest picture is a quarter of a gigabyte a copy). False, with `pixels`
// untouched, when the two differ in size.
bool PictureFromTwoClears(std::vector<std::uint32_t>& pixels, const std::vector<std::uint32_t>& onWhite);

// An 8-bit RGBA PNG of width x height pixels from `rgba` (4 bytes a pixel,
// top row first, `bytes` in all). False, with the reason, on a size that does
// not match or an encoder failure.
bool EncodePng(const void* rgba, std::size_t bytes, int width, int height, std::vector<unsigned char>& png,
               std::string& error);

// A file written whole or not at all: Open creates a temporary file beside
// `path` (so an unwritable folder fails before any work is done), Commit
// writes the bytes, flushes them to disk and renames the temporary file over
// `path`. Until Commit succeeds, `path` is untouched; the temporary file is
// removed when the object goes without a successful Commit.
class TPictureFile {
public:
    TPictureFile() = default;
    ~TPictureFile();
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    // False, with the reason (the system's text), when the temporary file
    // cannot be made.
    bool Open(const std::string& path, std::string& error);
    // False, with the reason, when writing or renaming fails; the temporary
    // file is then gone and `path` untouched.
    bool Commit(const std::vector<unsigned char>& bytes, std::string& error);

private:
    void Discard();
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};
