// Pictures without a display: `tolvane --render OUT.png [--size N|WxH]
// FILE.x`. The file is loaded as the viewer loads it (textures from its
// folder), framed and lit as Home and L show it, drawn once with the
// program's Direct3D device at exactly the picture's size on a window
// without a display (EGL surfaceless), read back and written as an RGBA PNG
// whose background is transparent. No X server, no Wayland, no toolkit
// application: it runs where thumbnailers run (a sandbox with /usr only).
#pragma once

#include "app/cmdline.h"

// Renders command.fileName into command.renderOut (renderWidth x
// renderHeight) and returns the exit status: 0 written; 1 nothing written,
// with the reason on stderr (a file that cannot be read or loaded, an output
// folder that cannot be written, no OpenGL without a display). A texture that
// cannot be loaded is left out with one line on stderr.
int RenderPicture(const TCommandLine& command);
