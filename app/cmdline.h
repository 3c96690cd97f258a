// The command line. With no arguments the program starts exactly as it
// always has. A Linux desktop starts a viewer with the file to show (a file
// manager's "Open with", a shell), so the program also takes one file name,
// and the usual --help and --version. Plain C++: nothing here needs the
// toolkit or a display.
#pragma once

#include <string>

struct TCommandLine {
    enum class TAction {
        Run,      // start the viewer (with fileName when hasFile)
        Help,     // print HelpText on standard output, exit 0
        Version,  // print VersionText on standard output, exit 0
        Usage,    // print error and UsageLine on standard error, exit 2
    };
    TAction action = TAction::Run;
    bool hasFile = false;
    // The file to open once start-up has finished: a relative name is taken
    // from the current folder and made absolute, as the open dialog hands
    // back a full path.
    std::string fileName;
    std::string error;  // Usage: what was wrong, one line
};

// Reads argv[1..argc-1] in order: --help (-h) and --version answer at once;
// "--" ends the options; "-" and anything not starting with '-' is a file
// name; any other option, or a second name, is a usage error. `currentDir`
// resolves a relative name (empty: the process's current folder).
TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& currentDir = {});

// "Usage: tolvane [--help] [--version] [FILE.x]" (no line feed).
std::string UsageLine();
// The usage line, what the program does, its options and keys (ends in a line feed).
std::string HelpText();
// "tolvane VERSION" (ends in a line feed).
std::string VersionText();
