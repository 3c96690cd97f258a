// The DirectInput 8 runtime as the program meets it: the real libdinput8.so
// loaded by path, driven through a window the test controls. Covers creation
// and its checks, the device's set-up calls, acquisition in exclusive
// foreground mode and the buffer rules.
#include "dinput8/dinput8.h"
#include "fake_window.h"
#include "win/winapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tolvane::test::CountedSurface;
using tolvane::test::FakeWindow;

// Result codes the runtime gives that dinput8.h leaves out.
constexpr HRESULT kNotBuffered = MakeHResult(0x80040207u);
// These codes are only compared against, through Hex, so a mismatch prints both values in hex.
constexpr HRESULT kNoAggregation = MakeHResult(0x80040110u);
constexpr HRESULT kBetaVersion = MakeHResult(0x80070481u);
constexpr HRESULT kUnsupported = E_NOTIMPL;

// A runtime library file, loaded for the whole run.
void* Library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

// Returns null when the library cannot be loaded or lacks the symbol; the handle is never closed,
// so the entry stays valid for the whole run.
PFN_DirectInput8Create LoadEntry(const char* path) {
    void* library = Library(path);
    if (!library) return nullptr;
    return reinterpret_cast<PFN_DirectInput8Create>(dlsym(library, "DirectInput8Create"));
}

// The static local loads the library once, on first call; a failed load stays null for every later
// call, which the first test reports with dlerror.
PFN_DirectInput8Create Runtime() {
    static PFN_DirectInput8Create entry = LoadEntry(TOLVANE_DINPUT8_LIB);
    return entry;
}

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// The default argument is evaluated at each call, so tests that pass no entry use the main runtime
// and the second build passes its own. Any failure returns null, leaving the test to assert.
IDirectInput8* CreateDirectInput(PFN_DirectInput8Create entry = Runtime()) {
    void* out = nullptr;
    if (!entry || FAILED(entry(Instance(), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr))) return nullptr;
    return static_cast<IDirectInput8*>(out);
}

// Describes the buffer size for the whole device; dwObj stays 0 from the value-initialisation,
// which the "an object" case spoils on purpose.
DIPROPDWORD BufferSize(DWORD value) {
    DIPROPDWORD p{};
    p.diph.dwSize = sizeof(DIPROPDWORD);
    p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    p.diph.dwHow = DIPH_DEVICE;
    p.dwData = value;
    return p;
}

// Results are compared as hex text so that a failing expectation prints readable codes instead of
// signed decimals.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(Hex(expected), Hex(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(Hex(expected), Hex(actual))

TEST(DirectInput8Create, ExportsOnlyTheEntryAndChecksItsArguments) {
    ASSERT_NE(Runtime(), nullptr) << "cannot load " << TOLVANE_DINPUT8_LIB << ": " << dlerror();
    struct Case {
        const char* name;
        bool nullInstance;
        DWORD version;
        const GUID* iid;
        bool outer;
        HRESULT expected;
    };
    const GUID otherIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const Case cases[] = {
        {"version 0x0800", false, 0x0800, &IID_IDirectInput8A, false, DI_OK},
        {"older version", false, 0x0700, &IID_IDirectInput8A, false, DIERR_OLDDIRECTINPUTVERSION},
        {"newer version", false, 0x0801, &IID_IDirectInput8A, false, kBetaVersion},
        {"other interface", false, 0x0800, &otherIid, false, DIERR_NOINTERFACE},
        {"aggregation", false, 0x0800, &IID_IDirectInput8A, true, kNoAggregation},
        {"no instance", true, 0x0800, &IID_IDirectInput8A, false, DIERR_INVALIDPARAM},
    };
    FakeWindow outerObject;  // any non-null pointer serves as the outer object
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-set to a non-null value so a failure that leaves the output untouched is caught by
        // the EXPECT_EQ below.
        void* out = reinterpret_cast<void*>(&outerObject);  // garbage: must be cleared on failure
        HRESULT hr = Runtime()(c.nullInstance ? nullptr : Instance(), c.version, *c.iid, &out,
                               c.outer ? reinterpret_cast<IUnknown*>(&outerObject) : nullptr);
        EXPECT_HR(c.expected, hr);
        if (SUCCEEDED(hr)) {
            ASSERT_NE(out, nullptr);
            // Zero after one Release shows the created object held exactly one reference.
            EXPECT_EQ(0u, static_cast<IDirectInput8*>(out)->Release());
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // A null output pointer is refused even with otherwise valid arguments.
    EXPECT_HR(DIERR_INVALIDPARAM, Runtime()(Instance(), 0x0800, IID_IDirectInput8A, nullptr, nullptr));
    // dlopen of an already loaded library returns the existing handle, so this looks up symbols in
    // the same copy.
    void* library = Library(TOLVANE_DINPUT8_LIB);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, "DirectInput8Create"), nullptr);
    // Its own code and the GUIDs it carries stay inside; a program's
    // c_dfDIMouse and GUIDs come from the import library.
    for (const char* hidden : {"_ZN7tolvane7dinput811MouseDevice7AcquireEv", "c_dfDIMouse", "GUID_SysMouse"}) {
        SCOPED_TRACE(hidden);
        // A null lookup means the symbol is not exported, since RTLD_LOCAL still lets dlsym on
        // this handle find the library's own exports.
        EXPECT_EQ(dlsym(library, hidden), nullptr);
    }
}

