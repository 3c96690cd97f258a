// Text numbers: the fast conversion gives the same float, bit for bit, and
// stops at the same character as std::from_chars, on every number of the
// text samples, on the cases where rounding twice could go wrong, and on a
// large set of generated numbers. And none of it depends on the locale.
#include "xfile_test_support.h"

#include "d3dx8/xfile/lexer_text.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <random>

namespace {

using namespace xtest;

void ExpectAgree(const std::string& s) {
    float fast = -12345.0f, ref = -12345.0f;
    const char* a = xfile::ParseFloat(s.data(), s.data() + s.size(), fast);
    const char* b = xfile::ParseFloatReference(s.data(), s.data() + s.size(), ref);
    ASSERT_EQ(a - s.data(), b - s.data()) << "end differs for \"" << s << "\"";
    if (a != s.data()) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(ref))
            << "\"" << s << "\": fast " << fast << ", from_chars " << ref;
    }
}

TEST(XFileNumbers, KnownValues) {
    struct Case {
        const char* text;
        float value;
        std::size_t length;
    } cases[] = {
        {"0.5", 0.5f, 3},       {"-1.25;", -1.25f, 5},  {"+2", 2.0f, 2},          {"1.", 1.0f, 2},
        {".5,", 0.5f, 2},       {"1e3", 1000.0f, 3},    {"1E-2", 0.01f, 4},       {"1e", 1.0f, 1},
        {"007", 7.0f, 3},       {"0.000001", 1e-6f, 8}, {"3.4028235e38", 3.4028235e38f, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float v = 0;
        const char* end = xfile::ParseFloat(c.text, c.text + std::strlen(c.text), v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(std::size_t(end - c.text), c.length);
    }
    float v = 0;
    const char* none = "x1";
    EXPECT_EQ(xfile::ParseFloat(none, none + 2, v), none);
    const char* dot = ".";
    EXPECT_EQ(xfile::ParseFloat(dot, dot + 1, v), dot);
    const char* minf = "-inf";
    EXPECT_EQ(xfile::ParseFloat(minf, minf + 4, v), minf);
}

TEST(XFileNumbers, HardCasesAgreeWithFromChars) {
    const char* cases[] = {
        "16777217", "16777219", "33554434", "33554435", "67108868", "0.1", "0.2", "0.3", "1.1", "2.675",
        "3.4028236e38", "3.4028235677973366e38", "3.40282357e38", "1e39", "1e-38", "1.1754944e-38", "1e-40",
        "1e-45", "1.4e-45", "1e-50", "1e400", "-1e400", "123456789012345678", "1234567890123456789",
        "12345678901234567890", "9007199254740993", "9007199254740992", "0.000000000000000000000000001",
        "1.00000005960464477539", "1.000000059604644775390625", "1.0000000596046448", "-0", "-0.0", "0e5",
        "4.999999873689376e-1", "0.50000003", "8388608.5", "8388609.5", "1e22", "1e23", "9.5e-23", "1e-22",
        "7.038531e-26", "1.17549435e-38", "2.5e-8", "1.5e-7",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        ExpectAgree(c);
    }
}

TEST(XFileNumbers, GeneratedNumbersAgreeWithFromChars) {
    std::mt19937_64 rng(20261216);
    std::uniform_int_distribution<int> digits(1, 20), exp(-30, 30), kind(0, 3);
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        if (rng() & 1) s += '-';
        const int n = digits(rng);
        const int point = int(rng() % unsigned(n + 1));
        for (int d = 0; d < n; ++d) {
            if (d == point && kind(rng) != 0) s += '.';
            s += char('0' + rng() % 10);
        }
        if (kind(rng) == 0) {
            s += 'e';
            s += std::to_string(exp(rng));
        }
        ExpectAgree(s);
        if (HasFatalFailure()) return;
    }
}

// Every number in the text samples (runs of number characters).
TEST(XFileNumbers, EveryNumberOfTheTextSamplesAgrees) {
    XTEST_REQUIRE_SAMPLES();
    std::size_t numbers = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SamplesDir())) {
        if (!entry.is_regular_file()) continue;
        const Bytes b = ReadFile(entry.path());
        if (b.size() < 16 || std::memcmp(b.data() + 8, "txt ", 4) != 0) continue;
        SCOPED_TRACE(entry.path().string());
        const char* p = reinterpret_cast<const char*>(b.data()) + 16;
        const char* end = reinterpret_cast<const char*>(b.data()) + b.size();
        while (p < end) {
            const char c = *p;
            const bool start = (c >= '0' && c <= '9') || c == '-' || c == '.';
            const bool wordBefore = p > reinterpret_cast<const char*>(b.data()) && (std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
            if (!start || wordBefore) {
                ++p;
                continue;
            }
            const char* q = p;
            while (q < end && (std::isdigit(static_cast<unsigned char>(*q)) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E')) ++q;
            ExpectAgree(std::string(p, q));
            if (HasFatalFailure()) return;
            ++numbers;
            p = q;
        }
    }
    EXPECT_GT(numbers, 10000u);
}

TEST(XFileNumbers, TheUserLocaleDoesNotChangeTheResult) {
    // A locale with a decimal comma, when the machine has one.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    Loaded l = LoadText("Mesh { 3; 0.5;0;0;, 1.25;0;0;, 0;1;0;; 1; 3;0,1,2;; }");
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_EQ(l.hr, S_OK) << Describe(l.error);
    EXPECT_EQ(VertexFloat(l.data, 0, 0), 0.5f);
    EXPECT_EQ(VertexFloat(l.data, 1, 0), 1.25f);
    if (!switched) GTEST_SKIP() << "no other locale installed; checked under the current one";
}

}  // namespace

// The text lexer reads most values from classified 64-byte blocks and the
// rest, near the end of a body or in forms the blocks do not cover, byte by
// byte. Both must read the same values and stop at the same place, whatever
// the separators, comments and number forms around a block's edges.
namespace blocks {

using xfile::detail::TextLexer;

// A lexer over exactly `text`: short texts lie within the last bytes of their
// body, so every value is read byte by byte.
struct Over {
    explicit Over(std::string t) : text(std::move(t)), lex(text.data(), text.data() + text.size(), 0) {}
    std::string text;
    TextLexer lex;
};

std::string Separator(std::mt19937_64& rng) {
    static const std::string kinds[] = {",", ";", " ", ";,", ";;\r\n   ", ",\n\t", "  // note 1.5;\n ", " #x 2\n",
                                        "\r\n      ", ";\n" + std::string(70, ' ')};
    return kinds[rng() % std::size(kinds)];
}

std::string Digits(std::mt19937_64& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
}

std::string FloatText(std::mt19937_64& rng) {
    switch (rng() % 8) {
    case 0: return Digits(rng, 1 + int(rng() % 12));
    case 1: return "-" + Digits(rng, int(rng() % 3)) + "." + Digits(rng, 1 + int(rng() % 11));
    case 2: return Digits(rng, 1 + int(rng() % 9)) + "." + Digits(rng, int(rng() % 10));
    case 3: return "." + Digits(rng, 1 + int(rng() % 8));
    case 4: return Digits(rng, 1 + int(rng() % 3)) + "." + Digits(rng, 6) + "e-0" + Digits(rng, 2);
    case 5: return "-1.#IND00";
    case 6: return "+" + Digits(rng, 1 + int(rng() % 4)) + "." + Digits(rng, 3);
    default: return (rng() & 1 ? "-0." : "0.") + Digits(rng, 6);
    }
}

template <class T, class Read, class MakeText>
void ExpectSameReading(Read read, MakeText make, int rounds) {
    std::mt19937_64 rng(20261217);
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::string> pieces;  // separator + value, one per value
        std::string whole;
        const int n = 1 + int(rng() % 24);
        for (int i = 0; i < n; ++i) {
            pieces.push_back(Separator(rng) + make(rng));
            whole += pieces.back();
        }
        const std::string tail = ";," + std::string(TextLexer::kFastBytes, ' ');
        Over all(whole + tail);
        std::vector<T> values(std::size_t(n), T(7));
        const xfile::Error e = read(all.lex, values.data(), std::size_t(n));
        ASSERT_EQ(e.code, xfile::Code::Ok) << "\"" << whole << "\": " << e.text;
        EXPECT_EQ(all.lex.offset(), whole.size()) << "\"" << whole << "\"";
        for (int i = 0; i < n; ++i) {
            Over one(pieces[std::size_t(i)]);
            T expected(7);
            ASSERT_EQ(read(one.lex, &expected, 1).code, xfile::Code::Ok) << pieces[std::size_t(i)];
            ASSERT_EQ(std::memcmp(&values[std::size_t(i)], &expected, sizeof(T)), 0)
                << "value " << i << " \"" << pieces[std::size_t(i)] << "\" of \"" << whole << "\": " << values[std::size_t(i)]
                << " against " << expected;
        }
    }
}

TEST(XFileTextLexer, BlocksReadFloatsAsByteByByteReadingDoes) {
    ExpectSameReading<float>([](TextLexer& l, float* out, std::size_t n) { return l.readFloats(out, n); },
                             [](std::mt19937_64& rng) { return FloatText(rng); }, 4000);
}

TEST(XFileTextLexer, BlocksReadIntegersAsByteByByteReadingDoes) {
    ExpectSameReading<std::uint32_t>(
        [](TextLexer& l, std::uint32_t* out, std::size_t n) { return l.readU32s(out, n); },
        [](std::mt19937_64& rng) {
            const int digits = 1 + int(rng() % 10);
            std::string s = Digits(rng, digits);
            if (digits == 10) s[0] = char('1' + rng() % 3);  // stays within 32 bits
            return (rng() % 8 == 0 ? "+" : "") + s;
        },
        4000);
}

// Reals the blocks convert by one multiplication, where that could round
// the wrong way: decimals within a few units of a point halfway between two
// floats, at every scale up to 2^26 and with 1 to 8 decimals, and integers
// around 2^24 and 2^25 (exact halfway points). Each must be the float that
// the reference conversion gives.
TEST(XFileTextLexer, BlocksRoundRealsNearHalfwayAsTheReferenceDoes) {
    std::vector<std::string> values;
    for (long x = 16777200; x < 16777240; ++x) values.push_back(std::to_string(x));
    for (long x = 33554420; x < 33554450; ++x) values.push_back(std::to_string(x) + ".0");
    for (int e = 1; e <= 26; ++e)
        for (int j = 0; j < 40; ++j) {
            const long double half = std::ldexp(1.0L, e) + (2 * j + 1) * std::ldexp(1.0L, e - 24);
            for (int k = 1; k <= 8; ++k) {
                const long double scale = std::pow(10.0L, k);
                for (int delta = -2; delta <= 2; ++delta) {
                    const long long m = std::llround(half * scale) + delta;
                    if (m <= 0 || m >= (1LL << 53) || m / std::llround(scale) >= 100000000) continue;
                    std::string t = std::to_string(m);
                    while (t.size() <= std::size_t(k)) t.insert(0, "0");
                    t.insert(t.size() - std::size_t(k), ".");
                    values.push_back((delta & 1 ? "-" : "") + t);
                }
            }
        }
    std::string text;
    for (const std::string& v : values) text += v + ";,\n  ";
    Over all(text + std::string(TextLexer::kFastBytes, ' '));
    std::vector<float> got(values.size());
    ASSERT_EQ(all.lex.readFloats(got.data(), got.size()).code, xfile::Code::Ok);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        float ref = 0;
        xfile::ParseFloatReference(v.data(), v.data() + v.size(), ref);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(ref))
            << "\"" << v << "\": " << got[i] << " against " << ref;
    }
}

// Integers the reader refuses, far from the end (blocks) and at the end
// (byte by byte): the same error either way, also where the number or its
// separators run past a block's end.
TEST(XFileTextLexer, RefusedIntegersFailAlikeInAndOutOfBlocks) {
    const char* cases[] = {"12.5", "7e3", "3E1", "4294967296", "99999999999", "-3", "x", ".5", "12345678.0"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        for (const std::size_t spaces : {0, 2, 20, 60, 63, 64, 100}) {
            const std::string lead(spaces, ' ');
            Over near(lead + c);
            Over far(lead + c + std::string(TextLexer::kFastBytes + 8, ' '));
            std::uint32_t a = 0, b = 0;
            const xfile::Error x = near.lex.readU32(a), y = far.lex.readU32(b);
            EXPECT_NE(x.code, xfile::Code::Ok);
            EXPECT_EQ(x.code, y.code);
            EXPECT_EQ(x.offset, y.offset);
        }
    }
}

}  // namespace blocks
