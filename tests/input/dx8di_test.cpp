// dx8di over the real DirectInput runtime (libdinput8.so beside the test,
// loaded by the module's own start code), with a window the test drives and a
// fake clock for the double-click rule. No display needed.
#include "input/dx8di.h"
#include "mouse_reading.h"
#include "../platform/dinput8/fake_window.h"
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

using tolvane::test::FakeWindow;
using tolvane::test::Read;
using tolvane::test::Reading;

// Holds the tick count the module reads once DI_SetTickSource installs FakeTicks. Tests set it
// before each read, so release times and double-click gaps are exact.
DWORD fakeNow = 0;
DWORD FakeTicks() { return fakeNow; }

// Clears the module's globals between tests. A button still held or a release time left over from
// one test would otherwise change the press and double-click counts of the next.
void ResetModuleState() {
    SwapButtons = PrimaryHeld = SecondaryHeld = false;
    LastPrimaryRelease = LastSecondaryRelease = 0;
}

// Module started, DirectInput object and mouse set up for a window in front.
class Dx8diTest : public ::testing::Test {
protected:
    // The steps run in order: clear the globals, install the clock, resolve the runtime's entry
    // point, create the DirectInput object, then set up the mouse for the fake window. Each step
    // needs the one before it.
    void SetUp() override {
        ResetModuleState();
        fakeNow = 100000;
        DI_SetTickSource(&FakeTicks);
        dx8di_Initialization();
        // A null entry point means the shared library was not found. Stopping here keeps every
        // later failure from hiding that cause.
        ASSERT_NE(DirectInput8CreateEntry, nullptr) << "libdinput8.so must lie beside the test";
        ASSERT_TRUE(DI_Init());
        ASSERT_TRUE(DI_InitMouse(&window));
        // This runs after DI_InitMouse because setting up the mouse reads the swap setting again.
        // Clearing it here makes button 0 primary in every test unless the test says otherwise.
        SwapButtons = false;  // whatever the machine's pointer map says
    }
    void TearDown() override {
        // Close comes before finalization, and the tick source is reset last. The window's sink
        // then shows whether any device still holds the fake window.
        DI_Close();
        dx8di_Finalization();
        DI_SetTickSource(nullptr);
        EXPECT_EQ(window.sink, nullptr) << "closing must give the mouse back";
    }
    // A press and a release of the button at `offset`, read at `ms`.
    Reading ClickAt(DWORD offset, DWORD ms) {
        // Both events are queued at the same fake time and taken by one Read. That read stamps the
        // release with `ms`.
        fakeNow = ms;
        window.Send(offset, 0x80);
        window.Send(offset, 0);
        return Read();
    }
    FakeWindow window;
};

TEST_F(Dx8diTest, SetUpGivesAnUnacquiredBufferedExclusiveMouse) {
    ASSERT_NE(DIMouse, nullptr);
    ASSERT_NE(MouseEvent, nullptr);
    // DIPROPDWORD must carry its own size and header size. DIPH_DEVICE with a zero object asks
    // about the device as a whole, here the buffer size that Read relies on.
    DIPROPDWORD size{};
    size.diph.dwSize = sizeof size;
    size.diph.dwHeaderSize = sizeof size.diph;
    size.diph.dwHow = DIPH_DEVICE;
    ASSERT_TRUE(SUCCEEDED(DIMouse->GetProperty(DIPROP_BUFFERSIZE, &size.diph)));
    EXPECT_EQ(16u, size.dwData);
    EXPECT_EQ(window.sink, nullptr) << "set-up does not acquire";
    // Before acquisition the read fails, and every count in the Reading stays zero.
    Reading r = Read();
    EXPECT_FALSE(r.ok) << "a read while not acquired fails";
    EXPECT_TRUE(r.AllZero());

    ASSERT_TRUE(DI_AcquireMouse(true));
    EXPECT_NE(window.sink, nullptr) << "acquired exclusively: the window's mouse is held";
    EXPECT_TRUE(DI_AcquireMouse(true)) << "already acquired counts as success";
    // One unit of X motion is enough to signal the notification event. A zero timeout checks the
    // event's state without waiting.
    window.Send(MOUSE_OFS_X, 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(MouseEvent, 0)) << "the event is signalled when data arrive";
    ASSERT_TRUE(DI_AcquireMouse(false));
    EXPECT_EQ(window.sink, nullptr);
    EXPECT_TRUE(DI_AcquireMouse(false)) << "already unacquired counts as success";
}

