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
# With --animate first, it runs the viewer instead on the SDK's animated
# figure, in turn posed at the start of its first set and paused (the same
# picture without the per-frame posing) and playing that set, and prints the
# medians' ratio playing / paused; the camera sees the whole figure.
#   bench/frameloop.sh --animate [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
animate=0
if [ "${1:-}" = "--animate" ]; then animate=1; shift; fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
seconds=${2:-5}
rounds=${3:-3}
lighting=${4:-unlit lit}
bin=$build/bin
xvfb=$top/tests/support/with-xvfb.sh
tmp=$(mktemp -d /tmp/tolvane-frameloop.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

if [ "$animate" = 0 ]; then
  "$bin/xload_gen" "$tmp" 40 >/dev/null   # grid_binary.x: about 1.05 million triangles
  cp "$top/samples/tolvane_crate.bmp" "$tmp/grid.bmp"  # the texture its first material names
fi
meshes=("" "$tmp/grid_binary.x")
samples="$top/../shared/data/xfiles/sdk"
for sample in "$samples/antialias/quadhigh.x" "$samples/misc/teapot.x"; do
  [ -f "$sample" ] && meshes+=("$sample")
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A field of a result line: field LINE NAME.
field() { local x=${1##*$2=}; [ "$x" != "$1" ] && echo "${x%% *}"; }

if [ "$animate" = 1 ]; then
  # (anim_test.x names an empty texture file, whose question would stop the run.)
  for mesh in "$top/../shared/data/xfiles/animation/tiny_4anim.x"; do
    [ -f "$mesh" ] || continue
    echo "mesh $mesh"
    ss=() as=()
    for ((r = 1; r <= rounds; ++r)); do
      look="-1400,0,0,0,0,0"
      static=$(FRAMELOOP_LOOK=$look "$xvfb" "$bin/frameloop_viewer" --posed "$mesh" "$seconds" 2>/dev/null | grep '^viewer' || true)
      moving=$(FRAMELOOP_LOOK=$look "$xvfb" "$bin/frameloop_viewer" --animate "$mesh" "$seconds" 2>/dev/null | grep '^viewer' || true)
      s=$(field "$static" fps || true) a=$(field "$moving" fps || true)
      echo "  round $r  paused ${s:-failed} fps ($(field "$static" cpu_ms_per_frame || true) ms cpu/frame)" \
           " playing ${a:-failed} fps ($(field "$moving" cpu_ms_per_frame || true) ms cpu/frame)"
      [ -n "$s" ] && ss+=("$s")
      [ -n "$a" ] && as+=("$a")
    done
    [ ${#ss[@]} -gt 0 ] && [ ${#as[@]} -gt 0 ] || { echo "  no result"; echo; continue; }
    sm=$(printf '%s\n' "${ss[@]}" | median) am=$(printf '%s\n' "${as[@]}" | median)
    awk -v s="$sm" -v a="$am" 'BEGIN { printf "  median fps: paused %.1f  playing %.1f  ratio %.3f\n\n", s, a, (s > 0 ? a / s : 0) }'
  done
  exit 0
fi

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
