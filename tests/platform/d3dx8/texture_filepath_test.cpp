// Windows file names found on Linux: as given, "\" as "/", then letter case
// ignored component by component.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d3dx8/image_file.h"
#include "d3dx8/util/filepath.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder for each test, removed afterwards.
class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tolvane-filepath-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    std::string root_;
};

class FileNames : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directories(root_ + "/Media/Textures");
        fs::create_directories(root_ + "/Media/Folder.bmp");  // a folder named like a file
        fixtures::WriteFile(root_ + "/Media/Textures/Wood.BMP", fixtures::FromInts({'w', 'o', 'o', 'd'}));
        fixtures::WriteFile(root_ + "/Media/Textures/a.png", fixtures::FromInts({'l', 'o', 'w'}));
        fixtures::WriteFile(root_ + "/Media/Textures/A.png", fixtures::FromInts({'u', 'p'}));
        fixtures::WriteFile(root_ + "/Media/Textures/B.png", fixtures::FromInts({'B'}));
        fixtures::WriteFile(root_ + "/Media/Textures/b.PNG", fixtures::FromInts({'b'}));
        fixtures::WriteFile(root_ + "/Media/back\\slash.bmp", fixtures::FromInts({'\\'}));
    }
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

// --- Texture names of a model: as written, else their last parts beside it ---------------

// "表" and "ソ" in Shift-JIS: each ends in 0x5C, the byte of "\".
const std::string kHyou = "\x95\x5C", kSo = "\x83\x5C";

class TextureNames : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        models_ = root_ + "/models/";
        for (const std::string& dir : std::vector<std::string>{"models/Tex", "models/Textures", "models/sub", "models/" + kHyou,
                                       "models/" + kSo + "ft", "Textures", "sibling", "elsewhere"})
            fs::create_directories(root_ + "/" + dir);
        for (const std::string& file : std::vector<std::string>{"models/hull.bmp", "models/Tex/Skin.BMP", "models/Textures/Hydrant.tga", "models/sub/deep.bmp",
              "models/" + kHyou + "/tex.bmp", "models/" + kSo + "ft/" + kSo + ".png", "Textures/Up.tga",
              "outside.bmp", "sibling/only.bmp", "elsewhere/abs.bmp"})
            fixtures::WriteFile(root_ + "/" + file, fixtures::FromInts({'x'}));
    }
    std::string models_;
};

