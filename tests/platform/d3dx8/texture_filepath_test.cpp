// Windows file names found on Linux: as given, "\" as "/", then letter case
// ignored component by component.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "d3dx8/util/filepath.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;

namespace {

class FileNames : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tolvane-filepath-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ + "/Media/Textures");
        fs::create_directories(root_ + "/Media/Folder.bmp");  // a folder named like a file
        fixtures::WriteFile(root_ + "/Media/Textures/Wood.BMP", fixtures::FromInts({'w', 'o', 'o', 'd'}));
        fixtures::WriteFile(root_ + "/Media/Textures/a.png", fixtures::FromInts({'l', 'o', 'w'}));
        fixtures::WriteFile(root_ + "/Media/Textures/A.png", fixtures::FromInts({'u', 'p'}));
        fixtures::WriteFile(root_ + "/Media/Textures/B.png", fixtures::FromInts({'B'}));
        fixtures::WriteFile(root_ + "/Media/Textures/b.PNG", fixtures::FromInts({'b'}));
        fixtures::WriteFile(root_ + "/Media/back\\slash.bmp", fixtures::FromInts({'\\'}));
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    std::string root_;
};

TEST_F(FileNames, FindsWindowsNamesOnTheDisk) {
    const std::string wood = root_ + "/Media/Textures/Wood.BMP";
    const struct {
        const char* name;  // appended to the test folder
        std::string expected;
    } rows[] = {
        {"/Media/Textures/Wood.BMP", wood},
        {"\\Media\\Textures\\Wood.BMP", wood},
        {"/Media\\\\Textures\\Wood.BMP", wood},      // doubled separators, as in .X strings
        {"//Media//Textures//Wood.BMP", root_ + "//Media//Textures//Wood.BMP"},  // as given: it exists
        {"/media/textures/wood.bmp", wood},
        {"\\MEDIA\\TEXTURES\\WOOD.BMP", wood},
        {"/Media/Textures/../Textures/wOOD.bmp", root_ + "/Media/Textures/../Textures/Wood.BMP"},
        {"/Media/./textures/Wood.bmp", root_ + "/Media/./Textures/Wood.BMP"},
        // An exact match wins; among case variants the first in byte order.
        {"/Media/Textures/a.png", root_ + "/Media/Textures/a.png"},
        {"/Media/Textures/A.png", root_ + "/Media/Textures/A.png"},
        {"/Media/Textures/a.PNG", root_ + "/Media/Textures/A.png"},
        {"/Media/Textures/b.png", root_ + "/Media/Textures/B.png"},
        // A name with a backslash in it is found as given first.
        {"/Media/back\\slash.bmp", root_ + "/Media/back\\slash.bmp"},
        // Not there, or not a file.
        {"/Media/Textures/Wood.bmp.bak", ""},
        {"/Media/Missing/Wood.BMP", ""},
        {"/Media/Textures", ""},
        {"/Media/Textures/", ""},
        {"/Media/folder.bmp", ""},
        {"/Media/Textures/Wood.BMP/", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d3dx::ResolveFileName(root_ + r.name), r.expected);
    }
}

TEST_F(FileNames, RelativeNamesStartInTheWorkingFolder) {
    const std::string saved = fs::current_path();
    fs::current_path(root_ + "/Media");
    EXPECT_EQ(d3dx::ResolveFileName("textures\\WOOD.bmp"), "Textures/Wood.BMP");
    EXPECT_EQ(d3dx::ResolveFileName(".\\Textures\\wood.bmp"), "./Textures/Wood.BMP");
    EXPECT_EQ(d3dx::ResolveFileName("C:\\Media\\Textures\\Wood.BMP"), "");  // drive letters lead nowhere
    fs::current_path(saved);
}

TEST_F(FileNames, EmptyAndEmbeddedNulNamesFindNothing) {
    EXPECT_EQ(d3dx::ResolveFileName(""), "");
    std::string withNul = root_ + "/Media/Textures/Wood.BMP";
    ASSERT_EQ(d3dx::ResolveFileName(withNul), withNul);
    withNul += std::string(1, '\0') + "x";
    EXPECT_EQ(d3dx::ResolveFileName(withNul), "");
}

TEST_F(FileNames, OnlyRegularFilesAreFound) {
    const std::string wood = root_ + "/Media/Textures/Wood.BMP";
    EXPECT_EQ(d3dx::ResolveFileName(root_ + "\\media\\textures\\wood.bmp"), wood);
    EXPECT_EQ(d3dx::ResolveFileName(root_ + "/Media/none.bmp"), "");
    EXPECT_EQ(d3dx::ResolveFileName(root_ + "/Media/Textures"), "") << "a folder is not a file";
    EXPECT_EQ(d3dx::ResolveFileName(root_ + "/media/textures/"), "");
}

}  // namespace
