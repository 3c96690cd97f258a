/*
 * Turns argv into a TCommandLine. A first pass answers --help and --version, and a second counts
 * value options so that repeats can be refused. CLI11 then parses the arguments, which are handed
 * to it in reverse. The leftover arguments are sorted into unknown options or file names. --info
 * is checked first, then --export, then --render, each with its own rules, and with none of them
 * the result keeps the Run action. Every refusal goes through Usage with one line of text, and the
 * file, picture and export names are made absolute by FullPath against currentDir.
 */
#include "app/cmdline.h"

#include "app/overlays/names.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef TOLVANE_VERSION
#error "TOLVANE_VERSION must be defined by the build"
#endif

namespace {

// A relative name against `base` (or the current folder), without "." and
// ".." steps, as the open dialog cleans the path it returns. A name that
// cannot be resolved is kept as given: opening it then fails with the
// program's own warning.
std::string FullPath(const std::string& name, const std::string& base) {
    namespace fs = std::filesystem;
    // An empty name comes back empty rather than being turned into the base folder itself.
    if (name.empty()) return name;
    const fs::path p(name);
    // An absolute name only loses its "." and ".." steps, so "/a/./b/../m.x" becomes "/a/m.x".
    if (p.is_absolute()) return p.lexically_normal().string();
    std::error_code ec;
    fs::path dir = base.empty() ? fs::current_path(ec) : fs::path(base);
    // If current_path fails (ec set) or gives nothing, the name is returned untouched; otherwise
    // base "/home/u" with "../m.x" gives "/home/m.x".
    if (ec || dir.empty()) return name;
    return (dir / p).lexically_normal().string();
}

// Only the action and the message are set and every other field keeps its default, so a caller
// must not read options from a Usage result.
TCommandLine Usage(std::string error) {
    TCommandLine c;
    c.action = TCommandLine::TAction::Usage;
    c.error = std::move(error);
    return c;
}

// One side of a picture: a whole decimal number from 1 to kMaxRenderSize.
bool ParseSide(std::string_view text, int& value) {
    // At most five characters, enough for kMaxRenderSize even with a leading zero ("08192");
    // longer text is refused without parsing.
    if (text.empty() || text.size() > 5) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits, so "512px" and " 512" fail; from_chars takes no '+', and "-5"
    // parses but fails the range test.
    return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= kMaxRenderSize;
}

// "N" (a square) or "WxH".
bool ParseSize(std::string_view text, int& width, int& height) {
    // The first 'x' or 'X' splits the text: "640x480" gives 640 and 480, while "x480" or "640x"
    // fail on the empty side and "1x2x3" fails because "2x3" is not all digits.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) {
        if (!ParseSide(text, width)) return false;
        // A single number N gives an N by N picture.
        height = width;
        return true;
    }
    return ParseSide(text.substr(0, x), width) && ParseSide(text.substr(x + 1), height);
}

// --ticks-per-second: a positive, finite decimal number.
bool ParseTicksPerSecond(std::string_view text, double& value) {
    // A leading sign is refused by hand. The general format still accepts exponents ("4.8e3"), and
    // isfinite turns away "inf" and "nan".
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value > 0;
}

