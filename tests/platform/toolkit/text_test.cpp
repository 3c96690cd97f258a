/*
 * Checks the toolkit's text helpers: Format's printf-like directives in the C locale and under a
 * locale with a decimal comma, ExtractFilePath's split at the last slash, case-blind lookup in
 * TStringList, and the ordering from AnsiCompareText. The table tests run each row through one
 * assertion, and SCOPED_TRACE names the row that fails. The locale is process-wide state, so each
 * test that changes it sets it back to "C". The comma-locale fixture finds or builds a suitable
 * locale once per suite and skips its test when none can be had.
 */
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using vcl::Format;
using vcl::TVarRec;

namespace {

// One row of a Format table: the format string, the arguments it is given and the exact text
// expected back.
struct FormatCase {
    const char* format;
    std::vector<TVarRec> args;
    const char* expected;
};

TEST(Format, DirectivesInTheCLocale) {
    // Format follows the current locale, so the C locale is set first to make the decimal point a
    // dot in the floating rows below.
    std::setlocale(LC_ALL, "C");
    // Besides the plain directives, the rows fix how mismatches behave. A directive with no
    // argument left stays as written. A directive whose argument has the wrong kind also stays
    // literal but still uses that argument up, so in "kind %f then %d" the 1 is passed over by %f
    // and %d prints 2. A lone or unknown % is kept. Other rows show 32-bit wrapping: -1 under %u
    // gives 4294967295. The sign counts toward a zero-padded width: %05d of -42 gives "-0042".
    const FormatCase table[] = {
        {" Speed: %d  (Use \"+\" to increase or \"-\" to decrease speed.)", {100},
         " Speed: 100  (Use \"+\" to increase or \"-\" to decrease speed.)"},
        {"%d|%d|%d", {0, -5, 2147483647}, "0|-5|2147483647"},
        {"%u|%u", {7u, -1}, "7|4294967295"},
        {"%x|%x", {255, -1}, "ff|ffffffff"},
        {"[%s] and [%s]", {"C:\\dir\\tex.bmp", std::string("two")}, "[C:\\dir\\tex.bmp] and [two]"},
        {"%.2f fps", {57.346}, "57.35 fps"},
        {"%.0f|%.3f|%f", {2.5, -0.0005, 1.0}, "2|-0.001|1.000000"},
        {"%.2f", {1234567.891}, "1234567.89"},
        {"100%% done", {}, "100% done"},
        {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
        {"%.3s", {"abcdef"}, "abc"},
        {"missing %d and %s", {1}, "missing 1 and %s"},
        {"kind %d %s", {"text", 3}, "kind %d %s"},
        {"kind %f then %d", {1, 2}, "kind %f then 2"},
        {"trailing %", {}, "trailing %"},
        {"unknown %q", {1}, "unknown %q"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.format);
        // The braced list builds the TVarRec vector from ints, unsigned values, doubles, C strings
        // and std::string alike.
        EXPECT_EQ(Format(row.format, row.args), row.expected);
    }
}

TEST(Format, HugeWidthIsCapped) {
    // The requested width is far beyond any sensible buffer. The result only has to stay within
    // 2048 characters and still end with the formatted digit, so the number survives while the
    // padding is cut.
    std::string s = Format("%999999999d", {1});
    EXPECT_LE(s.size(), 2048u);
    EXPECT_EQ(s.back(), '1');
}

// A locale with a decimal comma, built into a temporary folder when the
// machine has none installed.
class CommaLocale : public testing::Test {
protected:
    // Runs once before the suite. It first tries installed locales that use a decimal comma, and
    // on the first one setlocale accepts it records the name and restores C. Otherwise it compiles
    // a de_DE locale with localedef into a per-process temporary folder and points LOCPATH at it.
    // If localedef fails and no LC_NUMERIC file exists either, installed is left empty.
    static void SetUpTestSuite() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                installed = name;
                std::setlocale(LC_ALL, "C");
                return;
            }
        }
        // The process id in the folder name keeps test processes running side by side from
        // sharing, or removing, each other's folder.
        folder = std::filesystem::temp_directory_path() / ("tolvane-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::string cmd = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(folder / "de_DE.UTF-8" / "LC_NUMERIC")) return;
        // LOCPATH tells the C library to look for locale data in this folder. It has to be set
        // before SetUp calls setlocale with the built name.
        setenv("LOCPATH", folder.c_str(), 1);
        installed = "de_DE.UTF-8";
    }
    // Removes LOCPATH and the folder only when a locale was built. When an installed locale was
    // used, folder stays empty and nothing is removed.
    static void TearDownTestSuite() {
        std::setlocale(LC_ALL, "C");
        if (!folder.empty()) {
            unsetenv("LOCPATH");
            std::filesystem::remove_all(folder);
        }
    }
    void SetUp() override {
        // Each test switches to the comma locale itself. It is skipped rather than failed when the
        // suite setup found nothing, or when setlocale now refuses the name.
        if (installed.empty() || !std::setlocale(LC_ALL, installed.c_str())) GTEST_SKIP() << "no comma locale could be built";
    }
    // Sets C back so later tests in this binary see a dot as the decimal point.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    // Name of the usable comma locale, or empty when none was found or built.
    static std::string installed;
    // Temporary folder holding a built locale. It is empty when an installed locale served.
    static std::filesystem::path folder;
};
std::string CommaLocale::installed;
std::filesystem::path CommaLocale::folder;

