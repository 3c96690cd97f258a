// dx8di and the DirectInput runtime through the real main-window toolkit
// under Xvfb: a shown, active form lends its mouse to the device, and xdotool,
// run as a separate X client, presses buttons and moves the pointer. Another
// X client (this executable started again as a "focus thief") takes the focus
// away to show what a lost foreground does. Double clicks use the real clock,
// with margins far wider than the 250 ms rule.
#include "input/dx8di.h"
#include "mouse_reading.h"
#include "toolkit/toolkit.h"
#include "win/hwnd.h"
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the focus-thief child gets this process's environment, including the
// display it must connect to.
extern char** environ;

namespace {

using tolvane::test::Read;
using tolvane::test::Reading;

// FocusForm matches this caption as an anchored xdotool search pattern, so the form's caption and
// this text must stay the same.
constexpr const char* kCaption = "Tolvane dx8di window test";
// Set by main before the tests run and cleared after the form is destroyed.
vcl::TForm* form = nullptr;
vcl::TPanel* panel = nullptr;  // a GL child window under the pointer, as in the program

// Handles waiting messages (and so the X events behind them) for `ms`.
void Pump(int ms) {
    // The do-while pumps at least once, even for 0 ms. The 2 ms sleep keeps the loop from spinning
    // while X events arrive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

// Handles messages until `done` holds; false if it never does within a
// generous limit (a guard against a hang, never a bound on speed).
bool PumpUntil(const std::function<bool()>& done, int limitMs = 60000) {
    // done is checked before each pump, so a condition that already holds returns at once without
    // pumping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns std::system's status. Callers treat 0 as success.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Collects the command's whole standard output. If popen fails the result is empty.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

// A failed ASSERT returns only from this helper. The failure is recorded, but the calling test
// goes on to its next line.
void Xdotool(const std::string& arguments) { ASSERT_EQ(0, Shell("xdotool " + arguments)) << arguments; }

// Gives the X input focus to the test's form, as a user clicking it would.
void FocusForm() {
    // `--sync` waits until the focus has actually moved. The exit status and output are ignored,
    // because callers wait on FormInFront themselves.
    Shell(std::string("xdotool search --onlyvisible --name '^") + kCaption + "$' windowfocus --sync >/dev/null 2>&1");
}

bool FormInFront() { return form->Handle()->IsForeground(); }

// Whether the pointer shows on screen: any visible pixel in the current
// cursor image, asked over a connection of our own (not the toolkit's).
bool CursorVisible() {
    // A connection of its own leaves the toolkit's event queue alone. XFixes cursor pixels are
    // ARGB, so the top byte is alpha. Without a display or the extension, the function reports the
    // cursor as not visible.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool visible = false;
    int eventBase = 0, errorBase = 0;
    if (XFixesQueryExtension(display, &eventBase, &errorBase)) {
        if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
            const size_t n = static_cast<size_t>(image->width) * image->height;
            for (size_t i = 0; i < n && !visible; ++i) visible = ((image->pixels[i] >> 24) & 0xFF) != 0;
            XFree(image);
        }
    }
    XCloseDisplay(display);
    return visible;
}

// The events waiting in the mouse's buffer, left in place.
std::vector<DIDEVICEOBJECTDATA> Waiting() {
    // DIGDD_PEEK copies events without removing them, so tests can look at the buffer and Read
    // still gets everything. 64 slots is more than the 16 the buffer holds.
    std::vector<DIDEVICEOBJECTDATA> events(64);
    DWORD count = static_cast<DWORD>(events.size());
    if (!DIMouse || FAILED(DIMouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events.data(), &count, DIGDD_PEEK)))
        count = 0;
    events.resize(count);
    return events;
}

int CountWaiting(DWORD offset, DWORD data) {
    int n = 0;
    // The comparisons give 0 or 1, so adding them counts the matching events.
    for (const auto& e : Waiting()) n += e.dwOfs == offset && e.dwData == data;
    return n;
}

int SumWaiting(DWORD offset) {
    // The sum is kept as a DWORD, so negative moves wrap. The cast back gives the signed total: 30
    // and the wrapped -10 come to 20.
    DWORD sum = 0;
    for (const auto& e : Waiting())
        if (e.dwOfs == offset) sum += e.dwData;
    return static_cast<int>(sum);
}

// Another X client that can take the focus and try to grab the pointer.
class FocusThief {
public:
    // Starts this same executable with --focus-thief. Its stdin reads from toChild and its stdout
    // writes into fromChild. The parent closes the child's ends so that closing to_ later gives
    // the child end of file. Ready only if the child answered "ready", which it prints once its
    // window is mapped.
    FocusThief() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char self[] = "/proc/self/exe";
        char flag[] = "--focus-thief";
        char* argv[] = {self, flag, nullptr};
        if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        to_ = fdopen(toChild[1], "w");
        from_ = fdopen(fromChild[0], "r");
        // An empty command reads the child's first line without sending anything.
        ready_ = pid_ > 0 && Ask("") == "ready";
    }
    ~FocusThief() { Leave(); }
    bool Ready() const { return ready_; }
    // Asks the thief to do something and returns its one-line answer.
    std::string Ask(const std::string& command) {
        // Each command gets a single line in reply. End of file or a closed pipe returns an empty
        // string, which no caller's expected answer matches.
        if (!to_ || !from_) return {};
        if (!command.empty()) {
            std::fprintf(to_, "%s\n", command.c_str());
            std::fflush(to_);
        }
        char line[128] = {};
        if (!std::fgets(line, sizeof line, from_)) return {};
        line[std::strcspn(line, "\n")] = 0;
        return line;
    }
    // The thief closes its window and exits.
    void Leave() {
        // Closing to_ ends the child's fgets loop, so it destroys its window and exits. waitpid
        // then collects it. A second call finds everything cleared and does nothing more.
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        to_ = from_ = nullptr;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ready_ = false;
};

// The thief's side: a window of its own; "focus" takes the input focus,
// "grab" tries to grab the pointer (it can only while nobody else holds it).
int RunFocusThief() {
    // Returns 2 if there is no display.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 900, 650, 100, 100, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Waits for MapNotify before answering "ready", because X refuses to give the input focus to a
    // window that is not viewable.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "focus", 5) == 0) {
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            std::printf("focused\n");
        } else if (std::strncmp(line, "grab", 4) == 0) {
            // Another client's active grab makes XGrabPointer fail, which the reply reports as
            // "held". A grab that works is let go at once, so the thief never keeps the pointer.
            int result = XGrabPointer(display, window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                      None, CurrentTime);
            if (result == GrabSuccess) XUngrabPointer(display, CurrentTime);
            XSync(display, False);
            std::printf("grab %s\n", result == GrabSuccess ? "free" : "held");
        } else {
            std::printf("?\n");
        }
        std::fflush(stdout);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

// DirectInput object and mouse set up for the active form, acquired.
class Dx8diWindowTest : public ::testing::Test {
protected:
    // The globals are cleared here because this fixture does not start the module. main calls
    // dx8di_Initialization once for the whole run.
    void SetUp() override {
        SwapButtons = PrimaryHeld = SecondaryHeld = false;
        LastPrimaryRelease = LastSecondaryRelease = 0;
        if (!FormInFront()) FocusForm();
        ASSERT_TRUE(PumpUntil(FormInFront)) << "the form never became the active window";
        ASSERT_TRUE(DI_Init());
        ASSERT_TRUE(DI_InitMouse(form->Handle()));
        ASSERT_TRUE(DI_AcquireMouse(true));
        Pump(100);
        // Capturing the pointer can itself produce events. Draining them here keeps them out of
        // each test's counts.
        Read();  // whatever the capture itself stirred up
    }
    void TearDown() override {
        DI_Close();
        Pump(50);
    }
    // Waits until `n` events wait in the buffer, then a little longer, so
    // nothing of what xdotool sent is still on its way.
    void AwaitEvents(size_t n) {
        // The extra 200 ms lets events still in flight land. Otherwise a count taken next could
        // miss them and a later read would see them.
        EXPECT_TRUE(PumpUntil([n] { return Waiting().size() >= n; })) << "expected " << n << " events";
        Pump(200);
    }
};

TEST_F(Dx8diWindowTest, EmptyAcquiredReadsTrueAndUnacquiredReadsFalse) {
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero());
    ASSERT_TRUE(DI_AcquireMouse(false));
    // The move and click happen while unacquired, and the later read shows none of them were
    // buffered.
    Xdotool("mousemove_relative 5 5 click 1");
    Pump(300);
    r = Read();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.AllZero());
    ASSERT_TRUE(DI_AcquireMouse(true));
    Pump(100);
    r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero()) << "nothing done while unacquired was buffered";
}

