// Exclusive mouse capture on a real X display, driven with xdotool (XTest).
#include "window_support.h"
#include "win/winapi.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>

using namespace toolkit_test;
using vcl::TForm;

namespace {

// One report to the sink: which axis, wheel or button (offset), the amount or button state (data),
// and a tick-count time.
struct Input {
    DWORD offset, data, time;
};

// Records every input in order and counts loss notices; lost must stay 0 while capture is held and
// reach exactly 1 when focus loss or destruction ends it.
struct Sink : IMouseSink {
    std::vector<Input> events;
    int lost = 0;
    void MouseInput(DWORD offset, DWORD data, DWORD timeMs) override { events.push_back({offset, data, timeMs}); }
    void MouseCaptureLost() override { ++lost; }
    // Data is summed as a signed int, so a DWORD holding -7 reads back as -7, and X moves of 15
    // then -4 sum to 11.
    int Sum(DWORD offset) const {
        int sum = 0;
        for (const Input& e : events)
            if (e.offset == offset) sum += static_cast<int>(e.data);
        return sum;
    }
    // Keeps only entries at or above MOUSE_OFS_Z, leaving X and Y motion out, in arrival order,
    // since the Buttons test compares the whole list.
    std::vector<std::pair<DWORD, DWORD>> Buttons() const {
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const Input& e : events)
            if (e.offset >= MOUSE_OFS_Z) out.emplace_back(e.offset, e.data);
        return out;
    }
};

// Counts mouse events that reach the program's own objects.
struct MouseSpy : QObject {
    int seen = 0;
    // Returning false lets every event go on; the spy only counts, so a nonzero count means the
    // captured mouse reached the form's widgets.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel: ++seen; break;
        default: break;
        }
        return false;
    }
};

class Capture : public testing::Test {
protected:
    // The order matters: a second display connection probes grabs, the pointer is parked at 40,30
    // (where ReleaseMouse must put it back), and the form must be foreground and exposed before
    // any test, since capture is refused otherwise.
    void SetUp() override {
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(std::system("xdotool mousemove 40 30"), 0) << "xdotool is needed";
        form = new TForm("Mouse");
        form->SetClientSize(400, 300);
        form->CreateStatusBar(19, {100, 50});
        panel = form->CreatePanel();
        form->Show();
        window = WidgetOf(form);
        window->move(200, 150);
        window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return form->Handle()->IsForeground() && window->windowHandle()->isExposed(); }));
        window->installEventFilter(&spy);
        window->windowHandle()->installEventFilter(&spy);
    }
    // Resets the pointer map that Buttons cases change, even after a failed test; form is null
    // after the destruction test, and deleting null does nothing.
    void TearDown() override {
        delete form;
        std::system("xmodmap -e 'pointer = default' 2>/dev/null");
        if (other) XCloseDisplay(other);
    }

    // Whether another client could grab the pointer now.
    bool PointerFree() {
        // The probe grab succeeds only if no other client holds the pointer, and it is dropped at
        // once; XSync makes the ungrab reach the server before returning.
        int r = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
        if (r == GrabSuccess) XUngrabPointer(other, CurrentTime);
        XSync(other, False);
        return r == GrabSuccess;
    }
    bool CursorHidden() {
        XFixesCursorImage* image = XFixesGetCursorImage(other);
        if (!image) return false;
        bool hidden = true;
        // Hidden means every pixel of the current cursor image has zero alpha; a missing image
        // counts as shown.
        for (int i = 0; i < image->width * image->height; ++i)
            if ((image->pixels[i] >> 24) & 0xFF) hidden = false;
        XFree(image);
        return hidden;
    }
    QPoint Pointer() {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(other, DefaultRootWindow(other), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    QPoint Centre() {
        return window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    }
    // Runs xdotool, then handles messages until `done` holds.
    bool Drive(const std::string& args, const std::function<bool()>& done) {
        if (std::system(("xdotool " + args).c_str()) != 0) return false;
        return PumpUntil(done);
    }

    Display* other = nullptr;
    TForm* form = nullptr;
    vcl::TPanel* panel = nullptr;
    QWidget* window = nullptr;
    MouseSpy spy;
    Sink sink;
};

TEST_F(Capture, GrabsHidesAndReportsRelativeMotion) {
    ASSERT_TRUE(PointerFree());
    ASSERT_FALSE(CursorHidden());
    ASSERT_TRUE(form->Handle()->CaptureMouse(&sink));
    EXPECT_TRUE(form->Handle()->CaptureMouse(&sink)) << "the same sink again changes nothing";
    Sink intruder;
    EXPECT_FALSE(form->Handle()->CaptureMouse(&intruder));
    EXPECT_FALSE(PointerFree()) << "the pointer is grabbed";
    EXPECT_TRUE(CursorHidden()) << "and hidden";
    EXPECT_EQ(Pointer(), Centre()) << "and waits at the window centre";

    // Time stamps taken between this and the later tick count must bracket every event.
    const DWORD before = GetTickCount();
    ASSERT_TRUE(Drive("mousemove_relative -- 15 -7", [&] { return sink.Sum(MOUSE_OFS_X) == 15 && sink.Sum(MOUSE_OFS_Y) == -7; }));
    // Wait for the warp back to the centre and its echo; the echo adds nothing.
    ASSERT_TRUE(PumpUntil([&] { return Pointer() == Centre(); }));
    // Waits the full 300 ms with a predicate that never holds, giving the warp's echo time to
    // arrive; unchanged sums show the warp is not reported as motion.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(sink.Sum(MOUSE_OFS_X), 15);
    EXPECT_EQ(sink.Sum(MOUSE_OFS_Y), -7);
    // Sums are cumulative: 15 - 4 = 11 and -7 + 9 = 2.
    ASSERT_TRUE(Drive("mousemove_relative -- -4 9", [&] { return sink.Sum(MOUSE_OFS_X) == 11 && sink.Sum(MOUSE_OFS_Y) == 2; }));
    const DWORD after = GetTickCount();
    for (const Input& e : sink.events) {
        // The difference is unsigned, so a stamp earlier than before wraps to a large value and
        // fails the upper bound below.
        EXPECT_GE(static_cast<DWORD>(e.time - before), 0u);
        EXPECT_LE(static_cast<DWORD>(e.time - before), static_cast<DWORD>(after - before)) << "GetTickCount time stamps";
    }
    EXPECT_EQ(spy.seen, 0) << "nobody else sees the captured mouse";
    EXPECT_EQ(sink.lost, 0);

    form->Handle()->ReleaseMouse(&intruder);  // not the holder: nothing happens
    EXPECT_FALSE(PointerFree());
    form->Handle()->ReleaseMouse(&sink);
    EXPECT_TRUE(PointerFree());
    EXPECT_FALSE(CursorHidden());
    // The spot SetUp parked the pointer at.
    EXPECT_EQ(Pointer(), QPoint(40, 30)) << "the pointer goes back where it was";
    EXPECT_EQ(sink.lost, 0);
}

struct ButtonCase {
    const char* label;
    const char* pointerMap;  // for xmodmap
    const char* clicks;      // physical buttons pressed with xdotool
    std::vector<std::pair<DWORD, DWORD>> expected;
};

class Buttons : public Capture, public testing::WithParamInterface<ButtonCase> {};

TEST_P(Buttons, ArePhysicalButtonsAndTheWheel) {
    const ButtonCase& c = GetParam();
    ASSERT_EQ(std::system(("xmodmap -e 'pointer = " + std::string(c.pointerMap) + "'").c_str()), 0);
    ASSERT_TRUE(form->Handle()->CaptureMouse(&sink));
    const size_t wanted = c.expected.size();
    // Each non-space character is one physical button clicked by xdotool; once the first entry
    // arrives the per-click wait is met at once, and the final wait covers the rest.
    for (const char* p = c.clicks; *p; ++p) {
        if (*p == ' ') continue;
        std::string cmd = std::string("click ") + *p;
        ASSERT_TRUE(Drive(cmd, [&] { return !sink.Buttons().empty(); }));
    }
    ASSERT_TRUE(PumpUntil([&] { return sink.Buttons().size() >= wanted; }));
    EXPECT_EQ(sink.Buttons(), c.expected);
    EXPECT_EQ(spy.seen, 0);
    form->Handle()->ReleaseMouse(&sink);
}

// One wheel notch down, the negative of the 120 reported for a notch up.
const DWORD kWheelDown = static_cast<DWORD>(-120);

// Default: physical buttons 1, 3, 2 give press 0x80 then release 0 at offsets 12, 13, 14, and
// wheel buttons 4 and 5 give +120 and -120 at offset 8; with map 3 2 1, clicks on 1 and 3 still
// give offsets 12 then 13.
INSTANTIATE_TEST_SUITE_P(
    Mouse, Buttons,
    testing::Values(
        ButtonCase{"Default", "default", "1 3 2 4 5",
                   {{12, 0x80}, {12, 0}, {13, 0x80}, {13, 0}, {14, 0x80}, {14, 0}, {8, 120}, {8, kWheelDown}}},
        // Left-handed map: Qt reports the logical (swapped) buttons; the sink
        // still gets the physical ones, the system metric tells the program.
        ButtonCase{"Swapped", "3 2 1", "1 3", {{12, 0x80}, {12, 0}, {13, 0x80}, {13, 0}}}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.label); });

