// Helpers for the .X reader and mesh tests: sample files, inline snippets,
// a writer of binary token streams, and an MSZIP compressor, so each test
// builds the smallest file that shows its case.
#pragma once

#include "d3dx8/meshes/mesh_internal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xtest {

using Bytes = std::vector<std::byte>;

// Copies the characters byte for byte with no terminator added; the empty check keeps memcpy away
// from the data pointer of an empty view.
inline Bytes ToBytes(std::string_view s) {
    Bytes b(s.size());
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
    return b;
}

// The sample folder (environment first, then the folder configured at build
// time), or empty when it is absent (tests then skip).
inline std::filesystem::path SamplesDir() {
    // A set, non-empty environment variable wins, and the build-time default only fills in when it
    // is missing; a path that is not an existing directory, or whose check fails through the error
    // code, gives the empty path that XTEST_REQUIRE_SAMPLES treats as absent.
    const char* env = std::getenv("TOLVANE_XFILES_DIR");
#ifdef TOLVANE_XFILES_DIR_DEFAULT
    if (!env || !*env) env = TOLVANE_XFILES_DIR_DEFAULT;
#endif
    if (!env || !*env) return {};
    std::filesystem::path p(env);
    std::error_code ec;
    return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path{};
}

// The do/while makes the macro one statement. GTEST_SKIP returns from the function it is written
// in, so the macro belongs in the test body itself and not in a helper.
#define XTEST_REQUIRE_SAMPLES()                                                                   \
    do {                                                                                          \
        if (::xtest::SamplesDir().empty())                                                        \
            GTEST_SKIP() << "sample .X files not found (set TOLVANE_XFILES_DIR)";                 \
    } while (0)

// A file that cannot be opened yields zero bytes instead of an error, so a missing sample is
// noticed only by what the loader makes of empty input.
inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<char> c((std::istreambuf_iterator<char>(f)), {});
    Bytes b(c.size());
    if (!c.empty()) std::memcpy(b.data(), c.data(), c.size());
    return b;
}

// The relative name is joined under SamplesDir(); when that is empty the path stays relative to
// the working directory.
inline Bytes Sample(const std::string& relative) { return ReadFile(SamplesDir() / relative); }

// A loader array as a plain vector, to compare with expected values.
template <class V>
std::vector<typename V::value_type> Plain(const V& v) {
    // Copies through the begin/end range, so any container with value_type and iterators can be
    // compared with an expected vector.
    return {v.begin(), v.end()};
}

// Parse + build, with the error kept for messages.
struct Loaded {
    HRESULT hr;
    xfile::Error error;
    d3dx::MeshData data;
};

// Loaded is value-initialised so hr, error and data start from defaults; the error is returned
// whatever the result, so tests can print it with Describe on failure.
inline Loaded Load(const Bytes& file) {
    Loaded l{};
    l.hr = d3dx::LoadMeshData(file, l.data, &l.error);
    return l;
}

// The header is prepended so a test writes only the body; passing another header exercises other
// formats or a broken header.
inline Loaded LoadText(std::string_view body, std::string_view header = "xof 0303txt 0032\n") {
    std::string s(header);
    s += body;
    return Load(ToBytes(s));
}

// Produces text such as "<code name> at 42: <text>" from the error's code, byte offset and
// message.
inline std::string Describe(const xfile::Error& e) {
    return std::string(xfile::CodeName(e.code)) + " at " + std::to_string(e.offset) + ": " + e.text;
}

// Writes binary .X token streams.
class BinaryWriter {
public:
    // The header is written raw with no terminator; the default is 16 characters, the length
    // Compress copies before its size field.
    explicit BinaryWriter(std::string_view header = "xof 0303bin 0032") { raw(header); }

