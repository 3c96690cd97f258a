#!/usr/bin/env bash
# `tolvane --info` against the mesh load on every sample file: info_bench's
# medians side by side, per file (the mesh load as the viewer does it, and
# --info --json's work: one LoadXScene with the mesh, the tree, the texture
# lookups and the JSON), their ratio, and at the end the median and the
# worst ratio over the files. The goal: --info within 1.2 times the load.
#   bench/info.sh [BUILD_DIR] [RUNS]     (default build/release, 15)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
runs=${2:-15}
bench=$build/bin/info_bench
samples=${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}
[ -x "$bench" ] || { echo "info.sh: build info_bench in $build first" >&2; exit 1; }
[ -d "$samples" ] || { echo "info.sh: no samples at $samples" >&2; exit 1; }

mapfile -d '' files < <(find "$samples" -type f -iname '*.x' -print0 | sort -z)
echo "info.sh: ${#files[@]} files, $runs runs each, load and --info in turn"
printf '%-52s %9s %9s %9s %6s\n' file bytes "load ms" "info ms" ratio
tmp=$(mktemp -d /tmp/tolvane-info-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
INFO_RUNS=$runs "$bench" "${files[@]}" 2>/dev/null >"$tmp/lines"
while IFS=$'\t' read -r path rest; do
  [ "$rest" = error ] && continue
  load=$(sed -n 's/.*load_us=\([0-9.]*\).*/\1/p' <<<"$rest")
  info=$(sed -n 's/.*info_us=\([0-9.]*\).*/\1/p' <<<"$rest")
  ratio=$(sed -n 's/.*ratio=\([0-9.]*\).*/\1/p' <<<"$rest")
  printf '%-52s %9d %9.2f %9.2f %6.2f\n' "${path#$samples/}" "$(stat -c %s "$path")" \
    "$(awk -v v="$load" 'BEGIN { print v / 1000 }')" "$(awk -v v="$info" 'BEGIN { print v / 1000 }')" "$ratio"
  echo "$ratio $load $info" >>"$tmp/ratios"
done <"$tmp/lines"
[ -s "$tmp/ratios" ] || exit 0
sort -g "$tmp/ratios" | awk '
  { r[NR] = $1; load += $2; info += $3 }
  END {
    median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "%d files: median ratio %.2f, worst %.2f; all files together %.1f ms load, %.1f ms info (%.2f)\n",
      NR, median, r[NR], load / 1000, info / 1000, info / load
  }'
