// tolvane --render as a thumbnailer runs it: the real program, no display
// (DISPLAY and WAYLAND_DISPLAY unset), on the shipped crate and real files;
// the pictures decoded and looked at. Also inside bubblewrap with the binds
// of GNOME's thumbnail sandbox, and on files and folders that must fail.
#include <gtest/gtest.h>
#include <spng.h>

#include "image_fixtures.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Outcome {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string err;  // what it wrote to stderr
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `words` (already a command line of quoted words) without a display.
Outcome RunCommand(const std::string& words, const fs::path& errFile) {
    const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY " + words + " >/dev/null 2>" + Quote(errFile.string());
    Outcome r;
    const int raw = std::system(line.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = ReadText(errFile);
    return r;
}

std::string Program() { return TOLVANE_PROGRAM; }

fs::path XFiles() {
    const char* dir = std::getenv("TOLVANE_XFILES_DIR");
    return dir && *dir ? fs::path(dir) : fs::path(TOLVANE_XFILES_DEFAULT);
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "tolvane-render.XXXXXX").string();
        if (mkdtemp(templ.data())) path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Picture {
    bool ok = false;
    std::string error;
    std::uint32_t width = 0, height = 0;
    int colorType = -1, bitDepth = -1;
    std::vector<unsigned char> rgba;

    const unsigned char* at(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (std::size_t(y) * width + x) * 4;
    }
};

Picture Decode(const fs::path& file) {
    Picture p;
    const std::string bytes = ReadText(file);
    if (bytes.empty()) {
        p.error = "no bytes";
        return p;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    std::size_t size = 0;
    int rc = spng_get_ihdr(ctx, &ihdr);
    if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc == 0) {
        p.rgba.resize(size);
        rc = spng_decode_image(ctx, p.rgba.data(), size, SPNG_FMT_RGBA8, 0);
    }
    spng_ctx_free(ctx);
    if (rc != 0) {
        p.error = spng_strerror(rc);
        return p;
    }
    p.ok = true;
    p.width = ihdr.width;
    p.height = ihdr.height;
    p.colorType = ihdr.color_type;
    p.bitDepth = ihdr.bit_depth;
    return p;
}

// What a picture shows: its opaque pixels' box and their distinct colours.
struct Survey {
    std::size_t opaque = 0, transparent = 0, other = 0;  // by alpha: 255, 0, anything else
    std::size_t transparentNotBlack = 0;
    std::uint32_t left = ~0u, top = ~0u, right = 0, bottom = 0;  // inclusive box of opaque pixels
    std::size_t colours = 0;                                     // distinct opaque colours
    std::size_t greys = 0;                                       // distinct opaque luminances
};

Survey Look(const Picture& p) {
    Survey s;
    std::set<std::uint32_t> colours;
    std::set<int> greys;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const unsigned char* px = p.at(x, y);
            if (px[3] == 0) {
                ++s.transparent;
                if (px[0] || px[1] || px[2]) ++s.transparentNotBlack;
                continue;
            }
            if (px[3] != 255) {
                ++s.other;
                continue;
            }
            ++s.opaque;
            s.left = std::min(s.left, x);
            s.right = std::max(s.right, x);
            s.top = std::min(s.top, y);
            s.bottom = std::max(s.bottom, y);
            colours.insert(std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2]);
            greys.insert((299 * px[0] + 587 * px[1] + 114 * px[2]) / 1000);
        }
    s.colours = colours.size();
    s.greys = greys.size();
    return s;
}