TEST(DirectInput8Create, CreatesOnlyTheSystemMouse) {
    IDirectInput8* di = CreateDirectInput();
    ASSERT_NE(di, nullptr);
    // Pre-set to a non-null value so each refusal below must clear it.
    IDirectInputDevice8* device = reinterpret_cast<IDirectInputDevice8*>(di);  // garbage, to be cleared
    EXPECT_HR(DIERR_DEVICENOTREG, di->CreateDevice(GUID_SysKeyboard, &device, nullptr));
    EXPECT_EQ(device, nullptr);
    // Aggregation is refused before the device GUID is acted on, and the output is cleared again.
    EXPECT_HR(kNoAggregation, di->CreateDevice(GUID_SysMouse, &device, reinterpret_cast<IUnknown*>(di)));
    EXPECT_EQ(device, nullptr);
    EXPECT_HR(DIERR_INVALIDPARAM, di->CreateDevice(GUID_SysMouse, nullptr, nullptr));
    ASSERT_HR(DI_OK, di->CreateDevice(GUID_SysMouse, &device, nullptr));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(0u, device->Release());
    EXPECT_EQ(0u, di->Release());
}

TEST(DirectInput8Create, DeviceHoldsItsDirectInputObject) {
    IDirectInput8* di = CreateDirectInput();
    ASSERT_NE(di, nullptr);
    IDirectInputDevice8* device = nullptr;
    ASSERT_HR(DI_OK, di->CreateDevice(GUID_SysMouse, &device, nullptr));
    // One reference from creation, one taken by the device, one from this call: 3.
    EXPECT_EQ(3u, di->AddRef()) << "ours, the device's and this one";
    EXPECT_EQ(2u, di->Release());
    // With the device still alive the object survives at count 1; the device's use below shows
    // that reference keeps it working.
    EXPECT_EQ(1u, di->Release()) << "the device still holds the object";
    // The device keeps working with only its own reference on the object.
    EXPECT_HR(DI_OK, device->SetDataFormat(&c_dfDIMouse));
    EXPECT_EQ(2u, device->AddRef());
    EXPECT_EQ(1u, device->Release());
    // Releasing the last device reference returns 0, and with it the device gives up its reference
    // on the object, so no extra di->Release is needed.
    EXPECT_EQ(0u, device->Release());
}