TEST_F(Dx8diWindowTest, MouseBelongsToTheTopLevelWindowNotToThePanel) {
    ASSERT_NE(panel, nullptr);
    // A failed set-up still leaves DIMouse in place, but it has no cooperative level, so acquiring
    // it fails until set-up runs again on the top-level form.
    EXPECT_FALSE(DI_InitMouse(panel->Handle())) << "the panel is a child window";
    ASSERT_NE(DIMouse, nullptr);
    EXPECT_FALSE(DI_AcquireMouse(true)) << "a device without a cooperative level cannot be acquired";
    ASSERT_TRUE(DI_InitMouse(form->Handle()));
    EXPECT_TRUE(DI_AcquireMouse(true));
}

TEST_F(Dx8diWindowTest, ReadDrainsEveryEventAndReturnsTheSums) {
    // Net motion is 30 - 10 = 20 for x and -20 + 5 = -15 for y. The button-1 release is the last
    // event sent, so waiting for it waits for the whole batch.
    Xdotool("mousemove_relative -- 30 -20");
    Xdotool("mousemove_relative -- -10 5");
    Xdotool("click 1 click 3");
    ASSERT_TRUE(PumpUntil([] {
        return SumWaiting(DIMOFS_X) == 20 && SumWaiting(DIMOFS_Y) == -15 && CountWaiting(DIMOFS_BUTTON1, 0) == 1;
    })) << "motion and clicks did not arrive as sent";
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(20, r.dx);
    EXPECT_EQ(-15, r.dy);
    EXPECT_EQ(1, r.primaryPresses);
    EXPECT_EQ(1, r.primaryReleases);
    EXPECT_EQ(1, r.secondaryPresses);
    EXPECT_EQ(1, r.secondaryReleases);
    EXPECT_TRUE(Waiting().empty()) << "one read takes every waiting event";
    r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero());
}

