// MSZIP blocks built bit by bit: the deflate block headers that the strict
// rule refuses (code sets that are over-subscribed or incomplete, and the
// other header faults), wherever in a block's stream they come, and the
// order of errors when a refused header and a framing fault are both in a
// file, on the path that checks headers on a second thread too.
#include "xfile_test_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace xtest;

// Deflate's bit order: values least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    void Put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) Bit((value >> i) & 1u);
    }
    void Code(std::uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1u);
    }
    void Align() {
        while (n_ % 8 != 0) Bit(0);
    }
    std::vector<std::uint8_t> Take() {
        Align();
        return bytes_;
    }

private:
    void Bit(std::uint32_t b) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() = std::uint8_t(bytes_.back() | b << (n_ % 8));
        ++n_;
    }
    std::vector<std::uint8_t> bytes_;
    int n_ = 0;
};

// Canonical codes for the given lengths, as the format assigns them (also
// for sets that are not complete, which is the point of these tests).
std::vector<std::uint32_t> CodesOf(const std::vector<std::uint8_t>& lens) {
    std::uint32_t count[16] = {}, next[16] = {};
    for (auto l : lens) ++count[l];
    count[0] = 0;
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<std::uint32_t> codes(lens.size());
    for (std::size_t i = 0; i < lens.size(); ++i)
        if (lens[i]) codes[i] = next[lens[i]]++;
    return codes;
}

// A symbol of block data: a literal byte or end of block (0..256), or a
// copy of `length` (3..10) bytes from `distance` (1..4) back.
struct Sym {
    int lit = -1;
    int length = 0, distance = 0;
};
Sym Lit(char c) { return {static_cast<unsigned char>(c), 0, 0}; }
Sym End() { return {256, 0, 0}; }
Sym Copy(int length, int distance) { return {-1, length, distance}; }

// A dynamic block: the header as given (each damage a field of Dynamic),
// then the symbols in its codes. Lengths copies use codes 257..264 (3..10,
// no extra bits), distances codes 0..3 (1..4, no extra bits).
struct Dynamic {
    std::vector<std::uint8_t> lit;   // literal/length code lengths (257.. entries)
    std::vector<std::uint8_t> dist;  // distance code lengths (1.. entries)
    std::vector<Sym> syms;
    bool final = true;
    int hlitOverride = -1;                // written instead of lit.size() - 257
    bool repeatFirst = false;             // starts the lengths with a repeat
    std::optional<int> dropCodeLenSymbol; // gives this code-length symbol no code
};

// A complete code-length code: the sixteen lengths 0..15 and the repeat
// code 16 in five bits... kept simple: 0..15 at 4 bits (complete), or 0..14
// and 16 at 4 bits when the block starts with a repeat.
void WriteDynamic(BitWriter& w, const Dynamic& d) {
    w.Put(d.final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(std::uint32_t(d.hlitOverride >= 0 ? d.hlitOverride : int(d.lit.size()) - 257), 5);
    w.Put(std::uint32_t(d.dist.size() - 1), 5);
    w.Put(19 - 4, 4);
    std::vector<std::uint8_t> clen(19, 0);
    for (int s = 0; s < 16; ++s) clen[std::size_t(s)] = 4;
    if (d.repeatFirst) {
        clen[15] = 0;
        clen[16] = 4;
    }
    if (d.dropCodeLenSymbol) clen[std::size_t(*d.dropCodeLenSymbol)] = 0;
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) w.Put(clen[std::size_t(kOrder[i])], 3);
    const auto clCodes = CodesOf(clen);
    std::vector<std::uint8_t> all = d.lit;
    all.insert(all.end(), d.dist.begin(), d.dist.end());
    if (d.repeatFirst) {
        w.Code(clCodes[16], 4);
        w.Put(0, 2);
    }
    for (auto l : all) w.Code(clCodes[l], 4);
    const auto litCodes = CodesOf(d.lit), distCodes = CodesOf(d.dist);
    for (const Sym& s : d.syms) {
        if (s.lit >= 0) {
            w.Code(litCodes[std::size_t(s.lit)], d.lit[std::size_t(s.lit)]);
        } else {
            const std::size_t lc = std::size_t(257 + s.length - 3), dc = std::size_t(s.distance - 1);
            w.Code(litCodes[lc], d.lit[lc]);
            w.Code(distCodes[dc], d.dist[dc]);
        }
    }
}

