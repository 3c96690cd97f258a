// Following files: changes written in place or by a rename over the name,
// reported once the files have been quiet; names found as the texture loader
// finds them.
#include "sys/filewatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own fresh directory under the system temp folder, and TearDown removes it, so
// no test sees another's files.
class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tolvane-watch-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer it is given, which is why tmpl is passed by
        // data() and then read back as the directory name; a null result stops the test before
        // anything is written.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static void Write(const std::string& path, const std::string& text) {
        // Truncating makes the file hold exactly the new text, so a shorter write leaves nothing
        // of the old one.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Written beside, then renamed over the name, as editors save.
    void Replace(const std::string& path, const std::string& text) const {
        // The temp file is made in the same directory as the target, so the rename stays inside
        // one folder and puts the new file in place under the watched name.
        const std::string temp = Path(".save-tmp");
        Write(temp, text);
        fs::rename(temp, path);
    }
    // Polls now and just short of the quiet time (both must say nothing),
    // then after it.
    static bool ChangeAfterQuiet(TFileWatch& w) {
        // All three polls are timed from one reading of now, so the gap to the quiet time is fixed
        // and does not depend on how fast the test runs; a report from either early poll makes the
        // result false.
        const auto t = TFileWatch::Clock::now();
        if (w.Poll(t)) return false;
        if (w.Poll(t + TFileWatch::kQuietTime - 10ms)) return false;
        return w.Poll(t + TFileWatch::kQuietTime + 10ms);
    }

    fs::path dir_;
};

enum class Change { WrittenInPlace, ReplacedByARename, DeletedThenWritten, Touched, OtherFileReplaced, OnlyRead };
struct ChangeCase {
    const char* name;
    Change change;
    // Whether the change in this case must be reported.
    bool counts;
};
// Gives each case its own name in failure messages.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class FileWatchChangeTest : public FileWatchTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FileWatchChangeTest, ReportsAChangeOfAWatchedFileOnceQuiet) {
    const ChangeCase& c = GetParam();
    const std::string model = Path("model.x");
    Write(model, "old");
    Write(Path("other.x"), "old");
    TFileWatch w;
    std::string error;
    ASSERT_TRUE(w.Watch({model}, error)) << error;
    EXPECT_TRUE(w.Watching());
    // A poll one second on with nothing written shows that time passing alone reports nothing.
    EXPECT_FALSE(w.Poll(TFileWatch::Clock::now() + 1s)) << "nothing has changed yet";

    switch (c.change) {
        case Change::WrittenInPlace: Write(model, "new"); break;
        case Change::ReplacedByARename: Replace(model, "new"); break;
        case Change::DeletedThenWritten:
            fs::remove(model);
            Write(model, "new");
            break;
        // Setting the modification time back an hour without touching the contents still counts as
        // a change.
        case Change::Touched: fs::last_write_time(model, fs::last_write_time(model) - 1h); break;
        // other.x sits in the watched folder but is not in the watched set, so replacing it must
        // not be reported.
        case Change::OtherFileReplaced: Replace(Path("other.x"), "new"); break;
        case Change::OnlyRead: {
            std::ifstream in(model);
            std::string text;
            in >> text;
            // Checking the text shows the read really happened, so a report of false is not just
            // an empty case.
            EXPECT_EQ(text, "old");
            break;
        }
    }
    EXPECT_EQ(ChangeAfterQuiet(w), c.counts);
    // After a reported change a later poll says nothing, and in the cases that do not count
    // nothing turns up later either.
    EXPECT_FALSE(w.Poll(TFileWatch::Clock::now() + 2s)) << "one change is reported once";
}

