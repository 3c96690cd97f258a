#!/usr/bin/env bash
# Frame-loop benchmark: the viewer's frames per second against a bare OpenGL
# loop doing the same work, each run in its own Xvfb (llvmpipe), viewer and
# bare loop taking turns ROUNDS times per mesh so that a busy spell on the
# machine hits both alike; prints every run and the medians' ratio. Meshes:
# none, a generated grid of about a million textured triangles, the largest
# sample (quadhigh.x) and the SDK teapot. Each mesh is measured unlit, as
# designed, and lit (the viewer's --light against the bare loop doing the
# same lighting in its shader); LIGHTING picks "unlit", "lit" or both.
#   bench/frameloop.sh [BUILD_DIR] [SECONDS] [ROUNDS] [LIGHTING]
#   (default build/release, 5 s, 3, "unlit lit")
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
seconds=${2:-5}
rounds=${3:-3}
lighting=${4:-unlit lit}
bin=$build/bin
xvfb=$top/tests/support/with-xvfb.sh
tmp=$(mktemp -d /tmp/tolvane-frameloop.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

"$bin/xload_gen" "$tmp" 40 >/dev/null   # grid_binary.x: about 1.05 million triangles
cp "$top/samples/tolvane_crate.bmp" "$tmp/grid.bmp"  # the texture its first material names
meshes=("" "$tmp/grid_binary.x")
samples="$top/../shared/data/xfiles/sdk"
for sample in "$samples/antialias/quadhigh.x" "$samples/misc/teapot.x"; do
  [ -f "$sample" ] && meshes+=("$sample")
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A field of a result line: field LINE NAME.
field() { local x=${1##*$2=}; [ "$x" != "$1" ] && echo "${x%% *}"; }

for mesh in "${meshes[@]}"; do
for mode in $lighting; do
  flag=
  [ "$mode" = lit ] && flag=--light
  echo "mesh ${mesh:-(none)} $mode"
  vs=() bs=() vc=() bc=()
  for ((r = 1; r <= rounds; ++r)); do
    viewer=$("$xvfb" "$bin/frameloop_viewer" "$mesh" "$seconds" $flag 2>/dev/null | grep '^viewer' || true)
    bare=$("$xvfb" "$bin/frameloop_bare" "$mesh" "$seconds" $flag 2>/dev/null | grep '^bare' || true)
    v=$(field "$viewer" fps || true) b=$(field "$bare" fps || true)
    echo "  round $r  viewer ${v:-failed} fps ($(field "$viewer" cpu_ms_per_frame || true) ms cpu/frame)" \
         " bare ${b:-failed} fps ($(field "$bare" cpu_ms_per_frame || true) ms cpu/frame)"
    [ -n "$v" ] && vs+=("$v") && vc+=("$(field "$viewer" cpu_ms_per_frame)")
    [ -n "$b" ] && bs+=("$b") && bc+=("$(field "$bare" cpu_ms_per_frame)")
  done
  [ ${#vs[@]} -gt 0 ] && [ ${#bs[@]} -gt 0 ] || { echo "  no result"; echo; continue; }
  vm=$(printf '%s\n' "${vs[@]}" | median) bm=$(printf '%s\n' "${bs[@]}" | median)
  vcm=$(printf '%s\n' "${vc[@]}" | median) bcm=$(printf '%s\n' "${bc[@]}" | median)
  awk -v v="$vm" -v b="$bm" -v vc="$vcm" -v bc="$bcm" 'BEGIN {
    printf "  median fps: viewer %.1f  bare %.1f  ratio %.3f\n", v, b, (b > 0 ? v / b : 0)
    printf "  median cpu ms/frame: viewer %.2f  bare %.2f  (bare/viewer %.3f)\n\n", vc, bc, (vc > 0 ? bc / vc : 0) }'
done
done
