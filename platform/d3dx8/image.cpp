// Image decoding for the texture loader: DDS and run-length encoded BMP by
// our own readers, everything else by stb_image from memory (never its file
// API). stb's size is probed and capped before it allocates.
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "d3dx8/image.h"

namespace d3dx {
namespace {

// stb_image's result, freed with stbi_image_free.
struct StbPixels {
    stbi_uc* p = nullptr;
    ~StbPixels() {
        if (p) stbi_image_free(p);
    }
};

std::uint32_t Get16(std::span<const std::byte> d, std::size_t at) { return unsigned(d[at]) | (unsigned(d[at + 1]) << 8); }
std::uint32_t Get32(std::span<const std::byte> d, std::size_t at) { return Get16(d, at) | (Get16(d, at + 2) << 16); }

bool StartsWith(std::span<const std::byte> d, std::string_view magic) {
    return d.size() >= magic.size() && std::memcmp(d.data(), magic.data(), magic.size()) == 0;
}

// stb_image reads zeros past the end of BMP, TGA, JPEG, PNM, PSD, HDR and GIF
// data instead of failing, and stops reading a PNG at its last image data,
// so a truncated file would decode into a partly black picture. These
// checks make sure the pixel data the headers promise is all there; anything
// they cannot judge is left to stb's own checks.

// BMP: the whole header is there, a palette holds at most 2^bits colours,
// and every row of an uncompressed pixel array is present.
bool BmpComplete(std::span<const std::byte> d) {
    if (d.size() < 18) return false;
    const std::uint32_t offset = Get32(d, 10), infoSize = Get32(d, 14);
    if (infoSize < 12 || infoSize > d.size() - 14) return false;
    std::int64_t width, height;
    std::uint32_t bits, compression = 0, colours = 0;
    if (infoSize < 40) {  // the old core header: 16-bit sizes
        width = static_cast<std::int16_t>(Get16(d, 18));
        height = static_cast<std::int16_t>(Get16(d, 20));
        bits = Get16(d, 24);
    } else {
        width = static_cast<std::int32_t>(Get32(d, 18));
        height = static_cast<std::int32_t>(Get32(d, 22));
        bits = Get16(d, 28);
        compression = Get32(d, 30);
        colours = Get32(d, 46);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (bits <= 8 && colours > (1u << bits)) return false;
    if (width <= 0 || height == 0) return false;
    if (compression != 0 && compression != 3 && compression != 6) return true;  // stb judges the rest
    const std::uint64_t rowBytes = ((std::uint64_t(width) * bits + 31) / 32) * 4;
    const std::uint64_t rows = std::uint64_t(height < 0 ? -height : height);
    return std::uint64_t{offset} <= d.size() && rowBytes * rows <= d.size() - offset;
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
    for (; at + 1 < d.size(); ++at)
        if (d[at] == std::byte{0xFF} && d[at + 1] == std::byte{0xD9}) return true;
    return false;
}

// PNG: every chunk fits the file and the chunks reach IEND.
bool PngComplete(std::span<const std::byte> d) {
    std::size_t at = 8;
    while (d.size() - at >= 12) {
        const std::uint64_t length = (std::uint64_t(unsigned(d[at])) << 24) | (unsigned(d[at + 1]) << 16) |
                                     (unsigned(d[at + 2]) << 8) | unsigned(d[at + 3]);
        if (length > d.size() - at - 12) return false;
        if (std::memcmp(d.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

std::uint32_t GetBE16(std::span<const std::byte> d, std::size_t at) {
    return (unsigned(d[at]) << 8) | unsigned(d[at + 1]);
}
std::uint32_t GetBE32(std::span<const std::byte> d, std::size_t at) {
    return (GetBE16(d, at) << 16) | GetBE16(d, at + 2);
}

// Binary PNM (P5, P6): the header's size of samples follows it.
bool PnmComplete(std::span<const std::byte> d) {
    std::size_t at = 2;
    std::uint64_t fields[3] = {0, 0, 0};  // width, height, maxval
    for (std::uint64_t& field : fields) {
        while (at < d.size()) {  // white space and comments
            const char c = char(d[at]);
            if (c == '#') {
                while (at < d.size() && char(d[at]) != '\n') ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        bool digits = false;
        while (at < d.size() && char(d[at]) >= '0' && char(d[at]) <= '9') {
            field = std::min<std::uint64_t>(field * 10 + unsigned(char(d[at]) - '0'), std::uint64_t{1} << 32);
            ++at;
            digits = true;
        }
        if (!digits) return false;
    }
    if (at >= d.size()) return false;
    ++at;  // the one white-space byte before the samples
    const std::uint64_t channels = char(d[1]) == '6' ? 3 : 1, bytesPerSample = fields[2] > 255 ? 2 : 1;
    return fields[0] * fields[1] * channels * bytesPerSample <= d.size() - at;
}

// PSD: the three sections fit, and the raw or run-length planes are there.
bool PsdComplete(std::span<const std::byte> d) {
    if (d.size() < 26) return false;
    const std::uint64_t channels = GetBE16(d, 12), height = GetBE32(d, 14), width = GetBE32(d, 18);
    const std::uint64_t depth = GetBE16(d, 22);
    std::uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        if (d.size() - at < 4) return false;
        const std::uint64_t length = GetBE32(d, static_cast<std::size_t>(at));
        at += 4;
        if (length > d.size() - at) return false;
        at += length;
    }
    if (d.size() - at < 2) return false;
    const std::uint32_t compression = GetBE16(d, static_cast<std::size_t>(at));
    at += 2;
    if (width == 0 || height == 0 || channels == 0 || width > kMaxImageSide || height > kMaxImageSide) return true;
    if (compression == 0) return channels * width * height * ((depth + 7) / 8) <= d.size() - at;
    if (compression != 1) return true;  // stb refuses other compressions
    const std::uint64_t rows = channels * height;
    if (rows * 2 > d.size() - at) return false;
    std::uint64_t packed = 0;
    for (std::uint64_t r = 0; r < rows; ++r) packed += GetBE16(d, static_cast<std::size_t>(at + 2 * r));
    return packed <= d.size() - at - rows * 2;
}

// Radiance HDR: header lines, a resolution line, then every scan line, flat
// or run-length encoded.
bool HdrComplete(std::span<const std::byte> d) {
    std::size_t at = 0;
    const auto line = [&](std::string& text) {
        text.clear();
        while (at < d.size() && char(d[at]) != '\n') text.push_back(char(d[at++]));
        if (at >= d.size()) return false;
        ++at;
        return true;
    };
    std::string text;
    do {
        if (!line(text)) return false;
    } while (!text.empty());
    if (!line(text)) return false;
    // stb reads only "-Y height +X width"; it judges other layouts itself.
    unsigned long long height = 0, width = 0;
    if (text.rfind("-Y ", 0) != 0) return true;
    const char* const end = text.data() + text.size();
    auto [afterHeight, e1] = std::from_chars(text.data() + 3, end, height);
    if (e1 != std::errc() || end - afterHeight < 4 || std::string_view(afterHeight, 4) != " +X ") return true;
    if (std::from_chars(afterHeight + 4, end, width).ec != std::errc()) return true;
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return true;
    for (unsigned long long y = 0; y < height; ++y) {
        const bool rle = width >= 8 && width < 32768 && d.size() - at >= 4 && d[at] == std::byte{2} &&
                         d[at + 1] == std::byte{2} && (unsigned(d[at + 2]) & 0x80) == 0;
        if (!rle) {  // flat pixels: stb reads the rest of the image so
            return (height - y) * width * 4 <= d.size() - at;
        }
        at += 4;
        for (int channel = 0; channel < 4; ++channel)
            for (unsigned long long x = 0; x < width;) {
                if (at >= d.size()) return false;
                unsigned count = unsigned(d[at++]);
                const bool run = count > 128;
                if (run) count -= 128;
                if (count == 0 || x + count > width) return false;
                const std::size_t bytes = run ? 1 : count;
                if (bytes > d.size() - at) return false;
                at += bytes;
                x += count;
            }
    }
    return true;
}

// GIF: the blocks are whole up to the trailer.
bool GifComplete(std::span<const std::byte> d) {
    if (d.size() < 13) return false;
    std::size_t at = 13;
    const unsigned flags = unsigned(d[10]);
    if (flags & 0x80) at += 3u << ((flags & 7) + 1);
    const auto skipSubBlocks = [&] {
        while (at < d.size()) {
            const std::size_t n = unsigned(d[at++]);
            if (n == 0) return true;
            if (n > d.size() - at) return false;
            at += n;
        }
        return false;
    };
    while (at < d.size()) {
        const unsigned tag = unsigned(d[at++]);
        if (tag == 0x21) {  // extension: label, then sub-blocks
            if (at >= d.size()) return false;
            ++at;
            if (!skipSubBlocks()) return false;
        } else if (tag == 0x2C) {  // image descriptor, local table, code size, data
            if (d.size() - at < 9) return false;
            const unsigned local = unsigned(d[at + 8]);
            at += 9;
            if (local & 0x80) at += 3u << ((local & 7) + 1);
            if (at >= d.size()) return false;
            ++at;
            if (!skipSubBlocks()) return false;
        } else {
            // The trailer, or bytes that are no block: stb refuses a file
            // without an image and reads only the first one.
            return true;
        }
    }
    return false;  // no trailer
}

// False when the data is a BMP, TGA or JPEG whose pixel data is cut short.
bool DataComplete(std::span<const std::byte> d) {
    if (StartsWith(d, "BM")) return BmpComplete(d);
    if (StartsWith(d, "\xFF\xD8")) return JpegComplete(d);
    if (StartsWith(d, "\x89PNG\r\n\x1A\n")) return PngComplete(d);
    if (StartsWith(d, "GIF8")) return GifComplete(d);
    if (StartsWith(d, "8BPS")) return PsdComplete(d);
    if (StartsWith(d, "#?")) return HdrComplete(d);
    if (StartsWith(d, "P5") || StartsWith(d, "P6")) return PnmComplete(d);
    // Softimage PIC is left to stb; TGA is the one format without a signature.
    if (StartsWith(d, "\x89PNG") || StartsWith(d, "\x53\x80\xF6\x34")) return true;
    return !LooksLikeTga(d) || TgaComplete(d);
}

ImageStatus DecodeWithStb(std::span<const std::byte> data, Image& out) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return ImageStatus::too_large;
    if (!DataComplete(data)) return ImageStatus::invalid_data;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return ImageStatus::invalid_data;
    if (h < 0 && h != INT_MIN) h = -h;  // stb's probe reports top-down bitmaps' height as stored
    if (w <= 0 || h <= 0) return ImageStatus::invalid_data;
    if (const ImageStatus s = CheckImageSize(std::uint64_t(w), std::uint64_t(h)); s != ImageStatus::ok) return s;

    int lw = 0, lh = 0, lcomp = 0;
    StbPixels px;
    px.p = stbi_load_from_memory(bytes, len, &lw, &lh, &lcomp, 4);
    if (!px.p) {
        const char* why = stbi_failure_reason();
        return why && std::strcmp(why, "outofmem") == 0 ? ImageStatus::out_of_memory : ImageStatus::invalid_data;
    }
    // The probe and the decoder agree in practice; refuse a file on which they do not.
    if (lw != w || lh != h) return ImageStatus::invalid_data;
    try {
        Image image;
        image.format = D3DFMT_A8R8G8B8;
        image.hasAlpha = comp == 2 || comp == 4;
        if (image.hasAlpha && (StartsWith(data, "GIF8") || StartsWith(data, "8BPS"))) {
            // stb's probe says four channels for every GIF and PSD: look.
            image.hasAlpha = false;
            for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h) && !image.hasAlpha; ++i)
                image.hasAlpha = px.p[i * 4 + 3] != 255;
        }
        image.fileFormat = image.hasAlpha ? D3DFMT_A8R8G8B8 : comp == 1 ? D3DFMT_L8 : D3DFMT_R8G8B8;
        Surface& level = image.levels.emplace_back();
        level.width = static_cast<std::uint32_t>(w);
        level.height = static_cast<std::uint32_t>(h);
        const std::size_t n = std::size_t(level.width) * level.height;
        level.bytes.resize(n * 4);
        for (std::size_t i = 0; i < n; ++i) {  // R, G, B, A -> the bytes of 0xAARRGGBB
            std::byte* d = level.bytes.data() + i * 4;
            const stbi_uc* s = px.p + i * 4;
            d[0] = std::byte(s[2]);
            d[1] = std::byte(s[1]);
            d[2] = std::byte(s[0]);
            d[3] = image.hasAlpha ? std::byte(s[3]) : std::byte{255};
        }
        out = std::move(image);
        return ImageStatus::ok;
    } catch (const std::bad_alloc&) {
        return ImageStatus::out_of_memory;
    }
}

}  // namespace

ImageStatus DecodeImage(std::span<const std::byte> data, Image& out) {
    if (data.empty()) return ImageStatus::invalid_data;
    if (data.size() >= 4 && std::memcmp(data.data(), "DDS ", 4) == 0) return DecodeDds(data, out);
    if (IsRleBmp(data)) return DecodeRleBmp(data, out);
    return DecodeWithStb(data, out);
}

}  // namespace d3dx
