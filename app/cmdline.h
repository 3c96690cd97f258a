// The command line. With no arguments the program starts exactly as it
// always has. A Linux desktop starts a viewer with the file to show (a file
// manager's "Open with", a shell), so the program also takes one file name,
// the usual --help and --version, the view additions (--frame, --light,
// --watch, --animate, --ticks-per-second), each off unless given, --render,
// which draws one picture without a display, --export, which writes the
// model as glTF, and --info, which prints what is inside the file.
// Plain C++: nothing here needs the toolkit or a display.
#pragma once

#include "app/look/views.h"

#include <string>
#include <vector>

struct TCommandLine {
    enum class TAction {
        Run,      // start the viewer (with fileName when hasFile)
        Render,   // draw fileName into renderOut (renderWidth x renderHeight), no window
        Export,   // write fileName as glTF 2.0 to exportOut (.glb or .gltf), no window;
                  // with exportToFolder, each of exportFiles as exportOut/NAME.glb
        Info,     // print what is inside fileName (infoJson: as JSON), no window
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

    // Additions, each false unless its option is given.
    bool frame = false;    // --frame: every opened file is framed as by Home
    bool light = false;    // --light: lighting starts on, as after L
    bool watch = false;    // --watch: the open file is opened again when it changes
    bool animate = false;  // --animate: every opened file plays its first animation set
    // --view front|right|top|iso and --up +Y|-Y|+Z|-Z|+X|-X (either case):
    // the side framing looks from and the model's up axis, for --render and
    // the window; in the window either one frames every opened file.
    std::string view = "iso";
    std::string up = "+Y";
    bool viewGiven = false, upGiven = false;
    TView viewSide = TView::Iso;     // `view` read
    TUpAxis upAxis = TUpAxis::PosY;  // `up` read

    // --render OUT.png [--size N | --size WxH]: the picture's path (made
    // absolute like fileName) and size in pixels.
    std::string renderOut;
    int renderWidth = 512;
    int renderHeight = 512;
    // --set N and --time SECONDS (with --render): the figure posed as
    // animation set N (0 the first, in file order) shows it SECONDS into the
    // set; either alone takes the other's default (set 0, time 0). Whether
    // the file has set N is known only once it is read (exit status 1).
    bool poseGiven = false;
    int renderSet = 0;
    double renderTime = 0;
    // --overlays NAME[,NAME...] (with --render): the overlays drawn over the
    // picture, one bit per overlays::TOverlay.
    unsigned renderOverlays = 0;

    // --export OUT.glb|OUT.gltf: the glTF file to write (made absolute like fileName).
    std::string exportOut;
    // --export DIR/ FILE...: exportOut a folder (a name ending in '/', or an
    // existing folder) and the files to write into it, made absolute like
    // fileName, in the order given.
    bool exportToFolder = false;
    std::vector<std::string> exportFiles;

    // --info [--json]: print the file's contents (as one JSON object).
    bool infoJson = false;
    // --ticks-per-second N: the rate animation keys play at, in the window,
    // --render and --export alike, whatever the file says; 0 when not given
    // (the scene loader's rule then chooses).
    double ticksPerSecond = 0;
};

// The largest picture side --size takes.
constexpr int kMaxRenderSize = 8192;

// Reads argv[1..argc-1]: --help (-h) and --version answer before anything
// else; "--" ends the options; "-" and anything not starting with '-' is a
// file name; any other option, or a second name, is a usage error. Options
// take their value as the next argument or after '=' (--size=256). `currentDir`
// resolves a relative name (empty: the process's current folder).
TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& currentDir = {});

// The one-line synopsis (no line feed).
std::string UsageLine();
// The usage line, what the program does, its options and keys (ends in a line feed).
std::string HelpText();
// "tolvane VERSION" (ends in a line feed).
std::string VersionText();
