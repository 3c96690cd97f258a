// The picture file of `tolvane --render`: the two read-backs of one frame
// turned into an RGBA picture with a transparent background, PNG encoding,
// and the picture's file, written once the picture is whole. Plain C++, no
// device.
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

// The picture's file, written only once the picture is whole, in one of two
// ways chosen at Open:
// - `path` is an existing regular file (a thumbnailer such as tumbler made it
//   and holds it open): it is opened for writing as it is, never through a
//   symbolic link (O_WRONLY | O_NOFOLLOW, no O_CREAT), and Commit cuts it and
//   writes the bytes into that same file (same inode), then flushes them to
//   disk, so whoever holds it open reads the picture through its handle. Its
//   permissions stay its own.
// - otherwise (no file there, a symbolic link, or a file that cannot be opened
//   for writing): a temporary file beside `path`, with the usual permissions,
//   that Commit writes, flushes and renames over `path`, so the name shows the
//   old file or the whole new one, never a part. A symbolic link is replaced,
//   never followed.
// Either way, until Commit, `path` is untouched (a render that fails leaves
// it as it was), and an unwritable folder or file fails at Open, before any
// work is done. The temporary file is removed when the object goes without a
// successful Commit.
class TPictureFile {
public:
    TPictureFile() = default;
    ~TPictureFile();
    TPictureFile(const TPictureFile&) = delete;
    TPictureFile& operator=(const TPictureFile&) = delete;

    // False, with the reason (the system's text), when neither the file nor a
    // temporary file beside it can be opened for writing.
    bool Open(const std::string& path, std::string& error);
    // False, with the reason, when writing, flushing or renaming fails. Beside
    // the file, the temporary file is then gone and `path` untouched. In place,
    // the room for the bytes is reserved before the old content is cut, so a
    // full disk is found with `path` untouched where the file system reserves
    // room; a write that fails after the cut leaves the file short.
    bool Commit(const std::vector<unsigned char>& bytes, std::string& error);
    // True when Open chose to write into the existing file.
    bool InPlace() const { return inPlace_; }

private:
    void Discard();
    bool CommitInPlace(const std::vector<unsigned char>& bytes, std::string& error);
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool inPlace_ = false;
};
