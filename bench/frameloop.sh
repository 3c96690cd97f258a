#!/usr/bin/env bash
# Frame-loop benchmark: the viewer's frames per second against a bare OpenGL
# loop drawing the same geometry, one program after the other, each in its own
# Xvfb (llvmpipe): with no mesh, a generated mesh of about a million
# triangles, and the largest sample.
#   bench/frameloop.sh [BUILD_DIR] [SECONDS]   (default build/release, 5 s)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
seconds=${2:-5}
bin=$build/bin
xvfb=$top/tests/support/with-xvfb.sh
tmp=$(mktemp -d /tmp/tolvane-frameloop.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

"$bin/xload_gen" "$tmp" 40 >/dev/null   # grid_binary.x: about 1.05 million triangles
cp "$top/samples/tolvane_crate.bmp" "$tmp/grid.bmp"  # the texture its first material names
meshes=("" "$tmp/grid_binary.x")
teapot="$top/../shared/data/xfiles/sdk/misc/teapot.x"
[ -f "$teapot" ] && meshes+=("$teapot")

for mesh in "${meshes[@]}"; do
  viewer=$("$xvfb" "$bin/frameloop_viewer" "$mesh" "$seconds" 2>/dev/null | grep '^viewer')
  bare=$("$xvfb" "$bin/frameloop_bare" "$mesh" "$seconds" 2>/dev/null | grep '^bare')
  echo "$viewer"
  echo "$bare"
  v=${viewer##*fps=}
  b=${bare##*fps=}
  awk -v v="$v" -v b="$b" 'BEGIN { if (b > 0) printf "ratio  %.3f\n\n", v / b }'
done