// --set: a whole number from 0.
bool ParseSet(std::string_view text, int& value) {
    // Nine digits at most keep the value below 10^9, inside int; a '-' still parses and then fails
    // value >= 0.
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// --time: seconds, finite and not negative, as a decimal number.
bool ParseSeconds(std::string_view text, double& value) {
    if (text.empty()) return false;
    // chars_format::fixed reads no exponent, so "1e2" stops at 'e' and is refused; "2.5" means two
    // and a half seconds.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value >= 0;
}

// --overlays: names separated by commas, each once or more.
bool ParseOverlays(std::string_view text, unsigned& mask, std::string& bad) {
    // The mask is rebuilt from zero; on failure `bad` holds the first name that did not parse.
    mask = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        // With no comma left, substr(0, npos) takes the rest, so "box,grid" yields "box" and then
        // "grid"; an empty piece, as in "box,," or a trailing comma, goes to ParseOverlay like any
        // other name.
        const std::string_view name = text.substr(0, comma);
        overlays::TOverlay overlay;
        if (!overlays::ParseOverlay(name, overlay)) {
            bad = std::string(name);
            return false;
        }
        // Overlay value k sets bit k, so a repeated name only sets its bit again.
        mask |= 1u << unsigned(overlay);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// --export OUT FILE: a .glb or .gltf name and the .X file, nothing that
// draws or watches beside it.
// --export DIR/ FILE...: a folder (a name ending in '/', or an existing
// folder not named .glb or .gltf) and at least one file.
TCommandLine ExportCommand(TCommandLine result, const std::vector<std::string>& names, bool renderOptions,
                           const std::string& currentDir) {
    // Conflicts are checked before missing values, so a line with --render and no export name
    // reports the conflict.
    if (renderOptions) return Usage("--export does not go with --render, --size, --set, --time or --overlays");
    if (result.watch) return Usage("--watch does not go with --export");
    // This check also keeps exportOut non-empty for the back() calls below.
    if (result.exportOut.empty()) return Usage("--export needs the name of the glTF file to write");
    std::error_code ec;
    const std::string out = FullPath(result.exportOut, currentDir);
    std::string ext = std::filesystem::path(result.exportOut).extension().string();
    // The extension is taken from the name as typed and lowered one ASCII letter at a time, so
    // "Model.GLB" counts as a glTF name.
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool fileName = ext == ".glb" || ext == ".gltf";
    // A folder named like a glTF file is taken as the file's name (and
    // refused when written): only "NAME.glb/" writes into it.
    if (result.exportOut.back() == '/' || (!fileName && std::filesystem::is_directory(out, ec))) {
        // A name ending in '/' must already be a folder.
        if (!std::filesystem::is_directory(out, ec)) return Usage("--export " + result.exportOut + ": not a folder");
        if (names.empty()) return Usage("--export " + result.exportOut + " needs the .X files to convert");
        // Every name goes to the folder list, even when only one was given, and each is made
        // absolute.
        for (const std::string& name : names) result.exportFiles.push_back(FullPath(name, currentDir));
        // The normalised name keeps a trailing separator ("dir/" stays "dir/"), which the loop
        // below strips; a lone "/" is kept.
        result.exportOut = out;
        while (result.exportOut.size() > 1 && result.exportOut.back() == '/') result.exportOut.pop_back();
        result.exportToFolder = true;
        result.action = TCommandLine::TAction::Export;
        return result;
    }
    // Two or more names reach this line only when exportOut did not count as a folder.
    if (names.size() > 1) return Usage("--export OUT.glb converts one file (a folder, DIR/, takes many)");
    if (!result.hasFile) return Usage("--export needs the .X file to convert");
    // A name that is neither glTF nor an existing folder, such as "out.obj", ends here.
    if (!fileName) return Usage("--export writes a .glb or .gltf file, or into a folder (DIR/)");
    result.exportOut = FullPath(result.exportOut, currentDir);
    result.action = TCommandLine::TAction::Export;
    return result;
}

// --info [--json] FILE: the .X file to read, nothing that draws, writes or
// watches beside it.
TCommandLine InfoCommand(TCommandLine result, bool otherActions) {
    // The caller passes true for --render, any picture option, or --export.
    if (otherActions) return Usage("--info does not go with --render, --size or --export");
    if (result.watch) return Usage("--watch does not go with --info");
    if (!result.hasFile) return Usage("--info needs the .X file to read");
    result.action = TCommandLine::TAction::Info;
    return result;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& currentDir) {
    // --help and --version answer whatever else stands on the line, as
    // before; the scan stops at "--", after which everything is a name.
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string_view arg(argv[i]);
        // Because this scan stops at "--", "tolvane -- --help" opens a file named --help instead
        // of printing help.
        if (arg == "--") break;
        // The first --help, -h or --version on the line wins, and nothing else on the line is
        // checked.
        if (arg == "--help" || arg == "-h") {
            TCommandLine c;
            c.action = TCommandLine::TAction::Help;
            return c;
        }
        if (arg == "--version") {
            TCommandLine c;
            c.action = TCommandLine::TAction::Version;
            return c;
        }
    }

    TCommandLine result;
    std::string size, set, seconds, overlayList;
    std::vector<std::string> names;
    CLI::App app("tolvane");
    // Called with no name, this removes CLI11's own help flag, since help was already answered
    // above.
    app.set_help_flag();
    app.allow_extras(true);  // unknown options are reported below, in our own words
    app.add_flag("--frame", result.frame);
    app.add_flag("--light", result.light);
    app.add_flag("--watch", result.watch);
    app.add_flag("--animate", result.animate);
    // The option pointers are kept so that count() can later tell a given value from a default.
    CLI::Option* viewOption = app.add_option("--view", result.view);
    CLI::Option* upOption = app.add_option("--up", result.up);
    CLI::Option* render = app.add_option("--render", result.renderOut);
    CLI::Option* sizeOption = app.add_option("--size", size);
    CLI::Option* setOption = app.add_option("--set", set);
    CLI::Option* timeOption = app.add_option("--time", seconds);
    CLI::Option* overlaysOption = app.add_option("--overlays", overlayList);
    CLI::Option* exportOption = app.add_option("--export", result.exportOut);
    // --info has no variable; only its count is read.
    CLI::Option* infoOption = app.add_flag("--info");
    CLI::Option* jsonOption = app.add_flag("--json", result.infoJson);
    std::string ticks;
    CLI::Option* ticksOption = app.add_option("--ticks-per-second", ticks);
    // Every argument that is not an option collects in names; remaining() adds more below.
    app.add_option("FILE", names);

    std::vector<std::string> args;
    // These options are counted by hand before CLI11 runs, in both the "--size 256" and
    // "--size=256" forms, so any repeat gets this one message. Flags such as --frame are not
    // counted, so repeating them passes.
    int renders = 0, sizes = 0, exports = 0, views = 0, ups = 0, rates = 0, sets = 0, times = 0, overlayLists = 0;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        renders += arg == "--render" || arg.starts_with("--render=");
        sizes += arg == "--size" || arg.starts_with("--size=");
        exports += arg == "--export" || arg.starts_with("--export=");
        views += arg == "--view" || arg.starts_with("--view=");
        ups += arg == "--up" || arg.starts_with("--up=");
        rates += arg == "--ticks-per-second" || arg.starts_with("--ticks-per-second=");
        sets += arg == "--set" || arg.starts_with("--set=");
        times += arg == "--time" || arg.starts_with("--time=");
        overlayLists += arg == "--overlays" || arg.starts_with("--overlays=");
    }
    if (renders > 1 || sizes > 1 || exports > 1 || views > 1 || ups > 1 || rates > 1 || sets > 1 || times > 1 ||
        overlayLists > 1)
        return Usage("an option was given twice");
    for (int i = argc - 1; i >= 1; --i)
        if (argv && argv[i]) args.emplace_back(argv[i]);  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // CLI11's own message becomes the usage error.
        return Usage(e.what());
    }
    bool optionsEnded = false;
    // Only the first "--" ends the options, and everything after it is a name. A lone "-" is a
    // name too, because the option test needs at least two characters.
    for (const std::string& extra : app.remaining()) {
        if (!optionsEnded && extra == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && extra.size() > 1 && extra[0] == '-') {
            return Usage("unknown option '" + extra + "'");
        } else {
            names.push_back(extra);  // after "--", or a lone "-"
        }
    }
    // This uses count() rather than the string, because "--view iso" equals the default and still
    // counts as given.
    result.viewGiven = viewOption->count() > 0;
    result.upGiven = upOption->count() > 0;
    // The defaults "iso" and "+Y" parse as well, so viewSide and upAxis are always read from the
    // strings.
    if (!ParseView(result.view.c_str(), result.viewSide))
        return Usage("bad view '" + result.view + "' (front, right, top or iso)");
    if (!ParseUpAxis(result.up.c_str(), result.upAxis))
        return Usage("bad up axis '" + result.up + "' (+Y, -Y, +Z, -Z, +X or -X)");
    // The rate is checked for every action, since the window, render and export all use it.
    if (ticksOption->count() && !ParseTicksPerSecond(ticks, result.ticksPerSecond))
        return Usage("bad ticks per second '" + ticks + "' (a number above 0)");
    // Several names are allowed only with --export, and then none of them becomes fileName:
    // "--export out/ a.x b.x" leaves hasFile false and passes both names on.
    const bool many = exportOption->count() && names.size() > 1;
    if (names.size() > 1 && !exportOption->count()) return Usage("only one file can be opened");
    if (!names.empty() && !many) {
        result.hasFile = true;
        result.fileName = FullPath(names.front(), currentDir);
    }
    // These are the options that only shape a --render picture.
    const bool pictureOptions =
        sizeOption->count() || setOption->count() || timeOption->count() || overlaysOption->count();
    // --json without --info is refused here, before any other --info check.
    if (jsonOption->count() && !infoOption->count()) return Usage("--json goes with --info");
    if (infoOption->count())
        return InfoCommand(std::move(result), render->count() || pictureOptions || exportOption->count());
    if (exportOption->count())
        return ExportCommand(std::move(result), names, render->count() || pictureOptions, currentDir);
    // Without --render the picture options are refused, and the Run result keeps the view
    // settings.
    if (render->count() == 0) {
        if (sizeOption->count()) return Usage("--size goes with --render");
        if (setOption->count() || timeOption->count()) return Usage("--set and --time go with --render");
        if (overlaysOption->count()) return Usage("--overlays goes with --render");
        return result;
    }

    // renderOut is empty only when written as "--render=" or given an empty argument.
    if (result.renderOut.empty()) return Usage("--render needs the name of the picture to write");
    if (!result.hasFile) return Usage("--render needs the .X file to draw");
    if (result.watch) return Usage("--watch does not go with --render");
    // Values are parsed only after the file and watch checks, so those errors are reported first.
    if (sizeOption->count() && !ParseSize(size, result.renderWidth, result.renderHeight))
        return Usage("bad size '" + size + "' (N or WxH, from 1 to " + std::to_string(kMaxRenderSize) + ")");
    if (setOption->count() && !ParseSet(set, result.renderSet))
        return Usage("bad set '" + set + "' (a whole number: 0 is the first animation set)");
    if (timeOption->count() && !ParseSeconds(seconds, result.renderTime))
        return Usage("bad time '" + seconds + "' (seconds: a finite number, 0 or more)");
    // Either option alone poses the figure; the other keeps its default (set 0 or time 0).
    result.poseGiven = setOption->count() || timeOption->count();
    std::string badOverlay;
    if (overlaysOption->count() && !ParseOverlays(overlayList, result.renderOverlays, badOverlay))
        return Usage("bad overlay '" + badOverlay + "' (skeleton, normals, box, grid, wireframe or stats)");
    // The picture name is made absolute last, once every check has passed.
    result.renderOut = FullPath(result.renderOut, currentDir);
    result.action = TCommandLine::TAction::Render;
    return result;
}

