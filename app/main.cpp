// Program entry (the launcher): the command line, and the actions that need
// no window answered here: --help, --version, usage errors, --export and --info.
// The executable links no toolkit, so those start in a few milliseconds. The
// window and --render live in libtolvane-viewer.so, loaded only for them.
#include "app/cmdline.h"
#include "app/inspector/inspect_print.h"
#include "export/gltf_export.h"
#include "win/libraryfolders.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Loads the viewer library from where the runtimes are looked for: beside
// the executable, then ../lib/tolvane beside it; never the system library
// path or the current folder. RTLD_GLOBAL: the runtimes the viewer loads by
// name resolve the system services against it. On failure, the reason.
void* LoadViewer(std::string& error) {
    constexpr const char* file = "libtolvane-viewer.so";
    const std::vector<std::string> folders = tolvane::win::LibraryFolders();
    if (folders.empty()) {
        error = "cannot read /proc/self/exe";
        return nullptr;
    }
    error.clear();
    for (const std::string& dir : folders) {
        const std::string path = dir + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return handle;
        const char* why = dlerror();
        if (error.empty()) error = why ? why : path + ": cannot be loaded";
    }
    if (error.empty()) error = file + std::string(": not found in ") + folders[0] + " or " + folders[1];
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const TCommandLine command = ParseCommandLine(argc, argv);
    switch (command.action) {
    case TCommandLine::TAction::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Usage:
        std::fprintf(stderr, "tolvane: %s\n%s\n", command.error.c_str(), UsageLine().c_str());
        return 2;
    case TCommandLine::TAction::Export:
        if (command.exportToFolder)
            return tolvane::gltf::ExportFolder(command.exportFiles, command.exportOut, command.ticksPerSecond);
        return tolvane::gltf::ExportFile(command.fileName, command.exportOut, command.ticksPerSecond);
    case TCommandLine::TAction::Info:
        return tolvane::inspector::InfoCommand(command.fileName, command.infoJson);
    case TCommandLine::TAction::Render:
    case TCommandLine::TAction::Run:
        break;
    }

    std::string error;
    void* viewer = LoadViewer(error);
    using Entry = int (*)(int, char**);
    Entry entry = viewer ? reinterpret_cast<Entry>(dlsym(viewer, "TolvaneViewerMain")) : nullptr;
    if (viewer && !entry) {
        const char* why = dlerror();
        error = why ? why : "TolvaneViewerMain not found";
    }
    if (!entry) {
        std::fprintf(stderr, "tolvane: cannot load the viewer: %s\n", error.c_str());
        return 1;
    }
    // The library stays loaded to the end: the toolkit's exit handlers live in it.
    return entry(argc, argv);
}
