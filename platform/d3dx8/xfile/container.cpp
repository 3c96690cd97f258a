// The 16-byte header and the MSZIP container of compressed files.
#include "xfile.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace xfile {
namespace {

inline bool Is(std::span<const std::byte> s, std::size_t at, const char (&text)[5]) noexcept {
    return std::memcmp(s.data() + at, text, 4) == 0;
}

inline std::uint32_t U16(const std::byte* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

inline std::uint32_t U32(const std::byte* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian host (x86-64)
}

// A block is at least its two sizes, the "CK" signature and one byte of
// deflate data; so a file cannot hold more blocks than its bytes / this.
constexpr std::size_t kMinBlockBytes = 7;

// Owns a raw inflater for the duration of one file.
struct Inflater {
    z_stream zs{};
    bool live = false;
    ~Inflater() {
        if (live) inflateEnd(&zs);
    }
};

}  // namespace

const char* CodeName(Code code) noexcept {
    switch (code) {
    case Code::Ok: return "ok";
    case Code::BadHeader: return "bad header";
    case Code::Truncated: return "truncated";
    case Code::Syntax: return "syntax error";
    case Code::BadNumber: return "bad number";
    case Code::OutOfRange: return "index out of range";
    case Code::TooLarge: return "too large";
    case Code::TooDeep: return "nested too deeply";
    case Code::MissingReference: return "missing reference";
    case Code::BadCompression: return "bad compressed data";
    case Code::NoMemory: return "out of memory";
    }
    return "?";
}

Result<Header> ReadHeader(std::span<const std::byte> file) noexcept {
    Result<Header> r;
    auto fail = [&](Code code, std::uint64_t at, const char* text) {
        r.error = {code, at, text};
        return r;
    };
    if (file.size() < kHeaderBytes) return fail(Code::Truncated, file.size(), "file shorter than its header");
    if (!Is(file, 0, "xof ")) return fail(Code::BadHeader, 0, "not an .X file (no \"xof \")");
    auto digit = [&](std::size_t at) { return unsigned(file[at]) - unsigned('0'); };
    for (std::size_t i = 4; i < 8; ++i)
        if (digit(i) > 9) return fail(Code::BadHeader, i, "version is not four digits");
    r.value.major = digit(4) * 10 + digit(5);
    r.value.minor = digit(6) * 10 + digit(7);
    if (r.value.major != 3) return fail(Code::BadHeader, 4, "unsupported version");
    if (Is(file, 8, "txt ")) r.value.format = Format::Text;
    else if (Is(file, 8, "bin ")) r.value.format = Format::Binary;
    else if (Is(file, 8, "tzip")) r.value.format = Format::TextZip;
    else if (Is(file, 8, "bzip")) r.value.format = Format::BinaryZip;
    else return fail(Code::BadHeader, 8, "unknown format");
    if (Is(file, 12, "0032")) r.value.floatBits = 32;
    else if (Is(file, 12, "0064")) r.value.floatBits = 64;
    else return fail(Code::BadHeader, 12, "float size is neither 0032 nor 0064");
    return r;
}

Result<util::LargeVector<std::byte>> Inflate(std::span<const std::byte> file) noexcept {
    Result<util::LargeVector<std::byte>> r;
    auto fail = [&](Code code, std::uint64_t at, const char* text) {
        r.error = {code, at, text};
        r.value.clear();
        r.value.shrink_to_fit();
        return std::move(r);
    };
    if (file.size() < kHeaderBytes + 4) return fail(Code::Truncated, file.size(), "no decompressed size");
    const std::byte* p = file.data() + kHeaderBytes;
    const std::byte* end = file.data() + file.size();
    const std::uint32_t total = U32(p);
    p += 4;
    if (total < kHeaderBytes) return fail(Code::BadCompression, kHeaderBytes, "decompressed size below the header's");
    const std::uint64_t want = std::uint64_t(total) - kHeaderBytes;
    if (want > kMaxInflatedBytes) return fail(Code::TooLarge, kHeaderBytes, "decompressed size beyond the cap");
    const std::uint64_t maxBlocks = std::uint64_t(end - p) / kMinBlockBytes;
    if (want > maxBlocks * kMaxBlockBytes)
        return fail(Code::TooLarge, kHeaderBytes, "decompressed size beyond what the blocks can hold");
    try {
        r.value.resize(want);
    } catch (const std::bad_alloc&) {
        return fail(Code::NoMemory, kHeaderBytes, "no memory for the decompressed body");
    }
    util::Prefault(r.value.data(), r.value.size());

    Inflater inf;
    if (inflateInit2(&inf.zs, -MAX_WBITS) != Z_OK) return fail(Code::NoMemory, 0, "inflater did not start");
    inf.live = true;

    std::uint64_t produced = 0;
    std::uint64_t prevStart = 0;  // previous block's output: the next block's dictionary
    while (produced < want) {
        const std::uint64_t at = std::uint64_t(p - file.data());
        if (end - p < 4) return fail(Code::Truncated, at, "block header cut short");
        const std::uint32_t usize = U16(p);
        const std::uint32_t csize = U16(p + 2);
        p += 4;
        if (usize == 0 || usize > kMaxBlockBytes) return fail(Code::BadCompression, at, "block size out of range");
        if (usize > want - produced) return fail(Code::BadCompression, at, "block larger than the declared size");
        if (csize < 3) return fail(Code::BadCompression, at, "compressed block too small");
        if (std::size_t(end - p) < csize) return fail(Code::Truncated, at, "compressed block cut short");
        if (p[0] != std::byte{'C'} || p[1] != std::byte{'K'}) return fail(Code::BadCompression, at + 4, "no CK signature");

        if (inflateReset(&inf.zs) != Z_OK) return fail(Code::BadCompression, at, "inflater reset failed");
        if (produced > 0) {
            const auto dictBytes = static_cast<uInt>(produced - prevStart);
            if (inflateSetDictionary(&inf.zs, reinterpret_cast<const Bytef*>(r.value.data() + prevStart), dictBytes) != Z_OK)
                return fail(Code::BadCompression, at, "dictionary refused");
        }
        inf.zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(p + 2));
        inf.zs.avail_in = csize - 2;
        inf.zs.next_out = reinterpret_cast<Bytef*>(r.value.data() + produced);
        inf.zs.avail_out = usize;
        const int rc = inflate(&inf.zs, Z_FINISH);
        if (rc != Z_STREAM_END) return fail(Code::BadCompression, at, "block does not inflate to its size");
        if (inf.zs.avail_out != 0) return fail(Code::BadCompression, at, "block inflates to less than its size");
        if (inf.zs.avail_in != 0) return fail(Code::BadCompression, at, "bytes left over in a block");
        prevStart = produced;
        produced += usize;
        p += csize;
    }
    return r;
}

}  // namespace xfile
