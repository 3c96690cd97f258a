/*
 * Implements the step driver and its helpers. When, Do and Sleep only queue steps. Start arms a 10
 * ms Qt timer whose ticks call Poll, which runs at most one ready step per tick and gives control
 * back to the program's loop in between. A step that stays unready past its deadline fails the
 * test, ends the queue, answers any modal box and closes the main form. The remaining functions
 * read modal boxes and pixels, read the loaded mesh's positions, and run the whole program around
 * a driver.
 */
#include "driver.h"

#include "app/TolvaU1.h"
#include "app/common.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testdrv {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The deadline is raised to at least kShortestDeadlineMs, so a timeout of 5000 becomes 30000.
Driver& Driver::When(std::string name, std::function<bool()> ready, std::function<void()> act, int timeoutMs) {
    steps_.push_back({std::move(name), std::move(ready), std::move(act), std::max(timeoutMs, kShortestDeadlineMs)});
    return *this;
}

Driver& Driver::Do(std::string name, std::function<void()> act) {
    return When(std::move(name), [] { return true; }, std::move(act));
}

// Two steps share one heap value. The first sets the end time only when the queue reaches it, so
// the pause counts from that point and not from when it was queued. The second step's deadline is
// ms + kShortestDeadlineMs, so Sleep(500) cannot time out before its 500 ms have passed.
Driver& Driver::Sleep(int ms) {
    auto until = std::make_shared<long long>(0);
    When("arm sleep", [] { return true; }, [until, ms] { *until = NowMs() + ms; });
    return When("sleep", [until] { return NowMs() >= *until; }, {}, ms + kShortestDeadlineMs);
}

void Driver::Start(bool closeWhenDone) {
    close_ = closeWhenDone;
    stepStart_ = NowMs();
    auto* timer = new QTimer(qApp);
    // The lambda captures this, so the Driver must outlive the message loop. The timer stops
    // itself once every step has run or one has timed out.
    QObject::connect(timer, &QTimer::timeout, [this, timer] {
        Poll();
        if (Finished()) timer->stop();
    });
    timer->start(10);
}

void Driver::Poll() {
    while (next_ < steps_.size()) {
        Step& s = steps_[next_];
        if (!s.ready()) {
            // stepStart_ was set by Start or when the previous step ran, so each step's deadline
            // runs from that moment.
            if (NowMs() - stepStart_ > s.timeoutMs) {
                const Modal m = CurrentModal();
                ADD_FAILURE() << "step timed out: " << s.name
                              << (m.present ? " (modal " + m.kind + " '" + m.title + "': " + m.text + ")" : "");
                // Marking the queue as done makes Finished true, so the timer stops and no later
                // step runs.
                next_ = steps_.size();
                // Answer anything modal so the program can close.
                for (int i = 0; i < 5 && CurrentModal().present; ++i)
                    if (!PressModalButton("Cancel")) PressModalButton("OK");
                if (Form1) Form1->Close();
            }
            return;
        }
        // How long a slow step waited, for whoever reads a slow run's log
        // (printed, never judged).
        if (const long long waited = NowMs() - stepStart_; waited > 2000)
            std::printf("[ driver ] step '%s' waited %lld ms\n", s.name.c_str(), waited);
        ++next_;
        stepStart_ = NowMs();
        // next_ and the clock move before act runs, so a step that starts a nested loop can't run
        // twice, and the time act takes counts against the next step.
        if (s.act) s.act();
        // The form is closed only after the last step's act has run.
        if (next_ >= steps_.size() && close_ && Form1) Form1->Close();
        return;  // one step per tick: let the program's loop run in between
    }
}

static std::string Strip(const QString& s) {
    QString t = s;
    // Removes mnemonic markers, so a button shown as "&OK" matches "OK".
    t.remove('&');
    return t.toStdString();
}

Modal CurrentModal() {
    Modal m;
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return m;
    m.present = true;
    m.kind = w->metaObject()->className();
    m.title = w->windowTitle().toStdString();
    std::string text;
    for (QLabel* label : w->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        if (!text.empty()) text += "\n\n";
        text += label->text().toStdString();
    }
    m.text = text;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible()) m.buttons.push_back(Strip(b->text()));
    return m;
}