TEST_F(Dx8diTest, ReadDrainsEveryEventAndSumsTheMotion) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    Reading r = Read();
    EXPECT_TRUE(r.ok) << "an empty buffer of an acquired mouse reads true";
    EXPECT_TRUE(r.AllZero());

    // The moves are summed across events: 5 - 2 - 100 = -97 for x, and -3 + 10 + 0 = 7 for y.
    window.SendMove(5, -3);
    window.SendMove(-2, 10);
    window.SendMove(-100, 0);
    r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(-97, r.dx);
    EXPECT_EQ(7, r.dy);
    r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero()) << "the first read took every event";
}

TEST_F(Dx8diTest, EventsBeyondTheBufferAreLostAndTheReadSucceeds) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    // The buffer holds 16 events, so only the first 16 X moves are kept, giving dx 16. The four
    // extra moves and the press are dropped, which is why PrimaryHeld stays false.
    for (int i = 0; i < 20; ++i) window.Send(MOUSE_OFS_X, 1);
    window.Send(MOUSE_OFS_BUTTON0, 0x80);  // the 21st event does not fit either
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(16, r.dx);
    EXPECT_EQ(0, r.primaryPresses);
    EXPECT_FALSE(PrimaryHeld);
}

struct RoleCase {
    // Each case gives the physical offset, whether the swap setting is on, and whether that button
    // should act as the primary one.
    const char* name;
    bool swap;
    DWORD offset;
    bool primary;  // the button acts as the primary one
};

// Gives gtest the case name to print, in place of a raw dump of the struct's bytes.
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class Dx8diRoleTest : public Dx8diTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(Dx8diRoleTest, ButtonDrivesItsRole) {
    const RoleCase& c = GetParam();
    // This is set after set-up and before acquisition, so the whole read sees the swap setting the
    // case asks for.
    SwapButtons = c.swap;
    ASSERT_TRUE(DI_AcquireMouse(true));
    window.Send(c.offset, 0x80);
    Reading r = Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.primary, PrimaryHeld);
    EXPECT_EQ(!c.primary, SecondaryHeld);
    EXPECT_EQ(c.primary ? 1 : 0, r.primaryPresses);
    EXPECT_EQ(c.primary ? 0 : 1, r.secondaryPresses);

    // SetUp left the clock at 100000. The release is queued at 101000 and read at 102000, and the
    // expected release time is 102000, the time of the read.
    fakeNow += 1000;
    window.Send(c.offset, 0);
    fakeNow += 1000;
    r = Read();  // release is timed when it is read
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    EXPECT_EQ(c.primary ? 1 : 0, r.primaryReleases);
    EXPECT_EQ(c.primary ? 0 : 1, r.secondaryReleases);
    EXPECT_EQ(c.primary ? fakeNow : 0u, LastPrimaryRelease);
    EXPECT_EQ(c.primary ? 0u : fakeNow, LastSecondaryRelease);
    // Only button events were sent, so there is no motion, and a single release cannot make a
    // double click.
    EXPECT_EQ(0, r.dx + r.dy + r.primaryDoubleClicks + r.secondaryDoubleClicks);
}

// Together the four cases cover both buttons with the swap setting off and on. The name lambda
// turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Buttons, Dx8diRoleTest,
                         ::testing::Values(RoleCase{"Button0", false, DIMOFS_BUTTON0, true},
                                           RoleCase{"Button1", false, DIMOFS_BUTTON1, false},
                                           RoleCase{"Button0Swapped", true, DIMOFS_BUTTON0, false},
                                           RoleCase{"Button1Swapped", true, DIMOFS_BUTTON1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dx8diTest, WheelAndButtonsTwoAndThreeChangeNoOutput) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    // Device data is unsigned, so the downward wheel step of -120 is passed as its
    // two's-complement DWORD.
    window.Send(MOUSE_OFS_Z, static_cast<DWORD>(-120));
    window.Send(MOUSE_OFS_Z, 240);
    // Each button ends pressed, so a button that was wrongly counted would also leave a held flag
    // set.
    for (DWORD offset : {DIMOFS_BUTTON2, DIMOFS_BUTTON3}) {
        window.Send(offset, 0x80);
        window.Send(offset, 0);
        window.Send(offset, 0x80);
    }
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.AllZero());
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_FALSE(SecondaryHeld);
    // Neither release time moves, so these events cannot set up a later double click.
    EXPECT_EQ(0u, LastPrimaryRelease);
    EXPECT_EQ(0u, LastSecondaryRelease);
    EXPECT_TRUE(Read().AllZero()) << "the events were read, not left waiting";
}

