// Frame rate of the real viewer: the program's own main window and frame
// loop, with no mesh or with the mesh named on the command line, counted over
// a fixed stretch of wall-clock time after a warm-up. With --animate the
// file's first animation set plays (the program's --animate); with --posed
// it is posed at its start and paused at once (Space), the figure's picture
// without the per-frame posing, for comparison; with
// FRAMELOOP_LOOK="ex,ey,ez,tx,ty,tz" in the environment the camera looks
// from the first point at the second once the file is open; with
// FRAMELOOP_OVERLAYS="skeleton,normals" (names as --overlays takes them)
// those overlays are on from then, as their keys switch them; with
// FRAMELOOP_PANEL=1 the inspector's panel is shown beside the view (key I).
// With --light after the seconds, lit as by the L key (the program's --light).
//   frameloop_viewer [--animate | --posed] [file.x] [seconds] [--light]
#include "app/TolvaU1.h"
#include "app/common.h"
#include "app/camera.h"
#include "app/overlays/names.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>

namespace {

// CPU time of the whole process (the renderer's threads included).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const bool posed = argc > 1 && std::string(argv[1]) == "--posed";
    const bool animate = posed || (argc > 1 && std::string(argv[1]) == "--animate");
    const int a = animate ? 2 : 1;
    const std::string file = argc > a ? argv[a] : "";
    const double seconds = argc > a + 1 ? std::atof(argv[a + 1]) : 5.0;
    const bool light = argc > a + 2 && std::strcmp(argv[a + 2], "--light") == 0;
    StartModules();
    vcl::Application->Initialize(&argc, argv);
    Form1 = new TForm1();
    TForm1::TAdditions additions;
    additions.animate = animate;
    additions.light = light;
    Form1->SetAdditions(additions);
    vcl::Application->SetMainForm(Form1);

    using Clock = std::chrono::steady_clock;
    long long frames = 0;
    bool counting = false;
    bool failed = false;
    Clock::time_point start;
    double fps = 0;
    double cpuStart = 0, cpuPerFrame = 0;
    std::size_t lineVertices = 0;  // the overlays' lines last built

    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (!Ready || !AppActive) return;
        if (!counting && !vcl::Application->OnIdle) return;
        if (!counting) {
            // Wrap the program's idle handler to count the frames it draws.
            auto inner = vcl::Application->OnIdle;
            vcl::Application->OnIdle = [&frames, inner](vcl::TObject* s, bool& done) {
                const auto before = FrameStart;
                inner(s, done);
                if (FrameStart != before) ++frames;
            };
            if (!file.empty()) {
                Form1->LoadMesh(file);
                if (!CurMesh.Mesh) failed = true;
                if (posed) {
                    WORD space = vcl::VK_SPACE;
                    Form1->FormKeyUp(nullptr, space, 0);
                }
                float v[6];
                if (const char* look = std::getenv("FRAMELOOP_LOOK");
                    look && std::sscanf(look, "%f,%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
                    CamEye = D3DXVECTOR3(v[0], v[1], v[2]);
                    CamTarget = D3DXVECTOR3(v[3], v[4], v[5]);
                    Form1->SetMatrices();
                }
            }
            if (const char* list = std::getenv("FRAMELOOP_OVERLAYS"); list && *list) {
                std::string names = list;
                for (std::size_t at = 0; at <= names.size();) {
                    const std::size_t comma = std::min(names.find(',', at), names.size());
                    overlays::TOverlay overlay;
                    if (overlays::ParseOverlay(std::string_view(names).substr(at, comma - at), overlay))
                        Form1->Overlays().Set(overlay, true);
                    else
                        failed = true;
                    at = comma + 1;
                }
            }
            if (const char* panel = std::getenv("FRAMELOOP_PANEL"); panel && std::strcmp(panel, "1") == 0) {
                Form1->ToggleInspector();
                if (!Form1->Inspector() || !Form1->Inspector()->Visible()) failed = true;
            }
            if (light && !Form1->LightingOn()) failed = true;
            counting = true;
            QTimer::singleShot(1500, [&] {  // warm-up
                frames = 0;
                cpuStart = ProcessCpuSeconds();
                start = Clock::now();
                QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
                    fps = frames / std::chrono::duration<double>(Clock::now() - start).count();
                    if (frames) cpuPerFrame = (ProcessCpuSeconds() - cpuStart) * 1000 / double(frames);
                    lineVertices = Form1->Overlays().LineVertices();
                    Form1->Close();
                });
            });
            poll->stop();
        }
    });
    poll->start(20);
    vcl::Application->Run();
    Form1 = nullptr;
    CleanupModules();
    if (failed) {
        std::printf("viewer %s error\n", file.empty() ? "(none)" : file.c_str());
        return 1;
    }
    const char* overlayList = std::getenv("FRAMELOOP_OVERLAYS");
    const char* panel = std::getenv("FRAMELOOP_PANEL");
    std::printf("viewer mesh=%s%s%s%s%s%s line_vertices=%zu cpu_ms_per_frame=%.2f fps=%.1f\n",
                file.empty() ? "(none)" : file.c_str(), posed ? " posed" : animate ? " animated" : "", light ? " lit" : "",
                overlayList && *overlayList ? " overlays=" : "", overlayList ? overlayList : "",
                panel && std::strcmp(panel, "1") == 0 ? " panel" : "", lineVertices, cpuPerFrame, fps);
    return 0;
}
