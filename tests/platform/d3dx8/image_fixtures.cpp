// Writers for the test images; see image_fixtures.h.
#include "image_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {
namespace {

// Appends the low byte of v; Put16 and Put32 build on it to write little-endian values, so
// Put16(b, 0x1234) appends 34 12.
void Put8(Bytes& b, unsigned v) { b.push_back(std::byte(v & 0xFF)); }
void Put16(Bytes& b, unsigned v) {
    Put8(b, v);
    Put8(b, v >> 8);
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Big-endian counterparts for the PNG, JPEG and PSD writers: PutBE16(b, 0x1234) appends 12 34.
void PutBE16(Bytes& b, unsigned v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
void PutBE32(Bytes& b, std::uint32_t v) {
    PutBE16(b, v >> 16);
    PutBE16(b, v & 0xFFFF);
}

// Assembles a 14-byte file header and a 40-byte info header, then the palette and the pixel bytes
// as given. A negative height is written through unchanged, which marks the rows as top-down.
Bytes BmpFile(int bits, std::uint32_t compression, int width, int height, const std::vector<Rgba>& palette,
              const Bytes& pixels) {
    Bytes b;
    // Pixel data starts after both headers and 4 bytes per palette entry, so a 2-entry palette
    // gives 14 + 40 + 8 = 62.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size()) * 4;
    b.push_back(std::byte{'B'});
    b.push_back(std::byte{'M'});
    Put32(b, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(bits));
    Put32(b, compression);
    Put32(b, static_cast<std::uint32_t>(pixels.size()));
    // 2835 pixels per metre on both axes is roughly 72 DPI.
    Put32(b, 2835);
    Put32(b, 2835);
    // The colours-used count equals the palette size, and the palette entries are written as blue,
    // green, red and a zero byte.
    Put32(b, static_cast<std::uint32_t>(palette.size()));
    Put32(b, 0);
    for (const Rgba& c : palette) {
        Put8(b, c.b);
        Put8(b, c.g);
        Put8(b, c.r);
        Put8(b, 0);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Stored row order of a BMP: bottom-up unless topDown.
int SourceRow(int stored, int height, bool topDown) { return topDown ? stored : height - 1 - stored; }

}  // namespace

Picture SixColours(bool alpha) {
    Picture p;
    p.width = 3;
    p.height = 2;
    p.pixels = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                {255, 255, 255, 64}, {0, 0, 0, 255}, {128, 64, 32, 200}};
    if (!alpha)
        for (Rgba& c : p.pixels) c.a = 255;
    return p;
}

// Packs width*height palette indices, stored row-major from the top, into rows of `bits` bits per
// pixel, most significant bits first. Each index must fit in `bits` bits, because only the final
// byte mask limits it.
Bytes BmpPalette(int bits, int width, int height, const std::vector<Rgba>& palette,
                 const std::vector<std::uint8_t>& indices, bool topDown) {
    // Rows are padded to a multiple of 4 bytes: width 3 at 4 bits is 12 bits, so (12 + 31) / 32 *
    // 4 = 4 bytes.
    const int rowBytes = ((width * bits + 31) / 32) * 4;
    // The buffer starts zeroed, so OR-ing each index into its byte is enough.
    Bytes pixels(static_cast<std::size_t>(rowBytes * height), std::byte{0});
    for (int stored = 0; stored < height; ++stored) {
        const int y = SourceRow(stored, height, topDown);
        for (int x = 0; x < width; ++x) {
            const unsigned v = indices[static_cast<std::size_t>(y * width + x)];
            const int bit = x * bits;
            std::byte& dst = pixels[static_cast<std::size_t>(stored * rowBytes + bit / 8)];
            // For 4-bit pixels, x = 0 gives shift 4 (high nibble) and x = 1 gives bit 4, shift 0
            // (low nibble).
            const int shift = 8 - bits - bit % 8;
            dst |= std::byte((v << shift) & 0xFF);
        }
    }
    return BmpFile(bits, 0, width, topDown ? -height : height, palette, pixels);
}

// Writes 24- or 32-bit pixels as blue, green, red, with alpha as the fourth byte only when bits is
// 32. Width 3 at 24 bits gives 9 bytes, padded to a 12-byte row.
Bytes BmpTrueColour(int bits, const Picture& p, bool topDown) {
    const int bpp = bits / 8;
    const int rowBytes = ((p.width * bpp + 3) / 4) * 4;
    Bytes pixels(static_cast<std::size_t>(rowBytes * p.height), std::byte{0});
    for (int stored = 0; stored < p.height; ++stored) {
        const int y = SourceRow(stored, p.height, topDown);
        for (int x = 0; x < p.width; ++x) {
            const Rgba c = p.at(x, y);
            std::byte* d = pixels.data() + stored * rowBytes + x * bpp;
            d[0] = std::byte(c.b);
            d[1] = std::byte(c.g);
            d[2] = std::byte(c.r);
            if (bpp == 4) d[3] = std::byte(c.a);
        }
    }
    return BmpFile(bits, 0, p.width, topDown ? -p.height : p.height, {}, pixels);
}

// Always bottom-up 16-bit pixels, 5 bits per channel with the top bit zero. For example, pure red
// gives 31 << 10 = 0x7C00, stored as 00 7C.
Bytes Bmp16(const Picture& p) {
    const int rowBytes = ((p.width * 2 + 3) / 4) * 4;
    Bytes pixels(static_cast<std::size_t>(rowBytes * p.height), std::byte{0});
    for (int stored = 0; stored < p.height; ++stored) {
        const int y = p.height - 1 - stored;
        for (int x = 0; x < p.width; ++x) {
            const Rgba c = p.at(x, y);
            const unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
            pixels[static_cast<std::size_t>(stored * rowBytes + x * 2)] = std::byte(v & 0xFF);
            pixels[static_cast<std::size_t>(stored * rowBytes + x * 2 + 1)] = std::byte(v >> 8);
        }
    }
    return BmpFile(16, 0, p.width, p.height, {}, pixels);
}

// Wraps a caller-built run-length stream without checking it: compression 1 for 8-bit streams and
// 2 for any other depth.
Bytes BmpRle(int bits, int width, int height, const std::vector<Rgba>& palette, const Bytes& stream) {
    return BmpFile(bits, bits == 8 ? 1 : 2, width, height, palette, stream);
}

// Writes an 18-byte header, then pixels in stored row order, either raw or packed into run and raw
// packets of at most 128 pixels. Packets can cross row boundaries.
Bytes Tga(const Picture& p, bool alpha, bool rle, bool topDown) {
    Bytes b;
    // The output size is only known ahead of time for uncompressed data: 18 header bytes plus 3 or
    // 4 bytes per pixel.
    if (!rle) b.reserve(18 + p.pixels.size() * (alpha ? 4 : 3));
    Put8(b, 0);              // no image id
    Put8(b, 0);              // no colour map
    // Image type 2 is uncompressed truecolour and 10 is run-length truecolour; the five zero bytes
    // after it are the empty colour-map specification.
    Put8(b, rle ? 10 : 2);   // truecolour
    for (int i = 0; i < 5; ++i) Put8(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, static_cast<unsigned>(p.width));
    Put16(b, static_cast<unsigned>(p.height));
    Put8(b, alpha ? 32 : 24);
    // The low bits give 8 alpha bits when alpha is written, and 0x20 puts the origin at the top,
    // matching the topDown row order built below.
    Put8(b, (alpha ? 8 : 0) | (topDown ? 0x20 : 0));
    std::vector<Rgba> order;
    order.reserve(p.pixels.size());
    // Flattens the rows into file order first, so the packet search below works on one sequence.
    for (int stored = 0; stored < p.height; ++stored)
        for (int x = 0; x < p.width; ++x) order.push_back(p.at(x, topDown ? stored : p.height - 1 - stored));
    const auto putPixel = [&](const Rgba& c) {
        Put8(b, c.b);
        Put8(b, c.g);
        Put8(b, c.r);
        if (alpha) Put8(b, c.a);
    };
    if (!rle) {
        for (const Rgba& c : order) putPixel(c);
        return b;
    }
    std::size_t i = 0;
    while (i < order.size()) {
        std::size_t run = 1;
        while (i + run < order.size() && run < 128 && order[i + run] == order[i]) ++run;
        // A repeat packet: the high bit is set and the low 7 bits hold count - 1, followed by a
        // single pixel.
        if (run >= 2) {
            Put8(b, 0x80 | unsigned(run - 1));
            putPixel(order[i]);
            i += run;
            continue;
        }
        // A raw packet stops before any pixel that starts an equal pair, so that pair can become a
        // run. For A B C C this gives raw A B (header 0x01), then a run of C (header 0x81).
        std::size_t raw = 1;
        while (i + raw < order.size() && raw < 128 &&
               !(i + raw + 1 < order.size() && order[i + raw] == order[i + raw + 1]))
            ++raw;
        Put8(b, unsigned(raw - 1));
        for (std::size_t k = 0; k < raw; ++k) putPixel(order[i + k]);
        i += raw;
    }
    return b;
}

// Builds a signature, an IHDR chunk, one IDAT chunk holding the whole zlib stream, and an IEND
// chunk. Rows are written top-down, with each row prefixed by a filter byte.
Bytes Png(const Picture& p, bool alpha) {
    // Each chunk is length, type, data and a CRC-32 over type plus data. The big-endian length
    // covers only the data.
    const auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
        PutBE32(out, static_cast<std::uint32_t>(data.size()));
        Bytes typed(reinterpret_cast<const std::byte*>(type), reinterpret_cast<const std::byte*>(type) + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        PutBE32(out, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    Bytes out = FromInts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    Bytes ihdr;
    PutBE32(ihdr, static_cast<std::uint32_t>(p.width));
    PutBE32(ihdr, static_cast<std::uint32_t>(p.height));
    Put8(ihdr, 8);
    // Colour type 6 is RGBA and 2 is RGB; the following bytes are 8 bits per channel and zero
    // compression, filter and interlace methods.
    Put8(ihdr, alpha ? 6 : 2);
    Put8(ihdr, 0);
    Put8(ihdr, 0);
    Put8(ihdr, 0);
    chunk(out, "IHDR", ihdr);
    Bytes raw;
    raw.reserve(std::size_t(p.height) * (1 + std::size_t(p.width) * (alpha ? 4 : 3)));
    for (int y = 0; y < p.height; ++y) {
        Put8(raw, 0);  // filter: none
        for (int x = 0; x < p.width; ++x) {
            const Rgba c = p.at(x, y);
            Put8(raw, c.r);
            Put8(raw, c.g);
            Put8(raw, c.b);
            if (alpha) Put8(raw, c.a);
        }
    }
    // compressBound gives a buffer large enough for any input. compress updates packedSize to the
    // real length, and the buffer is shrunk to it before use.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    packed.resize(packedSize);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

// Baseline JPEG of one solid colour in which every 8x8 block has only a DC term. Only the first
// MCU codes a nonzero DC difference; every later difference is 0 because each component repeats
// its previous value.
Bytes JpegSolid(int width, int height, Rgba c) {
    Bytes b = FromInts({0xFF, 0xD8});
    // Quantisers of 1 for table 0.
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xDB}});
    // Length 67 is 2 length bytes, 1 precision/table byte and 64 entries. Quantisers of 1 make
    // each stored coefficient equal its DCT value.
    PutBE16(b, 67);
    Put8(b, 0);
    for (int i = 0; i < 64; ++i) Put8(b, 1);
    // Frame: 8-bit, three components sampled 1 x 1.
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xC0}});
    // Length 17 is 2 + 1 precision + 4 size + 1 count + 3 bytes for each of 3 components.
    PutBE16(b, 17);
    Put8(b, 8);
    PutBE16(b, static_cast<unsigned>(height));
    PutBE16(b, static_cast<unsigned>(width));
    Put8(b, 3);
    for (int id = 1; id <= 3; ++id) {
        Put8(b, static_cast<unsigned>(id));
        Put8(b, 0x11);
        Put8(b, 0);
    }
    // DC table: categories 0..11 as 4-bit codes equal to the category.
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xC4}});
    PutBE16(b, 2 + 1 + 16 + 12);
    Put8(b, 0x00);
    // Twelve 4-bit codes receive canonical codes 0000 to 1011 in symbol order, so each category's
    // code equals the category itself.
    for (int len = 1; len <= 16; ++len) Put8(b, len == 4 ? 12 : 0);
    for (int s = 0; s < 12; ++s) Put8(b, static_cast<unsigned>(s));
    // AC table: end-of-block only, code "0".
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xC4}});
    PutBE16(b, 2 + 1 + 16 + 1);
    // Class 1 (AC) table 0, with a single 1-bit code for symbol 0x00, end of block.
    Put8(b, 0x10);
    for (int len = 1; len <= 16; ++len) Put8(b, len == 1 ? 1 : 0);
    Put8(b, 0x00);
    // Scan.
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xDA}});
    // Length 12 is 2 + 1 + 3 pairs of selectors + start 0, end 63 and zero approximation.
    PutBE16(b, 12);
    Put8(b, 3);
    for (int id = 1; id <= 3; ++id) {
        Put8(b, static_cast<unsigned>(id));
        Put8(b, 0x00);
    }
    Put8(b, 0);
    Put8(b, 63);
    Put8(b, 0);

    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double cb = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    const double cr = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    // A flat block of level-shifted value v has DC coefficient 8v. White gives y = 255, so the DC
    // is 8 * 127 = 1016.
    const int dc[3] = {static_cast<int>(std::lround(8 * (y - 128))), static_cast<int>(std::lround(8 * (cb - 128))),
                       static_cast<int>(std::lround(8 * (cr - 128)))};
    std::uint32_t acc = 0;
    int nbits = 0;
    // Appends bits most significant first and writes each full byte. acc never holds more than 8
    // bits because it is cleared after every byte.
    const auto emit = [&](std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++nbits == 8) {
                Put8(b, acc);
                // A 0xFF byte is followed by 0x00 so that decoders do not read it as a marker.
                if (acc == 0xFF) Put8(b, 0);  // byte stuffing
                acc = 0;
                nbits = 0;
            }
        }
    };
    // Counts MCUs with truncating division: 16x8 gives 2 MCUs.
    const int mcus = (width / 8) * (height / 8);
    for (int m = 0; m < mcus; ++m)
        for (int comp = 0; comp < 3; ++comp) {
            const int diff = m == 0 ? dc[comp] : 0;  // each component predicts from its last DC
            int category = 0;
            while ((std::abs(diff) >> category) != 0) ++category;
            emit(static_cast<std::uint32_t>(category), 4);
            if (category > 0) {
                // Negative values are stored as diff + 2^category - 1. For example, -3 has
                // category 2 and is stored as 0, bits "00".
                const int bits = diff >= 0 ? diff : diff + (1 << category) - 1;
                emit(static_cast<std::uint32_t>(bits), category);
            }
            emit(0, 1);  // end of block
        }
    // Emitting the low bits of 0xFF fills the partial byte with ones.
    if (nbits > 0) emit(0xFF, 8 - nbits);  // pad with ones
    b.insert(b.end(), {std::byte{0xFF}, std::byte{0xD9}});
    return b;
}