// A device fresh from the runtime, released by the fixture.
class MouseDeviceTest : public ::testing::Test {
protected:
    // Each test gets a new runtime object and mouse device; an ASSERT here stops the test before
    // its body runs.
    void SetUp() override {
        di = CreateDirectInput();
        ASSERT_NE(di, nullptr);
        ASSERT_HR(DI_OK, di->CreateDevice(GUID_SysMouse, &device, nullptr));
    }
    // The device is released first because it holds a reference on the DirectInput object; in the
    // other order the object's release would not reach 0. Tests that free the device themselves
    // set it to null to skip this.
    void TearDown() override {
        if (device) {
            EXPECT_EQ(0u, device->Release());
        }
        if (di) {
            EXPECT_EQ(0u, di->Release());
        }
    }
    // Format, exclusive foreground level and a buffer of `size` events.
    void SetUpMouse(DWORD size = 16) {
        ASSERT_HR(DI_OK, device->SetDataFormat(&c_dfDIMouse));
        ASSERT_HR(DI_OK, device->SetCooperativeLevel(&window, DISCL_EXCLUSIVE | DISCL_FOREGROUND));
        DIPROPDWORD p = BufferSize(size);
        ASSERT_HR(DI_OK, device->SetProperty(DIPROP_BUFFERSIZE, &p.diph));
    }
    // Also checks that the window now has a sink, which is how tests feed events.
    void AcquireMouse(DWORD size = 16) {
        SetUpMouse(size);
        ASSERT_HR(DI_OK, device->Acquire());
        ASSERT_NE(window.sink, nullptr);
    }
    // Reads (flags 0) up to `max` events.
    std::vector<DIDEVICEOBJECTDATA> Read(HRESULT& hr, DWORD max = 64, DWORD flags = 0) {
        std::vector<DIDEVICEOBJECTDATA> events(max);
        DWORD count = max;
        hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events.data(), &count, flags);
        events.resize(count);
        return events;
    }
    // A peek with no array and INFINITE as count reports how many events wait without removing
    // any; a failed call reads as 0.
    DWORD Waiting() {
        DWORD count = INFINITE;
        HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, DIGDD_PEEK);
        return SUCCEEDED(hr) ? count : 0;
    }

    IDirectInput8* di = nullptr;
    IDirectInputDevice8* device = nullptr;
    FakeWindow window;
};