struct DoubleClickCase {
    const char* name;
    // Each entry is the fake time of one ClickAt, so each release is read on its own at that time.
    std::vector<DWORD> releases;  // read times of successive releases of one button
    int doubleClicks;
};

void PrintTo(const DoubleClickCase& c, std::ostream* os) { *os << c.name; }

class Dx8diDoubleClickTest : public Dx8diTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(Dx8diDoubleClickTest, CountsReleasesLessThan250msApart) {
    const DoubleClickCase& c = GetParam();
    ASSERT_TRUE(DI_AcquireMouse(true));
    // The same times are replayed for button 0 and then button 1, and each pass checks its own
    // role's counts.
    for (DWORD offset : {DIMOFS_BUTTON0, DIMOFS_BUTTON1}) {
        SCOPED_TRACE(offset == DIMOFS_BUTTON0 ? "primary" : "secondary");
        // Both release times are cleared so the last release of the primary pass cannot pair with
        // the first release of the secondary pass.
        LastPrimaryRelease = LastSecondaryRelease = 0;
        int doubleClicks = 0, releases = 0;
        for (DWORD ms : c.releases) {
            Reading r = ClickAt(offset, ms);
            ASSERT_TRUE(r.ok);
            doubleClicks += offset == DIMOFS_BUTTON0 ? r.primaryDoubleClicks : r.secondaryDoubleClicks;
            releases += offset == DIMOFS_BUTTON0 ? r.primaryReleases : r.secondaryReleases;
            // A release of one button must never add to the other role's double clicks.
            EXPECT_EQ(0, offset == DIMOFS_BUTTON0 ? r.secondaryDoubleClicks : r.primaryDoubleClicks);
        }
        EXPECT_EQ(static_cast<int>(c.releases.size()), releases);
        EXPECT_EQ(c.doubleClicks, doubleClicks);
    }
}

// Releases count as a double click only when they are strictly less than 250 ms apart: 249 counts,
// 250 does not. After a pair completes, the next release starts afresh, so three quick releases
// give 1 and four give 2. In the wrap cases, unsigned subtraction gives 0x40 - 0xFFFFFFC0 = 0x80,
// which is 128 ms, a double click, while 0x100 - 0xFFFFFF00 = 0x200, which is 512 ms, is not.
INSTANTIATE_TEST_SUITE_P(
    Times, Dx8diDoubleClickTest,
    ::testing::Values(DoubleClickCase{"FiftyMsApart", {10000, 10050}, 1},
                      DoubleClickCase{"HundredMsApart", {10000, 10100}, 1},
                      DoubleClickCase{"JustInside", {10000, 10249}, 1},
                      DoubleClickCase{"At250ms", {10000, 10250}, 0},
                      DoubleClickCase{"ThreeHundredMsApart", {10000, 10300}, 0},
                      DoubleClickCase{"SixHundredMsApart", {10000, 10600}, 0},
                      DoubleClickCase{"ThreeQuick", {10000, 10050, 10100}, 1},
                      DoubleClickCase{"FourQuick", {10000, 10050, 10100, 10150}, 2},
                      DoubleClickCase{"SlowThenQuick", {10000, 11000, 11100}, 1},
                      DoubleClickCase{"AcrossTheTickWrap", {0xFFFFFFC0u, 0x00000040u}, 1},
                      DoubleClickCase{"FarAcrossTheTickWrap", {0xFFFFFF00u, 0x00000100u}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dx8diTest, QuickReleasesInOneReadCountAsDoubleClicks) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    // All eight events are read at the same time, so every gap is 0 ms. Releases 1 and 2 pair,
    // then 3 and 4 pair.
    fakeNow = 50000;
    for (int i = 0; i < 4; ++i) {
        window.Send(MOUSE_OFS_BUTTON0, 0x80);
        window.Send(MOUSE_OFS_BUTTON0, 0);
    }
    Reading r = Read();
    EXPECT_EQ(4, r.primaryPresses);
    EXPECT_EQ(4, r.primaryReleases);
    EXPECT_EQ(2, r.primaryDoubleClicks);
    EXPECT_EQ(0u, LastPrimaryRelease) << "the last release completed a double click";
}

TEST_F(Dx8diTest, TheTwoButtonsNeverPair) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    // Each button's own releases are 400 ms apart (20000 to 20400, 20050 to 20450), so neither
    // button pairs with itself. The releases only 50 ms apart belong to different buttons.
    Reading first = ClickAt(DIMOFS_BUTTON0, 20000);
    Reading second = ClickAt(DIMOFS_BUTTON1, 20050);
    Reading third = ClickAt(DIMOFS_BUTTON0, 20400);
    Reading fourth = ClickAt(DIMOFS_BUTTON1, 20450);
    for (const Reading* r : {&first, &second, &third, &fourth}) {
        EXPECT_EQ(0, r->primaryDoubleClicks);
        EXPECT_EQ(0, r->secondaryDoubleClicks);
    }
    EXPECT_EQ(1, first.primaryReleases);
    EXPECT_EQ(1, second.secondaryReleases);
}

