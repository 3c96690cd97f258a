#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need a display start their
# own Xvfb. TOLVANE_SANITIZE=1 builds and tests with the address and
# undefined-behaviour sanitizers instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
if [ "${TOLVANE_SANITIZE:-0}" = 1 ]; then
  "$top/tools/build.sh" Debug asan -DTOLVANE_SANITIZE=ON
  build="$top/build/asan"
else
  "$top/tools/build.sh" Release release
  build="$top/build/release"
fi
cd "$build"
# A failing test runs once more before it counts: the window tests meet a
# window manager's timing, which a loaded machine can stretch past a wait.
ctest --output-on-failure -j2 --timeout 600 --repeat until-pass:2
