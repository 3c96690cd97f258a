// Image decoding for the texture loader: the format by its signature, then
// its reader (see image.h). Every reader checks the size a file declares
// against the caps before it allocates.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "image.h"

namespace d3dx {
namespace {

std::uint32_t Get16(std::span<const std::byte> d, std::size_t at) { return unsigned(d[at]) | (unsigned(d[at + 1]) << 8); }
std::uint32_t Get32(std::span<const std::byte> d, std::size_t at) { return Get16(d, at) | (Get16(d, at + 2) << 16); }

bool StartsWith(std::span<const std::byte> d, std::string_view magic) {
    return d.size() >= magic.size() && std::memcmp(d.data(), magic.data(), magic.size()) == 0;
}

// stb_image reads zeros past the end of BMP and TGA data instead of failing,
// so a truncated file would decode into a partly black picture. These checks
// make sure the pixel data the headers promise is all there; anything they
// cannot judge is left to the readers' own checks. JPEG and PNG files are
// checked for whole marker segments or chunks up to a scan and the end mark:
// a cheap first line before the libraries' own checks.

// Whether every pixel of a palette bitmap's rows indexes one of the first
// `entries` palette colours.
bool IndicesWithin(std::span<const std::byte> d, std::uint64_t offset, std::uint64_t width, std::uint64_t rows,
                   std::uint64_t rowBytes, std::uint32_t bits, std::uint64_t entries) {
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::byte* row = d.data() + offset + y * rowBytes;
        for (std::uint64_t x = 0; x < width; ++x) {
            const unsigned byte = unsigned(row[x * bits / 8]);
            const unsigned index = bits == 8 ? byte : (byte >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
            if (index >= entries) return false;
        }
    }
    return true;
}

// BMP: the whole header is there, a palette holds at most 2^bits colours,
// the compression is one we read, every row of the pixel array is present,
// and no pixel indexes a colour the palette lacks. stb_image takes as many
// palette entries as fit between the header and the pixels and leaves the
// rest of its 256 undefined, so an index past them would put memory contents
// into the texture: such a file is damaged data, refused as the run-length
// reader refuses it.
bool BmpComplete(std::span<const std::byte> d) {
    if (d.size() < 18) return false;
    const std::uint32_t infoSize = Get32(d, 14);
    if (infoSize < 12 || infoSize > d.size() - 14) return false;
    const BmpFields f = ReadBmpFields(d);
    const std::uint32_t bits = f.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (bits <= 8 && f.colours > (1u << bits)) return false;
    if (f.width <= 0 || f.height == 0 || f.height == INT32_MIN) return false;
    // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS; run-length files have their own
    // reader, and anything else (JPEG or PNG inside, unknown values) is refused.
    if (f.compression != 0 && f.compression != 3 && f.compression != 6) return false;
    const std::uint64_t rows = f.rows();
    if (std::uint64_t(f.width) > kMaxImageSide || rows > kMaxImageSide) return true;  // the reader refuses the size
    const std::uint64_t rowBytes = f.rowBytes();
    if (std::uint64_t{f.offset} > d.size() || rowBytes * rows > d.size() - f.offset) return false;
    if (bits > 8) return true;
    // The palette entries stb_image reads (its own arithmetic).
    const std::int64_t entries = infoSize == 12 ? (std::int64_t{f.offset} - 14 - 24) / 3
                                                : (std::int64_t{f.offset} - 14 - std::int64_t{infoSize}) / 4;
    if (entries <= 0) return false;
    if (entries >= (std::int64_t{1} << bits)) return true;
    return IndicesWithin(d, f.offset, std::uint64_t(f.width), rows, rowBytes, bits, std::uint64_t(entries));
}

// Of a BMP's header alone: the header and pixel rows the file's size allows.
ImageStatus BmpHeaderFits(std::span<const std::byte> d, std::uint64_t fileBytes) {
    if (d.size() < 30) return ImageStatus::ok;  // judged whole
    const std::uint32_t infoSize = Get32(d, 14);
    if (infoSize < 12 || infoSize > fileBytes - 14) return ImageStatus::invalid_data;
    if (infoSize < 40 && d.size() < 26) return ImageStatus::ok;
    if (infoSize >= 40 && d.size() < 34) return ImageStatus::ok;
    const BmpFields f = ReadBmpFields(d);
    if (f.width <= 0 || f.height == 0 || f.height == INT32_MIN) return ImageStatus::invalid_data;
    const std::uint64_t rows = f.rows();
    if (std::uint64_t(f.width) > kMaxImageSide || rows > kMaxImageSide) return ImageStatus::too_large;
    const std::uint32_t compression = f.compression, bits = f.bits;
    if (compression == 1 || compression == 2) return f.offset <= fileBytes ? ImageStatus::ok : ImageStatus::invalid_data;
    if (compression != 0 && compression != 3 && compression != 6) return ImageStatus::invalid_data;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return ImageStatus::invalid_data;
    return std::uint64_t{f.offset} <= fileBytes && f.rowBytes() * rows <= fileBytes - f.offset
               ? ImageStatus::ok
               : ImageStatus::invalid_data;
}

bool LooksLikeTga(std::span<const std::byte> d) {
    if (d.size() < 3) return false;
    const unsigned mapType = unsigned(d[1]), type = unsigned(d[2]);
    return mapType <= 1 && (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
}

// TGA: the pixels, or every run-length packet, fit the file and the image.
bool TgaComplete(std::span<const std::byte> d) {
    if (d.size() < 18) return false;
    const unsigned idLength = unsigned(d[0]), mapType = unsigned(d[1]), type = unsigned(d[2]);
    const std::uint64_t mapEntries = Get16(d, 5), mapBits = unsigned(d[7]);
    const std::uint64_t width = Get16(d, 12), height = Get16(d, 14), bits = unsigned(d[16]);
    if (width == 0 || height == 0 || bits == 0) return true;  // stb refuses these
    std::uint64_t at = 18 + idLength + (mapType ? mapEntries * ((mapBits + 7) / 8) : 0);
    const std::uint64_t pixelBytes = (bits + 7) / 8;
    std::uint64_t left = width * height;
    if (type < 9) return at <= d.size() && left * pixelBytes <= d.size() - at;
    while (left > 0) {
        if (at >= d.size()) return false;
        const unsigned packet = unsigned(d[at++]);
        const std::uint64_t count = (packet & 0x7F) + 1;
        if (count > left) return false;  // a run past the last pixel
        const std::uint64_t bytes = (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (bytes > d.size() - at) return false;
        at += bytes;
        left -= count;
    }
    return true;
}

// Of a TGA's header alone: the pixels, or the fewest run-length packets that
// could cover them (128 pixels each), fit the file's size.
ImageStatus TgaHeaderFits(std::span<const std::byte> d, std::uint64_t fileBytes) {
    if (d.size() < 18) return ImageStatus::ok;  // judged whole
    const unsigned idLength = unsigned(d[0]), mapType = unsigned(d[1]), type = unsigned(d[2]);
    const std::uint64_t mapEntries = Get16(d, 5), mapBits = unsigned(d[7]);
    const std::uint64_t width = Get16(d, 12), height = Get16(d, 14), bits = unsigned(d[16]);
    if (width == 0 || height == 0 || bits == 0) return ImageStatus::invalid_data;
    if (width > kMaxImageSide || height > kMaxImageSide) return ImageStatus::too_large;
    const std::uint64_t at = 18 + idLength + (mapType ? mapEntries * ((mapBits + 7) / 8) : 0);
    const std::uint64_t pixelBytes = (bits + 7) / 8, pixels = width * height;
    const std::uint64_t least = type < 9 ? pixels * pixelBytes : (pixels + 127) / 128 * (1 + pixelBytes);
    return at <= fileBytes && least <= fileBytes - at ? ImageStatus::ok : ImageStatus::invalid_data;
}

// JPEG: the marker segments reach a scan, and an end-of-image marker follows.
bool JpegComplete(std::span<const std::byte> d) {
    std::size_t at = 2;
    while (true) {
        while (at < d.size() && d[at] == std::byte{0xFF}) ++at;  // fill bytes
        if (at >= d.size() || at < 3 || d[at - 1] != std::byte{0xFF}) return false;
        const unsigned marker = unsigned(d[at++]);
        if (marker == 0xD9) return false;  // ends before any scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (d.size() - at < 2) return false;
        const std::size_t length = (unsigned(d[at]) << 8) | unsigned(d[at + 1]);
        if (length < 2 || length > d.size() - at) return false;
        at += length;
        if (marker == 0xDA) break;
    }
    // The end mark is normally the last two bytes: looked for from the end.
    for (std::size_t end = d.size(); end >= at + 2; --end)
        if (d[end - 2] == std::byte{0xFF} && d[end - 1] == std::byte{0xD9}) return true;
    return false;
}

std::uint64_t Get32Big(std::span<const std::byte> d, std::size_t at) {
    return (std::uint64_t(unsigned(d[at])) << 24) | (unsigned(d[at + 1]) << 16) | (unsigned(d[at + 2]) << 8) |
           unsigned(d[at + 3]);
}

// PNG: every chunk fits the file, the chunks reach IEND, and the image data
// could inflate to the rows the header declares. Deflate encodes at most 258
// bytes in two bits, so no stream inflates to more than 1032 times its size:
// a small file declaring a huge picture (a decompression bomb) is refused
// here, before anything is inflated.
bool PngComplete(std::span<const std::byte> d) {
    if (d.size() < 33 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return false;
    const std::uint64_t width = Get32Big(d, 16), height = Get32Big(d, 20);
    const unsigned depth = unsigned(d[24]), colourType = unsigned(d[25]);
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // One filter byte and the packed samples per row (an interlaced image
    // has more filter bytes, so this is the least it can inflate to).
    // (Sizes past the caps are left to the reader, which refuses them.)
    const bool capped = width <= kMaxImageSide && height <= kMaxImageSide;
    const std::uint64_t rows = capped ? height * (1 + (width * channels * depth + 7) / 8) : 0;
    std::uint64_t idat = 0;
    std::size_t at = 8;
    while (d.size() - at >= 12) {
        const std::uint64_t length = Get32Big(d, at);
        if (length > d.size() - at - 12) return false;
        if (std::memcmp(d.data() + at + 4, "IDAT", 4) == 0) idat += length;
        if (std::memcmp(d.data() + at + 4, "IEND", 4) == 0) return rows <= idat * 1032 + 1024;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

// A DIB without its file header (a packed DIB: the BITMAPINFOHEADER, any
// colour masks and palette, then the pixels). Its info header gives the size
// of what comes before the pixels, so a file header can be put in front.
bool IsPackedDib(std::span<const std::byte> d) {
    if (d.size() < 16) return false;
    const std::uint32_t infoSize = Get32(d, 0);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        return false;
    return (infoSize == 12 ? Get16(d, 8) : Get16(d, 12)) == 1;  // one colour plane
}

// The packed DIB with a 14-byte file header in front, or empty when its
// header is cut short.
std::vector<std::byte> WithFileHeader(std::span<const std::byte> d) {
    const std::uint32_t infoSize = Get32(d, 0);
    if (d.size() < infoSize || d.size() > 0xFFFFFFFFu - 14) return {};
    std::uint64_t colours = 0, entryBytes = 4, masks = 0;
    if (infoSize == 12) {
        const std::uint32_t bits = Get16(d, 10);
        entryBytes = 3;
        if (bits <= 8) colours = std::uint64_t{1} << bits;
    } else {
        const std::uint32_t bits = Get16(d, 14), compression = Get32(d, 16);
        colours = Get32(d, 32);
        if (colours == 0 && bits <= 8) colours = std::uint64_t{1} << bits;
        if (infoSize == 40 && compression == 3) masks = 12;
        if (infoSize == 40 && compression == 6) masks = 16;
    }
    const std::uint64_t offset = 14 + std::uint64_t{infoSize} + masks + colours * entryBytes;
    if (offset > 14 + d.size()) return {};
    std::vector<std::byte> file(14 + d.size());
    const std::uint64_t size = file.size();
    const std::uint8_t header[14] = {'B', 'M', std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                     std::uint8_t(size >> 24), 0, 0, 0, 0, std::uint8_t(offset),
                                     std::uint8_t(offset >> 8), std::uint8_t(offset >> 16), std::uint8_t(offset >> 24)};
    std::memcpy(file.data(), header, 14);
    std::memcpy(file.data() + 14, d.data(), d.size());
    return file;
}

ImageStatus DecodeBmp(std::span<const std::byte> data, Image& out) {
    if (IsRleBmp(data)) return DecodeRleBmp(data, out);
    if (!BmpComplete(data)) return ImageStatus::invalid_data;
    if (IsPlainTrueColour(data)) return DecodePlainTrueColour(data, out);
    return DecodeBmpOrTga(data, out);
}

}  // namespace

BmpFields ReadBmpFields(std::span<const std::byte> d) {
    BmpFields f;
    f.offset = Read32(d, 10);
    f.infoSize = Read32(d, 14);
    if (f.infoSize < 40) {  // the old core header: 16-bit sizes
        f.width = static_cast<std::int16_t>(Read16(d, 18));
        f.height = static_cast<std::int16_t>(Read16(d, 20));
        f.planes = Read16(d, 22);
        f.bits = Read16(d, 24);
        return f;
    }
    f.width = static_cast<std::int32_t>(Read32(d, 18));
    f.height = static_cast<std::int32_t>(Read32(d, 22));
    f.planes = Read16(d, 26);
    f.bits = Read16(d, 28);
    f.compression = Read32(d, 30);
    if (d.size() >= 50) f.colours = Read32(d, 46);
    return f;
}

ImageStatus CheckHeader(std::span<const std::byte> head, std::uint64_t fileBytes) {
    if (head.empty() || fileBytes < head.size()) return ImageStatus::invalid_data;
    if (StartsWith(head, "DDS ")) return CheckDdsHeader(head, fileBytes);
    if (StartsWith(head, "BM")) return BmpHeaderFits(head, fileBytes);
    if (StartsWith(head, "\xFF\xD8\xFF") || StartsWith(head, "\x89PNG\r\n\x1A\n") || IsPackedDib(head))
        return ImageStatus::ok;  // judged whole
    if (LooksLikeTga(head)) return TgaHeaderFits(head, fileBytes);
    return ImageStatus::invalid_data;  // no format we read
}

ImageStatus DecodeImage(std::span<const std::byte> data, Image& out, const DecodeLimits& limits) {
    if (data.empty()) return ImageStatus::invalid_data;
    ImageStatus status;
    if (StartsWith(data, "DDS ")) {
        status = DecodeDds(data, out, limits.borrowFileBytes);
    } else if (StartsWith(data, "BM")) {
        status = DecodeBmp(data, out);
    } else if (StartsWith(data, "\xFF\xD8\xFF")) {
        if (!JpegComplete(data)) return ImageStatus::invalid_data;
        return DecodeJpeg(data, limits, out);  // sets the file's size itself
    } else if (StartsWith(data, "\x89PNG\r\n\x1A\n")) {
        if (!PngComplete(data)) return ImageStatus::invalid_data;
        status = DecodePng(data, out);
    } else if (IsPackedDib(data)) {
        try {
            const std::vector<std::byte> file = WithFileHeader(data);
            if (file.empty()) return ImageStatus::invalid_data;
            status = DecodeBmp(file, out);
        } catch (const std::bad_alloc&) {
            return ImageStatus::out_of_memory;
        }
    } else if (LooksLikeTga(data)) {  // the one format without a signature
        if (!TgaComplete(data)) return ImageStatus::invalid_data;
        status = IsPlainTrueColour(data) ? DecodePlainTrueColour(data, out) : DecodeBmpOrTga(data, out);
    } else {
        return ImageStatus::invalid_data;
    }
    if (status == ImageStatus::ok) {
        out.fileWidth = out.levels[0].width;
        out.fileHeight = out.levels[0].height;
    }
    return status;
}

}  // namespace d3dx