    // Every token begins with its code as a little-endian 16-bit value; the helpers below append
    // whatever payload that kind carries.
    BinaryWriter& token(std::uint16_t code) {
        u16(code);
        return *this;
    }
    BinaryWriter& name(std::string_view n) {
        u16(1);
        u32(std::uint32_t(n.size()));
        raw(n);
        return *this;
    }
    // The length counts only the characters; the token after them is the caller's choice, so a
    // test can also write a wrong terminator.
    BinaryWriter& string(std::string_view s, std::uint16_t terminator = 20) {
        u16(2);
        u32(std::uint32_t(s.size()));
        raw(s);
        u16(terminator);
        return *this;
    }
    BinaryWriter& integer(std::uint32_t v) {
        u16(3);
        u32(v);
        return *this;
    }
    // Forwards to the vector overload so brace lists and vectors write the same bytes.
    BinaryWriter& ints(std::initializer_list<std::uint32_t> v) { return ints(std::vector<std::uint32_t>(v)); }
    // Writes the count, then each value as four little-endian bytes; an empty list writes only
    // code and a zero count.
    BinaryWriter& ints(const std::vector<std::uint32_t>& v) {
        u16(6);
        u32(std::uint32_t(v.size()));
        for (std::uint32_t x : v) u32(x);
        return *this;
    }
    // Each float goes out by its bit pattern, copied with memcpy, under the same list code that
    // doubles use.
    BinaryWriter& floats(const std::vector<float>& v) {
        u16(7);
        u32(std::uint32_t(v.size()));
        for (float x : v) {
            std::uint32_t b;
            std::memcpy(&b, &x, 4);
            u32(b);
        }
        return *this;
    }
    // Same list code as floats, but each value takes eight bytes, low word first, while the count
    // still counts values; the stream itself does not say whether elements are four or eight bytes
    // wide.
    BinaryWriter& doubles(const std::vector<double>& v) {
        u16(7);
        u32(std::uint32_t(v.size()));
        for (double x : v) {
            std::uint64_t b;
            std::memcpy(&b, &x, 8);
            u32(std::uint32_t(b));
            u32(std::uint32_t(b >> 32));
        }
        return *this;
    }
    // The sixteen bytes follow the code in the given order, with no length prefix.
    BinaryWriter& guid(const std::uint8_t (&g)[16]) {
        u16(5);
        for (std::uint8_t c : g) bytes_.push_back(std::byte(c));
        return *this;
    }
    BinaryWriter& open() { return token(10); }
    BinaryWriter& close() { return token(11); }
    // Least significant byte first: 0x01020304 appends 04 03 02 01.
    BinaryWriter& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(std::byte(v >> (8 * i)));
        return *this;
    }
    BinaryWriter& u16(std::uint16_t v) {
        bytes_.push_back(std::byte(v & 0xFF));
        bytes_.push_back(std::byte(v >> 8));
        return *this;
    }
    BinaryWriter& raw(std::string_view s) {
        for (char c : s) bytes_.push_back(std::byte(c));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Compresses a plain .X file (header + body) into MSZIP form: header with
// the format changed to `zipFormat`, the total size, then blocks of at most
// `blockBytes`, each deflated raw with the previous block as dictionary.
inline Bytes Compress(const Bytes& plain, const char* zipFormat, std::size_t blockBytes = 32768) {
    // The first 16 bytes are taken as the header, so the input must hold at least that many.
    Bytes out(plain.begin(), plain.begin() + 16);
    // Bytes 8 to 11 of the header are the format field; zipFormat must supply four characters.
    std::memcpy(out.data() + 8, zipFormat, 4);
    // The total counts the header too: a 16-byte header and a 100-byte body give 116.
    const std::uint32_t total = std::uint32_t(plain.size());
    for (int i = 0; i < 4; ++i) out.push_back(std::byte(total >> (8 * i)));
    // at is the next uncompressed byte; prev marks the start of the block before it, which becomes
    // the next block's dictionary.
    std::size_t at = 16, prev = 16;
    while (at < plain.size()) {
        // The last block may be short: a 70000-byte body in 32768-byte blocks gives 32768, 32768
        // and 4464.
        const std::size_t n = std::min(blockBytes, plain.size() - at);
        z_stream zs{};
        // A windowBits of -15 makes raw deflate output with no zlib header or checksum; level 9 is
        // the strongest compression.
        deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // The first block has no dictionary; each later one is primed with the whole previous
        // block (at - prev bytes), so its data can refer back into it and a reader must prime the
        // same way.
        if (at > 16) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(plain.data() + prev), uInt(at - prev));
        // The buffer is sized from deflateBound plus a margin so that one Z_FINISH call can finish
        // the stream.
        std::vector<unsigned char> buf(deflateBound(&zs, uLong(n)) + 16);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(plain.data() + at));
        zs.avail_in = uInt(n);
        zs.next_out = buf.data();
        zs.avail_out = uInt(buf.size());
        deflate(&zs, Z_FINISH);
        const std::size_t c = buf.size() - zs.avail_out;
        deflateEnd(&zs);
        // The stored compressed size includes the two marker bytes that precede the deflate data.
        const std::uint32_t csize = std::uint32_t(c + 2);
        // Each block starts with its uncompressed size and its compressed size, both 16-bit
        // little-endian, then the marker.
        out.push_back(std::byte(n & 0xFF));
        out.push_back(std::byte(n >> 8));
        out.push_back(std::byte(csize & 0xFF));
        out.push_back(std::byte(csize >> 8));
        out.push_back(std::byte{'C'});
        out.push_back(std::byte{'K'});
        for (std::size_t i = 0; i < c; ++i) out.push_back(std::byte(buf[i]));
        prev = at;
        at += n;
    }
    return out;
}

// Addresses vertex * stride + byteOffset: vertex 2, stride 32, offset 12 reads bytes 76 to 79;
// memcpy avoids any alignment demand.
inline float VertexFloat(const d3dx::MeshData& d, DWORD vertex, std::size_t byteOffset) {
    float f;
    std::memcpy(&f, d.vertices.data() + std::size_t(vertex) * d.stride + byteOffset, 4);
    return f;
}

// Same addressing as VertexFloat, returning the four bytes as an unsigned value.
inline std::uint32_t VertexU32(const d3dx::MeshData& d, DWORD vertex, std::size_t byteOffset) {
    std::uint32_t v;
    std::memcpy(&v, d.vertices.data() + std::size_t(vertex) * d.stride + byteOffset, 4);
    return v;
}

}  // namespace xtest