TEST_F(Dx8diTest, ButtonHeldWhenTheMouseWasReleasedStaysHeldUntilItsReleaseIsRead) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    window.Send(MOUSE_OFS_BUTTON0, 0x80);
    ASSERT_TRUE(Read().ok);
    ASSERT_TRUE(PrimaryHeld);
    ASSERT_TRUE(DI_AcquireMouse(false));  // camera mode off
    // While unacquired, the fake device does not buffer this release, so the module never learns
    // of it.
    window.Send(MOUSE_OFS_BUTTON0, 0);    // released meanwhile: the device does not see it
    ASSERT_TRUE(DI_AcquireMouse(true));
    Reading r = Read();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(PrimaryHeld) << "no release was read";
    EXPECT_EQ(0, r.primaryReleases);
    // Only a release that is read clears the held flag. A second release event stands in for the
    // user letting go again.
    window.Send(MOUSE_OFS_BUTTON0, 0);
    r = Read();
    EXPECT_FALSE(PrimaryHeld);
    EXPECT_EQ(1, r.primaryReleases);
}

TEST_F(Dx8diTest, LostMouseIsAcquiredAgainByTheReadWhenBackInFront) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    window.SendMove(3, 3);
    // The buffered 3,3 move belongs to the lost acquisition. The read after the loss returns none
    // of it.
    window.LoseForeground();
    window.foreground = true;  // back in front before the next frame
    Reading r = Read();
    EXPECT_TRUE(r.ok) << "INPUTLOST, acquired again, read again";
    EXPECT_TRUE(r.AllZero()) << "events from before the loss are gone";
    EXPECT_NE(window.sink, nullptr);
    // After reacquiring, the read sees new motion again.
    window.SendMove(1, 2);
    r = Read();
    EXPECT_EQ(1, r.dx);
    EXPECT_EQ(2, r.dy);
}

TEST_F(Dx8diTest, LostMouseStaysLostUntilTheWindowIsInFrontAgain) {
    ASSERT_TRUE(DI_AcquireMouse(true));
    window.LoseForeground();
    Reading r = Read();
    EXPECT_FALSE(r.ok) << "the retry's acquisition fails while another window is in front";
    EXPECT_TRUE(r.AllZero());
    r = Read();
    EXPECT_FALSE(r.ok) << "then the mouse is simply not acquired";
    // Acquiring fails while another window is in front, and no device is attached to the window.
    EXPECT_FALSE(DI_AcquireMouse(true));
    EXPECT_EQ(window.sink, nullptr);
    window.foreground = true;
    // The window is in front again, but only an explicit acquire takes the mouse back. Read
    // retries only after a reported loss.
    EXPECT_FALSE(Read().ok) << "a read does not acquire a mouse that is only not acquired";
    EXPECT_TRUE(DI_AcquireMouse(true)) << "the camera's retry";
    EXPECT_TRUE(Read().ok);
}

// --- Module start, close and clean-up -----------------------------------------------

// A device or DirectInput object that logs what is done to it.
struct Log {
    // Names of the calls made on the fake objects, in the order they were made.
    std::vector<std::string> calls;
};

// Every method other than AddRef, Release and Unacquire returns E_FAIL. Any other use of the
// device by close or clean-up would then fail instead of passing unnoticed. refs starts at 1, the
// reference the module is given.
class LoggingDevice final : public IDirectInputDevice8 {
public:
    LoggingDevice(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        log_.calls.push_back(name_ + ".Release");
        return --refs;
    }
    HRESULT SetDataFormat(const DIDATAFORMAT*) override { return E_FAIL; }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return E_FAIL; }
    HRESULT SetEventNotification(HANDLE) override { return E_FAIL; }
    HRESULT SetProperty(const GUID*, const DIPROPHEADER*) override { return E_FAIL; }
    HRESULT GetProperty(const GUID*, DIPROPHEADER*) override { return E_FAIL; }
    HRESULT Acquire() override { return E_FAIL; }
    HRESULT Unacquire() override {
        log_.calls.push_back(name_ + ".Unacquire");
        return DI_OK;
    }
    HRESULT GetDeviceData(DWORD, DIDEVICEOBJECTDATA*, DWORD*, DWORD) override { return E_FAIL; }
    HRESULT GetDeviceState(DWORD, void*) override { return E_FAIL; }
    ULONG refs = 1;

