#include "app/cmdline.h"

#include <filesystem>
#include <string_view>
#include <system_error>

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
    if (name.empty()) return name;
    const fs::path p(name);
    if (p.is_absolute()) return p.lexically_normal().string();
    std::error_code ec;
    fs::path dir = base.empty() ? fs::current_path(ec) : fs::path(base);
    if (ec || dir.empty()) return name;
    return (dir / p).lexically_normal().string();
}

TCommandLine Usage(std::string error) {
    TCommandLine c;
    c.action = TCommandLine::TAction::Usage;
    c.error = std::move(error);
    return c;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& currentDir) {
    TCommandLine result;
    bool optionsEnded = false;
    int names = 0;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string_view arg(argv[i]);
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--help" || arg == "-h") {
                TCommandLine c;
                c.action = TCommandLine::TAction::Help;
                return c;
            } else if (arg == "--version") {
                TCommandLine c;
                c.action = TCommandLine::TAction::Version;
                return c;
            } else {
                return Usage("unknown option '" + std::string(arg) + "'");
            }
            continue;
        }
        if (++names > 1) return Usage("only one file can be opened");
        result.hasFile = true;
        result.fileName = FullPath(std::string(arg), currentDir);
    }
    return result;
}

std::string UsageLine() { return "Usage: tolvane [--help] [--version] [FILE.x]"; }

std::string HelpText() {
    return UsageLine() +
           "\n"
           "View a DirectX .X mesh file and fly through it.\n"
           "\n"
           "  FILE.x      open this file once the viewer has started\n"
           "  -h, --help  show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Keys: F1 About, F3 Open, F4 File information, F5 Camera mode on/off,\n"
           "F6 Linear texture filtering, F7 Erase the background, + and - the speed,\n"
           "Esc leaves camera mode. See tolvane(1).\n";
}

std::string VersionText() { return std::string("tolvane ") + TOLVANE_VERSION + "\n"; }
