// The picture file's parts: the background found from two clears, PNG
// encoding (decoded back), and the picture's file: written in place when it
// is there already, beside it and renamed when not, untouched on failure.
#include "app/pictures/picture.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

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
    // Copying raw memory shows the byte order the pixels are left in, not the word values, so each
    // expected group lists red, green, blue and alpha.
    std::vector<unsigned char> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The first vector is rewritten in place. Worked case: the first pixel is black on one read-back
// and white on the other, so it is background and becomes four zero bytes; the fourth, 0xFF123456
// on both, stays opaque as 12 34 56 FF; the fifth differs only in part and is still background.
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

// A size mismatch is refused before anything is touched: the pixels keep their original values.
TEST(PictureFromTwoClears, ReadBacksOfDifferentSizesAreRefused) {
    std::vector<std::uint32_t> pixels = {0xFF000000, 0xFF000000};
    EXPECT_FALSE(PictureFromTwoClears(pixels, {0xFF000000}));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0xFF000000, 0xFF000000}));
}

// Decodes with libspng into eight-bit RGBA and fills the header from the IHDR chunk. Any failure
// (header, size or decode) gives an empty vector, so the comparison with the input fails instead
// of reading garbage; the context is freed on every path.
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
    // Byte i is (i * 37 + 11) mod 256, e.g. 11, 48, 85, 122, then byte 7 = 270 mod 256 = 14, so
    // alpha bytes vary too and the round trip checks them exactly.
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

// Three refusals: 15 bytes where 2 x 2 x 4 = 16 are needed, a zero size, and a null pointer with
// the right size. The error text and the empty output are checked after the last one.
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

// Each test gets its own fresh folder from mkdtemp, removed with everything in it afterwards;
// Names sorts the entries so whole lists can be compared.
class PictureFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, so templ holds the folder's real name
        // after the call.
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

TEST_F(PictureFileTest, AMissingFileIsWrittenBesideAndRenamedWithTheUsualPermissions) {
    const fs::path path = dir_ / "p.png";
    std::string error;
    TPictureFile file;
    ASSERT_TRUE(file.Open(path.string(), error)) << error;
    EXPECT_FALSE(file.InPlace());
    EXPECT_FALSE(fs::exists(path)) << "no name until the commit";
    EXPECT_EQ(Names().size(), 1u) << "a temporary file beside it";
    ASSERT_TRUE(file.Commit({'n', 'e', 'w'}, error)) << error;
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The umask can only be read by setting it, so it is set to zero and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// What a thumbnailer such as tumbler does: it makes the output file, holds it
// open, and reads the picture through its own handle once the program ends.
TEST_F(PictureFileTest, AnExistingFileIsWrittenInPlaceAndReadThroughAHandleOpenedBefore) {
    const fs::path path = dir_ / "p.png";
    // The old content is longer than the new so that reading back exactly "new" proves the file
    // was cut, not just overwritten at its start.
    std::ofstream(path) << "the old content, longer than the new";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Opened before Open and Commit, so it names the inode that was there at the start.
    const int held = open(path.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    std::string error;
    TPictureFile file;
    ASSERT_TRUE(file.Open(path.string(), error)) << error;
    EXPECT_TRUE(file.InPlace());
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"}) << "no temporary file";
    EXPECT_EQ(Read(path), "the old content, longer than the new") << "untouched until the commit";
    ASSERT_TRUE(file.Commit({'n', 'e', 'w'}, error)) << error;

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one renamed over it";
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_mode & 0777, 0640u) << "its own permissions kept";
    EXPECT_EQ(Read(path), "new") << "cut to the new length";
    char through[64] = {};
    // Nothing has been read through this handle yet, so it reads from offset zero and sees what
    // the commit wrote into the same inode.
    const ssize_t n = read(held, through, sizeof through);
    close(held);
    EXPECT_EQ(std::string(through, n > 0 ? std::size_t(n) : 0), "new") << "read through the handle held open";
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
}

// A render that fails never commits: whatever was there stays, whichever way
// the file was to be written.
TEST_F(PictureFileTest, WithoutACommitAnExistingFileKeepsItsContent) {
    const fs::path path = dir_ / "p.png";
    std::ofstream(path) << "old";
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        std::string error;
        TPictureFile file;
        ASSERT_TRUE(file.Open(path.string(), error)) << error;
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
}

// A name that is not a regular file is never written through: a symbolic link
// (to a file, or dangling) or a FIFO is replaced by the picture beside it,
// and what a link points to stays as it was. Open never blocks on the FIFO.
TEST_F(PictureFileTest, ANameThatIsNotARegularFileIsReplacedNeverWrittenThrough) {
    enum Kind { LinkToFile, DanglingLink, Fifo };
    // Both names are removed first in each pass, because the previous pass leaves a regular p.png
    // behind.
    for (Kind kind : {LinkToFile, DanglingLink, Fifo}) {
        SCOPED_TRACE(kind == LinkToFile ? "link to a file" : kind == DanglingLink ? "dangling link" : "FIFO");
        const fs::path elsewhere = dir_ / "elsewhere", path = dir_ / "p.png";
        fs::remove(elsewhere);
        fs::remove(path);
        if (kind == LinkToFile) std::ofstream(elsewhere) << "not yours";
        if (kind == Fifo) {
            // A FIFO with no reader: opening it for writing without O_NONBLOCK would wait for a
            // reader, and the test would hang.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            fs::create_symlink(elsewhere, path);
        }
        std::string error;
        TPictureFile file;
        ASSERT_TRUE(file.Open(path.string(), error)) << error;
        EXPECT_FALSE(file.InPlace());
        ASSERT_TRUE(file.Commit({'n', 'e', 'w'}, error)) << error;
        // symlink_status does not follow a link, so this holds only if the name itself is now a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the name is now the picture";
        EXPECT_EQ(Read(path), "new");
        if (kind == LinkToFile) {
            EXPECT_EQ(Read(elsewhere), "not yours");
        }
        if (kind == DanglingLink) {
            EXPECT_FALSE(fs::exists(elsewhere)) << "nothing made where the link pointed";
        }
    }
}

// A write that fails (here: the process's file size limit) is reported;
// beside the file nothing is left and the old content stays.
TEST_F(PictureFileTest, AWriteThatFailsIsReported) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignored,
    // the write fails with EFBIG instead.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    const std::vector<unsigned char> big(64 * 1024, 'n');
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new file");
        const fs::path path = dir_ / "p.png";
        fs::remove(path);
        if (existing) std::ofstream(path) << "old";
        std::string error;
        TPictureFile file;
        ASSERT_TRUE(file.Open(path.string(), error)) << error;
        EXPECT_EQ(file.InPlace(), existing);
        // The limit is lowered only around the commit, after Open, so the 64 KiB write fails while
        // the rest of the process writes freely.
        struct rlimit low = old;
        low.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        const bool committed = file.Commit(big, error);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(committed);
        EXPECT_NE(error.find("cannot write the picture"), std::string::npos) << error;
        if (!existing) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(Names().empty()) << "no temporary file left";
        } else {
            EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
        }
    }
    signal(SIGXFSZ, oldHandler);
}

// For a new file, dropping the TPictureFile without a Commit removes the temporary file beside it.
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
    // The parent folder does not exist, so Open fails with the system's "No such file" message,
    // and a Commit after the failed Open fails too.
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
