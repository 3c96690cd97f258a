#include "win/filter.h"
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A filter list written as a literal with its embedded zeros; the literal's
// own terminator is not part of it.
template <size_t N>
std::string Raw(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST(FileFilter, PairsBecomeQtNameFilters) {
    const struct {
        const char* label;
        std::string raw;  // with its embedded zeros
        std::vector<std::string> expected;
    } table[] = {
        {"one pair", Raw("X Files\0*.x\0\0"), {"X Files (*.x)"}},
        {"two pairs, several patterns", Raw("Meshes\0*.x;*.X\0All\0*.*\0\0"), {"Meshes (*.x *.X)", "All (*.*)"}},
        {"blanks around patterns", Raw("Images\0 *.png ; *.bmp\0\0"), {"Images (*.png *.bmp)"}},
        {"empty list", Raw("\0"), {}},
        {"patterns already in the description", Raw("X Files (*.x)\0*.x\0Meshes (*.x;*.X)\0*.x;*.X\0\0"),
         {"X Files (*.x)", "Meshes (*.x *.X)"}},
        {"description without pattern", Raw("Broken\0\0"), {"Broken (*)"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(tolvane::win::ParseFilter(row.raw.c_str()), row.expected);
    }
    EXPECT_TRUE(tolvane::win::ParseFilter(nullptr).empty());
}

TEST(FileFilter, UnterminatedTextStopsAtTheCap) {
    // A description that never ends within the cap is dropped, not read past.
    std::string huge(100000, 'a');
    EXPECT_TRUE(tolvane::win::ParseFilter(huge.c_str()).empty());
}

TEST(Display, NoDisplayMeansTwentyFourBitsAndNoSwap) {
    // Without a reachable X display the depth is 24 and the buttons are not swapped.
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    setenv("DISPLAY", ":9999", 1);
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(dc, 99), 0);
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    else unsetenv("DISPLAY");
}

TEST(Dialogs, WithoutAnApplicationNothingIsShown) {
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), 0);
    InitCommonControls();
}

}  // namespace
