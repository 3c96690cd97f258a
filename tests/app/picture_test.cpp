// The picture file's parts: the background found from two clears, PNG
// encoding (decoded back), and a file written whole or not at all.
#include "app/picture.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The picture's bytes in memory order.
std::vector<unsigned char> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<unsigned char> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST(PictureFromTwoClears, PixelsThatFollowTheClearAreTransparentTheOthersOpaque) {
    // Model pixels are the same on both backgrounds, whatever their colour
    // (black and white included); background pixels follow the clear.
    std::vector<std::uint32_t> pixels = {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF123456, 0xFF000000};
    const std::vector<std::uint32_t> onWhite = {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF123456, 0xFFFFFF00};
    ASSERT_TRUE(PictureFromTwoClears(pixels, onWhite));
    const std::vector<unsigned char> expected = {0,    0,    0,    0,     // background
                                                 0,    0,    0,    0xFF,  // black model pixel
                                                 0xFF, 0xFF, 0xFF, 0xFF,  // white model pixel
                                                 0x12, 0x34, 0x56, 0xFF,  // coloured model pixel
                                                 0,    0,    0,    0};    // differs in part: background
    EXPECT_EQ(Bytes(pixels), expected);
}

TEST(PictureFromTwoClears, ReadBacksOfDifferentSizesAreRefused) {
    std::vector<std::uint32_t> pixels = {0xFF000000, 0xFF000000};
    EXPECT_FALSE(PictureFromTwoClears(pixels, {0xFF000000}));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0xFF000000, 0xFF000000}));
}

std::vector<unsigned char> DecodeRgba(const std::vector<unsigned char>& png, spng_ihdr& header) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    std::size_t size = 0;
    std::vector<unsigned char> out;
    if (spng_get_ihdr(ctx, &header) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

TEST(EncodePng, RoundTripsEveryPixelAsEightBitRgba) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 5}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<unsigned char> rgba(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 37 + 11);
        std::vector<unsigned char> png;
        std::string error;
        ASSERT_TRUE(EncodePng(rgba.data(), rgba.size(), w, h, png, error)) << error;
        spng_ihdr header{};
        EXPECT_EQ(DecodeRgba(png, header), rgba);
        EXPECT_EQ(header.width, std::uint32_t(w));
        EXPECT_EQ(header.height, std::uint32_t(h));
        EXPECT_EQ(header.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        EXPECT_EQ(header.bit_depth, 8);
    }
}

TEST(EncodePng, PixelsThatDoNotMatchTheSizeAreRefused) {
    std::vector<unsigned char> png;
    std::string error;
    const std::vector<unsigned char> short15(15);
    EXPECT_FALSE(EncodePng(short15.data(), short15.size(), 2, 2, png, error));
    EXPECT_FALSE(EncodePng(short15.data(), 0, 0, 0, png, error));
    EXPECT_FALSE(EncodePng(nullptr, 16, 2, 2, png, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(png.empty());
}

class PictureFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tolvane-picture.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

TEST_F(PictureFileTest, CommitPutsTheWholeFileInPlaceWithTheUsualPermissions) {
    const fs::path path = dir_ / "p.png";
    std::ofstream(path) << "old";
    std::string error;
    TPictureFile file;
    ASSERT_TRUE(file.Open(path.string(), error)) << error;
    EXPECT_EQ(Read(path), "old") << "the name shows the old file until the commit";
    EXPECT_EQ(Names().size(), 2u) << "a temporary file beside it";
    ASSERT_TRUE(file.Commit({'n', 'e', 'w'}, error)) << error;
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PictureFileTest, WithoutACommitNothingIsLeft) {
    {
        std::string error;
        TPictureFile file;
        ASSERT_TRUE(file.Open((dir_ / "p.png").string(), error)) << error;
    }
    EXPECT_TRUE(Names().empty());
}

TEST_F(PictureFileTest, AFolderThatCannotBeWrittenFailsAtOpen) {
    std::string error;
    TPictureFile file;
    EXPECT_FALSE(file.Open((dir_ / "missing" / "p.png").string(), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(file.Commit({'x'}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(Names().empty());
}

TEST_F(PictureFileTest, ARenameThatFailsLeavesNoTemporaryFile) {
    // A folder of the picture's name cannot be replaced by a file.
    fs::create_directories(dir_ / "p.png" / "inside");
    std::string error;
    TPictureFile file;
    ASSERT_TRUE(file.Open((dir_ / "p.png").string(), error)) << error;
    EXPECT_FALSE(file.Commit({'x'}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
    EXPECT_TRUE(fs::is_directory(dir_ / "p.png" / "inside"));
}

}  // namespace
