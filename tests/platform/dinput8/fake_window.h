// A window handle that tests drive by hand, standing in for the toolkit's
// form: it can be in front or not, lends its mouse to one sink at a time and
// delivers what the test sends. Counts every call so tests can check what the
// device asked of it, including calls made after the window was destroyed.
#pragma once

#include "win/hwnd.h"

namespace tolvane::test {

// A surface that only counts its references; a window with one stands for a
// child window (panel).
class CountedSurface final : public ISurface {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    bool MakeCurrent() override { return false; }
    void SwapBuffers() override {}
    void* GetProcAddress(const char*) override { return nullptr; }
    bool GetClientSize(int& width, int& height) override {
        width = height = 0;
        return false;
    }
    unsigned DefaultFramebuffer() override { return 0; }
    ULONG refs = 1;
};

class FakeWindow final : public HWND__ {
public:
    FakeWindow() = default;
    explicit FakeWindow(CountedSurface* surface) : surface_(surface) {}

    ISurface* GetSurface() override {
        Touch();
        if (!surface_) return nullptr;
        surface_->AddRef();
        return surface_;
    }
    bool IsForeground() override {
        Touch();
        return foreground && !gone;
    }
    bool CaptureMouse(IMouseSink* s) override {
        Touch();
        ++captureCalls;
        if (gone || !foreground || refuseCapture || (sink && sink != s)) return false;
        sink = s;
        return true;
    }
    void ReleaseMouse(IMouseSink* s) override {
        Touch();
        ++releaseCalls;
        if (sink == s) sink = nullptr;
    }

    // Delivers one event to the sink, if one holds the mouse.
    void Send(DWORD offset, DWORD data, DWORD timeMs = 0) {
        if (sink) sink->MouseInput(offset, data, timeMs);
    }
    void SendMove(int dx, int dy) {
        if (dx) Send(MOUSE_OFS_X, static_cast<DWORD>(dx));
        if (dy) Send(MOUSE_OFS_Y, static_cast<DWORD>(dy));
    }
    // Another application takes the foreground: the capture ends first, then
    // the sink hears of it.
    void LoseForeground() {
        foreground = false;
        EndCapture();
    }
    // The window goes away; from now on every call into it is counted.
    void Destroy() {
        LoseForeground();
        gone = true;
    }

    bool foreground = true;
    bool refuseCapture = false;
    bool gone = false;
    IMouseSink* sink = nullptr;
    int captureCalls = 0;
    int releaseCalls = 0;
    int callsAfterGone = 0;

private:
    void Touch() {
        if (gone) ++callsAfterGone;
    }
    void EndCapture() {
        if (IMouseSink* s = sink) {
            sink = nullptr;
            s->MouseCaptureLost();
        }
    }
    CountedSurface* surface_ = nullptr;
};

}  // namespace tolvane::test