TEST_F(Dx8diWindowTest, MoreThanSixteenEventsLoseTheSurplus) {
    // Twelve clicks make 24 events. The 16 kept are the first eight press and release pairs.
    Xdotool("click --repeat 12 --delay 1 1");  // 24 button events
    AwaitEvents(16);
    EXPECT_EQ(16u, Waiting().size());
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(8, r.primaryPresses);
    EXPECT_EQ(8, r.primaryReleases);
    EXPECT_FALSE(PrimaryHeld);
    r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero()) << "the surplus was dropped, not kept for later";
}

TEST_F(Dx8diWindowTest, LeftAndRightButtonsDrivePrimaryAndSecondary) {
    Xdotool("mousedown 1");
    AwaitEvents(1);
    Reading r = Read();
    EXPECT_TRUE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    EXPECT_EQ(1, r.primaryPresses);
    Xdotool("mousedown 3");
    AwaitEvents(1);
    r = Read();
    EXPECT_TRUE(PrimaryHeld);
    EXPECT_TRUE(SecondaryHeld);
    EXPECT_EQ(1, r.secondaryPresses);
    Xdotool("mouseup 1 mouseup 3");
    AwaitEvents(2);
    r = Read();
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    EXPECT_EQ(1, r.primaryReleases);
    EXPECT_EQ(1, r.secondaryReleases);
}

TEST_F(Dx8diWindowTest, SwappedPointerMapSwapsTheRoles) {
    ASSERT_EQ(0, Shell("xmodmap -e 'pointer = 3 2 1'"));
    // The destructor restores the pointer map even when an ASSERT below leaves the test early.
    struct Restore {
        ~Restore() { Shell("xmodmap -e 'pointer = default'"); }
    } restore;
    EXPECT_NE(0, GetSystemMetrics(SM_SWAPBUTTON));
    // Without this second set-up, SwapButtons would keep the value read before the map changed.
    ASSERT_TRUE(DI_InitMouse(form->Handle()));  // reads the swap setting again
    EXPECT_TRUE(SwapButtons);
    ASSERT_TRUE(DI_AcquireMouse(true));
    Pump(100);
    Read();

    Xdotool("mousedown 3");  // the physical right button
    AwaitEvents(1);
    // DIMOFS_BUTTON1 is the physical right button, yet with the swap on it drives the primary
    // role.
    ASSERT_EQ(1, CountWaiting(DIMOFS_BUTTON1, 0x80)) << "the device reports physical buttons";
    Reading r = Read();
    EXPECT_TRUE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    EXPECT_EQ(1, r.primaryPresses);
    Xdotool("mousedown 1");
    AwaitEvents(1);
    r = Read();
    EXPECT_TRUE(SecondaryHeld);
    EXPECT_EQ(1, r.secondaryPresses);
    Xdotool("mouseup 1 mouseup 3");
    AwaitEvents(2);
    r = Read();
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
}

