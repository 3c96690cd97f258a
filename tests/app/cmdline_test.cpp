// The command line: what each argument list asks for, and how a name is
// made into the full path the open dialog would have handed back.
#include "app/cmdline.h"
#include "app/overlays/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TAction = TCommandLine::TAction;

// One parse expectation: the arguments after the program name, the action they should yield,
// whether a file is reported and its full path, and a fragment the usage error must contain.
struct Case {
    const char* label;
    std::vector<const char*> args;  // after the program's name
    TAction action;
    bool hasFile;
    std::string fileName;   // expected full path (base "/home/u/models")
    std::string errorPart;  // part of the usage error
};

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Each row runs as its own test, named by its label.
class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ArgumentsGiveTheirAction) {
    const Case& c = GetParam();
    // argv[0] is the program name, as a real argv holds it; the parser reads the arguments after
    // it.
    std::vector<const char*> argv{"tolvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A null entry ends the array like a real argv; the argc passed below counts everything before
    // it.
    argv.push_back(nullptr);
    // The third argument is the folder that relative names are resolved against.
    const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/home/u/models");
    // Actions are compared as ints so a mismatch prints readable numbers.
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.action));
    EXPECT_EQ(got.hasFile, c.hasFile);
    EXPECT_EQ(got.fileName, c.fileName);
    // An empty errorPart means the parse must leave no error text; otherwise only a substring is
    // required, so the rest of the message may be reworded.
    if (c.errorPart.empty())
        EXPECT_EQ(got.error, "");
    else
        EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
}