TEST_F(MouseDeviceTest, AcceptsOnlyTheStandardMouseFormat) {
    EXPECT_HR(DI_OK, device->SetDataFormat(&c_dfDIMouse));
    struct Case {
        const char* name;
        void (*spoil)(DIDATAFORMAT& format, std::vector<DIOBJECTDATAFORMAT>& objects);
    };
    const Case cases[] = {
        {"record size", [](DIDATAFORMAT& f, auto&) { f.dwSize = 24; }},
        {"object size", [](DIDATAFORMAT& f, auto&) { f.dwObjSize = 16; }},
        {"state size 20", [](DIDATAFORMAT& f, auto&) { f.dwDataSize = 20; }},
        {"absolute axes", [](DIDATAFORMAT& f, auto&) { f.dwFlags = DIDF_ABSAXIS; }},
        {"six objects", [](DIDATAFORMAT& f, auto&) { f.dwNumObjs = 6; }},
        {"eight objects", [](DIDATAFORMAT& f, auto&) { f.dwNumObjs = 8; }},
        {"no objects", [](DIDATAFORMAT& f, auto&) { f.rgodf = nullptr; }},
        {"button 0 at 16", [](DIDATAFORMAT&, auto& o) { o[3].dwOfs = 16; }},
        {"wheel at 12", [](DIDATAFORMAT&, auto& o) { o[2].dwOfs = 12; }},
        {"x axis as button", [](DIDATAFORMAT&, auto& o) { o[0].dwType = DIDFT_BUTTON | DIDFT_ANYINSTANCE; }},
        {"x axis named y", [](DIDATAFORMAT&, auto& o) { o[0].pguid = &GUID_YAxis; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The objects are copied from the standard format so each case can change one field of its
        // own copy.
        std::vector<DIOBJECTDATAFORMAT> objects(c_dfDIMouse.rgodf, c_dfDIMouse.rgodf + c_dfDIMouse.dwNumObjs);
        // Padding with copies of the last object gives the "eight objects" case real memory to
        // point at.
        objects.resize(8, objects.back());  // room for the "eight objects" case
        DIDATAFORMAT format = c_dfDIMouse;
        format.rgodf = objects.data();
        // Checked before spoiling, so the refusal that follows comes from the one changed field
        // alone.
        EXPECT_HR(DI_OK, device->SetDataFormat(&format)) << "a copy of the standard format";
        c.spoil(format, objects);
        EXPECT_HR(DIERR_INVALIDPARAM, device->SetDataFormat(&format));
    }
    // A null format is refused outright.
    EXPECT_HR(DIERR_INVALIDPARAM, device->SetDataFormat(nullptr));
}

TEST_F(MouseDeviceTest, CooperativeLevelNeedsOneOfEachPairAndATopLevelWindow) {
    struct Case {
        DWORD flags;
        HRESULT expected;
    };
    // Each case changes one thing against the accepted pair: a flag missing, both flags of a pair,
    // or an extra bit.
    const Case cases[] = {
        {DISCL_EXCLUSIVE | DISCL_FOREGROUND, DI_OK},
        {0, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE, DIERR_INVALIDPARAM},
        {DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_FOREGROUND | 0x10, DIERR_INVALIDPARAM},
        // Valid, but the window lends its mouse only by exclusive capture.
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, kUnsupported},
        {DISCL_EXCLUSIVE | DISCL_BACKGROUND, kUnsupported},
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        EXPECT_HR(c.expected, device->SetCooperativeLevel(&window, c.flags));
    }
    // A null window is refused before any window call is possible.
    EXPECT_HR(DIERR_INVALIDPARAM, device->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    CountedSurface surface;
    // A window that returns a surface stands for a child window, which the device refuses.
    FakeWindow panel(&surface);
    EXPECT_HR(DIERR_INVALIDPARAM, device->SetCooperativeLevel(&panel, DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    // GetSurface adds a reference, so a refs of 1 here shows the device released the surface it
    // asked for.
    EXPECT_EQ(1u, surface.refs) << "the panel's surface reference must be given back";
}

TEST(RefuseCooperativeLevelBuild, RefusesEveryLevelAndOtherwiseWorks) {
    // The second build is loaded from its own path and, being a separate library, has its own
    // entry address.
    PFN_DirectInput8Create entry = LoadEntry(TOLVANE_DINPUT8_REFUSECOOP_LIB);
    ASSERT_NE(entry, nullptr) << "cannot load " << TOLVANE_DINPUT8_REFUSECOOP_LIB;
    ASSERT_NE(entry, Runtime()) << "the second build must be a library of its own";
    IDirectInput8* di = CreateDirectInput(entry);
    ASSERT_NE(di, nullptr);
    IDirectInputDevice8* device = nullptr;
    ASSERT_HR(DI_OK, di->CreateDevice(GUID_SysMouse, &device, nullptr));
    EXPECT_HR(DI_OK, device->SetDataFormat(&c_dfDIMouse));
    FakeWindow window;
    EXPECT_TRUE(FAILED(device->SetCooperativeLevel(&window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)));
    // Acquire must fail without a level, and the zero capture count shows the window was never
    // asked.
    EXPECT_TRUE(FAILED(device->Acquire()));
    EXPECT_EQ(window.captureCalls, 0);
    EXPECT_EQ(0u, device->Release());
    EXPECT_EQ(0u, di->Release());
}

TEST_F(MouseDeviceTest, BufferSizeProperty) {
    // Pre-filled with a non-zero value so a GetProperty that wrote nothing would show.
    DIPROPDWORD p = BufferSize(0xDEAD);
    ASSERT_HR(DI_OK, device->GetProperty(DIPROP_BUFFERSIZE, &p.diph));
    EXPECT_EQ(0u, p.dwData) << "a new device buffers nothing";
    p = BufferSize(16);
    ASSERT_HR(DI_OK, device->SetProperty(DIPROP_BUFFERSIZE, &p.diph));
    p.dwData = 0;
    ASSERT_HR(DI_OK, device->GetProperty(DIPROP_BUFFERSIZE, &p.diph));
    EXPECT_EQ(16u, p.dwData);

    // A wild size is clamped, not allocated.
    p = BufferSize(0xFFFFFFFFu);
    // S_FALSE reports the size was accepted but changed; the following read shows the stored
    // value, 4096.
    EXPECT_HR(S_FALSE, device->SetProperty(DIPROP_BUFFERSIZE, &p.diph));
    ASSERT_HR(DI_OK, device->GetProperty(DIPROP_BUFFERSIZE, &p.diph));
    EXPECT_EQ(4096u, p.dwData);

    struct Case {
        const char* name;
        void (*spoil)(DIPROPDWORD&);
    };
    const Case cases[] = {
        {"structure size", [](DIPROPDWORD& q) { q.diph.dwSize = 16; }},
        {"header size", [](DIPROPDWORD& q) { q.diph.dwHeaderSize = 20; }},
        {"by offset", [](DIPROPDWORD& q) { q.diph.dwHow = DIPH_BYOFFSET; }},
        {"an object", [](DIPROPDWORD& q) { q.diph.dwObj = DIMOFS_Y; }},
    };
    // Each case spoils one header field of an otherwise valid request and must be refused by both
    // set and get.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DIPROPDWORD bad = BufferSize(8);
        c.spoil(bad);
        EXPECT_HR(DIERR_INVALIDPARAM, device->SetProperty(DIPROP_BUFFERSIZE, &bad.diph));
        EXPECT_HR(DIERR_INVALIDPARAM, device->GetProperty(DIPROP_BUFFERSIZE, &bad.diph));
    }
    EXPECT_HR(DIERR_INVALIDPARAM, device->SetProperty(DIPROP_BUFFERSIZE, nullptr));
    p = BufferSize(8);
    // An unknown property is refused as unsupported rather than as an invalid parameter.
    EXPECT_HR(kUnsupported, device->SetProperty(MakeDIProp(2), &p.diph));
    ASSERT_HR(DI_OK, device->GetProperty(DIPROP_BUFFERSIZE, &p.diph));
    // None of the refused calls above replaced the clamped size of 4096.
    EXPECT_EQ(4096u, p.dwData) << "a refused call changes nothing";
}

TEST_F(MouseDeviceTest, AcquireNeedsFormatLevelAndForeground) {
    // Without a format the device refuses Acquire before it needs a window.
    EXPECT_HR(DIERR_INVALIDPARAM, device->Acquire()) << "no data format yet";
    ASSERT_HR(DI_OK, device->SetDataFormat(&c_dfDIMouse));
    EXPECT_HR(DIERR_NOTINITIALIZED, device->Acquire()) << "no window yet";
    ASSERT_HR(DI_OK, device->SetCooperativeLevel(&window, DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    window.foreground = false;
    EXPECT_HR(DIERR_OTHERAPPHASPRIO, device->Acquire());
    EXPECT_EQ(window.sink, nullptr);
    window.foreground = true;
    window.refuseCapture = true;
    // With the window in front but capture refused, Acquire reports the same code as the
    // background case.
    EXPECT_HR(DIERR_OTHERAPPHASPRIO, device->Acquire()) << "the window could not grab the pointer";
    window.refuseCapture = false;

    EXPECT_HR(DI_OK, device->Acquire());
    EXPECT_NE(window.sink, nullptr) << "exclusive mode takes the window's mouse";
    EXPECT_HR(DI_NOEFFECT, device->Acquire());
    // The two calls are the refused capture and the successful one; the background attempt and the
    // second Acquire never reached the window.
    EXPECT_EQ(window.captureCalls, 2) << "not asked while in the background, nor when already acquired";
    DIPROPDWORD p = BufferSize(8);
    // While acquired, every set-up call is refused, so a maintainer must unacquire before changing
    // format, level, buffer or notification.
    EXPECT_HR(DIERR_ACQUIRED, device->SetProperty(DIPROP_BUFFERSIZE, &p.diph));
    EXPECT_HR(DIERR_ACQUIRED, device->SetDataFormat(&c_dfDIMouse));
    EXPECT_HR(DIERR_ACQUIRED, device->SetCooperativeLevel(&window, DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    EXPECT_HR(DIERR_ACQUIRED, device->SetEventNotification(nullptr));

    EXPECT_HR(DI_OK, device->Unacquire());
    EXPECT_EQ(window.sink, nullptr) << "unacquiring gives the pointer back";
    EXPECT_HR(DI_NOEFFECT, device->Unacquire());
    // The second Unacquire had nothing to give back and did not call the window.
    EXPECT_EQ(window.releaseCalls, 1);
}

TEST_F(MouseDeviceTest, BuffersEventsOnlyWhileAcquired) {
    SetUpMouse();
    ASSERT_HR(DI_OK, device->Acquire());
    // The sink pointer is kept past Unacquire so a late event can be delivered by hand.
    IMouseSink* sink = window.sink;
    ASSERT_HR(DI_OK, device->Unacquire());
    sink->MouseInput(DIMOFS_X, 7, 1);  // a straggler after the capture ended
    HRESULT hr;
    Read(hr);
    // A buffered read on an unacquired device fails instead of returning an empty list.
    EXPECT_HR(DIERR_NOTACQUIRED, hr);

    ASSERT_HR(DI_OK, device->Acquire());
    // The straggler sent while unacquired was not buffered.
    EXPECT_EQ(0u, Waiting()) << "nothing from before the acquisition";
    window.Send(DIMOFS_X, static_cast<DWORD>(-5), 100);
    window.Send(DIMOFS_BUTTON1, 0x80, 101);
    window.Send(DIMOFS_Z, static_cast<DWORD>(-120), 102);
    window.Send(DIMOFS_BUTTON1, 0, 103);
    window.Send(DIMOFS_BUTTON3, 0xFF, 104);  // any non-zero down flag reads as 0x80
    // Of the six events sent, five are expected: the unknown offset is dropped and the 0xFF button
    // reads back as 0x80.
    window.Send(99, 1, 105);                 // not an object of the format: ignored
    auto events = Read(hr);
    ASSERT_HR(DI_OK, hr);
    struct Expected {
        DWORD offset, data, time;
    };
    const Expected expected[] = {{DIMOFS_X, static_cast<DWORD>(-5), 100},
                                 {DIMOFS_BUTTON1, 0x80, 101},
                                 {DIMOFS_Z, static_cast<DWORD>(-120), 102},
                                 {DIMOFS_BUTTON1, 0, 103},
                                 {DIMOFS_BUTTON3, 0x80, 104}};
    ASSERT_EQ(std::size(expected), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(expected[i].offset, events[i].dwOfs);
        EXPECT_EQ(expected[i].data, events[i].dwData);
        EXPECT_EQ(expected[i].time, events[i].dwTimeStamp);
        EXPECT_EQ(0u, events[i].uAppData);
        if (i > 0) {
            // Sequence numbers rise by one for each buffered event.
            EXPECT_EQ(events[i - 1].dwSequence + 1, events[i].dwSequence);
        }
    }
    events = Read(hr);
    EXPECT_HR(DI_OK, hr);
    // The earlier flags-0 read emptied the buffer.
    EXPECT_TRUE(events.empty()) << "a flags-0 read removes what it returns";
}

TEST_F(MouseDeviceTest, ButtonEventsAreChanges) {
    AcquireMouse();
    window.Send(DIMOFS_BUTTON0, 0x80, 1);
    // A second press with no release between is not a change and is not buffered.
    window.Send(DIMOFS_BUTTON0, 0x80, 2);  // pressed again without a release: no change
    window.Send(DIMOFS_BUTTON0, 0, 3);
    window.Send(DIMOFS_BUTTON1, 0, 4);     // down before the acquisition: its release still counts
    window.Send(DIMOFS_BUTTON1, 0, 5);
    HRESULT hr;
    auto events = Read(hr);
    ASSERT_HR(DI_OK, hr);
    std::vector<std::pair<DWORD, DWORD>> seen;
    for (const auto& e : events) seen.emplace_back(e.dwOfs, e.dwData);
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {DIMOFS_BUTTON0, 0x80}, {DIMOFS_BUTTON0, 0}, {DIMOFS_BUTTON1, 0}, {DIMOFS_BUTTON1, 0}};
    // The repeated press of button 0 leaves no event, while both releases of button 1 are kept.
    EXPECT_EQ(expected, seen);
}

TEST_F(MouseDeviceTest, FullBufferDropsNewEventsAndReportsOverflowOnce) {
    AcquireMouse(16);
    // Twenty events into sixteen places: values 1 to 16 are kept, 17 to 20 dropped.
    for (DWORD i = 1; i <= 20; ++i) window.Send(DIMOFS_X, i, i);
    EXPECT_EQ(16u, Waiting());
    HRESULT hr;
    auto first = Read(hr, 1);
    // The one-event read gets the overflow code together with value 1, the oldest event.
    EXPECT_HR(DI_BUFFEROVERFLOW, hr) << "the read after a loss says so";
    ASSERT_EQ(1u, first.size()) << "and still returns what fits";
    EXPECT_EQ(1u, first[0].dwData) << "the oldest events are kept";
    auto rest = Read(hr);
    EXPECT_HR(DI_OK, hr) << "reported once";
    ASSERT_EQ(15u, rest.size());
    // The remaining fifteen end at value 16, the last event that fitted.
    EXPECT_EQ(16u, rest.back().dwData);

    // Sequence numbers keep rising; the dropped events left a gap.
    window.Send(DIMOFS_Y, 1, 30);
    auto next = Read(hr);
    ASSERT_EQ(1u, next.size());
    // If event 16 carries sequence s, the four dropped events used s+1 to s+4, so the next one
    // gets s+5.
    EXPECT_EQ(rest.back().dwSequence + 5, next[0].dwSequence);
}

TEST_F(MouseDeviceTest, RingKeepsArrivalOrderAcrossItsEnd) {
    // Three events per round into a four-event buffer: when the ring fills its places in order,
    // later rounds write past its end and wrap.
    AcquireMouse(4);
    HRESULT hr;
    for (DWORD round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (DWORD i = 0; i < 3; ++i) window.Send(DIMOFS_X, round * 10 + i);
        // Reading two then the rest checks both that order is kept and that a short read leaves
        // the third in place.
        auto events = Read(hr, 2);
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(round * 10, events[0].dwData);
        EXPECT_EQ(round * 10 + 1, events[1].dwData);
        events = Read(hr);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(round * 10 + 2, events[0].dwData);
    }
}

TEST_F(MouseDeviceTest, PeekKeepsNullArrayCountsOrFlushes) {
    AcquireMouse();
    // Values 0 to 5 are queued.
    for (DWORD i = 0; i < 6; ++i) window.Send(DIMOFS_Y, i);
    HRESULT hr;
    auto peeked = Read(hr, 2, DIGDD_PEEK);
    ASSERT_HR(DI_OK, hr);
    ASSERT_EQ(2u, peeked.size());
    // The peek returned two events yet all six are still waiting.
    EXPECT_EQ(6u, Waiting()) << "a peek leaves the events in place";

    DWORD count = 2;
    ASSERT_HR(DI_OK, device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0));
    // With no array and flags 0, a count of 2 discards values 0 and 1, so the next read returns
    // value 2.
    EXPECT_EQ(2u, count) << "no array, flags 0: that many events are thrown away";
    auto next = Read(hr, 1);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(2u, next[0].dwData);

    count = INFINITE;
    ASSERT_HR(DI_OK, device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0));
    // After value 2 was read, values 3, 4 and 5 remained; INFINITE discards all three and reports
    // 3.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0u, Waiting()) << "INFINITE flushes the buffer";

    struct Case {
        const char* name;
        DWORD size, flags;
    };
    // Record sizes other than the structure's, or a flag bit other than peek, are refused.
    const Case bad[] = {{"16-byte records", 16, 0}, {"24-byte records", 24, 0}, {"unknown flag", 20, 2}};
    // One event is queued so the refused reads can be shown to leave it in place.
    window.Send(DIMOFS_X, 1);
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        DIDEVICEOBJECTDATA event{};
        count = 1;
        EXPECT_HR(DIERR_INVALIDPARAM, device->GetDeviceData(c.size, &event, &count, c.flags));
        // A refused read sets the count to 0 instead of leaving the caller's value.
        EXPECT_EQ(0u, count);
    }
    EXPECT_HR(DIERR_INVALIDPARAM, device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, nullptr, 0));
    EXPECT_EQ(1u, Waiting()) << "refused reads take nothing";
}

TEST_F(MouseDeviceTest, DeviceWithoutBufferRefusesBufferedReads) {
    // A buffer size of 0 turns buffering off while the device can still be acquired.
    AcquireMouse(0);
    window.Send(DIMOFS_X, 3);
    HRESULT hr;
    EXPECT_TRUE(Read(hr).empty());
    EXPECT_HR(kNotBuffered, hr);
    DIMOUSESTATE state{};
    ASSERT_HR(DI_OK, device->GetDeviceState(sizeof state, &state));
    // The state counts the movement even though no buffer took it.
    EXPECT_EQ(3, state.lX) << "the state still follows the mouse";
}

TEST_F(MouseDeviceTest, ForegroundLossReportsInputLostOnceThenNotAcquired) {
    AcquireMouse();
    window.SendMove(4, 4);
    window.LoseForeground();
    // FakeWindow ends the capture before telling the sink, so the device does not call
    // ReleaseMouse itself.
    EXPECT_EQ(window.releaseCalls, 0) << "the capture had already ended";
    HRESULT hr;
    EXPECT_TRUE(Read(hr).empty());
    // Loss is reported once as input lost, with no events; later reads see only an unacquired
    // device.
    EXPECT_HR(DIERR_INPUTLOST, hr);
    Read(hr);
    EXPECT_HR(DIERR_NOTACQUIRED, hr);
    Read(hr);
    EXPECT_HR(DIERR_NOTACQUIRED, hr);
    EXPECT_HR(DI_NOEFFECT, device->Unacquire()) << "the system has already unacquired it";

    // Reacquiring after the loss follows the same foreground rule as the first Acquire.
    EXPECT_HR(DIERR_OTHERAPPHASPRIO, device->Acquire()) << "not while another window is in front";
    window.foreground = true;
    EXPECT_HR(DI_OK, device->Acquire());
    auto events = Read(hr);
    EXPECT_HR(DI_OK, hr);
    // Events buffered before the loss were discarded, so a new acquisition starts empty.
    EXPECT_TRUE(events.empty()) << "events of the earlier acquisition are gone";
    window.SendMove(1, 0);
    EXPECT_EQ(1u, Read(hr).size());
}

TEST_F(MouseDeviceTest, LossIsReportedByGetDeviceStateToo) {
    AcquireMouse();
    window.SendMove(2, -3);
    window.Send(DIMOFS_BUTTON0, 0x80);
    DIMOUSESTATE state{};
    ASSERT_HR(DI_OK, device->GetDeviceState(sizeof state, &state));
    EXPECT_EQ(2, state.lX);
    EXPECT_EQ(-3, state.lY);
    EXPECT_EQ(0x80, state.rgbButtons[0]);
    ASSERT_HR(DI_OK, device->GetDeviceState(sizeof state, &state));
    // Axis values are movement since the previous GetDeviceState, so a second call with no
    // movement reads 0.
    EXPECT_EQ(0, state.lX) << "axes count from the last call";
    EXPECT_EQ(0x80, state.rgbButtons[0]) << "buttons stay as they are";
    // 20 bytes does not match the state size of the standard mouse format that was set.
    EXPECT_HR(DIERR_INVALIDPARAM, device->GetDeviceState(20, &state));
    window.LoseForeground();
    EXPECT_HR(DIERR_INPUTLOST, device->GetDeviceState(sizeof state, &state));
    // As with buffered reads, loss is reported once, then the device is simply not acquired.
    EXPECT_HR(DIERR_NOTACQUIRED, device->GetDeviceState(sizeof state, &state));
}

TEST_F(MouseDeviceTest, NotificationEventIsSignalledWhenDataArrive) {
    // Auto-reset (bManualReset FALSE) and initially clear, so each successful wait consumes the
    // signal.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetUpMouse();
    // The event is set before Acquire because SetEventNotification is refused while acquired.
    ASSERT_HR(DI_OK, device->SetEventNotification(event));
    ASSERT_HR(DI_OK, device->Acquire());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "no data yet";
    window.Send(DIMOFS_X, 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "automatic reset";
    window.LoseForeground();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "a lost device signals too";
    // Cleared while unacquired after the loss, so the device keeps no handle to the event that is
    // closed below.
    ASSERT_HR(DI_OK, device->SetEventNotification(nullptr));
    window.foreground = true;
    ASSERT_HR(DI_OK, device->Acquire());
    window.Send(DIMOFS_X, 1);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "notification switched off";
    EXPECT_EQ(TRUE, CloseHandle(event));
}

TEST_F(MouseDeviceTest, ReleasingAnAcquiredDeviceGivesTheMouseBack) {
    AcquireMouse();
    EXPECT_EQ(0u, device->Release());
    // Nulled so TearDown does not release the freed device again.
    device = nullptr;
    EXPECT_EQ(window.sink, nullptr) << "the window must not keep a freed sink";
    // Releasing while acquired returns the mouse through one ReleaseMouse call.
    EXPECT_EQ(window.releaseCalls, 1);
}

TEST_F(MouseDeviceTest, NeverCallsAWindowThatWentAway) {
    AcquireMouse();
    // Destroy ends the capture as a foreground loss does, then marks the window gone so any
    // further call is counted.
    window.Destroy();
    HRESULT hr;
    Read(hr);
    EXPECT_HR(DIERR_INPUTLOST, hr);
    EXPECT_HR(DI_NOEFFECT, device->Unacquire());
    EXPECT_EQ(0u, device->Release());
    device = nullptr;
    // Neither the read, the Unacquire nor the final Release touched the window after it went away.
    EXPECT_EQ(window.callsAfterGone, 0);
}

}  // namespace
