// The viewer's entry, in libtolvane-viewer.so: everything that needs the
// window toolkit or the device (the main window, its message loop, module
// start and clean-up, --render). The launcher (main.cpp) loads this library
// only for those actions, so --help, --version and --export start without Qt.
// The library also exports the system services to the runtimes loaded by
// name; the launcher loads it RTLD_GLOBAL for them to resolve.
#include "app/TolvaU1.h"
#include "app/cmdline.h"
#include "app/pictures/render.h"

extern "C" __attribute__((visibility("default"))) int TolvaneViewerMain(int argc, char** argv) {
    // The launcher answered everything else; the command line is parsed
    // again here rather than passed across, to keep the entry plain C.
    const TCommandLine command = ParseCommandLine(argc, argv);
    if (command.action == TCommandLine::TAction::Render) return RenderPicture(command);
    if (command.action != TCommandLine::TAction::Run) return 2;

    StartModules();
    // The toolkit sees only the program's name: the arguments are ours.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    vcl::Application->Initialize(&toolkitArgc, toolkitArgv);
    Form1 = new TForm1();
    const TForm1::TAdditions additions{command.frame || command.viewGiven || command.upGiven,
                                       command.light,
                                       command.watch,
                                       command.animate,
                                       command.viewSide,
                                       command.upAxis,
                                       command.ticksPerSecond,
                                       !command.upGiven};
    Form1->SetAdditions(additions);
    if (command.hasFile) Form1->OpenAfterStartup(command.fileName);
    vcl::Application->SetMainForm(Form1);
    vcl::Application->Run();  // returns after the main window was destroyed
    Form1 = nullptr;
    CleanupModules();
    return 0;
}
