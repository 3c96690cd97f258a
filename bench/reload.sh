#!/usr/bin/env bash
# Reload latency of --watch: how soon a file rewritten beside the viewer is
# shown again, in place and replaced by a rename, on the shipped sample and
# real files of ../shared/data/xfiles (a small one, the dwarf, a big one),
# each run in its own Xvfb (llvmpipe). Prints every change and the medians;
# the goal (shown within a second, a quarter of it the watcher's quiet time)
# is read off the figures, never asserted.
#   bench/reload.sh [BUILD_DIR] [ROUNDS]   (default build/release, 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-5}
xvfb=$top/tests/support/with-xvfb.sh
samples=$top/../shared/data/xfiles
files=("$top/samples/tolvane_crate.x")
for f in "$samples/sdk/misc/teapot.x" "$samples/sdk/dwarf/DwarfWithEffectInstance.x" \
         "$samples/sdk/antialias/quadhigh.x"; do
  [ -f "$f" ] && files+=("$f")
done
for f in "${files[@]}"; do
  echo "file $f"
  QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 TOLVANE_SOURCE_DIR=$top "$xvfb" "$build/bin/reload" "$f" "$rounds" |
    sed 's/^/  /' || echo "  failed"
done
