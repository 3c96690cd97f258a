// Program entry: module start, the main window, the message loop, and
// module clean-up once the main window has been destroyed.
#include "app/TolvaU1.h"

int main(int argc, char** argv) {
    StartModules();
    vcl::Application->Initialize(&argc, argv);
    Form1 = new TForm1();
    vcl::Application->SetMainForm(Form1);
    vcl::Application->Run();  // returns after the main window was destroyed
    Form1 = nullptr;
    CleanupModules();
    return 0;
}