private:
    Log& log_;
    std::string name_;
};

// This plays the same role for the DirectInput object. CreateDevice fails, so no real device can
// come from it.
class LoggingDirectInput final : public IDirectInput8 {
public:
    explicit LoggingDirectInput(Log& log) : log_(log) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        log_.calls.push_back("DI.Release");
        return --refs;
    }
    HRESULT CreateDevice(REFGUID, IDirectInputDevice8**, IUnknown*) override { return E_FAIL; }
    ULONG refs = 1;

private:
    Log& log_;
};

struct Held {
    // The log is declared first because the fakes hold a reference to it. Members are built in
    // declaration order and destroyed in reverse, so the log outlives them.
    Log log;
    LoggingDirectInput di{log};
    LoggingDevice keyboard{log, "Keyboard"}, mouse{log, "Mouse"}, joystick{log, "Joystick"};
    // This points the module's four globals straight at the fakes without going through DI_Init.
    // Nothing here is owned by the module.
    void Install() {
        DI = &di;
        DIKeyboard = &keyboard;
        DIMouse = &mouse;
        DIJoystick = &joystick;
    }
    // AllGone checks that the module cleared its pointers. AllReleased checks that each fake lost
    // the one reference it started with.
    bool AllGone() const { return !DI && !DIKeyboard && !DIMouse && !DIJoystick; }
    bool AllReleased() const { return di.refs == 0 && keyboard.refs == 0 && mouse.refs == 0 && joystick.refs == 0; }
};

TEST(Dx8diModule, CloseUnacquiresAndReleasesInOrder) {
    Held held;
    held.Install();
    DI_Close();
    // Close unacquires and releases each device in turn, keyboard, mouse, then joystick, and
    // releases the DirectInput object last.
    const std::vector<std::string> expected = {"Keyboard.Unacquire", "Keyboard.Release", "Mouse.Unacquire",
                                               "Mouse.Release",      "Joystick.Unacquire", "Joystick.Release",
                                               "DI.Release"};
    EXPECT_EQ(expected, held.log.calls);
    EXPECT_TRUE(held.AllGone());
    EXPECT_TRUE(held.AllReleased());
    DI_Close();  // nothing held: nothing happens
    // The second close finds every pointer null, so it adds no log entries.
    EXPECT_EQ(expected.size(), held.log.calls.size());
}

TEST(Dx8diModule, CleanUpReleasesWithoutUnacquiringInItsOrder) {
    Held held;
    held.Install();
    dx8di_Finalization();
    // Clean-up releases in the reverse device order, joystick first, and never calls Unacquire. It
    // also forgets the runtime's entry point.
    const std::vector<std::string> expected = {"Joystick.Release", "Mouse.Release", "Keyboard.Release",
                                               "DI.Release"};
    EXPECT_EQ(expected, held.log.calls);
    EXPECT_TRUE(held.AllGone());
    EXPECT_TRUE(held.AllReleased());
    EXPECT_EQ(DirectInput8CreateEntry, nullptr);
    dx8di_Finalization();  // again, with nothing left: safe
    EXPECT_EQ(expected.size(), held.log.calls.size());
}

struct CreateCall {
    // Records the arguments of the last call to RefusingCreate and how many calls were made.
    int calls = 0;
    HINSTANCE instance = nullptr;
    DWORD version = 0;
    bool iidOk = false;
    bool noOuter = false;
};
CreateCall lastCreate;

// Replaces the runtime's create function. It records what it is asked for, sets the output to
// null, and refuses with DIERR_OLDDIRECTINPUTVERSION.
HRESULT RefusingCreate(HINSTANCE instance, DWORD version, REFIID iid, void** out, IUnknown* outer) {
    ++lastCreate.calls;
    lastCreate.instance = instance;
    lastCreate.version = version;
    lastCreate.iidOk = iid == IID_IDirectInput8A;
    lastCreate.noOuter = outer == nullptr;
    *out = nullptr;
    return DIERR_OLDDIRECTINPUTVERSION;
}