// Relative names join the base folder, "." and ".." steps and doubled slashes are removed, and a
// name need not exist. A lone "-" is a name, and "--" makes every later argument, even "--help" or
// "--frame", a name. Help wins over names that follow it, but unknown options, toolkit-style
// options and a second name give Usage. Every Usage row expects no file and an empty name, even
// where a name was given. The export extension matches in any case.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLine,
    testing::Values(
        Case{"NoArgumentsStartsAsBefore", {}, TAction::Run, false, "", ""},
        Case{"AbsoluteName", {"/data/tiger.x"}, TAction::Run, true, "/data/tiger.x", ""},
        Case{"RelativeNameFromTheCurrentFolder", {"crate.x"}, TAction::Run, true, "/home/u/models/crate.x", ""},
        Case{"DotStepsCleaned", {"./sub/../crate.x"}, TAction::Run, true, "/home/u/models/crate.x", ""},
        Case{"AbsoluteDotStepsCleaned", {"/data//a/../tiger.x"}, TAction::Run, true, "/data/tiger.x", ""},
        Case{"NameThatDoesNotExistIsStillOpened", {"missing.x"}, TAction::Run, true, "/home/u/models/missing.x", ""},
        Case{"SpacesAndNonAscii", {"my m\xc3\xb6" "del.x"}, TAction::Run, true, "/home/u/models/my m\xc3\xb6" "del.x", ""},
        Case{"SingleDashIsAName", {"-"}, TAction::Run, true, "/home/u/models/-", ""},
        Case{"DoubleDashEndsOptions", {"--", "-odd.x"}, TAction::Run, true, "/home/u/models/-odd.x", ""},
        Case{"Help", {"--help"}, TAction::Help, false, "", ""},
        Case{"ShortHelp", {"-h"}, TAction::Help, false, "", ""},
        Case{"Version", {"--version"}, TAction::Version, false, "", ""},
        Case{"HelpBeforeAName", {"--help", "a.x", "b.x"}, TAction::Help, false, "", ""},
        Case{"UnknownOption", {"--fullscreen"}, TAction::Usage, false, "", "unknown option '--fullscreen'"},
        Case{"ToolkitOptionsAreNotOurs", {"-platform", "wayland"}, TAction::Usage, false, "", "'-platform'"},
        Case{"UnknownOptionAfterAName", {"a.x", "-v"}, TAction::Usage, false, "", "'-v'"},
        Case{"TwoNames", {"a.x", "b.x"}, TAction::Usage, false, "", "only one file"},
        Case{"TwoNamesAfterDoubleDash", {"--", "a.x", "--help"}, TAction::Usage, false, "", "only one file"},
        Case{"AdditionsWithAName", {"--frame", "a.x", "--light"}, TAction::Run, true, "/home/u/models/a.x", ""},
        Case{"AdditionsAlone", {"--watch", "--animate"}, TAction::Run, false, "", ""},
        Case{"AnAdditionAfterDoubleDashIsAName", {"--", "--frame"}, TAction::Run, true, "/home/u/models/--frame", ""},
        Case{"RenderNeedsAFile", {"--render", "o.png"}, TAction::Usage, false, "", "--render needs the .X file"},
        Case{"RenderNeedsItsPicture", {"a.x", "--render"}, TAction::Usage, false, "", "--render"},
        Case{"SizeWithoutRender", {"--size", "64", "a.x"}, TAction::Usage, false, "", "--size goes with --render"},
        Case{"RenderTwice", {"--render", "a.png", "--render", "b.png", "a.x"}, TAction::Usage, false, "", "twice"},
        Case{"WatchWithRender", {"--watch", "--render", "o.png", "a.x"}, TAction::Usage, false, "", "--watch"},
        Case{"ExportGlb", {"--export", "o.glb", "a.x"}, TAction::Export, true, "/home/u/models/a.x", ""},
        Case{"ExportGltfAfterEquals", {"a.x", "--export=o.GLTF"}, TAction::Export, true, "/home/u/models/a.x", ""},
        Case{"ExportNeedsAFile", {"--export", "o.glb"}, TAction::Usage, false, "", "--export needs the .X file"},
        Case{"ExportOtherExtension", {"--export", "o.obj", "a.x"}, TAction::Usage, false, "", ".glb or .gltf"},
        Case{"ExportTwice", {"--export", "a.glb", "--export", "b.glb", "a.x"}, TAction::Usage, false, "", "twice"},
        Case{"ExportWithRender", {"--export", "a.glb", "--render", "o.png", "a.x"}, TAction::Usage, false, "", "--render"},
        Case{"Info", {"--info", "a.x"}, TAction::Info, true, "/home/u/models/a.x", ""},
        Case{"InfoJsonAnyOrder", {"a.x", "--json", "--info"}, TAction::Info, true, "/home/u/models/a.x", ""},
        Case{"InfoNeedsAFile", {"--info", "--json"}, TAction::Usage, false, "", "--info needs the .X file"},
        Case{"JsonWithoutInfo", {"--json", "a.x"}, TAction::Usage, false, "", "--json goes with --info"},
        Case{"InfoWithExport", {"--info", "--export", "a.glb", "a.x"}, TAction::Usage, false, "", "--info does not go"},
        Case{"InfoWithWatch", {"--info", "--watch", "a.x"}, TAction::Usage, false, "", "--watch does not go with --info"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.label); });

// The usage line must match character for character, so any new option changes this string.
TEST(CommandLineText, UsageHelpAndVersion) {
    EXPECT_EQ(UsageLine(),
              "Usage: tolvane [--help] [--version] [--frame] [--light] [--watch] [--animate] [--view V] [--up AXIS] "
              "[--ticks-per-second N] [--render OUT.png [--size N|WxH] [--set N] [--time SECONDS] [--overlays LIST]] "
              "[--export OUT.glb|OUT.gltf|DIR/] [--info [--json]] [FILE.x...]");
    const std::string help = HelpText();
    // rfind from position 0 can only match at the start, so this checks that the help begins with
    // the usage line and a newline.
    EXPECT_EQ(help.rfind(UsageLine() + "\n", 0), 0u) << "help begins with the usage line";
    EXPECT_EQ(help.back(), '\n');
    // Each key must appear somewhere in the help. Single letters carry a trailing space because a
    // bare letter would be found inside almost any word, and "comma and\nperiod" requires the line
    // to break between those words.
    for (const char* key : {"F1", "F3", "F4", "F5", "F6", "F7", "Esc", "Home", "L ", "Space", "N ", "--frame",
                            "--light", "--watch", "--animate", "--render", "--size", "--export", "--export DIR/", "--info", "--json", "--view", "--up", "U steps",
                            "--ticks-per-second N", "1 front", "3 right", "7 top", "9 three-quarter", "[ and ]",
                            "comma and\nperiod", "I shows or hides the inspector",
                            "--set", "--time", "--overlays", "K skeleton", "V normals", "B bounding box", "G ground grid",
                            "W wireframe", "T statistics"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    EXPECT_EQ(VersionText(), "tolvane 1.1\n");
}

// --render's picture and size, in every spelling the option takes.
struct RenderCase {
    const char* label;
    std::vector<const char*> args;
    bool ok;
    // Width and height are checked only when ok is true.
    int width, height;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.label; }

class RenderLine : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderLine, SizesAndPictureName) {
    const RenderCase& c = GetParam();
    std::vector<const char*> argv{"tolvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/home/u/models");
    // A rejected size must give Usage and an error that mentions the size; width and height are
    // then ignored.
    if (!c.ok) {
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Usage));
        EXPECT_NE(got.error.find("size"), std::string::npos) << got.error;
        return;
    }
    ASSERT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Render)) << got.error;
    // The picture name is made full against the base folder just as the model's name is.
    EXPECT_EQ(got.renderOut, "/home/u/models/out/t.png");
    EXPECT_EQ(got.fileName, "/home/u/models/m.x");
    EXPECT_EQ(got.renderWidth, c.width);
    EXPECT_EQ(got.renderHeight, c.height);
}