// Binary PPM with maxval 255 and rows in pixel order. Alpha is dropped.
Bytes Ppm(const Picture& p) {
    const std::string header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    Bytes b(reinterpret_cast<const std::byte*>(header.data()),
            reinterpret_cast<const std::byte*>(header.data()) + header.size());
    for (const Rgba& c : p.pixels) {
        Put8(b, c.r);
        Put8(b, c.g);
        Put8(b, c.b);
    }
    return b;
}

Bytes Psd(const Picture& p) {
    // The signature is followed by version 1 and six reserved zero bytes.
    Bytes b = FromInts({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0});
    PutBE16(b, 3);  // channels
    PutBE32(b, static_cast<std::uint32_t>(p.height));
    PutBE32(b, static_cast<std::uint32_t>(p.width));
    PutBE16(b, 8);  // bits per channel
    PutBE16(b, 3);  // RGB
    PutBE32(b, 0);  // colour mode data
    PutBE32(b, 0);  // image resources
    PutBE32(b, 0);  // layers and masks
    // Compression 0 means raw data follows, stored planar: every red byte, then every green byte,
    // then every blue byte.
    PutBE16(b, 0);  // raw image data
    for (int channel = 0; channel < 3; ++channel)
        for (const Rgba& c : p.pixels) Put8(b, channel == 0 ? c.r : channel == 1 ? c.g : c.b);
    return b;
}