TEST_F(TextureNames, AreFoundAsWrittenElseByTheirLastPartsBesideTheModel) {
    using How = d3dx::TextureFileFound;
    const struct {
        std::string name;      // as the model writes it
        std::string expected;  // below the test folder; empty: not found
        How how;
    } rows[] = {
        // The model's own lookup, unchanged: its folder + the name.
        {"hull.bmp", "models/hull.bmp", How::asWritten},
        {"HULL.BMP", "models/hull.bmp", How::asWritten},
        {"tex\\SKIN.bmp", "models/Tex/Skin.BMP", How::asWritten},
        {"..\\textures\\up.tga", "Textures/Up.tga", How::asWritten},  // the name itself names the parent
        {"..\\outside.bmp", "outside.bmp", How::asWritten},
        {"..\\sibling\\only.bmp", "sibling/only.bmp", How::asWritten},
        // Absolute Windows and Unix names: the file name, then folder and file name.
        {"D:\\Art\\Monster\\hull.bmp", "models/hull.bmp", How::fileName},
        {"C:/Users/someone/Desktop/HULL.bmp", "models/hull.bmp", How::fileName},
        {"/home/artist/hull.bmp", "models/hull.bmp", How::fileName},
        {"C:\\Users\\me\\Models\\Tex\\skin.bmp", "models/Tex/Skin.BMP", How::folderAndFileName},
        {"d:tex\\skin.bmp", "models/Tex/Skin.BMP", How::folderAndFileName},
        {"X:\\a\\b\\SUB\\deep.bmp", "models/sub/deep.bmp", How::folderAndFileName},
        // A folder in other case, where the name's own folder has not the file.
        {"..\\textures\\Hydrant.tga", "models/Textures/Hydrant.tga", How::folderAndFileName},
        // Shift-JIS folders whose second byte is 0x5C.
        {kHyou + "\\tex.bmp", "models/" + kHyou + "/tex.bmp", How::folderAndFileName},
        {"D:\\data\\" + kHyou + "\\TEX.BMP", "models/" + kHyou + "/tex.bmp", How::folderAndFileName},
        {"C:\\" + kSo + "ft\\" + kSo + ".png", "models/" + kSo + "ft/" + kSo + ".png", How::folderAndFileName},
        {"C:\\" + kSo + "FT\\" + kSo + ".png", "models/" + kSo + "ft/" + kSo + ".png", How::folderAndFileName},
        // A Latin-1 name that also reads as Shift-JIS ("\xE9t\xE9" ends in 0xE9 0x5C).
        {"C:\\\xE9t\xE9\\hull.bmp", "models/hull.bmp", How::fileName},
        // Not found: nothing is looked for outside what the name names.
        {"outside.bmp", "", How::none},                   // a parent's file
        {"only.bmp", "", How::none},                      // a sibling folder's file
        {"D:\\sibling\\only.bmp", "", How::none},         // a sibling not below the model
        {"..\\Other\\only.bmp", "", How::none},
        {root_ + "/elsewhere/abs.bmp", "", How::none},    // exists as written, outside the tree
        {"deep.bmp", "", How::none},                      // no search of sub-folders
        {"C:\\a\\deep.bmp", "", How::none},
        {"D:\\Art\\", "", How::none},                     // a folder
        {"D:\\Art\\..", "", How::none},
        {"D:", "", How::none},
        {"", "", How::none},
        {std::string("hull.bmp\0x", 10), "", How::none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const d3dx::TextureFile found = d3dx::FindTextureFile(models_, r.name);
        EXPECT_EQ(found.how, r.how);
        if (r.expected.empty()) {
            EXPECT_EQ(found.path, "");
        } else {
            std::error_code ec;
            EXPECT_TRUE(fs::equivalent(found.path, root_ + "/" + r.expected, ec)) << found.path;
            if (r.how == How::asWritten) {
                EXPECT_EQ(found.path, d3dx::FindImageFile(models_ + r.name));
            }
        }
    }
}

TEST_F(TextureNames, OnlyNamesThatAreNotUtf8ButReadAsCodePage932AreShiftJis) {
    const struct {
        std::string name;
        bool shiftJis;
    } rows[] = {
        {kHyou + "\\tex.bmp", true},
        {"\xB1\xB2.bmp", true},             // single-byte katakana
        {"\xE9t\xE9\\x.bmp", true},         // Latin-1 that reads as Shift-JIS
        {"plain\\name.bmp", false},          // ASCII is UTF-8
        {"\xE8\xA1\xA8\\tex.bmp", false},  // "表" in UTF-8
        {"\x95", false},                     // a lead byte without its trail
        {"\x95\x3F", false},                 // a trail byte out of range
        {"\x80x.bmp", false},
        {"caf\xE9", false},                  // a lead byte at the end
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d3dx::IsShiftJisName(r.name), r.shiftJis);
    }
}

TEST_F(TextureNames, TheNoteSaysWhereAndHow) {
    const d3dx::TextureFile found = d3dx::FindTextureFile(models_, "D:\\Art\\Monster\\hull.bmp");
    ASSERT_EQ(found.how, d3dx::TextureFileFound::fileName);
    EXPECT_EQ(d3dx::TextureFoundNote("D:\\Art\\Monster\\hull.bmp", found),
              "texture \"D:\\Art\\Monster\\hull.bmp\" not found as written; using " + found.path +
                  " (its file name beside the model)");
    EXPECT_EQ(d3dx::TextureFoundNote("hull.bmp", d3dx::FindTextureFile(models_, "hull.bmp")), "");
}

}  // namespace
