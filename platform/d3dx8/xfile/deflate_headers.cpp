// Strict checks of a raw deflate stream's block headers (see deflate_headers.h).
#include "deflate_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace xfile::detail {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 286;  // codes a dynamic header may declare
constexpr int kMaxDist = 30;
constexpr int kCodeLenCodes = 19;
constexpr int kRootBits = 10;  // codes up to this long are found in one look

// Least significant bit first, as deflate packs them. Looks past the end
// see zeros; taking bits that are not there marks the reader as overrun,
// which every caller checks before it trusts what it read.
class Bits {
public:
    Bits(const std::uint8_t* data, std::size_t size) noexcept : p_(data), end_(data + size) {}

    // At least 57 bits buffered after this, unless the input ends first.
    void Fill() noexcept {
        if (end_ - p_ >= 8) {
            // A whole word at once: the bytes beyond the ones counted are
            // or-ed in again, unchanged, by the next fill.
            std::uint64_t word;
            std::memcpy(&word, p_, 8);
            buf_ |= word << have_;
            p_ += (63 - have_) >> 3;
            have_ |= 56;
            return;
        }
        while (have_ <= 56 && p_ != end_) {
            buf_ |= std::uint64_t(*p_++) << have_;
            have_ += 8;
        }
    }
    // The next n bits as buffered (zeros past what is buffered).
    std::uint32_t Peek(int n) const noexcept { return std::uint32_t(buf_) & ((1u << n) - 1); }
    void Drop(int n) noexcept {
        if (n > have_) {
            over_ = true;
            buf_ = 0;
            have_ = 0;
            return;
        }
        buf_ = n < 64 ? buf_ >> n : 0;
        have_ -= n;
    }
    std::uint32_t Get(int n) noexcept {
        Fill();
        const std::uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    // To the next byte boundary, as a stored block starts.
    void Align() noexcept { Drop(have_ % 8); }
    // Skips n whole bytes after Align.
    void Skip(std::size_t n) noexcept {
        const std::size_t buffered = std::size_t(have_ / 8);
        if (n <= buffered) {
            Drop(int(n) * 8);
            return;
        }
        n -= buffered;
        buf_ = 0;
        have_ = 0;
        if (std::size_t(end_ - p_) < n) {
            over_ = true;
            p_ = end_;
        } else {
            p_ += n;
        }
    }
    bool over() const noexcept { return over_; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    int have_ = 0;
    bool over_ = false;
};

// Bit i of Reverse10(v) is bit 9 - i of v.
constexpr std::array<std::uint16_t, 1u << kRootBits> kReverse10 = [] {
    std::array<std::uint16_t, 1u << kRootBits> r{};
    for (std::uint32_t v = 0; v < r.size(); ++v)
        for (int b = 0; b < kRootBits; ++b) r[v] = std::uint16_t(r[v] | ((v >> b) & 1u) << (kRootBits - 1 - b));
    return r;
}();

// A canonical Huffman code: counts per length and symbols in code order,
// as the format defines it, with a lookup of the codes of up to `rootBits`.
struct Code {
    int rootBits = kRootBits;
    std::array<std::uint16_t, kMaxBits + 1> count;
    std::array<std::uint16_t, 288> symbol;
    // sym << 4 | length for codes of up to rootBits bits, 0 for longer ones.
    std::array<std::uint16_t, 1u << kRootBits> root;
};

enum class Kind { CodeLengths, LitLen, Dist };

// Checks `n` code lengths: false when over-subscribed or incomplete (the
// code-length code must be complete; a lone one-bit literal/length or
// distance code may be incomplete, and a distance code may be empty).
// With `decode`, also builds `code` for Decode (rootBits as set).
bool Build(Code& code, const std::uint8_t* lengths, int n, Kind kind, bool decode) noexcept {
    code.count.fill(0);
    for (int i = 0; i < n; ++i) ++code.count[lengths[i]];
    int max = kMaxBits;
    while (max >= 1 && code.count[max] == 0) --max;
    if (max == 0) return kind == Kind::Dist;  // nothing to code
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= code.count[len];
        if (left < 0) return false;  // over-subscribed
    }
    if (left > 0 && (kind == Kind::CodeLengths || max != 1)) return false;  // incomplete
    if (!decode) return true;
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[std::size_t(len + 1)] = std::uint16_t(offs[std::size_t(len)] + code.count[std::size_t(len)]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) code.symbol[offs[lengths[i]]++] = std::uint16_t(i);
    // The short codes, bit-reversed as they arrive.
    const int rb = code.rootBits;
    const std::uint32_t rootSize = 1u << rb;
    std::fill_n(code.root.begin(), rootSize, std::uint16_t(0));
    std::uint32_t next = 0;
    int index = 0;
    for (int len = 1; len <= rb; ++len) {
        for (int k = 0; k < code.count[std::size_t(len)]; ++k, ++index, ++next) {
            const std::uint32_t rev = kReverse10[next << (kRootBits - len)];
            const auto entry = std::uint16_t(code.symbol[std::size_t(index)] << 4 | len);
            for (std::uint32_t fill = rev; fill < rootSize; fill += 1u << len) code.root[fill] = entry;
        }
        next <<= 1;
    }
    return true;
}

// A code longer than the lookup: bit by bit, in canonical order; -1 when
// no code matches or the input ran out.
[[gnu::noinline]] int DecodeLong(Bits& in, const Code& code) noexcept {
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        value |= int(in.Get(1));
        const int count = code.count[std::size_t(len)];
        if (value - count < first) return in.over() ? -1 : code.symbol[std::size_t(index + (value - first))];
        index += count;
        first += count;
        first <<= 1;
        value <<= 1;
    }
    return -1;
}

