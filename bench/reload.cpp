// Reload latency of --watch: the real viewer (its main window, frame loop and
// file watcher) with a copy of FILE.x open under --watch, the copy written in
// place and replaced by a rename in turn, ROUNDS times each. For each change
// it prints the time from the write to the new mesh loaded and to the first
// frame drawn with it; then the medians per kind. The watcher waits for a
// quarter of a second of quiet after a change, so that much of each figure is
// by design. The goal is a reload shown within a second; this measures it and
// asserts nothing. Textures beside FILE.x are copied with it; the first open's
// questions about missing ones are answered OK (a reload asks none).
//   reload [FILE.x] [ROUNDS]   (default: the shipped crate sample, 5)
#include "app/TolvaU1.h"
#include "app/common.h"
#include "gfx/DX8XMESH.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool IsImage(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".bmp" || e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".tga" || e == ".dds";
}

// The whole file, or false.
bool ReadAll(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}
void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* top = std::getenv("TOLVANE_SOURCE_DIR");
    const fs::path source = argc > 1 ? fs::path(argv[1])
                                     : fs::path(top ? top : TOLVANE_SOURCE_DEFAULT) / "samples/tolvane_crate.x";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string bytes;
    if (!ReadAll(source, bytes)) {
        std::fprintf(stderr, "reload: cannot read %s\n", source.c_str());
        return 2;
    }
    std::string folder = (fs::temp_directory_path() / "tolvane-reload.XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    const fs::path dir = folder, file = dir / source.filename(), temp = dir / ".model.tmp";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(source.parent_path().empty() ? "." : source.parent_path(), ec))
        if (e.is_regular_file() && IsImage(e.path())) fs::copy_file(e.path(), dir / e.path().filename(), ec);
    WriteAll(file, bytes);

    StartModules();
    vcl::Application->Initialize(&argc, argv);
    Form1 = new TForm1();
    TForm1::TAdditions additions;
    additions.watch = true;
    Form1->SetAdditions(additions);
    vcl::Application->SetMainForm(Form1);

    // One change at a time: written (in place or by a rename), then the new
    // mesh waited for, then the first frame drawn after it.
    struct Change {
        bool rename = false;
        Clock::time_point written;
        ID3DXMesh* old = nullptr;
        double loadedMs = -1, shownMs = -1;
        std::int64_t frameAtLoad = 0;
    };
    std::vector<Change> done;
    Change now;
    int stage = 0;  // 0 start-up, 4 opening, 1 waiting for the load, 2 for the frame, 3 idle
    bool failed = false;
    const auto deadline = std::chrono::seconds(30);  // a change never seen: stop, say so
    Clock::time_point idleSince;

    // The first open's texture questions: OK, go on without it.
    auto* answer = new QTimer(qApp);
    QObject::connect(answer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text().remove('&') == "OK") {
                    b->click();
                    return;
                }
    });
    answer->start(20);

    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (!Ready || !AppActive) return;
        if (stage == 4) return;  // the first open, inside its questions' loops
        if (stage == 0) {
            stage = 4;
            Form1->LoadMesh(file.string());
            if (!CurMesh.Mesh) {
                failed = true;
                Form1->Close();
                return;
            }
            stage = 3;
            idleSince = Clock::now();
            return;
        }
        if (stage == 3) {
            // Quiet a while between changes, so each is a change of its own.
            if (Clock::now() - idleSince < std::chrono::milliseconds(500)) return;
            if (int(done.size()) == 2 * rounds) {
                Form1->Close();
                return;
            }
            now = Change{};
            now.rename = done.size() % 2 == 1;
            now.old = CurMesh.Mesh.get();
            if (now.rename) {
                WriteAll(temp, bytes);
                fs::rename(temp, file, ec);
            } else {
                WriteAll(file, bytes);
            }
            now.written = Clock::now();
            stage = 1;
            return;
        }
        if (Clock::now() - now.written > deadline) {
            std::printf("%s: no reload within %lld s\n", now.rename ? "rename" : "in place",
                        static_cast<long long>(deadline.count()));
            failed = true;
            Form1->Close();
            return;
        }
        if (stage == 1 && CurMesh.Mesh && CurMesh.Mesh.get() != now.old) {
            now.loadedMs = Ms(Clock::now() - now.written);
            now.frameAtLoad = FrameStart;
            stage = 2;
        } else if (stage == 2 && FrameStart != now.frameAtLoad) {
            now.shownMs = Ms(Clock::now() - now.written);
            std::printf("%-8s loaded_ms=%.1f shown_ms=%.1f\n", now.rename ? "rename" : "in_place", now.loadedMs,
                        now.shownMs);
            std::fflush(stdout);
            done.push_back(now);
            stage = 3;
            idleSince = Clock::now();
        }
    });
    poll->start(1);
    vcl::Application->Run();
    Form1 = nullptr;
    CleanupModules();
    fs::remove_all(dir, ec);
    if (failed) {
        std::printf("reload %s error\n", source.c_str());
        return 1;
    }
    for (bool rename : {false, true}) {
        std::vector<double> loaded, shown;
        for (const Change& c : done)
            if (c.rename == rename) {
                loaded.push_back(c.loadedMs);
                shown.push_back(c.shownMs);
            }
        std::printf("reload file=%s kind=%s rounds=%zu median_loaded_ms=%.1f median_shown_ms=%.1f\n",
                    source.c_str(), rename ? "rename" : "in_place", loaded.size(), Median(loaded), Median(shown));
    }
    return 0;
}
