// What a window handle stands for. The toolkit implements these objects for
// its forms and panels; the Direct3D runtime reaches a window's GL surface
// through them and the DirectInput runtime its mouse. Plain C++, so the two
// runtimes need neither Qt nor X11, and tests can hand the device a headless
// surface of their own.
#pragma once

#include "win/wintypes.h"

// A drawing surface with an OpenGL 3.3 core context. The context stays usable
// after the window behind it is gone (it then makes itself current on a small
// offscreen surface), so GL objects can be freed at any time until the last
// reference is released.
class ISurface : public IUnknown {
public:
    // Makes the surface's context current on this thread. False only when no
    // context can be made current at all.
    virtual bool MakeCurrent() = 0;
    // Shows the default framebuffer (never waits for the vertical retrace).
    virtual void SwapBuffers() = 0;
    // Address of a GL function of the context, or null.
    virtual void* GetProcAddress(const char* name) = 0;
    // The window's client size in device pixels; false (0 x 0) once the window
    // is gone.
    virtual bool GetClientSize(int& width, int& height) = 0;
    // The GL name of the framebuffer that SwapBuffers shows (usually 0).
    virtual unsigned DefaultFramebuffer() = 0;

protected:
    ~ISurface() = default;
};

// Mouse offsets reported to a sink, those of the standard mouse data format.
inline constexpr DWORD MOUSE_OFS_X = 0;
inline constexpr DWORD MOUSE_OFS_Y = 4;
inline constexpr DWORD MOUSE_OFS_Z = 8;       // wheel
inline constexpr DWORD MOUSE_OFS_BUTTON0 = 12;  // physical buttons 0 to 3: 12..15

// Receives raw mouse input of a window that holds the mouse exclusively.
class IMouseSink {
public:
    // One motion or button change. Axes: signed relative counts (data is the
    // two's-complement value); buttons: physical button offset, data 0x80
    // while down, 0 when up; wheel: signed delta in Qt/Windows units (120 a
    // notch). timeMs is the GetTickCount time of the event.
    virtual void MouseInput(DWORD offset, DWORD data, DWORD timeMs) = 0;
    // The window lost the foreground (or was destroyed) while the sink held
    // the mouse: the capture has already ended and the pointer was given back.
    virtual void MouseCaptureLost() = 0;

protected:
    ~IMouseSink() = default;
};

// The object a HWND points at. The toolkit keeps these objects alive until the
// program exits, so a handle never dangles; once its window is destroyed the
// object answers as a dead window (no surface, never foreground, no capture).
struct HWND__ {
    // A new reference on the window's GL surface, or null for windows that
    // have none (only panels have one).
    virtual ISurface* GetSurface() = 0;
    // True while this window's top-level window is the active window of the
    // active application.
    virtual bool IsForeground() = 0;
    // Takes the mouse for the sink: grabs and hides the pointer, makes motion
    // relative. Fails (false) unless the window is in the foreground. Capture
    // by the same sink again succeeds and changes nothing.
    virtual bool CaptureMouse(IMouseSink* sink) = 0;
    // Ends a capture by this sink, giving the pointer back where it was.
    virtual void ReleaseMouse(IMouseSink* sink) = 0;

protected:
    ~HWND__() = default;
};