TEST_F(CommaLocale, DecimalSeparatorIsTheLocalesAndThereIsNoGrouping) {
    // Guards the premise: if the decimal point is not a comma, the Format checks below would prove
    // nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(Format("%.2f", {57.346}), "57,35");
    // For 1234567.891 under %.2f only the decimal point changes; no group separator is inserted,
    // whatever grouping the locale defines.
    EXPECT_EQ(Format("%.2f", {1234567.891}), "1234567,89") << "no group separator";
    EXPECT_EQ(Format("%d", {1234567}), "1234567");
    EXPECT_EQ(Format("%.0f", {3.0}), "3");
}

// ExtractFilePath keeps everything up to and including the last '/'. A name with no '/' therefore
// gives an empty string, and a path that ends in '/' comes back whole.
TEST(ExtractFilePath, UpToAndIncludingTheLastSlash) {
    const struct {
        const char* in;
        const char* out;
    } table[] = {
        {"/home/u/models/cube.x", "/home/u/models/"},
        {"/cube.x", "/"},
        {"cube.x", ""},
        {"", ""},
        {"dir/", "dir/"},
        {"C:\\models\\cube.x", ""},  // backslashes are not separators here
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(vcl::ExtractFilePath(row.in), row.out);
    }
}

TEST(StringList, IndexOfIgnoresLetterCase) {
    // Under C.UTF-8 the library reads multibyte text as UTF-8, which the folding of the non-ASCII
    // letters below depends on.
    std::setlocale(LC_ALL, "C.UTF-8");
    vcl::TStringList list;
    EXPECT_EQ(list.IndexOf("x"), -1);
    // Add returns the index of the new entry, counting from 0 in the order of adding.
    EXPECT_EQ(list.Add("/models/Tex.BMP"), 0);
    EXPECT_EQ(list.Add("/models/\xC3\x84pfel.png"), 1);   // "Äpfel" in UTF-8
    EXPECT_EQ(list.Add("/models/\xC4.png"), 2);            // a Latin-1 byte, not UTF-8
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("/MODELS/tex.bmp"), 0);
    EXPECT_EQ(list.IndexOf("/models/\xC3\xA4PFEL.PNG"), 1) << "non-ASCII letters fold too";
    EXPECT_EQ(list.IndexOf("/models/\xC4.png"), 2);
    // A byte that is not valid UTF-8 is compared as it stands, so each such byte matches only
    // itself.
    EXPECT_EQ(list.IndexOf("/models/\xC5.png"), -1) << "two different invalid bytes are not equal";
    list.Delete(0);
    // An index past the end is ignored, so only the first Delete lowers the count, from 3 to 2,
    // and shifts the later entries down.
    list.Delete(7);  // out of range: nothing
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf("/models/tex.bmp"), -1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    std::setlocale(LC_ALL, "C");
}

TEST(StringList, AnsiCompareTextOrdersAndMatches) {
    // The result is signed like strcmp's, taken after case folding: zero for equal text, negative
    // when the first string sorts earlier. A trailing space makes two strings unequal.
    EXPECT_EQ(vcl::AnsiCompareText("Hello", "hELLO"), 0);
    EXPECT_LT(vcl::AnsiCompareText("apple", "Banana"), 0);
    EXPECT_GT(vcl::AnsiCompareText("cherry", "BANANA"), 0);
    EXPECT_NE(vcl::AnsiCompareText("a", "a "), 0);
    EXPECT_EQ(vcl::AnsiCompareText("", ""), 0);
}

}  // namespace
