// The command line: what each argument list asks for, and how a name is
// made into the full path the open dialog would have handed back.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TAction = TCommandLine::TAction;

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

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ArgumentsGiveTheirAction) {
    const Case& c = GetParam();
    std::vector<const char*> argv{"tolvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    const TCommandLine got = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), "/home/u/models");
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.action));
    EXPECT_EQ(got.hasFile, c.hasFile);
    EXPECT_EQ(got.fileName, c.fileName);
    if (c.errorPart.empty())
        EXPECT_EQ(got.error, "");
    else
        EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
}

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
        Case{"TwoNamesAfterDoubleDash", {"--", "a.x", "--help"}, TAction::Usage, false, "", "only one file"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.label); });

TEST(CommandLineText, UsageHelpAndVersion) {
    EXPECT_EQ(UsageLine(), "Usage: tolvane [--help] [--version] [FILE.x]");
    const std::string help = HelpText();
    EXPECT_EQ(help.rfind(UsageLine() + "\n", 0), 0u) << "help begins with the usage line";
    EXPECT_EQ(help.back(), '\n');
    for (const char* key : {"F1", "F3", "F4", "F5", "F6", "F7", "Esc"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    EXPECT_EQ(VersionText(), "tolvane 1.1\n");
}

TEST(CommandLineText, RelativeNameUsesTheProcessFolderByDefault) {
    const char* argv[] = {"tolvane", "crate.x", nullptr};
    const TCommandLine got = ParseCommandLine(2, argv);
    EXPECT_EQ(got.fileName, (std::filesystem::current_path() / "crate.x").string());
}

}  // namespace
