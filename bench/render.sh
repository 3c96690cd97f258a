#!/usr/bin/env bash
# Picture benchmark: the median wall time of one whole `tolvane --render`
# run (process start to picture written) per file, over the larger files of
# the real samples, side by side in the same run with f3d's --output at the
# same size on the same models exported to OBJ by assimp's command-line tool,
# and the floor: a bare surfaceless EGL context with one empty frame read
# back (bench/render_floor.cpp). Runs take turns (ours, f3d, floor) ROUNDS
# times per file, so that a busy spell on the machine hits all alike.
#   bench/render.sh [BUILD_DIR] [ROUNDS] [SIZE] [MIN_BYTES]
#   (default build/release, 7, 512, 1000000)
# Needs f3d and assimp (bench/setup_peers.sh). Debian's f3d draws through
# VTK's X11 window even for --output (it crashes without a display), so it
# runs in one Xvfb for the whole run; Xvfb's start is not timed. Ours runs
# with DISPLAY and WAYLAND_DISPLAY unset. The OBJ export is not timed; the
# exported models carry no texture images (assimp writes only .mtl names),
# while ours loads the textures beside the .X file as the viewer does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-7}
size=${3:-512}
min_bytes=${4:-1000000}
bin=$build/bin
samples=${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}
for tool in f3d assimp; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool is not installed (bench/setup_peers.sh)" >&2; exit 1; }
done
[ -x "$bin/tolvane" ] && [ -x "$bin/render_floor" ] || { echo "render.sh: build $build first" >&2; exit 1; }
[ -d "$samples" ] || { echo "render.sh: no samples at $samples" >&2; exit 1; }

# One Xvfb for f3d, started before anything is timed.
if [ -z "${TOLVANE_RENDER_BENCH_XVFB:-}" ]; then
  export TOLVANE_RENDER_BENCH_XVFB=1
  exec "$top/tests/support/with-xvfb.sh" "$0" "$build" "$rounds" "$size" "$min_bytes"
fi

tmp=$(mktemp -d /tmp/tolvane-render-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Milliseconds one run of the command takes, or "failed".
timed() {
  local t0 t1
  t0=$(date +%s%N)
  if "$@" >/dev/null 2>"$tmp/err"; then
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) | awk '{ printf "%.1f\n", $1 / 1000 }'
  else
    echo failed
  fi
}

mapfile -d '' files < <(find "$samples" -type f -iname '*.x' -size +"$((min_bytes / 1024))"k -print0 | sort -z)
echo "render.sh: ${#files[@]} files of at least $min_bytes bytes, ${size}x${size}, $rounds rounds; f3d $(f3d --version 2>/dev/null | sed -n 's/^Version: //p') under Xvfb"
echo "file                                      bytes     ours ms   f3d ms  floor ms  f3d/ours"
all_ours=() all_f3d=() all_floor=()
for x in "${files[@]}"; do
  name=$(basename "$x" .x)
  obj=$tmp/$name.obj
  if ! assimp export "$x" "$obj" >"$tmp/export.log" 2>&1; then
    echo "$(printf '%-40s' "${x#$samples/}") assimp cannot export it"
    continue
  fi
  ours=() peer=() floor=()
  for ((r = 1; r <= rounds; ++r)); do
    rm -f "$tmp/ours.png" "$tmp/f3d.png"
    ours+=("$(timed env -u DISPLAY -u WAYLAND_DISPLAY "$bin/tolvane" --render "$tmp/ours.png" --size "$size" "$x")")
    peer+=("$(timed f3d --output "$tmp/f3d.png" --resolution "$size,$size" "$obj")")
    [ -f "$tmp/f3d.png" ] || peer[-1]=failed
    floor+=("$(timed "$bin/render_floor" "$size" "$size")")
  done
  m_ours=$(printf '%s\n' "${ours[@]}" | grep -v failed | median || true)
  m_peer=$(printf '%s\n' "${peer[@]}" | grep -v failed | median || true)
  m_floor=$(printf '%s\n' "${floor[@]}" | grep -v failed | median || true)
  ratio=$(awk -v a="${m_peer:-0}" -v b="${m_ours:-0}" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-40s %9d %9s %8s %9s %9s\n' "${x#$samples/}" "$(stat -c %s "$x")" "${m_ours:-failed}" "${m_peer:-failed}" \
    "${m_floor:-failed}" "$ratio"
  [ -n "$m_ours" ] && all_ours+=("$m_ours")
  [ -n "$m_peer" ] && all_f3d+=("$m_peer")
  [ -n "$m_floor" ] && all_floor+=("$m_floor")
done
if [ ${#all_ours[@]} -gt 0 ] && [ ${#all_f3d[@]} -gt 0 ]; then
  o=$(printf '%s\n' "${all_ours[@]}" | median)
  f=$(printf '%s\n' "${all_f3d[@]}" | median)
  l=$(printf '%s\n' "${all_floor[@]}" | median)
  echo "median over files: ours $o ms, f3d $f ms, floor $l ms; f3d/ours $(awk -v a="$f" -v b="$o" 'BEGIN { printf "%.2f", a / b }')"
fi