// Radiance header ending in a blank line. "-Y h +X w" declares top-to-bottom rows, and the RGBE
// quads follow flat, with no run-length encoding.
Bytes Hdr(int width, int height, const std::vector<std::array<std::uint8_t, 4>>& rgbe) {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    Bytes b(reinterpret_cast<const std::byte*>(header.data()),
            reinterpret_cast<const std::byte*>(header.data()) + header.size());
    for (const auto& px : rgbe)
        for (std::uint8_t v : px) Put8(b, v);
    return b;
}

// Calling Hdr with no pixels yields only the header. Each scanline then gets the 2 2 width-high
// width-low marker and, for each of the four channels, one run byte 128 + count followed by the
// value. Width 8 writes 136 v, so every pixel in a line is identical.
Bytes HdrRunLength(int width, int height, std::array<std::uint8_t, 4> rgbe) {
    Bytes b = Hdr(width, height, {});
    for (int y = 0; y < height; ++y) {
        b = Concat(b, FromInts({2, 2, width >> 8, width & 0xFF}));
        for (std::uint8_t v : rgbe) b = Concat(b, FromInts({128 + width, v}));  // one run per channel
    }
    return b;
}

// GIF89a with a fixed 8-entry global palette and a single image. Each index is sent as a clear
// code followed by the literal, so the LZW dictionary never grows and every code stays 4 bits
// wide.
Bytes Gif(int width, int height, const std::vector<Rgba>& palette, const std::vector<std::uint8_t>& indices) {
    Bytes b = FromInts({'G', 'I', 'F', '8', '9', 'a'});
    Put16(b, static_cast<unsigned>(width));
    Put16(b, static_cast<unsigned>(height));
    // 0x80 flags a global table, 0x20 sets the colour-resolution field, and size field 2 means
    // 2^(2+1) = 8 entries.
    Put8(b, 0x80 | 0x20 | 2);  // global table of 8 entries
    Put8(b, 0);
    Put8(b, 0);
    for (int i = 0; i < 8; ++i) {
        // Missing palette entries are filled with black, and entries past the eighth are ignored.
        const Rgba c = i < int(palette.size()) ? palette[std::size_t(i)] : Rgba{0, 0, 0, 255};
        Put8(b, c.r);
        Put8(b, c.g);
        Put8(b, c.b);
    }
    Put8(b, 0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, static_cast<unsigned>(width));
    Put16(b, static_cast<unsigned>(height));
    Put8(b, 0);
    // Indices must be 0 to 7 to be read as colour literals, since the codes are packed unmasked.
    Put8(b, 3);  // minimum code size: codes 0-7 colours, 8 clear, 9 end
    Bytes codes;
    std::uint32_t acc = 0;
    int nbits = 0;
    // Packs 4-bit codes least significant bit first, writing each full byte; a trailing half byte
    // is written at the end.
    const auto emit = [&](unsigned code) {
        acc |= std::uint32_t(code) << nbits;
        nbits += 4;
        while (nbits >= 8) {
            Put8(codes, acc & 0xFF);
            acc >>= 8;
            nbits -= 8;
        }
    };
    for (std::uint8_t index : indices) {
        emit(8);
        emit(index);
    }
    emit(9);
    if (nbits > 0) Put8(codes, acc & 0xFF);
    // Data goes out in sub-blocks of at most 255 bytes, each prefixed with its length, then a
    // zero-length block and the 0x3B trailer.
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        Put8(b, static_cast<unsigned>(n));
        b.insert(b.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                 codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    Put8(b, 0);
    Put8(b, 0x3B);
    return b;
}

// Reads exactly four characters, first character in the lowest byte. Flag 0x4 marks the format as
// identified by that code alone.
DdsPixelFormat DdsFourCC(const char* code) {
    std::uint32_t cc = 0;
    for (int i = 0; i < 4; ++i) cc |= std::uint32_t(static_cast<unsigned char>(code[i])) << (8 * i);
    return {0x4, cc, 0, 0, 0, 0, 0};
}

DdsPixelFormat DdsMasks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                        std::uint32_t a) {
    return {flags, 0, bits, r, g, b, a};
}