// Without --size the picture is 512 by 512; one number gives a square and WxH gives each side.
// Sides run from 1 to 8192: 0, 8193, a negative side, a missing height, trailing text, a word or a
// number as large as 99999999999 are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Args, RenderLine,
    testing::Values(RenderCase{"DefaultSize", {"--render", "out/t.png", "m.x"}, true, 512, 512},
                    RenderCase{"SizeAsNextArgument", {"--render", "out/t.png", "--size", "256", "m.x"}, true, 256, 256},
                    RenderCase{"SizeAfterEquals", {"--size=128", "--render=out/t.png", "m.x"}, true, 128, 128},
                    RenderCase{"WidthByHeight", {"m.x", "--render", "out/t.png", "--size", "320x200"}, true, 320, 200},
                    RenderCase{"LargestSide", {"--render", "out/t.png", "--size", "8192x1", "m.x"}, true, 8192, 1},
                    RenderCase{"ZeroSize", {"--render", "out/t.png", "--size", "0", "m.x"}, false, 0, 0},
                    RenderCase{"TooLarge", {"--render", "out/t.png", "--size", "8193", "m.x"}, false, 0, 0},
                    RenderCase{"NegativeSide", {"--render", "out/t.png", "--size=-5", "m.x"}, false, 0, 0},
                    RenderCase{"NotANumber", {"--render", "out/t.png", "--size", "big", "m.x"}, false, 0, 0},
                    RenderCase{"MissingHeight", {"--render", "out/t.png", "--size", "64x", "m.x"}, false, 0, 0},
                    RenderCase{"TrailingText", {"--render", "out/t.png", "--size", "64px", "m.x"}, false, 0, 0},
                    RenderCase{"HugeNumber", {"--render", "out/t.png", "--size", "99999999999", "m.x"}, false, 0, 0}),
    [](const testing::TestParamInfo<RenderCase>& i) { return std::string(i.param.label); });