INSTANTIATE_TEST_SUITE_P(Changes, FileWatchChangeTest,
                         ::testing::Values(ChangeCase{"WrittenInPlace", Change::WrittenInPlace, true},
                                           ChangeCase{"ReplacedByARename", Change::ReplacedByARename, true},
                                           ChangeCase{"DeletedThenWritten", Change::DeletedThenWritten, true},
                                           ChangeCase{"Touched", Change::Touched, true},
                                           ChangeCase{"OtherFileReplaced", Change::OtherFileReplaced, false},
                                           ChangeCase{"OnlyRead", Change::OnlyRead, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileWatchTest, WritesThatKeepComingWaitUntilTheyStop) {
    const std::string model = Path("model.x");
    Write(model, "0");
    TFileWatch w;
    std::string error;
    ASSERT_TRUE(w.Watch({model}, error)) << error;
    auto t = TFileWatch::Clock::now();
    // Each poll sees a new write, so the quiet time keeps starting again and no poll in the loop
    // reports.
    for (int i = 1; i <= 5; ++i) {
        Write(model, std::to_string(i));  // a slow exporter: one write every 200 ms
        t += 200ms;
        EXPECT_FALSE(w.Poll(t)) << "write " << i;
    }
    // The quiet time counts from the last poll that saw a write: one millisecond short of it says
    // nothing, and exactly at it reports.
    EXPECT_FALSE(w.Poll(t + TFileWatch::kQuietTime - 1ms));
    EXPECT_TRUE(w.Poll(t + TFileWatch::kQuietTime));
}

TEST_F(FileWatchTest, TextureNamesFoundAsTheLoaderFindsThem) {
    // A Windows-style name in other letter case: "Maps\WOOD.BMP" for maps/wood.bmp.
    fs::create_directory(dir_ / "maps");
    const std::string model = Path("model.x");
    Write(model, "x");
    Write(Path("maps/wood.bmp"), "old");
    Write(Path("maps/stone.bmp"), "old");
    // The folder part is resolved to the real dir_/maps in spite of the backslash and letter case,
    // while the file part is kept as given.
    const std::string texture = dir_.string() + "/Maps\\WOOD.BMP";

    const TWatchedName found = FindWatchedName(texture);
    EXPECT_EQ(fs::path(found.folder), dir_ / "maps");
    EXPECT_EQ(found.file, "WOOD.BMP");
    EXPECT_TRUE(WatchedFileExists(texture));
    // A missing file in a found folder and a folder that is not there both count as not existing,
    // and the latter gives an empty folder.
    EXPECT_FALSE(WatchedFileExists(dir_.string() + "/Maps\\missing.bmp"));
    EXPECT_FALSE(WatchedFileExists(dir_.string() + "/Nowhere\\wood.bmp"));
    EXPECT_TRUE(FindWatchedName(dir_.string() + "/Nowhere\\wood.bmp").folder.empty());

    TFileWatch w;
    std::string error;
    ASSERT_TRUE(w.Watch({model, texture}, error)) << error;
    Replace(Path("maps/stone.bmp"), "new");
    // stone.bmp shares the texture's folder but is not in the watched set.
    EXPECT_FALSE(ChangeAfterQuiet(w)) << "a texture the mesh does not name";
    Replace(Path("maps/wood.bmp"), "new");
    EXPECT_TRUE(ChangeAfterQuiet(w)) << "its texture replaced";
    Write(model, "y");
    // Watching a texture in another folder still leaves the model's own folder watched.
    EXPECT_TRUE(ChangeAfterQuiet(w)) << "the model beside it";
}

TEST_F(FileWatchTest, WatchingTheSameSetAgainKeepsAQueuedChangeANewSetForgetsIt) {
    const std::string a = Path("a.x"), b = Path("b.x");
    Write(a, "a");
    Write(b, "b");
    TFileWatch w;
    std::string error;
    ASSERT_TRUE(w.Watch({a}, error)) << error;
    Write(a, "a2");
    // Watching the same set again keeps the write to a that was already seen.
    ASSERT_TRUE(w.Watch({a}, error)) << error;
    EXPECT_TRUE(ChangeAfterQuiet(w)) << "the same set goes on";

    Write(a, "a3");
    // The write of a3 comes before the switch to {b}, and the new set drops it.
    ASSERT_TRUE(w.Watch({b}, error)) << error;
    EXPECT_FALSE(ChangeAfterQuiet(w)) << "a new set starts afresh";
    Write(a, "a4");
    EXPECT_FALSE(ChangeAfterQuiet(w)) << "a is no longer watched";
    Write(b, "b2");
    EXPECT_TRUE(ChangeAfterQuiet(w));
}

TEST_F(FileWatchTest, NoFolderNoWatchAndStopEndsIt) {
    TFileWatch w;
    std::string error;
    EXPECT_FALSE(w.Watch({Path("gone/model.x")}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(w.Watching());
    // The descriptor is -1 while nothing is watched and 0 or more once a watch succeeds.
    EXPECT_EQ(w.Descriptor(), -1);
    EXPECT_FALSE(w.Poll(TFileWatch::Clock::now() + 1s));

    const std::string model = Path("model.x");
    Write(model, "x");
    ASSERT_TRUE(w.Watch({model}, error)) << error;
    EXPECT_GE(w.Descriptor(), 0);
    w.Stop();
    EXPECT_FALSE(w.Watching());
    Write(model, "y");
    // After Stop, writes to a file that was watched are not reported.
    EXPECT_FALSE(ChangeAfterQuiet(w));

    // An empty set succeeds but leaves nothing watched.
    EXPECT_TRUE(w.Watch({}, error)) << "watching nothing is no error";
    EXPECT_FALSE(w.Watching());
}

}  // namespace
