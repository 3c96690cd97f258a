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
# With --overlays first, it runs the viewer with the skeleton and normals
# overlays on (FRAMELOOP_OVERLAYS, default "skeleton,normals") and the
# inspector's panel shown (FRAMELOOP_PANEL, default 1; 0 for the overlays
# alone) against the viewer without either and, for the still meshes, the
# bare loop: the SDK's
# animated figure posed and paused and playing (its picture is the posed
# figure, which the bare loop does not draw), the teapot, quadhigh.x and the
# generated million-triangle grid; it prints the medians' ratios.
#   bench/frameloop.sh --overlays [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
animate=0 overlays=0
if [ "${1:-}" = "--animate" ]; then animate=1; shift; fi
if [ "${1:-}" = "--overlays" ]; then overlays=1; shift; fi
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
xfiles=${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}
samples="$xfiles/sdk"
for sample in "$samples/antialias/quadhigh.x" "$samples/misc/teapot.x"; do
  [ -f "$sample" ] && meshes+=("$sample")
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A field of a result line: field LINE NAME.
field() { local x=${1##*$2=}; [ "$x" != "$1" ] && echo "${x%% *}"; }

if [ "$overlays" = 1 ]; then
  list=${FRAMELOOP_OVERLAYS:-skeleton,normals}
  panel=${FRAMELOOP_PANEL:-1}
  withWhat="overlays $list"
  [ "$panel" = 1 ] && withWhat="panel and overlays $list"
  tiny="$xfiles/animation/tiny_4anim.x"
  runs=()
  [ -f "$tiny" ] && runs+=("--posed|$tiny" "--animate|$tiny")
  for mesh in "$samples/misc/teapot.x" "$samples/antialias/quadhigh.x" "$tmp/grid_binary.x"; do
    [ -f "$mesh" ] && runs+=("|$mesh")
  done
  for run in "${runs[@]}"; do
    mode=${run%%|*} mesh=${run#*|}
    echo "mesh $mesh ${mode:-still}  $withWhat"
    ws=() os=() bs=()
    for ((r = 1; r <= rounds; ++r)); do
      look=
      [ -n "$mode" ] && look="-1400,0,0,0,0,0"
      without=$(FRAMELOOP_LOOK=$look FRAMELOOP_PANEL=0 "$xvfb" "$bin/frameloop_viewer" $mode "$mesh" "$seconds" 2>/dev/null | grep '^viewer' || true)
      with=$(FRAMELOOP_LOOK=$look FRAMELOOP_OVERLAYS=$list FRAMELOOP_PANEL=$panel "$xvfb" "$bin/frameloop_viewer" $mode "$mesh" "$seconds" 2>/dev/null | grep '^viewer' || true)
      bare=
      [ -z "$mode" ] && bare=$("$xvfb" "$bin/frameloop_bare" "$mesh" "$seconds" 2>/dev/null | grep '^bare' || true)
      w=$(field "$without" fps || true) o=$(field "$with" fps || true) b=$(field "$bare" fps || true)
      echo "  round $r  viewer ${w:-failed} fps  with ${o:-failed} fps ($(field "$with" cpu_ms_per_frame || true) ms cpu/frame)" \
           "${b:+ bare $b fps}"
      [ -n "$w" ] && ws+=("$w")
      [ -n "$o" ] && os+=("$o")
      [ -n "$b" ] && bs+=("$b")
    done
    [ ${#ws[@]} -gt 0 ] && [ ${#os[@]} -gt 0 ] || { echo "  no result"; echo; continue; }
    wm=$(printf '%s\n' "${ws[@]}" | median) om=$(printf '%s\n' "${os[@]}" | median)
    bm=0
    [ ${#bs[@]} -gt 0 ] && bm=$(printf '%s\n' "${bs[@]}" | median)
    awk -v w="$wm" -v o="$om" -v b="$bm" 'BEGIN {
      printf "  median fps: viewer %.1f  with %.1f  ratio %.3f", w, o, (w > 0 ? o / w : 0)
      if (b > 0) printf "  bare %.1f  with / bare %.3f", b, o / b
      printf "\n\n" }'
  done
  exit 0
fi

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