// --view and --up: their values in either case, the defaults, and bad ones.
TEST(CommandLineText, ViewAndUpAxis) {
    // Each row gives the arguments, whether they parse, the expected view and up values, and
    // whether each was given explicitly.
    const struct {
        std::vector<const char*> args;
        bool ok;
        std::string view, up;
        bool viewGiven, upGiven;
    } cases[] = {
        {{"a.x"}, true, "iso", "+Y", false, false},
        {{"--view", "top", "a.x"}, true, "top", "+Y", true, false},
        {{"--view=FRONT", "--up=+z", "a.x"}, true, "FRONT", "+z", true, true},
        {{"--up", "-X", "--render", "o.png", "a.x"}, true, "iso", "-X", false, true},
        {{"--view", "right", "--render", "o.png", "a.x"}, true, "right", "+Y", true, false},
        {{"--view", "side", "a.x"}, false, "", "", false, false},
        {{"--up", "Z", "a.x"}, false, "", "", false, false},
        {{"--up", "+W", "a.x"}, false, "", "", false, false},
        {{"--view", "top", "--view", "iso", "a.x"}, false, "", "", false, false},
        {{"--up", "+Y", "--up=+Z", "a.x"}, false, "", "", false, false},
    };
    // Without the options the view is "iso" and up is "+Y", with neither marked as given. Values
    // keep the case they were typed in. An up axis needs a sign and one of X, Y or Z, the view
    // must be a known name, and giving either option twice is an error.
    for (const auto& c : cases) {
        std::vector<const char*> argv{"tolvane"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        // The base is "/m" because no file name is checked here.
        const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/m");
        // Tags any failure with the row's first argument.
        SCOPED_TRACE(c.args.front());
        if (!c.ok) {
            EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Usage));
            EXPECT_FALSE(got.error.empty());
            continue;
        }
        // Valid rows may end as Run or Render, so only a non-Usage result is required.
        EXPECT_NE(static_cast<int>(got.action), static_cast<int>(TAction::Usage)) << got.error;
        EXPECT_EQ(got.view, c.view);
        EXPECT_EQ(got.up, c.up);
        EXPECT_EQ(got.viewGiven, c.viewGiven);
        EXPECT_EQ(got.upGiven, c.upGiven);
    }
}