bool PressModalButton(const std::string& caption) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return false;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible() && Strip(b->text()) == caption) {
            b->click();
            return true;
        }
    return false;
}

void Xdo(const std::string& args) {
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "xdotool failed: " << args;
}

int Differing(const QImage& a, const QImage& b) {
    // Pictures of different sizes count as every pixel of a.
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

std::vector<float> MeshPositions() {
    std::vector<float> out;
    BYTE* data = nullptr;
    // Returns empty when there is no mesh or the buffer can't be locked.
    if (!CurMesh.Mesh || FAILED(CurMesh.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) return out;
    const DWORD n = CurMesh.Mesh->GetNumVertices();
    for (DWORD i = 0; i < n; ++i) {
        float p[3];
        // Takes the first 12 bytes of each vertex as x, y, z, stepping VertexSize bytes per
        // vertex.
        std::memcpy(p, data + std::size_t(i) * CurMesh.VertexSize, 12);
        out.insert(out.end(), p, p + 3);
    }
    CurMesh.Mesh->UnlockVertexBuffer();
    return out;
}

void OpenAndWait(Driver& d, const std::string& file) {
    // The zero-delay single shot makes the load start from the message loop after this step
    // returns, as a menu command would.
    d.Do("open " + file, [file] { QTimer::singleShot(0, [file] { Form1->LoadMesh(file); }); });
    d.When("loaded", [] {
        if (CurrentModal().present) PressModalButton("OK");
        // Any modal box is answered with OK. The step is ready only once a mesh exists and no box
        // is left up.
        return CurMesh.Mesh && !CurrentModal().present;
    });
}

QImage GrabPanel() {
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->surfaceType() == QSurface::OpenGLSurface && w->parent() && w->isVisible())
            return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    return {};
}

int CountNot(const QImage& image, int r, int g, int b, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - r) > tolerance || std::abs(qGreen(p) - g) > tolerance ||
                std::abs(qBlue(p) - b) > tolerance)
                ++n;
        }
    return n;
}

void RunProgram(Driver& driver, const std::function<void()>& inspect, bool mustFinish,
                const std::function<void()>& beforeRun) {
    StartModules();
    // These are static so the pointers given to Initialize stay valid after this call returns.
    static int argc = 1;
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    vcl::Application->Initialize(&argc, argv);
    Form1 = new TForm1();
    if (beforeRun) beforeRun();
    vcl::Application->SetMainForm(Form1);
    driver.Start();
    vcl::Application->Run();
    // Cleared once the loop ends so that code testing Form1, such as Poll, finds no form.
    Form1 = nullptr;
    if (inspect) inspect();
    CleanupModules();
    if (mustFinish) {
        EXPECT_TRUE(driver.Finished()) << "the program ended before the test's steps";
    }
}

bool ProgramReady() { return Ready && AppActive; }

bool MainWindowFocused() {
    const QWindow* focus = QGuiApplication::focusWindow();
    return focus && !focus->transientParent() && !QApplication::activeModalWidget();
}

bool ModalFocused() {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowHandle() && QGuiApplication::focusWindow() == modal->windowHandle();
}

std::string XFilesDir() {
    const char* s = std::getenv("TOLVANE_XFILES_DIR");
    return s ? s : "";
}

int NotBlue(const QImage& image) { return CountNot(image, 0, 0, 128, 12); }

std::function<bool()> AfterFrames(int frames) {
    auto start = std::make_shared<std::int64_t>(-1);
    auto count = std::make_shared<int>(0);
    return [=] {
        // Counts changes of FrameStart. Because start begins at -1, the first call already counts
        // one, so AfterFrames(2) needs three distinct values: the current frame plus two new ones.
        if (*start != FrameStart) {
            *start = FrameStart;
            ++*count;
        }
        return *count > frames;
    };
}

}  // namespace testdrv