// The inner scope destroys OtherClient before the panel's capture, so the form is in front again
// by then.
TEST_F(Capture, NeedsTheForegroundAndEndsWhenItIsLost) {
    {
        OtherClient client;
        ASSERT_TRUE(client.ok()) << "xmessage and xdotool are needed";
        ASSERT_TRUE(form->Handle()->CaptureMouse(&sink));
        client.Focus();
        ASSERT_TRUE(PumpUntil([&] { return sink.lost == 1; })) << "another client taking the focus ends the capture";
        EXPECT_TRUE(PointerFree());
        EXPECT_FALSE(form->Handle()->IsForeground());
        EXPECT_FALSE(form->Handle()->CaptureMouse(&sink)) << "no capture while another client is in front";
        FocusWindow(window);
        ASSERT_TRUE(PumpUntil([&] { return form->Handle()->IsForeground(); }));
    }
    EXPECT_TRUE(panel->Handle()->CaptureMouse(&sink)) << "the panel's handle asks its form";
    form->Handle()->ReleaseMouse(&sink);
    // Only the focus loss counted; a plain ReleaseMouse sends no loss notice.
    EXPECT_EQ(sink.lost, 1);
}

// Deleting the form during capture notifies the sink once and frees the pointer; the kept handle
// then refuses capture, and releasing through it sends no second notice; form is cleared so
// TearDown does not delete it again.
TEST_F(Capture, DestroyingTheWindowEndsTheCapture) {
    HWND handle = form->Handle();
    ASSERT_TRUE(handle->CaptureMouse(&sink));
    delete form;
    form = nullptr;
    EXPECT_EQ(sink.lost, 1);
    EXPECT_TRUE(PointerFree());
    EXPECT_FALSE(handle->IsForeground()) << "the handle answers as a dead window";
    EXPECT_FALSE(handle->CaptureMouse(&sink));
    handle->ReleaseMouse(&sink);
    EXPECT_EQ(sink.lost, 1);
}

}  // namespace