TEST_F(Dx8diWindowTest, DoubleClicksOnTheRealClock) {
    struct Case {
        const char* name;
        const char* clicks;
        int primaryClicks, secondaryClicks;
        int primaryDoubleClicks, secondaryDoubleClicks;
    };
    const Case cases[] = {
        {"two releases 50 ms apart", "click --repeat 2 --delay 50 1", 2, 0, 1, 0},
        {"three quick releases", "click --repeat 3 --delay 50 1", 3, 0, 1, 0},
        {"four quick releases", "click --repeat 4 --delay 50 1", 4, 0, 2, 0},
        {"secondary, two quick", "click --repeat 2 --delay 50 3", 0, 2, 0, 1},
        {"primary then secondary", "click 1 sleep 0.05 click 3", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Waiting 600 ms puts the last release of the previous case well past 250 ms. Clearing the
        // release times removes any leftover pairing as well.
        Pump(600);  // well clear of any earlier release
        LastPrimaryRelease = LastSecondaryRelease = 0;
        Xdotool(c.clicks);
        // Each click is a press and a release, so the test waits for two events per click.
        AwaitEvents(static_cast<size_t>(2 * (c.primaryClicks + c.secondaryClicks)));
        Reading r = Read();
        EXPECT_TRUE(r.ok);
        // A quick second press is one press, whatever the toolkit calls it.
        EXPECT_EQ(c.primaryClicks, r.primaryPresses);
        EXPECT_EQ(c.primaryClicks, r.primaryReleases);
        EXPECT_EQ(c.secondaryClicks, r.secondaryPresses);
        EXPECT_EQ(c.secondaryClicks, r.secondaryReleases);
        EXPECT_EQ(c.primaryDoubleClicks, r.primaryDoubleClicks);
        EXPECT_EQ(c.secondaryDoubleClicks, r.secondaryDoubleClicks);
    }
}

TEST_F(Dx8diWindowTest, ReleasesReadSixHundredMsApartAreNoDoubleClick) {
    Pump(600);
    Xdotool("click 1");
    AwaitEvents(2);
    Reading first = Read();
    EXPECT_EQ(1, first.primaryReleases);
    Pump(600);
    Xdotool("click 1");
    AwaitEvents(2);
    Reading second = Read();
    EXPECT_EQ(1, second.primaryReleases);
    EXPECT_EQ(0, first.primaryDoubleClicks + second.primaryDoubleClicks);
}

TEST_F(Dx8diWindowTest, WheelAndButtonsTwoAndThreeChangeNoOutput) {
    // Buttons 4 and 5 are the X wheel. The test's asserts expect the middle button and button 8 to
    // arrive as DirectInput buttons 2 and 3.
    Xdotool("click 4 click 5 click 2 click 8");
    ASSERT_TRUE(PumpUntil([] {
        return CountWaiting(DIMOFS_BUTTON2, 0) == 1 && CountWaiting(DIMOFS_BUTTON3, 0) == 1;
    })) << "middle and side button did not arrive as buttons 2 and 3";
    Pump(200);
    int wheel = 0;
    for (const auto& e : Waiting()) wheel += e.dwOfs == DIMOFS_Z;
    EXPECT_GE(wheel, 2) << "the wheel reports at offset 8";
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero());
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    EXPECT_TRUE(Waiting().empty());
}

TEST_F(Dx8diWindowTest, ButtonHeldWhenTheMouseWasReleasedStaysHeld) {
    Xdotool("mousedown 1");
    AwaitEvents(1);
    Read();
    ASSERT_TRUE(PrimaryHeld);
    ASSERT_TRUE(DI_AcquireMouse(false));
    Xdotool("mouseup 1");
    // The release happens while unacquired, so it is not buffered.
    Pump(200);
    ASSERT_TRUE(DI_AcquireMouse(true));
    Pump(100);
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(PrimaryHeld) << "its release was never read";
    // A full click is needed here: its release is what finally clears the flag.
    Xdotool("click 1");
    AwaitEvents(2);
    r = Read();
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_EQ(1, r.primaryReleases);
}