TEST(Dx8diModule, InitAsksForVersion0800AndFailsWhenRefusedOrMissing) {
    ResetModuleState();
    lastCreate = {};
    DirectInput8CreateEntry = &RefusingCreate;
    EXPECT_FALSE(DI_Init());
    EXPECT_EQ(DI, nullptr);
    EXPECT_EQ(1, lastCreate.calls);
    // DI_Init passes the running program's own module handle, asks for version 0x0800 and the ANSI
    // interface, and uses no outer object.
    EXPECT_EQ(GetModuleHandleA(nullptr), lastCreate.instance);
    EXPECT_EQ(0x0800u, lastCreate.version);
    EXPECT_TRUE(lastCreate.iidOk);
    EXPECT_TRUE(lastCreate.noOuter);

    DirectInput8CreateEntry = nullptr;  // library or export missing
    // With no entry point, DI_Init fails without making a call, and each later entry point fails
    // in turn because it has no object to work with.
    EXPECT_FALSE(DI_Init());
    EXPECT_EQ(DI, nullptr);
    EXPECT_FALSE(DI_InitMouse(nullptr)) << "no mouse without a DirectInput object";
    EXPECT_EQ(DIMouse, nullptr);
    Reading r = Read();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.AllZero());
    EXPECT_FALSE(DI_AcquireMouse(true));
    EXPECT_FALSE(DI_AcquireMouse(false));
    dx8di_Finalization();
}

TEST(Dx8diModule, InitClosesTheObjectsItHeld) {
    ResetModuleState();
    dx8di_Initialization();
    dx8di_Initialization();  // a second start keeps the loaded library
    ASSERT_NE(DirectInput8CreateEntry, nullptr);
    ASSERT_TRUE(DI_Init());
    IDirectInput8* first = DI;
    // The extra reference keeps the first object alive past the second DI_Init. Our Release below
    // can then show that DI_Init dropped the module's own reference.
    first->AddRef();
    FakeWindow window;
    ASSERT_TRUE(DI_InitMouse(&window));
    ASSERT_TRUE(DI_AcquireMouse(true));
    // A second DI_Init first unacquires and releases the mouse it held, then creates a new object.
    ASSERT_TRUE(DI_Init());
    EXPECT_NE(DI, nullptr);
    EXPECT_EQ(DIMouse, nullptr);
    EXPECT_EQ(window.sink, nullptr) << "the old mouse was unacquired";
    EXPECT_EQ(0u, first->Release()) << "the old object's last reference was ours";
    dx8di_Finalization();
    EXPECT_EQ(DI, nullptr);
}

TEST(Dx8diModule, CleanUpOfAnAcquiredMouseGivesTheWindowBack) {
    ResetModuleState();
    dx8di_Initialization();
    ASSERT_TRUE(DI_Init());
    FakeWindow window;
    ASSERT_TRUE(DI_InitMouse(&window));
    ASSERT_TRUE(DI_AcquireMouse(true));
    // The fake window's sink must be cleared even though this path releases the mouse without
    // unacquiring it.
    dx8di_Finalization();  // releases without unacquiring
    EXPECT_EQ(window.sink, nullptr) << "the window must not keep a freed device as its sink";
}

TEST(Dx8diModule, MouseSetUpStopsAtARefusedCooperativeLevel) {
    ResetModuleState();
    // The path of a runtime library given at build time. The test name describes it as one that
    // refuses the cooperative level.
    void* refusing = dlopen(TOLVANE_DINPUT8_REFUSECOOP_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(refusing, nullptr) << dlerror();
    DirectInput8CreateEntry = reinterpret_cast<PFN_DirectInput8Create>(dlsym(refusing, "DirectInput8Create"));
    ASSERT_NE(DirectInput8CreateEntry, nullptr);
    // If the notification event is still the same after the failure, set-up stopped at the
    // cooperative level, before the event step.
    HANDLE eventBefore = MouseEvent;
    ASSERT_TRUE(DI_Init());
    FakeWindow window;
    EXPECT_FALSE(DI_InitMouse(&window));
    EXPECT_NE(DIMouse, nullptr) << "what the earlier steps created stays in place";
    EXPECT_EQ(eventBefore, MouseEvent) << "steps after the failing one do not run";
    // Close also releases the mouse that set-up left half done.
    DI_Close();
    EXPECT_EQ(DIMouse, nullptr);
    dx8di_Finalization();
    dlclose(refusing);
}

}  // namespace