std::string UsageLine() {
    return "Usage: tolvane [--help] [--version] [--frame] [--light] [--watch] [--animate] "
           "[--view V] [--up AXIS] [--ticks-per-second N] "
           "[--render OUT.png [--size N|WxH] [--set N] [--time SECONDS] [--overlays LIST]] "
           "[--export OUT.glb|OUT.gltf|DIR/] [--info [--json]] [FILE.x...]";
}

std::string HelpText() {
    return UsageLine() +
           "\n"
           "View a DirectX .X mesh file and fly through it.\n"
           "\n"
           "  FILE.x            open this file once the viewer has started\n"
           "  --frame           frame every opened file, as the Home key does\n"
           "  --light           start with lighting on, as the L key switches it\n"
           "  --watch           open the file again when it or one of its textures changes\n"
           "  --animate         play the first animation set of every opened file\n"
           "  --view V          frame from this side: front, right, top or iso (the\n"
           "                    three-quarter view, the default)\n"
           "  --up AXIS         the model's up axis: +Y, -Y, +Z, -Z, +X, -X (default +Y;\n"
           "                    +Z for a 3ds Max Biped figure standing along Z);\n"
           "                    --view and --up frame every opened file\n"
           "  --ticks-per-second N\n"
           "                    play animation keys at N ticks a second, whatever the\n"
           "                    file says (by default its AnimTicksPerSecond; without\n"
           "                    one, keys less than 16 ticks apart count frames at 30\n"
           "                    a second, others are D3DX's 4800 ticks a second)\n"
           "  --render OUT.png  draw FILE.x framed and lit into OUT.png and exit,\n"
           "                    without a window or a display\n"
           "  --size N|WxH      the picture's size for --render (default 512)\n"
           "  --set N           for --render: pose the figure as animation set N shows\n"
           "                    it (0 is the first set; default 0 when --time is given)\n"
           "  --time SECONDS    for --render: that many seconds into the set (default 0)\n"
           "  --overlays LIST   for --render: draw these overlays, comma-separated:\n"
           "                    skeleton, normals, box, grid, wireframe, stats\n"
           "  --export OUT.glb  write FILE.x as glTF 2.0 (.glb, or .gltf with its .bin\n"
           "                    and images beside it) for Blender, game engines and\n"
           "                    the web, and exit, without a window or a display\n"
           "  --export DIR/     write each FILE.x given as DIR/NAME.glb, files in parallel\n"
           "                    (DIR a name ending in / or an existing folder); a line\n"
           "                    for each file that fails, exit status 1 if any did\n"
           "  --info            print what is inside FILE.x (format, File Information's\n"
           "                    counts, frames, meshes, materials and their texture\n"
           "                    files, skins, animation sets, warnings) and exit,\n"
           "                    without a window or a display\n"
           "  --json            with --info: print it as one JSON object\n"
           "  -h, --help        show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Keys: F1 About, F3 Open, F4 File information, F5 Camera mode on/off,\n"
           "F6 Linear texture filtering, F7 Erase the background, + and - the speed,\n"
           "Esc leaves camera mode.\n"
           "Home frames the model, 1 front, 3 right, 7 top and 9 three-quarter view\n"
           "frame it from that side, U steps the up axis, L switches lighting on/off,\n"
           "Space plays or pauses the animation, N goes to the next animation set,\n"
           "[ and ] halve and double its speed (a quarter to four times), comma and\n"
           "period step one key back and forward; I shows or hides the inspector.\n"
           "Overlays, each on and off: K skeleton, V normals, B bounding box and its\n"
           "size, G ground grid, W wireframe over the model, T statistics.\n"
           "See tolvane(1).\n";
}

// TOLVANE_VERSION is pasted in as a string literal from the build; the #error above stops
// compiling without it.
std::string VersionText() { return std::string("tolvane ") + TOLVANE_VERSION + "\n"; }