TEST_F(Dx8diWindowTest, UnacquireGivesThePointerBackWhereItWas) {
    ASSERT_TRUE(DI_AcquireMouse(false));
    Pump(100);
    // Only the first two lines of xdotool's shell output, the X and Y lines, are compared, so
    // nothing else in the output affects the result.
    const std::string before = Output("xdotool getmouselocation --shell | head -2");
    EXPECT_TRUE(CursorVisible());
    ASSERT_TRUE(DI_AcquireMouse(true));
    EXPECT_TRUE(PumpUntil([] { return !CursorVisible(); })) << "the acquired mouse hides the pointer";
    Xdotool("mousemove_relative 40 25");
    // Waiting for the 40 units shows the pointer was moved while captured, before the mouse is
    // given back.
    ASSERT_TRUE(PumpUntil([] { return SumWaiting(DIMOFS_X) == 40; }));
    ASSERT_TRUE(DI_AcquireMouse(false));
    const auto back = [&before] {
        return Output("xdotool getmouselocation --shell | head -2") == before && CursorVisible();
    };
    EXPECT_TRUE(PumpUntil(back));
    EXPECT_EQ(before, Output("xdotool getmouselocation --shell | head -2"));
    EXPECT_TRUE(CursorVisible());
}

TEST_F(Dx8diWindowTest, LosingTheForegroundReleasesTheMouseUntilTheWindowIsBack) {
    ASSERT_TRUE(DI_AcquireMouse(false));
    Pump(100);
    const std::string before = Output("xdotool getmouselocation --shell | head -2");
    ASSERT_TRUE(DI_AcquireMouse(true));
    Pump(100);
    Xdotool("mousemove_relative 15 0");
    ASSERT_TRUE(PumpUntil([] { return SumWaiting(DIMOFS_X) == 15; }));

    FocusThief thief;
    ASSERT_TRUE(thief.Ready()) << "the second X client did not start";
    // While acquired, the form holds the pointer, so the other client's grab is refused.
    EXPECT_EQ("grab held", thief.Ask("grab")) << "the acquired mouse holds the pointer";
    EXPECT_FALSE(CursorVisible());
    ASSERT_EQ("focused", thief.Ask("focus"));
    ASSERT_TRUE(PumpUntil([] { return !FormInFront(); })) << "the form never lost the foreground";
    // Giving up the grab, moving the pointer back and showing the cursor can finish at different
    // times, so the test pumps until all three hold together.
    EXPECT_TRUE(PumpUntil([&thief, &before] {
        return thief.Ask("grab") == "grab free" &&
               Output("xdotool getmouselocation --shell | head -2") == before && CursorVisible();
    }));
    EXPECT_EQ("grab free", thief.Ask("grab")) << "losing the foreground ends the pointer grab";
    EXPECT_EQ(before, Output("xdotool getmouselocation --shell | head -2")) << "the pointer is back where it was";
    EXPECT_TRUE(CursorVisible()) << "and shows again";

    DIDEVICEOBJECTDATA event{};
    // Peeking one event shows what the device now reports, without the retry Read would make.
    DWORD count = 1;
    EXPECT_EQ(DIERR_INPUTLOST, DIMouse->GetDeviceData(sizeof event, &event, &count, DIGDD_PEEK))
        << "the next read reports the loss";
    Reading r = Read();
    EXPECT_FALSE(r.ok) << "not acquired, and acquiring fails while another client has the focus";
    EXPECT_TRUE(r.AllZero());
    EXPECT_FALSE(DI_AcquireMouse(true));
    EXPECT_EQ("grab free", thief.Ask("grab"));

    // The thief exits, so FocusForm can give the form the focus back.
    thief.Leave();
    FocusForm();
    ASSERT_TRUE(PumpUntil(FormInFront)) << "the form did not come back to the front";
    EXPECT_TRUE(DI_AcquireMouse(true)) << "acquired again once the window is active";
    Pump(100);
    Read();
    Xdotool("mousemove_relative 7 0");
    ASSERT_TRUE(PumpUntil([] { return SumWaiting(DIMOFS_X) == 7; }));
    EXPECT_EQ(7, Read().dx);
}

}  // namespace

int main(int argc, char** argv) {
    // The thief check comes before gtest sees the arguments, so the child process never runs the
    // tests.
    if (argc > 1 && std::strcmp(argv[1], "--focus-thief") == 0) return RunFocusThief();
    ::testing::InitGoogleTest(&argc, argv);
    vcl::Application->Initialize(&argc, argv);
    // Starts the module once for every test. The form lives inside the block, so DI_Close releases
    // the devices while the window still exists, and the form is destroyed before
    // dx8di_Finalization.
    dx8di_Initialization();
    int result = 1;
    {
        auto main = std::make_unique<vcl::TForm>("Form1");
        main->SetCaption(kCaption);
        main->SetClientSize(512, 403);
        main->SetPosition(vcl::TPosition::poScreenCenter);
        form = main.get();
        panel = main->CreatePanel();
        main->Show();
        result = RUN_ALL_TESTS();
        DI_Close();
    }
    form = nullptr;
    panel = nullptr;
    dx8di_Finalization();
    return result;
}
