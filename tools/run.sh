#!/usr/bin/env bash
# Sets up, builds and starts the viewer. Without a display it starts inside
# Xvfb (nothing to see then, but it runs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" Release release
cd "$top/samples"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$top/build/release/bin/tolvane"
else
  echo "No display: starting the viewer inside Xvfb."
  exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$top/build/release/bin/tolvane"
fi
