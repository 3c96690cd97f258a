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
INFO_RUNS=$runs "$bench" "${files[@]}" 2>/dev/null | awk -v root="$samples/" '
  $2 == "error" { next }
  {
    name = $1; sub("^" root, "", name)
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    cmd = "stat -c %s \"" $1 "\""; cmd | getline bytes; close(cmd)
    printf "%-52s %9d %9.2f %9.2f %6.2f\n", name, bytes, f["load_us"] / 1000, f["info_us"] / 1000, f["ratio"]
    r[++n] = f["ratio"]; load += f["load_us"]; info += f["info_us"]
    if (f["ratio"] > worst) worst = f["ratio"]
  }
  END {
    if (!n) exit
    asort(r)
    median = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    printf "%d files: median ratio %.2f, worst %.2f; all files together %.1f ms load, %.1f ms info (%.2f)\n",
      n, median, worst, load / 1000, info / 1000, info / load
  }'
