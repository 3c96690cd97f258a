// Drives the real main window from inside the test process: a queue of
// steps, each run once its condition holds, polled from a Qt timer while the
// program's own message loop runs. Also reads and answers modal boxes, sends
// real X input with xdotool, and reads the drawing panel's pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QImage;
class QWidget;

namespace testdrv {

struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
    int timeoutMs;
};

class Driver {
public:
    // Adds a step that runs `act` once `ready` holds. The deadline only
    // guards against a hang, never bounds speed: a step fails when `ready`
    // has not held for timeoutMs, and never sooner than kShortestDeadlineMs.
    static constexpr int kShortestDeadlineMs = 30000;
    Driver& When(std::string name, std::function<bool()> ready, std::function<void()> act = {},
                 int timeoutMs = 60000);
    Driver& Do(std::string name, std::function<void()> act);
    // Lets the program run for `ms` before the next step: only before a check
    // that nothing happened (no further box, a key that does nothing), never
    // as a wait for something to happen.
    Driver& Sleep(int ms);
    // Starts polling; when the last step has run (or one timed out, which
    // fails the test) the main form is closed unless keepOpen.
    void Start(bool closeWhenDone = true);
    bool Finished() const { return next_ >= steps_.size(); }

private:
    void Poll();
    std::vector<Step> steps_;
    size_t next_ = 0;
    long long stepStart_ = 0;
    bool close_ = true;
};

// The modal window on top, if any: its title, its label texts joined by
// "\n\n" in order (one label: just its text), and a way to press a button.
struct Modal {
    bool present = false;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // captions without '&'
    std::string kind;                  // Qt class name
};
Modal CurrentModal();
// Presses the modal's button with this caption (without '&'); false if none.
bool PressModalButton(const std::string& caption);

// Real X input through xdotool (its arguments as one string).
void Xdo(const std::string& args);

// The drawing panel's pixels as shown on screen.
QImage GrabPanel();
// Pixels of `image` that are not (r, g, b) within tolerance.
int CountNot(const QImage& image, int r, int g, int b, int tolerance = 8);
// Pixels that differ between two pictures (all of them when the sizes differ).
int Differing(const QImage& a, const QImage& b);
// Pixels of the panel's picture that are not the design's dark-blue background.
int NotBlue(const QImage& image);
// The shown mesh's vertex positions (x, y, z each), empty without a mesh.
std::vector<float> MeshPositions();
// Steps that open `file` from the message loop (as a menu command would),
// answering any texture question with OK, and wait until it is loaded.
void OpenAndWait(Driver& d, const std::string& file);
// A step condition: `frames` more frames have been drawn since it was first asked.
std::function<bool()> AfterFrames(int frames);
// Milliseconds since an arbitrary start.
long long NowMs();

// Runs the program as main does: module start, the main window, the
// message loop with the driver's steps, module clean-up. `beforeRun` runs
// once the main form exists, `inspect` after the window is gone and before
// module clean-up; unless !mustFinish the test fails when the program ended
// before the driver's last step.
void RunProgram(Driver& driver, const std::function<void()>& inspect = {}, bool mustFinish = true,
                const std::function<void()>& beforeRun = {});

// Start-up has finished and the program is in the foreground.
bool ProgramReady();
// The keyboard focus (as the X server gives it) is in the main window, with
// no modal window up: keys sent now go to the main window.
bool MainWindowFocused();
// The keyboard focus is in the modal window on top: keys sent now go to it.
bool ModalFocused();

// The folder of real .X samples (TOLVANE_XFILES_DIR), or empty.
std::string XFilesDir();

}  // namespace testdrv