// The model drawn whole inside a transparent margin, opaque where drawn;
// `framed`: also drawn at all and spanning much of the picture (a model of
// any shape spans at least half of it in one direction). Without it a model
// seen exactly edge-on (a flat ground plane from the level start heading)
// may leave the picture empty.
void ExpectFramedOnTransparent(const Picture& p, std::uint32_t width, std::uint32_t height, bool framed = true) {
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(p.colorType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(p.bitDepth, 8);
    const Survey s = Look(p);
    EXPECT_EQ(s.other, 0u) << "pixels neither opaque nor transparent";
    EXPECT_EQ(s.transparentNotBlack, 0u) << "transparent pixels carry a colour";
    if (framed) {
        ASSERT_GT(s.opaque, 0u) << "nothing drawn";
    }
    if (s.opaque == 0) return;
    // Well inside: a margin of at least 2 % of each side stays clear.
    const std::uint32_t mx = std::max(1u, width / 50), my = std::max(1u, height / 50);
    EXPECT_GE(s.left, mx);
    EXPECT_GE(s.top, my);
    EXPECT_LT(s.right, width - mx);
    EXPECT_LT(s.bottom, height - my);
    if (!framed) return;
    // Framed: the model spans at least half the picture in one direction and
    // covers a fair share of it.
    const double spanX = double(s.right - s.left + 1) / width, spanY = double(s.bottom - s.top + 1) / height;
    EXPECT_GE(std::max(spanX, spanY), 0.5) << "spans " << spanX << " x " << spanY;
    EXPECT_GE(double(s.opaque) / (double(width) * height), 0.05) << s.opaque << " opaque pixels";
}

struct RenderCase {
    const char* label;
    bool sample;       // the project's own sample (else a file of the real samples folder)
    const char* file;  // relative to its folder
    const char* size;  // --size, or "" for the default
    std::uint32_t width, height;
    std::size_t minGreys;  // lit shading: distinct luminances at least
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.label; }

fs::path CaseFile(const RenderCase& c) {
    return c.sample ? fs::path(TOLVANE_SAMPLES_DIR) / c.file : XFiles() / c.file;
}

std::string RenderArgs(const fs::path& out, const std::string& size, const fs::path& in) {
    std::string words = Quote(Program()) + " --render " + Quote(out.string());
    if (!size.empty()) words += " --size " + Quote(size);
    return words + " " + Quote(in.string());
}

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, DrawsTheModelFramedLitOnATransparentBackground) {
    const RenderCase& c = GetParam();
    const fs::path in = CaseFile(c);
    if (!fs::exists(in)) GTEST_SKIP() << in << " is not here";
    TempDir dir;
    const fs::path out = dir.path() / "picture.png";
    const Outcome r = RunCommand(RenderArgs(out, c.size, in), dir.path() / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    // Textures that cannot be loaded (the dwarf's .dds files are not
    // shipped) are said once each, however many materials share them.
    std::istringstream lines(r.err);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    const std::set<std::string> once(said.begin(), said.end());
    EXPECT_EQ(once.size(), said.size()) << r.err;
    for (const std::string& line : said) EXPECT_NE(line.find(" left out: "), std::string::npos) << line;
    const Picture p = Decode(out);
    ExpectFramedOnTransparent(p, c.width, c.height);
    EXPECT_GE(Look(p).greys, c.minGreys) << "too few shades for a lit model";
    // Nothing else is left in the folder (no temporary file).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"err", "picture.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Models, Render,
    testing::Values(
        // Textured, at the default size.
        RenderCase{"CrateTexturedDefaultSize", true, "tolvane_crate.x", "", 512, 512, 16},
        // No texture at all: the shades come from the light alone.
        RenderCase{"TeapotUntextured", false, "sdk/misc/teapot.x", "256", 256, 256, 16},
        // A wide large scene, textures absent (.dds files not shipped).
        RenderCase{"IslandLargeSceneWide", false, "sdk/island/island.x", "640x400", 640, 400, 8},
        // A tall picture of a tall model.
        RenderCase{"DwarfTall", false, "sdk/dwarf/DwarfWithEffectInstance.x", "200x320", 200, 320, 8}),
    [](const testing::TestParamInfo<RenderCase>& i) { return std::string(i.param.label); });

// --- The thumbnail sandbox ----------------------------------------------------------

// GNOME's thumbnail sandbox: /usr, the loader cache, /proc, /dev, a private
// /tmp holding the one input file and the output; no home, no display, no
// network, an empty environment. `extra` adds binds (the program's folder).
std::string Sandboxed(const std::string& extra, const std::string& command) {
    std::string b = "bwrap --unshare-all --die-with-parent --clearenv --setenv PATH /usr/bin:/bin"
                    " --ro-bind /usr /usr --ro-bind /etc/ld.so.cache /etc/ld.so.cache"
                    " --proc /proc --dev /dev --tmpfs /tmp --chdir /";
    for (const char* link : {"bin", "lib", "lib64", "sbin"})
        if (fs::is_symlink(fs::path("/") / link))
            b += std::string(" --symlink ") + fs::read_symlink(fs::path("/") / link).string() + " /" + link;
    // Under the sanitizers the program keeps their options, less the leak
    // check: LeakSanitizer stops the process's threads with ptrace, which the
    // sandbox's namespaces leave unreliable (its tracer crashes now and then).
    // The same files are checked for leaks outside the sandbox.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        b += " --setenv ASAN_OPTIONS " + Quote(std::string(asan) + ":detect_leaks=0");
    return b + " " + extra + " " + command;
}

// Whether bubblewrap runs here at all (it may be missing or refused by the
// kernel); the reason when not.
bool SandboxWorks(std::string& why) {
    TempDir dir;
    const Outcome r = RunCommand(Sandboxed("", "/usr/bin/true"), dir.path() / "err");
    if (r.status == 0) return true;
    why = "bubblewrap cannot run here: " + r.err;
    return false;
}

// The program's folder (with its runtimes beside it) bound where it is, the
// input bound read-only at the name GNOME gives it, the output folder as /tmp/out.
struct SandboxRun {
    Outcome run;
    fs::path out;  // the picture, outside
};

SandboxRun RenderInSandbox(const fs::path& in, const std::string& size, const TempDir& dir) {
    const fs::path bin = fs::path(Program()).parent_path();
    fs::create_directories(dir.path() / "out");
    const std::string binds = "--ro-bind " + Quote(bin.string()) + " " + Quote(bin.string()) + " --bind " +
                              Quote((dir.path() / "out").string()) + " /tmp/out --ro-bind " +
                              Quote(in.string()) + " /tmp/gnome-desktop-file-to-thumbnail.x";
    const std::string command = Quote(Program()) + " --render /tmp/out/thumbnail.png --size " + Quote(size) +
                                " /tmp/gnome-desktop-file-to-thumbnail.x";
    SandboxRun s;
    s.run = RunCommand(Sandboxed(binds, command), dir.path() / "err");
    s.out = dir.path() / "out" / "thumbnail.png";
    return s;
}

TEST(RenderSandbox, UntexturedModelGivesTheSamePictureInsideBubblewrap) {
    const fs::path in = XFiles() / "sdk/misc/teapot.x";
    if (!fs::exists(in)) GTEST_SKIP() << in << " is not here";
    std::string why;
    if (!SandboxWorks(why)) GTEST_SKIP() << why;
    TempDir dir;
    const SandboxRun inside = RenderInSandbox(in, "128", dir);
    ASSERT_EQ(inside.run.status, 0) << inside.run.err;
    const Outcome outside = RunCommand(RenderArgs(dir.path() / "outside.png", "128", in), dir.path() / "err2");
    ASSERT_EQ(outside.status, 0) << outside.err;
    const Picture a = Decode(inside.out), b = Decode(dir.path() / "outside.png");
    ExpectFramedOnTransparent(a, 128, 128);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_TRUE(a.rgba == b.rgba) << "the sandbox changed the picture";
}

TEST(RenderSandbox, TexturesBesideTheFileAbsentGiveTheModelUntexturedAndLit) {
    const fs::path in = fs::path(TOLVANE_SAMPLES_DIR) / "tolvane_crate.x";
    std::string why;
    if (!SandboxWorks(why)) GTEST_SKIP() << why;
    TempDir dir;
    const SandboxRun inside = RenderInSandbox(in, "96", dir);
    ASSERT_EQ(inside.run.status, 0) << inside.run.err;
    EXPECT_NE(inside.run.err.find("left out"), std::string::npos) << inside.run.err;
    const Picture p = Decode(inside.out);
    ExpectFramedOnTransparent(p, 96, 96);
}

TEST(RenderSandbox, DamagedFileFailsWithNoPicture) {
    std::string why;
    if (!SandboxWorks(why)) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path in = dir.path() / "damaged.x";
    std::ofstream(in) << "xof 0303txt 0032\nMesh {\n 3;\n 0.0; 0.0;";
    const SandboxRun inside = RenderInSandbox(in, "128", dir);
    EXPECT_EQ(inside.run.status, 1) << inside.run.err;
    EXPECT_FALSE(fs::exists(inside.out));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "a temporary file was left";
}

// --- Failures --------------------------------------------------------------------------

struct FailCase {
    const char* label;
    // Makes the input (and what is needed around it) in `dir`; gives the
    // arguments after the program's name.
    std::string (*setup)(const fs::path& dir);
    int status;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

std::string OutIn(const fs::path& dir, const fs::path& in) {
    return "--render " + Quote((dir / "out" / "p.png").string()) + " " + Quote(in.string());
}
std::string WriteInput(const fs::path& dir, const std::string& bytes) {
    std::ofstream(dir / "in.x", std::ios::binary) << bytes;
    return OutIn(dir, dir / "in.x");
}
std::string CrateBytes() { return ReadText(fs::path(TOLVANE_SAMPLES_DIR) / "tolvane_crate.x"); }

class RenderFailure : public testing::TestWithParam<FailCase> {};

TEST_P(RenderFailure, ExitsWithItsStatusAndWritesNothing) {
    const FailCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    const std::string args = c.setup(dir.path());
    const Outcome r = RunCommand(Quote(Program()) + " " + args, dir.path() / "err");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("tolvane: ", 0), 0u) << "no reason on stderr: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "something was written";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RenderFailure,
    testing::Values(
        FailCase{"EmptyFile", [](const fs::path& d) { return WriteInput(d, ""); }, 1},
        FailCase{"MissingFile", [](const fs::path& d) { return OutIn(d, d / "missing.x"); }, 1},
        FailCase{"FolderAsFile", [](const fs::path& d) { return OutIn(d, d); }, 1},
        FailCase{"NotAnXFile", [](const fs::path& d) { return WriteInput(d, "solid cube\nfacet normal 0 0 1\n"); }, 1},
        FailCase{"HeaderOnly", [](const fs::path& d) { return WriteInput(d, "xof 0303txt 0032\n"); }, 1},
        FailCase{"TruncatedMesh",
                 [](const fs::path& d) { return WriteInput(d, "xof 0303txt 0032\nMesh {\n 3;\n 0.0; 0.0;"); }, 1},
        FailCase{"CrateCutInHalf",
                 [](const fs::path& d) {
                     const std::string crate = CrateBytes();
                     return WriteInput(d, crate.substr(0, crate.size() / 2));
                 },
                 1},
        FailCase{"BinaryGarbage",
                 [](const fs::path& d) {
                     std::string bytes = "xof 0303bin 0032";
                     for (int i = 0; i < 4096; ++i) bytes += char((i * 2654435761u) >> 13);
                     return WriteInput(d, bytes);
                 },
                 1},
        FailCase{"OutputFolderMissing",
                 [](const fs::path& d) {
                     WriteInput(d, CrateBytes());
                     return "--render " + Quote((d / "out" / "no" / "p.png").string()) + " " + Quote((d / "in.x").string());
                 },
                 1},
        FailCase{"OutputFolderIsAFile",
                 [](const fs::path& d) {
                     WriteInput(d, CrateBytes());
                     return "--render " + Quote((d / "in.x" / "p.png").string()) + " " + Quote((d / "in.x").string());
                 },
                 1},
        FailCase{"SizeZero", [](const fs::path& d) { return "--size 0 " + WriteInput(d, CrateBytes()); }, 2},
        FailCase{"SizeTooLarge", [](const fs::path& d) { return "--size 8193 " + WriteInput(d, CrateBytes()); }, 2},
        FailCase{"SizeMalformed", [](const fs::path& d) { return "--size 12x " + WriteInput(d, CrateBytes()); }, 2},
        FailCase{"UnknownOption", [](const fs::path& d) { return "--bogus " + WriteInput(d, CrateBytes()); }, 2}),
    [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.label); });

