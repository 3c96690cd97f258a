// Program entry: the command line, module start, the main window, the
// message loop, and module clean-up once the main window has been destroyed.
#include "app/TolvaU1.h"
#include "app/cmdline.h"
#include "app/framing.h"
#include "app/render.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Answered before anything starts: --help and --version open no window.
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
    case TCommandLine::TAction::Render:
        return RenderPicture(command);
    case TCommandLine::TAction::Run:
        break;
    }

    StartModules();
    // The toolkit sees only the program's name: the arguments are ours.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    vcl::Application->Initialize(&toolkitArgc, toolkitArgv);
    Form1 = new TForm1();
    TForm1::TAdditions additions{command.frame || command.viewGiven || command.upGiven, command.light,
                                 command.watch, command.animate};
    ParseView(command.view.c_str(), additions.view);
    ParseUpAxis(command.up.c_str(), additions.up);
    Form1->SetAdditions(additions);
    if (command.hasFile) Form1->OpenAfterStartup(command.fileName);
    vcl::Application->SetMainForm(Form1);
    vcl::Application->Run();  // returns after the main window was destroyed
    Form1 = nullptr;
    CleanupModules();
    return 0;
}