// The next symbol, or -1 (no such code, or the input ran out). Takes at
// most 15 bits: one Fill serves a literal/length code, its extra bits, a
// distance code and its extra bits (48 bits at most).
inline int Decode(Bits& in, const Code& code) noexcept {
    const std::uint16_t entry = code.root[in.Peek(code.rootBits)];
    if (entry == 0) return DecodeLong(in, code);
    in.Drop(entry & 15);
    return in.over() ? -1 : entry >> 4;
}

constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks one block's symbols to its end-of-block code; false on a symbol no
// code means or when the input runs out. A distance code with no symbols
// has every code meaningless.
bool Walk(Bits& in, const Code& lit, const Code& dist, bool distEmpty) noexcept {
    for (;;) {
        in.Fill();
        const int sym = Decode(in, lit);
        if (sym < 0) return false;
        if (sym < 256) continue;
        if (sym == 256) return true;
        if (sym > 285) return false;
        in.Drop(kLengthExtra[std::size_t(sym - 257)]);
        if (distEmpty) return false;
        const int d = Decode(in, dist);
        if (d < 0 || d >= kMaxDist) return false;
        in.Drop(kDistExtra[std::size_t(d)]);
        if (in.over()) return false;
    }
}

struct Tables {
    Code lit, dist, lengths;
    std::array<std::uint8_t, kMaxLitLen + kMaxDist> lens;
    Tables() noexcept { lengths.rootBits = 7; }  // code-length codes are at most 7 bits
};

// Reads a dynamic block's header, and with `walk` builds t.lit and t.dist
// to walk its symbols; false when the strict rules refuse it or the input
// ends inside it.
bool DynamicHeader(Bits& in, Tables& t, bool walk, bool& distEmpty) noexcept {
    const int nlen = int(in.Get(5)) + 257;
    const int ndist = int(in.Get(5)) + 1;
    const int ncode = int(in.Get(4)) + 4;
    if (in.over() || nlen > kMaxLitLen || ndist > kMaxDist) return false;
    static constexpr std::array<std::uint8_t, kCodeLenCodes> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, kCodeLenCodes> codeLens{};
    for (int i = 0; i < ncode; ++i) codeLens[kOrder[std::size_t(i)]] = std::uint8_t(in.Get(3));
    if (in.over() || !Build(t.lengths, codeLens.data(), kCodeLenCodes, Kind::CodeLengths, true)) return false;
    int have = 0;
    while (have < nlen + ndist) {
        in.Fill();
        const int sym = Decode(in, t.lengths);
        if (sym < 0) return false;
        if (sym < 16) {
            t.lens[std::size_t(have++)] = std::uint8_t(sym);
            continue;
        }
        std::uint8_t len = 0;
        int copy = 0;
        if (sym == 16) {
            if (have == 0) return false;
            len = t.lens[std::size_t(have - 1)];
            copy = 3 + int(in.Get(2));
        } else if (sym == 17) {
            copy = 3 + int(in.Get(3));
        } else {
            copy = 11 + int(in.Get(7));
        }
        if (in.over() || have + copy > nlen + ndist) return false;
        while (copy-- > 0) t.lens[std::size_t(have++)] = len;
    }
    if (t.lens[256] == 0) return false;  // no end-of-block code
    if (!Build(t.lit, t.lens.data(), nlen, Kind::LitLen, walk)) return false;
    if (!Build(t.dist, t.lens.data() + nlen, ndist, Kind::Dist, walk)) return false;
    distEmpty = true;
    for (int i = 0; i < ndist; ++i) distEmpty = distEmpty && t.lens[std::size_t(nlen + i)] == 0;
    return true;
}

// The fixed codes, built once.
struct Fixed {
    Code lit, dist;
    Fixed() noexcept {
        std::array<std::uint8_t, 288> l{};
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        Build(lit, l.data(), 288, Kind::LitLen, true);
        std::array<std::uint8_t, 32> d{};
        d.fill(5);
        Build(dist, d.data(), 32, Kind::Dist, true);
    }
};

}  // namespace

bool DeflateHeadersValid(const std::uint8_t* data, std::size_t size) noexcept {
    Bits in(data, size);
    Tables t;
    for (;;) {
        const bool final = in.Get(1) != 0;
        const std::uint32_t type = in.Get(2);
        if (in.over()) return false;
        if (type == 0) {
            in.Align();
            const std::uint32_t len = in.Get(16), nlen = in.Get(16);
            if (in.over() || len != (~nlen & 0xFFFFu)) return false;
            if (final) return true;
            in.Skip(len);
            if (in.over()) return false;
        } else if (type == 1) {
            if (final) return true;
            static const Fixed fixed;
            if (!Walk(in, fixed.lit, fixed.dist, false)) return false;
        } else if (type == 2) {
            bool distEmpty = false;
            if (!DynamicHeader(in, t, !final, distEmpty)) return false;
            if (final) return true;
            if (!Walk(in, t.lit, t.dist, distEmpty)) return false;
        } else {
            return false;
        }
    }
}

}  // namespace xfile::detail