// A picture name that is a folder: the render fails, the folder stays as it
// was and nothing is left beside it.
TEST(RenderFailureDetail, AnOutputNameThatIsAFolderStaysAsItWas) {
    TempDir dir;
    std::ofstream(dir.path() / "in.x", std::ios::binary) << CrateBytes();
    fs::create_directories(dir.path() / "p.png");
    const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote((dir.path() / "p.png").string()) + " " +
                                 Quote((dir.path() / "in.x").string()),
                             dir.path() / "err");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(fs::is_directory(dir.path() / "p.png"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "p.png"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u) << "a temporary file was left beside the picture";
}

// An existing picture is replaced whole, and a failed render leaves it alone.
TEST(RenderFailureDetail, AFailedRenderLeavesAnEarlierPictureUntouched) {
    TempDir dir;
    const fs::path out = dir.path() / "p.png";
    std::ofstream(out, std::ios::binary) << "earlier";
    std::ofstream(dir.path() / "bad.x", std::ios::binary) << "xof 0303txt 0032\nMesh {";
    const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " " +
                                 Quote((dir.path() / "bad.x").string()),
                             dir.path() / "err");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadText(out), "earlier");
    std::ofstream(dir.path() / "good.x", std::ios::binary) << CrateBytes();
    const Outcome ok = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " --size 64 " +
                                  Quote((dir.path() / "good.x").string()),
                              dir.path() / "err");
    ASSERT_EQ(ok.status, 0) << ok.err;
    const Picture p = Decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, 64u);
}

// --- Every real file ---------------------------------------------------------------------

// Every .X file of the real samples folder, the empty one aside.
std::vector<fs::path> SampleFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(XFiles()))
        if (e.is_regular_file() && e.path().extension() == ".x") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RenderEveryFile, EachFileOfTheSamplesFolderRendersOrFailsCleanly) {
    if (!fs::is_directory(XFiles())) GTEST_SKIP() << XFiles() << " is not here";
    const std::vector<fs::path> files = SampleFiles();
    ASSERT_FALSE(files.empty());
    TempDir dir;
    std::ostringstream report;
    for (const fs::path& in : files) {
        SCOPED_TRACE(in.string());
        const fs::path out = dir.path() / "p.png";
        fs::remove(out);
        const Outcome r = RunCommand(RenderArgs(out, "96", in), dir.path() / "err");
        report << r.status << "  " << fs::relative(in, XFiles()).string() << "\n";
        if (fs::file_size(in) == 0) {
            // Nothing to load: the one expected failure.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = Decode(out);
        ExpectFramedOnTransparent(p, 96, 96, false);
        if (p.ok && Look(p).opaque == 0) report << "   (nothing in view: seen edge-on)\n";
    }
    std::printf("exit status per file:\n%s", report.str().c_str());
}

// The same files as the thumbnailer meets them: one at a time in the
// sandbox, without the textures beside them.
TEST(RenderEveryFile, EachFileOfTheSamplesFolderMakesAThumbnailInsideBubblewrap) {
    if (!fs::is_directory(XFiles())) GTEST_SKIP() << XFiles() << " is not here";
    std::string why;
    if (!SandboxWorks(why)) GTEST_SKIP() << why;
    for (const fs::path& in : SampleFiles()) {
        SCOPED_TRACE(in.string());
        TempDir dir;
        const SandboxRun inside = RenderInSandbox(in, "64", dir);
        if (fs::file_size(in) == 0) {
            EXPECT_EQ(inside.run.status, 1) << inside.run.err;
            EXPECT_FALSE(fs::exists(inside.out));
            continue;
        }
        ASSERT_EQ(inside.run.status, 0) << inside.run.err;
        ExpectFramedOnTransparent(Decode(inside.out), 64, 64, false);
    }
}


// --- The first look: every real file at thumbnail size ----------------------------------

// How a picture looks: its opaque share, grey levels, saturated pixels
// (every channel at 255 or none above 0 while lit), and its box's spans.
struct Looks {
    Survey s;
    double share = 0, spanX = 0, spanY = 0;
    std::size_t white = 0, black = 0;
};
Looks LooksOf(const Picture& p) {
    Looks l;
    l.s = Look(p);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const unsigned char* px = p.at(x, y);
            if (px[3] != 255) continue;
            l.white += px[0] == 255 && px[1] == 255 && px[2] == 255;
            l.black += px[0] == 0 && px[1] == 0 && px[2] == 0;
        }
    l.share = double(l.s.opaque) / (double(p.width) * p.height);
    if (l.s.opaque) {
        l.spanX = double(l.s.right - l.s.left + 1) / p.width;
        l.spanY = double(l.s.bottom - l.s.top + 1) / p.height;
    }
    return l;
}

