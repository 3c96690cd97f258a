#!/usr/bin/env bash
# Pictures of big files against their own load: for each generated grid
# file (xload_gen's text, binary and compressed twins), in turn ROUNDS times,
# the mesh load alone (`xload` with one run: its first load, the one a
# picture pays) and a whole `tolvane --render OUT.png --size SIZE` (process
# start to picture written; wall time and peak resident memory from GNU
# time). With BASE=OTHER_BUILD_DIR the same runs of that build take turns
# with ours, so both sides meet the same busy spells.
#   bench/bigrender.sh [BUILD_DIR] [ROUNDS] [SIZE] [DIR]
#   (default build/release, 5, 256, /tmp/xload: written by xload_gen when missing; BIG_MB sets the size)
# Prints the medians, the picture's time over the load's, and the peak over
# the unpacked file (the binary twin's size for the compressed file).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-5}
size=${3:-256}
dir=${4:-/tmp/xload}
builds=("$build")
[ -n "${BASE:-}" ] && builds+=("$BASE")
for b in "${builds[@]}"; do
  [ -x "$b/bin/tolvane" ] && [ -x "$b/bin/xload" ] || { echo "bigrender.sh: build $b first" >&2; exit 1; }
done
if [ ! -f "$dir/grid_bzip.x" ]; then
  mkdir -p "$dir"
  "$build/bin/xload_gen" "$dir" "${BIG_MB:-300}" >/dev/null
fi
tmp=$(mktemp -d /tmp/tolvane-bigrender.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
unpacked=$(stat -c %s "$dir/grid_binary.x")
echo "bigrender.sh: $rounds rounds, ${size}x${size}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %-6s %9s %10s %7s %8s %9s\n' file build load_ms render_ms ratio peak_MB peak/file
for name in grid_binary grid_text grid_bzip; do
  f=$dir/$name.x
  bytes=$(stat -c %s "$f")
  [ "$name" = grid_bzip ] && bytes=$unpacked
  for i in $(seq "$rounds"); do
    for b in "${builds[@]}"; do
      tag=$(echo "$b" | md5sum | cut -c1-8)
      XLOAD_RUNS=1 "$b/bin/xload" "$f" 2>/dev/null | sed -n 's/.* first_us=\([0-9.]*\).*/\1/p' >>"$tmp/$tag.$name.load"
      /usr/bin/time -f '%e %M' -o "$tmp/time" "$b/bin/tolvane" --render "$tmp/out.png" --size "$size" "$f" >/dev/null 2>&1 || echo "failed" >>"$tmp/$tag.$name.fail"
      read -r secs kb <"$tmp/time"
      echo "$secs" | awk '{ print $1 * 1000 }' >>"$tmp/$tag.$name.render"
      echo "$kb" >>"$tmp/$tag.$name.peak"
    done
  done
  for b in "${builds[@]}"; do
    tag=$(echo "$b" | md5sum | cut -c1-8)
    label=ours
    [ "$b" != "$build" ] && label=base
    load=$(median <"$tmp/$tag.$name.load" | awk '{ printf "%.0f", $1 / 1000 }')
    render=$(median <"$tmp/$tag.$name.render")
    peak=$(sort -g "$tmp/$tag.$name.peak" | tail -1 | awk '{ printf "%.0f", $1 / 1024 }')
    printf '%-14s %-6s %9s %10.0f %7.2f %8s %9.2f\n' "$name" "$label" "$load" "$render" \
      "$(awk -v r="$render" -v l="$load" 'BEGIN { print r / l }')" "$peak" \
      "$(awk -v p="$peak" -v s="$bytes" 'BEGIN { print p * 1048576 / s }')"
  done
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