// Writes the "DDS " magic, a 124-byte header that embeds a 32-byte pixel format, then the body
// unchanged.
Bytes Dds(int width, int height, std::uint32_t mipCount, const DdsPixelFormat& f, const Bytes& body,
          std::uint32_t caps2) {
    Bytes b = FromInts({'D', 'D', 'S', ' '});
    Put32(b, 124);
    // Flags for caps, height, width and pixel format; 0x20000 additionally marks the mip count as
    // valid when there are several levels.
    Put32(b, 0x1 | 0x2 | 0x4 | 0x1000 | (mipCount > 1 ? 0x20000 : 0));
    Put32(b, static_cast<std::uint32_t>(height));
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, mipCount);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    Put32(b, f.flags);
    Put32(b, f.fourCC);
    Put32(b, f.bits);
    Put32(b, f.r);
    Put32(b, f.g);
    Put32(b, f.b);
    Put32(b, f.a);
    // 0x1000 is the texture capability; a mip chain adds the 0x400008 complex and mipmap bits.
    // caps2 is passed through as given.
    Put32(b, 0x1000 | (mipCount > 1 ? 0x400008 : 0));
    Put32(b, caps2);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checks the stream state after the write, so both a failed open and a failed write throw.
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // An unopenable file returns an empty buffer, which looks the same as an empty file.
    if (!f) return {};
    const std::vector<char> chars((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

// Keeps only the low byte of each value, so 300 becomes 44 and -1 becomes 0xFF.
Bytes FromInts(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::byte(v & 0xFF));
    return out;
}

// Single-component baseline JPEG whose entropy data is dataBytes zero bytes, whatever width and
// height the frame declares.
Bytes JpegBomb(int width, int height, int dataBytes) {
    Bytes b = FromInts({0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0});
    for (int i = 0; i < 64; ++i) b.push_back(std::byte{1});
    b = Concat(b, FromInts({0xFF, 0xC0, 0, 11, 8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 1, 1,
                            0x11, 0}));
    // Both tables hold one 1-bit code for symbol 0. Each zero bit therefore decodes as DC category
    // 0 or as end of block, so one zero byte covers four blocks.
    for (int table : {0x00, 0x10}) {  // DC 0, AC 0: one code of length 1 for symbol 0
        b = Concat(b, FromInts({0xFF, 0xC4, 0, 20, table, 1}));
        for (int i = 1; i < 16; ++i) b.push_back(std::byte{0});
        b.push_back(std::byte{0});
    }
    b = Concat(b, FromInts({0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0}));
    for (int i = 0; i < dataBytes; ++i) b.push_back(std::byte{0});
    return Concat(b, FromInts({0xFF, 0xD9}));
}

// Progressive JPEG with a DC-first scan followed by acScans single-band AC scans. Every block is
// zero and is coded with end-of-band runs.
Bytes JpegProgressive(int width, int height, int acScans) {
    Bytes b = FromInts({0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0});
    for (int i = 0; i < 64; ++i) b.push_back(std::byte{1});
    b = Concat(b, FromInts({0xFF, 0xC2, 0, 11, 8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 1, 1,
                            0x11, 0}));
    // DC table 0: one code of length 1 for category 0.
    b = Concat(b, FromInts({0xFF, 0xC4, 0, 20, 0x00, 1}));
    for (int i = 1; i < 16; ++i) b.push_back(std::byte{0});
    b.push_back(std::byte{0});
    // AC table 0: the fifteen end-of-band runs EOB0 .. EOB14, codes of 4 bits
    // (EOBr has code r).
    b = Concat(b, FromInts({0xFF, 0xC4, 0, 19 + 15, 0x10, 0, 0, 0, 15}));
    for (int i = 4; i < 16; ++i) b.push_back(std::byte{0});
    for (int r = 0; r < 15; ++r) b.push_back(std::byte(r << 4));

    // Entropy-coded bits, 0xFF stuffed, padded with ones.
    Bytes data;
    std::uint32_t acc = 0;
    int count = 0;
    const auto bits = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++count == 8) {
                data.push_back(std::byte(acc));
                if (acc == 0xFF) data.push_back(std::byte{0});
                acc = 0;
                count = 0;
            }
        }
    };
    // Pads with 1 bits to the next byte boundary, applying the same stuffing rule.
    const auto flush = [&] {
        while (count != 0) bits(1, 1);
    };
    // ceil(w/8) * ceil(h/8) is computed in 64 bits so large dimensions do not overflow.
    const std::int64_t blocks = std::int64_t((width + 7) / 8) * ((height + 7) / 8);
    const auto scan = [&](int ss, int se) {
        b = Concat(b, FromInts({0xFF, 0xDA, 0, 8, 1, 1, 0x00, ss, se, 0}));
        // Each scan writes its own header and then its own entropy data, so the buffer is cleared
        // first.
        data.clear();
        if (ss == 0) {
            for (std::int64_t i = 0; i < blocks; ++i) bits(0, 1);  // DC difference 0
        } else {
            for (std::int64_t left = blocks; left > 0;) {
                // EOBr covers 2^r plus an r-bit extra count, so EOB14 can reach 2^15 - 1 = 32767
                // blocks.
                const std::int64_t run = std::min<std::int64_t>(left, 32767);
                int r = 0;
                while ((std::int64_t{2} << r) <= run) ++r;
                // r is the largest value with 2^r <= run. For run 5, r is 2: code 0010, then 5 - 4
                // = 1 as "01".
                bits(std::uint32_t(r), 4);
                bits(std::uint32_t(run - (std::int64_t{1} << r)), r);
                left -= run;
            }
        }
        flush();
        b = Concat(b, data);
    };
    scan(0, 0);
    for (int k = 1; k <= acScans; ++k) scan(k, k);
    return Concat(b, FromInts({0xFF, 0xD9}));
}

}  // namespace fixtures