// Every sample at 256 from the three-quarter view through the pictures'
// lens: the model fills a fair share and touches no edge, it is shaded (many
// grey levels, few pure white or black pixels), and flat models (a board, a
// floor) are seen from above, not edge-on. The pictures stay in the test's
// folder to be looked at.
TEST(RenderEveryFile, EachSampleAt256FillsTheFrameShadedFromAbove) {
    if (!fs::is_directory(XFiles())) GTEST_SKIP() << XFiles() << " is not here";
    const fs::path keep = fs::current_path() / "first-look";
    fs::create_directories(keep);
    std::ostringstream report;
    std::vector<std::size_t> greys;
    std::size_t white = 0, opaque = 0;
    for (const fs::path& in : SampleFiles()) {
        if (fs::file_size(in) == 0) continue;
        std::string name = fs::relative(in, XFiles()).string();
        for (char& c : name)
            if (c == '/' || c == ' ') c = '_';
        SCOPED_TRACE(name);
        const fs::path out = keep / (name + ".png");
        const Outcome r = RunCommand(RenderArgs(out, "256", in), keep / "err");
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = Decode(out);
        ExpectFramedOnTransparent(p, 256, 256);
        const Looks l = LooksOf(p);
        report << name << ": " << int(l.share * 100) << " % covered, " << l.s.greys << " grey levels, "
               << l.white << " white, " << l.black << " black, span " << l.spanX << " x " << l.spanY << "\n";
        EXPECT_GE(l.share, 0.05) << "a fair share of the picture";
        EXPECT_GE(std::min(l.spanX, l.spanY), 0.15) << "not seen edge-on";
        // A flat sheet under a directional light may be one even grey (an
        // empty material's seen from behind is); anything else is shaded.
        EXPECT_TRUE(l.s.greys >= 2 || (l.s.greys == 1 && l.black == 0)) << "shaded, or a sheet in one grey";
        EXPECT_LT(double(l.white), 0.15 * double(l.s.opaque)) << "few saturated pixels: highlights only";
        white += l.white;
        opaque += l.s.opaque;
        // kwxport's cube draws its textures' black arrows and letters.
        const double blackShare = name == "assimp_kwxport_test_cubewithvcolors.x" ? 0.10 : 0.05;
        EXPECT_LT(double(l.black), blackShare * double(l.s.opaque)) << "nothing drawn black";
        greys.push_back(l.s.greys);
    }
    std::printf("%s", report.str().c_str());
    ASSERT_FALSE(greys.empty());
    std::sort(greys.begin(), greys.end());
    EXPECT_GE(greys[greys.size() / 2], 64u) << "most samples show many grey levels";
    EXPECT_LT(double(white), 0.03 * double(opaque)) << "pure white is rare over all the samples";
}

std::string Fixture(const char* name) { return std::string(TOLVANE_APP_FIXTURES) + "/" + name; }

// A skinned figure whose mesh frame lays the still mesh along +Z is drawn
// skinned: standing along +Y, taller than wide, from the front and the
// three-quarter view alike. tiny_4anim.x, a Biped figure Z-up either way,
// stands without --up, and lies with --up +Y.
TEST(RenderSkinned, SkinnedFiguresStandAsSkinningPosesThem) {
    TempDir dir;
    const struct {
        std::string file;
        std::string options;
        bool upright;  // taller than wide
    } cases[] = {
        {Fixture("skinned_turned.x"), "--view front", true},
        {Fixture("skinned_turned.x"), "", true},
        {Fixture("skinned_turned.x"), "--view right", true},
        // A Biped figure standing along Z stands up by itself; an explicit
        // --up wins.
        {XFiles().string() + "/animation/tiny_4anim.x", "--view right", true},
        {XFiles().string() + "/animation/tiny_4anim.x", "", true},
        {XFiles().string() + "/animation/tiny_4anim.x", "--view front", true},
        {XFiles().string() + "/animation/tiny_4anim.x", "--view right --up +Y", false},
        {XFiles().string() + "/animation/tiny_4anim.x", "--view right --up +Z", true},
        {XFiles().string() + "/animation/tiny_4anim.x", "--up +Z", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.options);
        if (!fs::exists(c.file)) {
            std::printf("skipped %s: not here\n", c.file.c_str());
            continue;
        }
        const fs::path out = dir.path() / "f.png";
        const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " --size 128 " +
                                         c.options + " " + Quote(c.file),
                                     dir.path() / "err");
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = Decode(out);
        ExpectFramedOnTransparent(p, 128, 128);
        const Looks l = LooksOf(p);
        if (c.upright)
            EXPECT_GT(l.spanY, 1.5 * l.spanX) << "standing: " << l.spanX << " x " << l.spanY;
        else
            EXPECT_LT(l.spanY, l.spanX) << "lying: " << l.spanX << " x " << l.spanY;
    }
}

