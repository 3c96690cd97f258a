// Image files as the texture loader finds and reads them, for callers outside
// D3DX that need the same file and pixels without a device (the exporter).
// Nothing throws out of these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3dx {

// The file a texture name stands for, found exactly as
// D3DXCreateTextureFromFileExA finds it (backslashes, letter case); empty
// when there is none.
std::string FindImageFile(std::string_view name) noexcept;

// How FindTextureFile found a model's texture file.
enum class TextureFileFound : std::uint8_t {
    none,              // not found; `path` is empty
    asWritten,         // FindImageFile(modelFolder + name): the name as the model writes it
    fileName,          // not as written: the name's file name, beside the model
    folderAndFileName, // not as written: the name's last folder and file name, beside the model
};

struct TextureFile {
    std::string path;  // the file to open
    TextureFileFound how = TextureFileFound::none;
};

// The file a texture name written in a model stands for, `modelFolder` being
// the model file's folder ending in "/" (empty: the working folder). First
// FindImageFile(modelFolder + name), unchanged; when that finds nothing, the
// name's last parts beside the model, letter case ignored: its file name,
// then its last folder and file name (so "D:\Art\Tex\skin.bmp" finds
// Tex/skin.bmp or skin.bmp in the model's folder). Nothing else is searched:
// no parent, sibling or other folder than the name gives, a drive letter,
// "." or ".." never stand for a folder there, and an absolute name is not
// opened where it points (the first step appends it to the model's folder;
// only with an empty folder does that open it as written). Folders
// are split at "\" and "/". A name that is not UTF-8 but reads as
// Shift-JIS (code page 932: every byte from 0x80 up a single-byte katakana
// 0xA1-0xDF, or a lead byte 0x81-0x9F or 0xE0-0xFC followed by a trail byte
// 0x40-0x7E or 0x80-0xFC) is looked for twice: split at every separator
// byte (a Latin-1 name may read as Shift-JIS too), then, when that finds
// nothing, split only at separators that are not the second byte of a
// character, its case ignored only in single-byte characters. Names match
// the bytes on disk; folder names converted to UTF-8 when unpacked are not
// matched.
TextureFile FindTextureFile(std::string_view modelFolder, std::string_view name) noexcept;

// For a texture found but not as written: the one line that says so, e.g.
// `texture "D:\Art\skin.bmp" not found as written; using models/skin.bmp
// (its file name beside the model)`. Empty for the other outcomes.
std::string TextureFoundNote(std::string_view name, const TextureFile& found);

// Decodes the bytes of an image file the texture loader reads (BMP, DDS,
// JPEG, PNG, TGA) into width x height pixels of bytes R, G, B, A, rows
// top-down (a DDS gives its first level). False when the bytes are not such
// an image, are damaged, or memory runs out.
bool DecodeImageRgba(const void* data, std::size_t size, std::uint32_t& width, std::uint32_t& height,
                     std::vector<std::uint8_t>& rgba) noexcept;

}  // namespace d3dx