// --ticks-per-second: a number above 0 for the window, --render and
// --export alike; anything else is a usage error.
TEST(CommandLineText, TicksPerSecond) {
    const struct {
        std::vector<const char*> args;
        bool ok;
        double ticksPerSecond;
        TAction action;
    } cases[] = {
        {{"a.x"}, true, 0, TAction::Run},
        {{"--ticks-per-second", "30", "a.x"}, true, 30, TAction::Run},
        {{"--ticks-per-second=29.97", "a.x"}, true, 29.97, TAction::Run},
        {{"--ticks-per-second", "4800", "--render", "o.png", "a.x"}, true, 4800, TAction::Render},
        {{"--export", "o.glb", "--ticks-per-second", "1e3", "a.x"}, true, 1000, TAction::Export},
        {{"--ticks-per-second", "0", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "-30", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second=+30", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "fast", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "30fps", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "inf", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "nan", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "1e999", "a.x"}, false, 0, TAction::Usage},
        {{"--ticks-per-second=", "a.x"}, false, 0, TAction::Usage},
        {{"a.x", "--ticks-per-second"}, false, 0, TAction::Usage},
        {{"--ticks-per-second", "30", "--ticks-per-second=60", "a.x"}, false, 0, TAction::Usage},
    };
    // ticksPerSecond stays 0 when the option is absent. The value may use decimals or an exponent
    // and must be finite and above 0. Zero, a leading plus or minus, a word or unit suffix, inf,
    // nan, a value overflowing to infinity, an empty value after "=", a missing value at the end
    // and a repeat are all errors. The option goes with Run, Render and Export alike.
    for (const auto& c : cases) {
        std::vector<const char*> argv{"tolvane"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/m");
        std::string line;
        // Joins the row's arguments into one trace line so a failure shows the whole command.
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.action)) << got.error;
        if (!c.ok) {
            EXPECT_FALSE(got.error.empty());
            continue;
        }
        // Exact comparison: "29.97" and "1e3" must parse to the same doubles as the literals 29.97
        // and 1000.
        EXPECT_EQ(got.ticksPerSecond, c.ticksPerSecond);
    }
}

// --set, --time and --overlays: with --render only; a set is a whole number
// from 0, a time finite seconds from 0, overlays known names.
TEST(CommandLineText, PoseAndOverlaysOfAPicture) {
    // Each overlay is one bit in the renderOverlays mask, at the position given by its
    // enumerator's value.
    constexpr unsigned kSkeleton = 1u << unsigned(overlays::TOverlay::Skeleton);
    constexpr unsigned kNormals = 1u << unsigned(overlays::TOverlay::Normals);
    constexpr unsigned kStats = 1u << unsigned(overlays::TOverlay::Stats);
    const struct {
        const char* label;
        std::vector<const char*> args;
        bool ok;
        bool poseGiven;
        int set;
        double time;
        unsigned overlays;
        const char* errorPart;
    } cases[] = {
        {"NoPose", {"--render", "o.png", "a.x"}, true, false, 0, 0, 0, ""},
        {"SetAndTime", {"--render", "o.png", "--set", "2", "--time", "1.25", "a.x"}, true, true, 2, 1.25, 0, ""},
        {"AfterEquals", {"--set=1", "--time=0", "--render=o.png", "a.x"}, true, true, 1, 0, 0, ""},
        {"TimeAloneIsSetZero", {"--render", "o.png", "--time", "3", "a.x"}, true, true, 0, 3, 0, ""},
        {"SetAloneIsTimeZero", {"--render", "o.png", "--set", "0", "a.x"}, true, true, 0, 0, 0, ""},
        {"WholeSecondsAndDecimals", {"--render", "o.png", "--time", "0.0001", "a.x"}, true, true, 0, 0.0001, 0, ""},
        {"Overlays", {"--render", "o.png", "--overlays", "skeleton,NORMALS,stats", "a.x"}, true, false, 0, 0,
         kSkeleton | kNormals | kStats, ""},
        {"OverlayTwice", {"--render", "o.png", "--overlays=stats,stats", "a.x"}, true, false, 0, 0, kStats, ""},
        {"NegativeSet", {"--render", "o.png", "--set", "-1", "a.x"}, false, false, 0, 0, 0, "bad set"},
        {"SetNotANumber", {"--render", "o.png", "--set", "walk", "a.x"}, false, false, 0, 0, 0, "bad set"},
        {"SetWithAFraction", {"--render", "o.png", "--set", "1.5", "a.x"}, false, false, 0, 0, 0, "bad set"},
        {"HugeSet", {"--render", "o.png", "--set", "99999999999", "a.x"}, false, false, 0, 0, 0, "bad set"},
        {"NegativeTime", {"--render", "o.png", "--time", "-0.5", "a.x"}, false, false, 0, 0, 0, "bad time"},
        {"InfiniteTime", {"--render", "o.png", "--time", "inf", "a.x"}, false, false, 0, 0, 0, "bad time"},
        {"NotANumberTime", {"--render", "o.png", "--time", "nan", "a.x"}, false, false, 0, 0, 0, "bad time"},
        {"TimeWithUnit", {"--render", "o.png", "--time", "2s", "a.x"}, false, false, 0, 0, 0, "bad time"},
        {"HugeTime", {"--render", "o.png", "--time", "1e999", "a.x"}, false, false, 0, 0, 0, "bad time"},
        {"EmptyTime", {"--render", "o.png", "--time=", "a.x"}, false, false, 0, 0, 0, ""},
        {"SetTwice", {"--render", "o.png", "--set", "1", "--set", "2", "a.x"}, false, false, 0, 0, 0, "twice"},
        {"SetWithoutRender", {"--set", "1", "a.x"}, false, false, 0, 0, 0, "--set and --time go with --render"},
        {"TimeWithoutRender", {"--time", "1", "a.x"}, false, false, 0, 0, 0, "--set and --time go with --render"},
        {"UnknownOverlay", {"--render", "o.png", "--overlays", "skeleton,bones", "a.x"}, false, false, 0, 0, 0,
         "bad overlay 'bones'"},
        {"EmptyOverlay", {"--render", "o.png", "--overlays", "box,", "a.x"}, false, false, 0, 0, 0, "bad overlay"},
        {"OverlaysWithoutRender", {"--overlays", "box", "a.x"}, false, false, 0, 0, 0, "--overlays goes with --render"},
        {"SetWithExport", {"--export", "o.glb", "--set", "1", "a.x"}, false, false, 0, 0, 0, "--export does not go"},
    };
    // A set is a whole number from 0 and a time a finite number from 0, with decimals allowed.
    // Giving either one sets poseGiven and leaves the other at 0. Overlay names match in any case,
    // and a repeat just sets the same bit without setting poseGiven. All three need --render, and
    // a repeated --set is an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char*> argv{"tolvane"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/m");
        if (!c.ok) {
            EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Usage));
            // An empty errorPart, as in the EmptyTime row, is found at position 0 of any string,
            // so that row checks only the Usage action.
            EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
            continue;
        }
        ASSERT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Render)) << got.error;
        EXPECT_EQ(got.poseGiven, c.poseGiven);
        EXPECT_EQ(got.renderSet, c.set);
        // Exact comparison of doubles: "1.25" and "0.0001" must parse to the literals' values.
        EXPECT_EQ(got.renderTime, c.time);
        EXPECT_EQ(got.renderOverlays, c.overlays);
    }
}