// A box whose only material is all zero, no texture: mid-grey while lit,
// never dark, even when its normals point away from the light (as a
// mirrored frame leaves them); one with a white material shades up to,
// never past, full white.
TEST(RenderMaterials, AnEmptyMaterialIsGreyAndWhiteShadesWithoutSaturating) {
    TempDir dir;
    const auto box = [](const char* material, bool inwardNormals) {
        std::ostringstream x;
        x << "xof 0303txt 0032\nMesh { 8;\n";
        for (int i = 0; i < 8; ++i)
            x << ((i & 1) ? 1 : -1) << ";" << ((i & 2) ? 1 : -1) << ";" << ((i & 4) ? 1 : -1) << ";" << (i < 7 ? "," : ";") << "\n";
        // Each side wound clockwise seen from outside.
        const char* faces = "12; 3;0,2,3;, 3;0,3,1;, 3;4,5,7;, 3;4,7,6;, 3;0,4,6;, 3;0,6,2;, 3;1,3,7;, 3;1,7,5;, "
                            "3;2,6,7;, 3;2,7,3;, 3;0,1,5;, 3;0,5,4;;\n";
        x << faces;
        if (inwardNormals) {
            x << "MeshNormals { 8;\n";
            const float k = -0.57735f;
            for (int i = 0; i < 8; ++i)
                x << ((i & 1) ? k : -k) << ";" << ((i & 2) ? k : -k) << ";" << ((i & 4) ? k : -k) << ";" << (i < 7 ? "," : ";") << "\n";
            x << faces << "}\n";
        }
        x << "MeshMaterialList { 1; 12; 0,0,0,0,0,0,0,0,0,0,0,0; Material { " << material << " } } }\n";
        return x.str();
    };
    const char* empty = "0;0;0;0;; 0; 0;0;0;; 0;0;0;;";
    const struct {
        const char* what;
        const char* material;
        bool inward;
        int low, high;  // the box's channel values lie within
    } cases[] = {{"empty", empty, false, 80, 190},
                 {"empty, normals turned away", empty, true, 80, 190},
                 {"white", "1;1;1;1;; 0; 0;0;0;; 0;0;0;;", false, 40, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path in = dir.path() / "box.x", out = dir.path() / "box.png";
        std::ofstream(in) << box(c.material, c.inward);
        const Outcome r = RunCommand(RenderArgs(out, "128", in), dir.path() / "err");
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = Decode(out);
        ExpectFramedOnTransparent(p, 128, 128);
        int lo = 255, hi = 0;
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x)
                if (p.at(x, y)[3] == 255) {
                    lo = std::min<int>(lo, p.at(x, y)[0]);
                    hi = std::max<int>(hi, p.at(x, y)[0]);
                }
        EXPECT_GE(lo, c.low);
        EXPECT_LE(hi, c.high);
        if (!c.inward) {
            EXPECT_GT(Look(p).greys, 2u) << "three sides, three shades";
        }
        EXPECT_LT(double(LooksOf(p).white), 0.02 * double(Look(p).opaque));
    }
}

// --- Shown well: vertex colours, faces seen from behind, cut-outs, Z-up figures ----------

// A box of half sides (hx, hy, hz) with a normal per side (outwards, or
// inwards: seen from behind them), each side wound clockwise seen from
// outside; `more` goes inside the mesh (vertex colours), `material` is its
// one material's body, and `frame` wraps it in a frame of that name.
std::string BoxX(double hx, double hy, double hz, bool inward, const std::string& more,
                 const std::string& material = "0.8;0.8;0.8;1;; 0; 0;0;0;; 0;0;0;;", const char* frame = nullptr) {
    std::ostringstream x;
    x << "xof 0303txt 0032\n";
    if (frame) x << "Frame " << frame << " {\n";
    x << "Mesh { 8;\n";
    for (int i = 0; i < 8; ++i)
        x << ((i & 1) ? hx : -hx) << ";" << ((i & 2) ? hy : -hy) << ";" << ((i & 4) ? hz : -hz) << ";"
          << (i < 7 ? "," : ";") << "\n";
    const char* faces = "12; 3;0,2,3;, 3;0,3,1;, 3;4,5,7;, 3;4,7,6;, 3;0,4,6;, 3;0,6,2;, 3;1,3,7;, 3;1,7,5;, "
                        "3;2,6,7;, 3;2,7,3;, 3;0,1,5;, 3;0,5,4;;\n";
    x << faces;
    // The sides in the faces' order: -Z, +Z, -X, +X, +Y, -Y.
    const int k = inward ? -1 : 1;
    x << "MeshNormals { 6; 0;0;" << -k << ";, 0;0;" << k << ";, " << -k << ";0;0;, " << k << ";0;0;, 0;" << k
      << ";0;, 0;" << -k << ";0;;\n12; ";
    for (int f = 0; f < 12; ++f) x << "3;" << f / 2 << "," << f / 2 << "," << f / 2 << ";" << (f < 11 ? ", " : ";\n");
    x << "}\n" << more << "MeshMaterialList { 1; 12; 0,0,0,0,0,0,0,0,0,0,0,0; Material { " << material << " } } }\n";
    if (frame) x << "}\n";
    return x.str();
}

// MeshVertexColors for the box's eight vertices, all of one colour "r;g;b;a".
std::string BoxColours(const char* rgba) {
    std::string c = "MeshVertexColors { 8;\n";
    for (int i = 0; i < 8; ++i) c += std::to_string(i) + ";" + rgba + ";;" + (i < 7 ? ",\n" : ";\n");
    return c + "}\n";
}

// Renders `text` (written to `name` in `dir`) with `options`; the picture.
Picture RenderText(const TempDir& dir, const char* name, const std::string& text, const std::string& options = "") {
    const fs::path in = dir.path() / name, out = dir.path() / (std::string(name) + ".png");
    std::ofstream(in, std::ios::binary) << text;
    const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " --size 128 " + options +
                                     " " + Quote(in.string()),
                                 dir.path() / "err");
    EXPECT_EQ(r.status, 0) << r.err;
    return Decode(out);
}

double MeanRed(const Picture& p) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if (p.at(x, y)[3] == 255) {
                sum += p.at(x, y)[0];
                ++n;
            }
    return n ? sum / double(n) : 0.0;
}

// Vertex colours black in every vertex (files made for shaders) are left
// out while lit: the box shades as the same box without colours does, pixel
// for pixel, instead of showing only its ambient light; coloured vertices
// still colour it.
TEST(RenderShownWell, AllBlackVertexColoursShadeAsNoColours) {
    TempDir dir;
    const Picture none = RenderText(dir, "none.x", BoxX(1, 1, 1, false, ""));
    const Picture black = RenderText(dir, "black.x", BoxX(1, 1, 1, false, BoxColours("0;0;0;0")));
    const Picture red = RenderText(dir, "red.x", BoxX(1, 1, 1, false, BoxColours("1;0;0;1")));
    ExpectFramedOnTransparent(none, 128, 128);
    ExpectFramedOnTransparent(black, 128, 128);
    // Three sides, two of them alike from the three-quarter view.
    EXPECT_GE(Look(black).greys, 2u) << "shaded side by side";
    EXPECT_GT(MeanRed(black), 100.0) << "above the ambient level alone (about 41)";
    EXPECT_TRUE(black.rgba == none.rgba) << "all-black colours drawn as no colours";
    ExpectFramedOnTransparent(red, 128, 128);
    std::size_t reddish = 0;
    for (std::uint32_t y = 0; y < red.height; ++y)
        for (std::uint32_t x = 0; x < red.width; ++x) {
            const unsigned char* px = red.at(x, y);
            reddish += px[3] == 255 && px[0] > 2 * px[1] + 20 && px[1] == px[2];
        }
    EXPECT_GT(double(reddish), 0.9 * double(Look(red).opaque)) << "red vertex colours kept";
}

