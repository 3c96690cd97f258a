// Names as UTF-8: the rule every written name goes through.
#include "export/names.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace {

using tolvane::IsValidUtf8;
using tolvane::NameToUtf8;

// iconv_open returns (iconv_t)-1 when it has no CP932-to-UTF-8 converter. The descriptor is only a
// probe and is closed at once.
bool HaveCp932() {
    const iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
}

// what names the row in failure traces, raw is the input bytes, and expected is the UTF-8 result.
// needsCp932 marks rows whose expectation depends on Shift-JIS decoding.
struct Case {
    const char* what;
    std::string raw;
    std::string expected;
    bool needsCp932 = false;
};

TEST(NameToUtf8, DecodesByTheDocumentedRule) {
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII kept", "Scene_Root", "Scene_Root"},
        {"UTF-8 kept", "K\xC3\xB6rper_\xE8\xBA\xAB\xE4\xBD\x93_\xF0\x9F\x99\x82", "K\xC3\xB6rper_\xE8\xBA\xAB\xE4\xBD\x93_\xF0\x9F\x99\x82"},
        // 体 (0x91 0xCC), 表 (0x95 0x5C: a backslash as its second byte), ｱ (half-width 0xB1).
        {"Shift-JIS", "\x91\xCC_\x95\x5C_\xB1", "\xE4\xBD\x93_\xE8\xA1\xA8_\xEF\xBD\xB1", true},
        {"Latin-1 where Shift-JIS does not decode", "Caf\xE9", "Caf\xC3\xA9"},
        {"Latin-1 where Shift-JIS gives only private use", "K\xF6pf", "K\xC3\xB6pf"},
        {"Latin-1 with a byte Shift-JIS has no lead for", "\xE9t\xE9\x80\xFF", "\xC3\xA9t\xC3\xA9\xC2\x80\xC3\xBF"},
        // Not UTF-8, so not kept: these bytes happen to be Shift-JIS (縺; ﾀｯ; 烙ｯ).
        {"truncated multibyte UTF-8", "ab\xE3\x81", "ab\xE7\xB8\xBA", true},
        {"overlong slash is not UTF-8", "\xC0\xAF", "\xEF\xBE\x80\xEF\xBD\xAF", true},
        {"overlong three-byte is not UTF-8", "\xE0\x80\xAF", "\xE7\x83\x99\xEF\xBD\xAF", true},
        {"truncated multibyte at the end, no Shift-JIS either", "ab\xF0\x9F", "ab\xC3\xB0\xC2\x9F"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"beyond U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    };
    const bool cp932 = HaveCp932();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the rows that need CP932 are skipped; every other row is still checked.
        if (c.needsCp932 && !cp932) continue;
        const std::string got = NameToUtf8(c.raw);
        EXPECT_EQ(got, c.expected);
        // Whatever the expected value, the output must also pass IsValidUtf8.
        EXPECT_TRUE(IsValidUtf8(got));
    }
    // The skip comes after the loop, so the other rows have already run. Any EXPECT failure
    // recorded before it still fails the test.
    if (!cp932) GTEST_SKIP() << "glibc's CP932 converter (gconv) is not installed: Shift-JIS rows not run";
}

// Covers 256 one-byte inputs, 65536 two-byte ones, and 65536 three-byte ones ending in 0x80. The
// first failure stops the test, and the streamed values identify its bytes.
TEST(NameToUtf8, NeverGivesInvalidUtf8) {
    // Every one- and two-byte name, and a few three-byte ones with each lead.
    for (int a = 0; a < 256; ++a) {
        std::string one(1, char(a));
        ASSERT_TRUE(IsValidUtf8(NameToUtf8(one))) << a;
        for (int b = 0; b < 256; ++b) {
            std::string two{char(a), char(b)};
            ASSERT_TRUE(IsValidUtf8(NameToUtf8(two))) << a << ' ' << b;
            std::string three{char(a), char(b), '\x80'};
            ASSERT_TRUE(IsValidUtf8(NameToUtf8(three))) << a << ' ' << b;
        }
    }
}

TEST(IsValidUtf8, AcceptsEveryShortestFormAndNothingElse) {
    EXPECT_TRUE(IsValidUtf8("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
    const char* bad[] = {"\x80", "\xC1\xBF", "\xC2", "\xC2\x41", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
                         "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF"};
    // Streaming the length tells failing entries apart, since their bytes may not print readably.
    // None of the entries contains a zero byte, so each C string ends at its last listed byte.
    for (const char* b : bad) EXPECT_FALSE(IsValidUtf8(b)) << std::string(b).size();
}

}  // namespace