// --export into a folder: which names take it, and the files it is given.
TEST(CommandLineExport, FolderTakesEveryFileGiven) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer, which t.data()
    // gives.
    std::string t = (fs::temp_directory_path() / "tolvane-cmdline-XXXXXX").string();
    // A null result means no folder was made, so nothing below could run.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    const fs::path base(t);
    // "out" is a real folder, "named.glb" is a folder with a model-file extension, and "plain" is
    // an ordinary file, so folder detection is checked against each kind.
    fs::create_directory(base / "out");
    fs::create_directory(base / "named.glb");
    std::ofstream(base / "plain") << "a file";
    struct FolderCase {
        const char* label;
        std::vector<std::string> args;
        bool ok;
        std::string out;                 // the folder, in full
        std::vector<std::string> files;  // in full, in order
        std::string errorPart;
    };
    // The temporary folder is also the parse base, so relative names resolve inside it and the
    // expected paths are built from it.
    const std::string b = base.string();
    // A trailing slash or an existing folder name selects folder export, which takes every file
    // given, in order. A .glb name without the slash stays a single-file output even though a
    // folder of that name exists. A missing folder, or a file written with a slash, is not a
    // folder; a single output file with two inputs, a --size, or no inputs at all is rejected.
    const FolderCase cases[] = {
        {"slash", {"--export", "out/", "a.x", "sub/b.x"}, true, b + "/out", {b + "/a.x", b + "/sub/b.x"}, ""},
        {"existing folder", {"--export", "out", "a.x"}, true, b + "/out", {b + "/a.x"}, ""},
        {"files first", {"a.x", "b.x", "--export=out/"}, true, b + "/out", {b + "/a.x", b + "/b.x"}, ""},
        {"folder named .glb, slash", {"--export", "named.glb/", "a.x"}, true, b + "/named.glb", {b + "/a.x"}, ""},
        // Without the slash a .glb name is a file's, as it always was.
        {"folder named .glb", {"--export", "named.glb", "a.x"}, true, "", {}, ""},
        {"no files", {"--export", "out/"}, false, "", {}, "needs the .X files"},
        {"missing folder", {"--export", "missing/", "a.x"}, false, "", {}, "not a folder"},
        {"file with slash", {"--export", "plain/", "a.x"}, false, "", {}, "not a folder"},
        {"file name, two files", {"--export", "o.glb", "a.x", "b.x"}, false, "", {}, "converts one file"},
        {"with render", {"--export", "out/", "--size", "9", "a.x"}, false, "", {}, "does not go with"},
        {"two files, no export", {"a.x", "b.x"}, false, "", {}, "only one file"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char*> argv{"tolvane"};
        // The c_str pointers stay valid because c and its strings outlive the parse.
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), b);
        if (!c.ok) {
            EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Usage));
            EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
            continue;
        }
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(TAction::Export)) << got.error;
        // Rows with an empty out expect single-file export, and their folder fields are not
        // checked.
        EXPECT_EQ(got.exportToFolder, !c.out.empty());
        if (c.out.empty()) continue;
        EXPECT_EQ(got.exportOut, c.out);
        EXPECT_EQ(got.exportFiles, c.files);
    }
    // Removes the temporary tree, including the folders and the file made above.
    fs::remove_all(base);
}

TEST(CommandLineText, RelativeNameUsesTheProcessFolderByDefault) {
    const char* argv[] = {"tolvane", "crate.x", nullptr};
    // With no base argument, relative names resolve against the process's current folder.
    const TCommandLine got = ParseCommandLine(2, argv);
    EXPECT_EQ(got.fileName, (std::filesystem::current_path() / "crate.x").string());
}

}  // namespace