// A box whose normals all point inwards is seen from behind them: lit from
// the side it is seen from, it is the box with outward normals pixel for
// pixel, shaded side by side, not its ambient level alone.
TEST(RenderShownWell, ABoxSeenFromBehindItsNormalsIsLitOnTheSideSeen) {
    TempDir dir;
    const Picture outward = RenderText(dir, "outward.x", BoxX(1, 0.7, 0.5, false, ""));
    const Picture inward = RenderText(dir, "inward.x", BoxX(1, 0.7, 0.5, true, ""));
    ExpectFramedOnTransparent(inward, 128, 128);
    EXPECT_GE(Look(inward).greys, 2u) << "shaded side by side";
    // Ambient 0.2 of a 0.8 grey would be about 41.
    EXPECT_GT(MeanRed(inward), 100.0);
    EXPECT_TRUE(inward.rgba == outward.rgba) << "lit from the side seen, whichever way the normals point";
}

// A square facing the front view textured with a TGA whose left half is
// transparent: the picture shows the (transparent) background through the
// cut-out half; the same square with the texture opaque is drawn whole.
// An 8 x 8 32-bit TGA of one colour, rows from the top, the alpha of each
// texel by its column.
constexpr int kTgaSide = 8;
void WriteTga(const fs::path& path, unsigned char (*alphaAt)(int x)) {
    std::string b(18, '\0');
    b[2] = 2;  // uncompressed true colour
    b[12] = kTgaSide;
    b[14] = kTgaSide;
    b[16] = 32;
    b[17] = 0x28;  // 8 alpha bits, rows from the top
    for (int y = 0; y < kTgaSide; ++y)
        for (int x = 0; x < kTgaSide; ++x)
            b += std::string{char(0xC0), char(0xE0), char(0x40), char(alphaAt(x))};  // B, G, R, A
    std::ofstream(path, std::ios::binary) << b;
}

// Opaque pixels of `p` in columns [x0, x1).
std::size_t OpaqueIn(const Picture& p, std::uint32_t x0, std::uint32_t x1) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) n += p.at(x, y)[3] == 255;
    return n;
}

// The cut follows the texture alone: a material of alpha 0 (as many
// exporters write) cuts out the same as one of alpha 1.
TEST(RenderShownWell, ATextureWithAlphaIsCutOutWhereTransparent) {
    TempDir dir;
    WriteTga(dir.path() / "leaves.tga", [](int x) -> unsigned char { return x < kTgaSide / 2 ? 0 : 0xFF; });
    WriteTga(dir.path() / "solid.tga", [](int) -> unsigned char { return 0xFF; });
    const auto square = [](const char* texture, const char* alpha) {
        return std::string("xof 0303txt 0032\nMesh { 4; -1;-1;0;, 1;-1;0;, -1;1;0;, 1;1;0;; 2; 3;0,2,3;, 3;0,3,1;;\n"
                           "MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
                           "MeshTextureCoords { 4; 0;1;, 1;1;, 0;0;, 1;0;; }\n"
                           "MeshMaterialList { 1; 2; 0,0; Material { 1;1;1;") +
               alpha + ";; 0; 0;0;0;; 0;0;0;; TextureFilename { \"" + texture + "\"; } } } }\n";
    };
    for (const char* alpha : {"1", "0"}) {
        SCOPED_TRACE(std::string("material alpha ") + alpha);
        const Picture cut = RenderText(dir, "cut.x", square("leaves.tga", alpha), "--view front");
        const Picture whole = RenderText(dir, "whole.x", square("solid.tga", alpha), "--view front");
        ExpectFramedOnTransparent(cut, 128, 128);
        ExpectFramedOnTransparent(whole, 128, 128);
        const Survey w = Look(whole);
        const std::uint32_t middle = (w.left + w.right + 1) / 2;
        EXPECT_GT(OpaqueIn(whole, 0, middle - 2), 1000u) << "the opaque texture covers the left half";
        EXPECT_EQ(OpaqueIn(cut, 0, middle - 2), 0u) << "the background shows through the cut-out half";
        EXPECT_NEAR(double(OpaqueIn(cut, middle + 2, 128)), double(OpaqueIn(whole, middle + 2, 128)), 64.0)
            << "the opaque half drawn as before";
    }
}

// A texture whose alpha cuts nothing out (all zero, as a 32-bit TGA with an
// unused alpha channel has it, or all below the cut-off, or all at or above
// it) draws a box whole, the very picture of an opaque texture; one whose
// alpha does cut out still cuts the box's front open.
TEST(RenderShownWell, ATextureWhoseAlphaCutsNothingOutDrawsWhole) {
    TempDir dir;
    const struct {
        const char* what;
        unsigned char (*alphaAt)(int x);
        bool cutsOut;
    } cases[] = {
        {"alpha 255 everywhere", [](int) -> unsigned char { return 0xFF; }, false},
        {"alpha zero everywhere", [](int) -> unsigned char { return 0; }, false},
        {"alpha just below the cut-off everywhere", [](int) -> unsigned char { return 0x7F; }, false},
        {"alpha at the cut-off everywhere", [](int) -> unsigned char { return 0x80; }, false},
        {"left half clear", [](int x) -> unsigned char { return x < kTgaSide / 2 ? 0 : 0xFF; }, true},
    };
    // The front (-Z) side maps the texture's columns from left to right.
    const std::string coords = "MeshTextureCoords { 8; 0;1;, 1;1;, 0;0;, 1;0;, 0;1;, 1;1;, 0;0;, 1;0;; }\n";
    const std::string material = "1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"t.tga\"; }";
    Picture opaque;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTga(dir.path() / "t.tga", c.alphaAt);
        const Picture p = RenderText(dir, "box.x", BoxX(0.8, 0.8, 0.8, false, coords, material), "--view front");
        ExpectFramedOnTransparent(p, 128, 128);
        if (!opaque.ok) {
            opaque = p;
            continue;
        }
        ASSERT_EQ(p.rgba.size(), opaque.rgba.size());
        if (!c.cutsOut) {
            std::size_t differ = 0;
            for (std::size_t i = 0; i < p.rgba.size(); i += 4)
                differ += !std::equal(p.rgba.begin() + i, p.rgba.begin() + i + 4, opaque.rgba.begin() + i);
            EXPECT_EQ(differ, 0u) << "pixels unlike the opaque texture's picture";
            continue;
        }
        const Survey s = Look(opaque);
        const std::uint32_t middle = (s.left + s.right + 1) / 2;
        EXPECT_GT(OpaqueIn(opaque, s.left, middle - 2), 1000u) << "the opaque box covers its left half";
        EXPECT_EQ(OpaqueIn(p, s.left, middle - 2), 0u) << "the background shows through the cut-out half";
        EXPECT_EQ(OpaqueIn(p, middle + 2, 128), OpaqueIn(opaque, middle + 2, 128)) << "the opaque half as before";
    }
}