void WriteStored(BitWriter& w, const std::string& text, bool final) {
    w.Put(final ? 1 : 0, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(std::uint32_t(text.size()), 16);
    w.Put(std::uint32_t(~text.size() & 0xFFFFu), 16);
    for (char c : text) w.Put(static_cast<unsigned char>(c), 8);
}

// A fixed block of literals and one copy (length 3, code 257, 7 bits;
// distance 1, code 0, 5 bits), then end of block.
void WriteFixed(BitWriter& w, const std::string& text, bool final) {
    w.Put(final ? 1 : 0, 1);
    w.Put(1, 2);
    for (char c : text) {
        const unsigned v = static_cast<unsigned char>(c);
        if (v < 144) w.Code(0x30 + v, 8);
        else w.Code(0x190 + v - 144, 9);
    }
    w.Code(1, 7);  // 257: length 3
    w.Code(0, 5);  // distance 1
    w.Code(0, 7);  // 256: end of block
}

// Lengths: `n` entries, all zero but those given.
std::vector<std::uint8_t> Lens(std::size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<std::uint8_t> v(n, 0);
    for (auto [sym, len] : set) v[std::size_t(sym)] = std::uint8_t(len);
    return v;
}

// A complete literal/length code for 'A', 'B', the copies 3..4 and end of
// block, and a complete distance code for distances 1..2.
Dynamic Good(std::vector<Sym> syms) {
    Dynamic d;
    d.lit = Lens(259, {{'A', 2}, {'B', 2}, {256, 2}, {257, 3}, {258, 3}});
    d.dist = Lens(2, {{0, 1}, {1, 1}});
    d.syms = std::move(syms);
    return d;
}

struct Block {
    std::vector<std::uint8_t> deflate;
    std::size_t inflated;  // the block's declared output size
};

Bytes MsZip(const std::vector<Block>& blocks) {
    Bytes out = ToBytes("xof 0303tzip0032");
    std::uint32_t total = 16;
    for (const Block& b : blocks) total += std::uint32_t(b.inflated);
    for (int i = 0; i < 4; ++i) out.push_back(std::byte(total >> (8 * i)));
    for (const Block& b : blocks) {
        const std::size_t csize = b.deflate.size() + 2;
        for (std::size_t v : {b.inflated, csize}) {
            out.push_back(std::byte(v & 0xFF));
            out.push_back(std::byte(v >> 8));
        }
        out.push_back(std::byte{'C'});
        out.push_back(std::byte{'K'});
        for (auto c : b.deflate) out.push_back(std::byte(c));
    }
    return out;
}

template <class Vector>
std::string Text(const Vector& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

struct Case {
    const char* name;
    void (*write)(BitWriter&);
    std::size_t inflated;
    const char* expect;  // the inflated text, or nullptr: refused
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeflateHeaders : public testing::TestWithParam<Case> {};

// One block whose stream is the case's; refused ones fail at that block
// with the message of a block that does not inflate.
TEST_P(DeflateHeaders, AcceptedOrRefusedAsTheStrictRuleSays) {
    BitWriter w;
    GetParam().write(w);
    const Bytes file = MsZip({{w.Take(), GetParam().inflated}});
    auto r = xfile::Inflate(file);
    if (GetParam().expect) {
        ASSERT_TRUE(r.ok()) << Describe(r.error);
        EXPECT_EQ(Text(r.value), GetParam().expect);
    } else {
        EXPECT_EQ(r.error.code, xfile::Code::BadCompression) << Describe(r.error);
        EXPECT_EQ(r.error.offset, 20u);
        EXPECT_STREQ(r.error.text, "block does not inflate to its size");
        EXPECT_TRUE(r.value.empty());
    }
}

const std::vector<Sym> kAbab = {Lit('A'), Lit('B'), Copy(3, 2), End()};  // "ABABA"

INSTANTIATE_TEST_SUITE_P(
    Rules, DeflateHeaders,
    testing::Values(
        Case{"complete_codes", [](BitWriter& w) { WriteDynamic(w, Good(kAbab)); }, 5, "ABABA"},
        Case{"literal_code_incomplete",
             [](BitWriter& w) {
                 Dynamic d = Good({Lit('A'), Lit('B'), Lit('A'), End()});
                 d.lit = Lens(257, {{'A', 1}, {'B', 2}, {256, 3}});  // 7/8 of the code space
                 WriteDynamic(w, d);
             },
             3, nullptr},
        Case{"literal_code_over_subscribed",
             [](BitWriter& w) {
                 Dynamic d = Good({Lit('A'), End()});
                 d.lit = Lens(257, {{'A', 1}, {'B', 1}, {256, 1}});
                 WriteDynamic(w, d);
             },
             1, nullptr},
        Case{"distance_code_incomplete",
             [](BitWriter& w) {
                 Dynamic d = Good(kAbab);
                 d.dist = Lens(4, {{0, 1}, {1, 2}});  // 3/4
                 WriteDynamic(w, d);
             },
             5, nullptr},
        Case{"distance_code_over_subscribed",
             [](BitWriter& w) {
                 Dynamic d = Good(kAbab);
                 d.dist = Lens(3, {{0, 1}, {1, 1}, {2, 1}});
                 WriteDynamic(w, d);
             },
             5, nullptr},
        Case{"lone_one_bit_distance_code",
             [](BitWriter& w) {
                 Dynamic d = Good({Lit('A'), Copy(4, 1), End()});
                 d.dist = Lens(1, {{0, 1}});  // incomplete, and allowed
                 WriteDynamic(w, d);
             },
             5, "AAAAA"},
        Case{"no_distance_codes_only_literals",
             [](BitWriter& w) {
                 Dynamic d = Good({Lit('B'), Lit('A'), End()});
                 d.dist = Lens(1, {});
                 WriteDynamic(w, d);
             },
             2, "BA"},
        Case{"code_length_code_incomplete",
             [](BitWriter& w) {
                 Dynamic d = Good(kAbab);
                 d.dropCodeLenSymbol = 9;  // no length of 9 is written, but the code lacks one
                 WriteDynamic(w, d);
             },
             5, nullptr},
        Case{"repeat_before_the_first_length",
             [](BitWriter& w) {
                 Dynamic d = Good(kAbab);
                 d.repeatFirst = true;
                 WriteDynamic(w, d);
             },
             5, nullptr},
        Case{"too_many_literal_codes",
             [](BitWriter& w) {
                 Dynamic d = Good(kAbab);
                 d.lit.resize(287, 0);
                 WriteDynamic(w, d);
             },
             5, nullptr},
        Case{"no_end_of_block_code",
             [](BitWriter& w) {
                 Dynamic d = Good({Lit('A'), Lit('B')});
                 d.lit = Lens(257, {{'A', 1}, {'B', 1}});
                 WriteDynamic(w, d);
             },
             2, nullptr},
        // Later headers of a stream are held to the same rule: reached
        // across a dynamic, a stored and a fixed block.
        Case{"incomplete_code_after_a_dynamic_block",
             [](BitWriter& w) {
                 Dynamic first = Good(kAbab);
                 first.final = false;
                 WriteDynamic(w, first);
                 Dynamic d = Good({Lit('A'), End()});
                 d.lit = Lens(257, {{'A', 1}, {256, 2}});
                 WriteDynamic(w, d);
             },
             6, nullptr},
        Case{"complete_code_after_a_dynamic_block",
             [](BitWriter& w) {
                 Dynamic first = Good(kAbab);
                 first.final = false;
                 WriteDynamic(w, first);
                 WriteDynamic(w, Good({Copy(4, 2), End()}));
             },
             9, "ABABABABA"},
        Case{"incomplete_code_after_a_stored_block",
             [](BitWriter& w) {
                 WriteStored(w, "stored", false);
                 Dynamic d = Good({Lit('A'), End()});
                 d.lit = Lens(257, {{'A', 1}, {256, 2}});
                 WriteDynamic(w, d);
             },
             7, nullptr},
        Case{"incomplete_code_after_a_fixed_block",
             [](BitWriter& w) {
                 WriteFixed(w, "fix\xE9", false);
                 Dynamic d = Good({Lit('A'), End()});
                 d.lit = Lens(257, {{'A', 1}, {256, 2}});
                 WriteDynamic(w, d);
             },
             8, nullptr},
        Case{"complete_code_after_a_fixed_block",
             [](BitWriter& w) {
                 WriteFixed(w, "fix\xE9", false);
                 WriteDynamic(w, Good({Lit('B'), End()}));
             },
             8, "fix\xE9\xE9\xE9\xE9" "B"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A file of many 32 KiB stored blocks (enough for the second-thread check)
// with a block that the strict rule refuses and a framing fault: the first
// of the two is the error.
TEST(DeflateHeadersInALargeFile, TheEarlierOfARefusedHeaderAndAFramingFaultIsTheError) {
    const std::string chunk(32768, 'x');
    auto stored = [&] {
        BitWriter w;
        WriteStored(w, chunk, true);
        return Block{w.Take(), chunk.size()};
    };
    auto refused = [] {
        BitWriter w;
        Dynamic d = Good({Lit('A'), Lit('A'), End()});
        d.lit = Lens(257, {{'A', 1}, {256, 2}});
        WriteDynamic(w, d);
        return Block{w.Take(), 2};
    };
    // Offsets of block k in a file of stored blocks before it.
    const std::size_t storedBytes = 4 + 2 + stored().deflate.size();
    auto offset = [&](std::size_t k) { return 20 + k * storedBytes; };
    struct Layout {
        const char* name;
        std::size_t refusedAt, badSignatureAt;  // block indices (99: none)
        std::uint64_t offset;
        const char* text;
    };
    for (const Layout& l : {Layout{"refused_first", 3, 6, offset(3), "block does not inflate to its size"},
                            Layout{"framing_first", 7, 2, offset(2) + 4, "no CK signature"},
                            Layout{"refused_only", 11, 99, offset(11), "block does not inflate to its size"},
                            Layout{"framing_only", 99, 9, offset(9) + 4, "no CK signature"}}) {
        SCOPED_TRACE(l.name);
        std::vector<Block> blocks;
        for (std::size_t k = 0; k < 12; ++k) blocks.push_back(k == l.refusedAt ? refused() : stored());
        Bytes file = MsZip(blocks);
        if (l.badSignatureAt != 99) file[offset(l.badSignatureAt) + 4] = std::byte{'X'};
        ASSERT_GE(file.size(), std::size_t(256) << 10);
        auto r = xfile::Inflate(file);
        EXPECT_EQ(r.error.code, xfile::Code::BadCompression) << Describe(r.error);
        EXPECT_EQ(r.error.offset, l.offset);
        EXPECT_STREQ(r.error.text, l.text);
    }
    std::vector<Block> good(12, stored());
    auto r = xfile::Inflate(MsZip(good));
    ASSERT_TRUE(r.ok()) << Describe(r.error);
    EXPECT_EQ(r.value.size(), 12 * chunk.size());
}

}  // namespace