// A box tallest along Z in a frame named Bip01 (a Biped's root) stands on
// +Z at first sight: taller than wide from the side. The same box in a
// frame of another name, or with --up +Y, keeps +Y: it lies, wider than
// tall.
TEST(RenderShownWell, ABipedFigureTallestAlongZStandsUp) {
    TempDir dir;
    const struct {
        const char* what;
        const char* frame;
        const char* options;
        bool standing;
    } cases[] = {{"Bip01", "Bip01", "--view right", true},
                 {"BIP01 from the front", "BIP01", "--view front", true},
                 {"another frame", "Root", "--view right", false},
                 {"Bip01 with --up +Y", "Bip01", "--view right --up +Y", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture p = RenderText(dir, "figure.x", BoxX(0.4, 0.25, 2, false, "", "0.8;0.8;0.8;1;; 0; 0;0;0;; 0;0;0;;", c.frame),
                                     c.options);
        ExpectFramedOnTransparent(p, 128, 128);
        const Looks l = LooksOf(p);
        if (c.standing)
            EXPECT_GT(l.spanY, 2.0 * l.spanX) << "standing: " << l.spanX << " x " << l.spanY;
        else
            EXPECT_GT(l.spanX, 2.0 * l.spanY) << "lying: " << l.spanX << " x " << l.spanY;
    }
}

// Real samples that were once drawn flat: antialias/quadhigh.x has all-zero
// vertex colours; lit, its plane shows the light on its material, well above
// the ambient level alone (about 90).
TEST(RenderShownWell, SamplesWithAllBlackVertexColoursAreLit) {
    const fs::path in = XFiles() / "sdk/antialias/quadhigh.x";
    if (!fs::exists(in)) GTEST_SKIP() << in << " is not here";
    TempDir dir;
    const fs::path out = dir.path() / "p.png";
    const Outcome r = RunCommand(RenderArgs(out, "128", in), dir.path() / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = Decode(out);
    ExpectFramedOnTransparent(p, 128, 128);
    EXPECT_GT(MeanRed(p), 120.0);
}

// A textured box whose texture the file names by an absolute Windows path:
// found beside the model and drawn, said once on stderr; where it is absent
// the box is drawn untextured (the control: grey, not red).
TEST(RenderTextures, ATextureNamedByAnAbsoluteWindowsPathIsFoundBesideTheModel) {
    std::ostringstream x;
    x << "xof 0303txt 0032\nMesh { 8;\n";
    for (int i = 0; i < 8; ++i)
        x << ((i & 1) ? 1 : -1) << ";" << ((i & 2) ? 1 : -1) << ";" << ((i & 4) ? 1 : -1) << ";" << (i < 7 ? "," : ";") << "\n";
    x << "12; 3;0,2,3;, 3;0,3,1;, 3;4,5,7;, 3;4,7,6;, 3;0,4,6;, 3;0,6,2;, 3;1,3,7;, 3;1,7,5;, "
         "3;2,6,7;, 3;2,7,3;, 3;0,1,5;, 3;0,5,4;;\n"
         "MeshTextureCoords { 8; 0;0;, 1;0;, 0;1;, 1;1;, 0;0;, 1;0;, 0;1;, 1;1;; }\n"
         "MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; "
         "TextureFilename { \"D:\\Art\\Monster\\Red.bmp\"; } } } }\n";
    // The mean colour of the drawn pixels.
    const auto mean = [](const Picture& p) {
        double sum[3] = {};
        std::size_t n = 0;
        for (std::uint32_t yy = 0; yy < p.height; ++yy)
            for (std::uint32_t xx = 0; xx < p.width; ++xx)
                if (p.at(xx, yy)[3] == 255) {
                    for (int c = 0; c < 3; ++c) sum[c] += p.at(xx, yy)[c];
                    ++n;
                }
        return std::vector<double>{sum[0] / double(n ? n : 1), sum[1] / double(n ? n : 1), sum[2] / double(n ? n : 1)};
    };
    TempDir dir;
    const fs::path in = dir.path() / "box.x", out = dir.path() / "box.png";
    std::ofstream(in) << x.str();

    const Outcome bare = RunCommand(RenderArgs(out, "128", in), dir.path() / "err");
    ASSERT_EQ(bare.status, 0) << bare.err;
    const Picture untextured = Decode(out);
    ExpectFramedOnTransparent(untextured, 128, 128);
    const auto grey = mean(untextured);
    EXPECT_LT(grey[0], 1.3 * grey[1]) << "no texture: no red";
    EXPECT_NE(bare.err.find("left out"), std::string::npos) << bare.err;

    fixtures::Picture solid;
    solid.width = solid.height = 2;
    solid.pixels.assign(4, {255, 0, 0, 255});
    fixtures::WriteFile((dir.path() / "red.bmp").string(), fixtures::BmpTrueColour(24, solid, false));
    const Outcome r = RunCommand(RenderArgs(out, "128", in), dir.path() / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tolvane: texture \"D:\\Art\\Monster\\Red.bmp\" not found as written; using " +
                         (dir.path() / "red.bmp").string() + " (its file name beside the model)\n");
    const Picture p = Decode(out);
    ExpectFramedOnTransparent(p, 128, 128);
    const auto red = mean(p);
    EXPECT_GT(red[0], 40.0);
    EXPECT_LT(red[1], 0.1 * red[0]) << "textured red: " << red[0] << ", " << red[1] << ", " << red[2];
    EXPECT_LT(red[2], 0.1 * red[0]);
}

}  // namespace

// --- --set, --time and --overlays ------------------------------------------------------

// A red cube (a normal per face) under frame Child; `childX` places Child along +x, and with
// `animated` one looping set (100 ticks a second) moves Child from x 0 at
// tick 0 to x 2 at tick 100, so half a second in it stands where the still
// file with childX 1 puts it.
std::string MovingCube(bool animated, const char* childX) {
    std::ostringstream x;
    x << "xof 0303txt 0032\n";
    if (animated) x << "AnimTicksPerSecond { 100; }\n";
    x << "Frame Root {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
         " Frame Child {\n  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, "
      << childX
      << ",0,0,1;; }\n"
         "  Mesh Cube {\n   8;\n"
         "   -0.5;-0.5;-0.5;, 0.5;-0.5;-0.5;, 0.5;0.5;-0.5;, -0.5;0.5;-0.5;,\n"
         "   -0.5;-0.5;0.5;, 0.5;-0.5;0.5;, 0.5;0.5;0.5;, -0.5;0.5;0.5;;\n"
         "   12;\n"
         "   3;0,3,2;, 3;0,2,1;, 3;4,5,6;, 3;4,6,7;, 3;0,4,7;, 3;0,7,3;,\n"
         "   3;1,2,6;, 3;1,6,5;, 3;0,1,5;, 3;0,5,4;, 3;3,7,6;, 3;3,6,2;;\n"
         "   MeshNormals { 6; -1;0;0;, 1;0;0;, 0;-1;0;, 0;1;0;, 0;0;-1;, 0;0;1;; 12;\n"
         "    3;4,4,4;, 3;4,4,4;, 3;5,5,5;, 3;5,5,5;, 3;0,0,0;, 3;0,0,0;,\n"
         "    3;1,1,1;, 3;1,1,1;, 3;2,2,2;, 3;2,2,2;, 3;3,3,3;, 3;3,3,3;; }\n"
         "   MeshMaterialList { 1; 12; 0,0,0,0,0,0,0,0,0,0,0,0;; Material { 0.8;0.2;0.2;1;; 0; 0;0;0;; 0;0;0;; } }\n"
         "  }\n }\n";
    // A second, still frame beside it under Root, so that framing sees the
    // cube move.
    x << " Frame Post {\n  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, -2,0,0,1;; }\n"
         "  Mesh Pole { 4; -0.1;-1;0;, 0.1;-1;0;, 0.1;1;0;, -0.1;1;0;; 2; 3;0,3,2;, 3;0,2,1;;\n"
         "   MeshMaterialList { 1; 2; 0,0;; Material { 0.2;0.8;0.2;1;; 0; 0;0;0;; 0;0;0;; } } }\n }\n}\n";
    if (animated)
        x << "AnimationSet Move {\n Animation { {Child} AnimationKey { 2; 2; 0;3;0,0,0;;, 100;3;2,0,0;;; } }\n}\n";
    return x.str();
}

// Renders `file` with `options` into dir/name and decodes it.
Picture RenderWith(const TempDir& dir, const fs::path& file, const std::string& options, const char* name,
                   Outcome* outcome = nullptr) {
    const fs::path out = dir.path() / name;
    const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " --size 160x120 " +
                                     options + " " + Quote(file.string()),
                                 dir.path() / "err");
    if (outcome) *outcome = r;
    EXPECT_EQ(r.status, 0) << options << ": " << r.err;
    return Decode(out);
}

std::size_t Differing(const Picture& a, const Picture& b) {
    if (!a.ok || !b.ok || a.rgba.size() != b.rgba.size()) return std::max(a.rgba.size(), b.rgba.size()) + 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
    return n;
}

TEST(RenderPose, ASetAtATimeDrawsThatPoseAndTimeZeroDiffers) {
    TempDir dir;
    std::ofstream(dir.path() / "moving.x", std::ios::binary) << MovingCube(true, "0");
    std::ofstream(dir.path() / "still.x", std::ios::binary) << MovingCube(false, "1");
    const Picture half = RenderWith(dir, dir.path() / "moving.x", "--set 0 --time 0.5", "half.png");
    const Picture still = RenderWith(dir, dir.path() / "still.x", "", "still.png");
    const Picture start = RenderWith(dir, dir.path() / "moving.x", "--set 0 --time 0", "start.png");
    const Picture unposed = RenderWith(dir, dir.path() / "moving.x", "", "unposed.png");
    ExpectFramedOnTransparent(half, 160, 120);
    EXPECT_EQ(Differing(half, still), 0u) << "half a second in, the pose of the still file";
    EXPECT_GT(Differing(half, start), 500u) << "time 0 is another pose";
    EXPECT_EQ(Differing(start, unposed), 0u) << "at time 0 the set starts where the frames stand";
    // A looping set at its length is back at its start.
    EXPECT_EQ(Differing(RenderWith(dir, dir.path() / "moving.x", "--set 0 --time 1.5", "loop.png"), half), 0u);
}

TEST(RenderPose, TinysWalkAtHalfASecondIsAnotherPictureThanItsStart) {
    const fs::path tiny = XFiles() / "animation" / "tiny_4anim.x";
    if (!fs::exists(tiny)) GTEST_SKIP() << tiny << " is not here";
    TempDir dir;
    for (const char* set : {"0", "1", "3"}) {
        SCOPED_TRACE(set);
        const std::string s = std::string("--up +Z --set ") + set;
        const Picture start = RenderWith(dir, tiny, s + " --time 0", "start.png");
        const Picture later = RenderWith(dir, tiny, s + " --time 0.5", "later.png");
        ExpectFramedOnTransparent(later, 160, 120);
        EXPECT_GT(Differing(start, later), 200u);
        EXPECT_EQ(Differing(later, RenderWith(dir, tiny, s + " --time=0.5", "again.png")), 0u) << "the same pose again";
    }
}

TEST(RenderPose, ASetTheFileDoesNotHaveFailsWithTheReason) {
    TempDir dir;
    std::ofstream(dir.path() / "moving.x", std::ios::binary) << MovingCube(true, "0");
    std::ofstream(dir.path() / "still.x", std::ios::binary) << MovingCube(false, "0");
    const struct {
        const char* file;
        const char* options;
        int status;
        const char* reason;
    } cases[] = {
        {"moving.x", "--set 1", 1, "no animation set 1 (it has 1 set, numbered from 0)"},
        {"still.x", "--set 0 --time 1", 1, "no animation set 0 (it has 0 sets"},
        {"still.x", "--time 1", 1, "no animation set 0"},
        {"moving.x", "--set -1", 2, "bad set '-1'"},
        {"moving.x", "--time -0.25", 2, "bad time '-0.25'"},
        {"moving.x", "--time nan", 2, "bad time 'nan'"},
        {"moving.x", "--overlays skeleton,hair", 2, "bad overlay 'hair'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.options);
        const fs::path out = dir.path() / "out.png";
        const Outcome r = RunCommand(Quote(Program()) + " --render " + Quote(out.string()) + " " + c.options + " " +
                                         Quote((dir.path() / c.file).string()),
                                     dir.path() / "err");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("tolvane: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing is written";
    }
}

// Each overlay in a picture: drawn over the model (the picture changes), the
// rest of the picture as without it, and all of them together.
TEST(RenderOverlays, EachOverlayChangesThePictureOfTheModel) {
    TempDir dir;
    std::ofstream(dir.path() / "moving.x", std::ios::binary) << MovingCube(true, "0");
    const fs::path file = dir.path() / "moving.x";
    const Picture bare = RenderWith(dir, file, "--set 0 --time 0.25", "bare.png");
    ExpectFramedOnTransparent(bare, 160, 120);
    for (const char* overlay : {"skeleton", "normals", "box", "grid", "wireframe", "stats"}) {
        SCOPED_TRACE(overlay);
        const Picture with = RenderWith(dir, file, std::string("--set 0 --time 0.25 --overlays ") + overlay, "o.png");
        ASSERT_TRUE(with.ok) << with.error;
        EXPECT_GT(Differing(bare, with), 20u);
        EXPECT_EQ(Look(with).other, 0u) << "lines are opaque, the rest transparent";
    }
    const Picture all =
        RenderWith(dir, file, "--set 0 --time 0.25 --overlays skeleton,normals,box,grid,wireframe,stats", "all.png");
    EXPECT_GT(Differing(bare, all), 500u);
}
