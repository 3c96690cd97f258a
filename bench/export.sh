#!/usr/bin/env bash
# Export benchmark: the median wall time of one whole `tolvane --export
# OUT.glb` run (process start to file written) per sample file, side by side
# in the same run with assimp's command-line tool on the same file
# (`assimp export FILE OUT.glb -fglb2`), and each one's peak resident memory
# (/usr/bin/time -v, the largest over the runs). Runs take turns (ours,
# assimp) ROUNDS times per file, so a busy spell hits both alike.
#   bench/export.sh [BUILD_DIR] [ROUNDS]     (default build/release, 7)
# The table also gives the floor of ours: the median of `tolvane --version`
# in the same rounds, the program's start (loading its shared libraries, Qt
# among them) with no work. Needs assimp-utils and GNU time
# (bench/setup_peers.sh). Ours also reads, converts and embeds the textures it
# finds; assimp leaves them outside.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-7}
bin=$build/bin
samples=${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}
command -v assimp >/dev/null || { echo "export.sh: assimp is not installed (bench/setup_peers.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "export.sh: GNU time is not installed (bench/setup_peers.sh)" >&2; exit 1; }
[ -x "$bin/tolvane" ] || { echo "export.sh: build $build first" >&2; exit 1; }
[ -d "$samples" ] || { echo "export.sh: no samples at $samples" >&2; exit 1; }

tmp=$(mktemp -d /tmp/tolvane-export-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# One run under GNU time: prints "MS KB" (wall milliseconds, peak resident
# kilobytes), or "failed".
run() {
  if /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err"; then
    awk '{ printf "%.1f %d\n", $1 * 1000, $2 }' "$tmp/time"
  else
    echo failed
  fi
}
# Wall time in ms at a finer grain than time's 10 ms: date around the run.
timed() {
  local t0 t1 r
  t0=$(date +%s%N)
  r=$(run "$@")
  t1=$(date +%s%N)
  if [ "$r" = failed ]; then echo failed; else echo "$(((t1 - t0) / 1000)) ${r#* }" | awk '{ printf "%.1f %d\n", $1 / 1000, $2 }'; fi
}

mapfile -d '' files < <(find "$samples" -type f -iname '*.x' -print0 | sort -z)
echo "export.sh: ${#files[@]} files, $rounds rounds; $(assimp version 2>/dev/null | grep -m1 -i 'version' | tr -s ' ')"
printf '%-44s %9s %9s %10s %8s %9s %9s %9s\n' file bytes "ours ms" "assimp ms" "x faster" "start ms" "ours MB" "assimp MB"
for x in "${files[@]}"; do
  name=${x#$samples/}
  bytes=$(stat -c %s "$x")
  ours=() theirs=() start=() ours_kb=0 theirs_kb=0 ours_failed=0 theirs_failed=0
  for ((r = 0; r < rounds; r++)); do
    rm -f "$tmp/ours.glb" "$tmp/assimp.glb"
    o=$(timed "$bin/tolvane" --export "$tmp/ours.glb" "$x")
    if [ "$o" = failed ]; then ours_failed=1; else ours+=("${o% *}"); [ "${o#* }" -gt "$ours_kb" ] && ours_kb=${o#* }; fi
    v=$(timed "$bin/tolvane" --version)
    start+=("${v% *}")
    a=$(timed assimp export "$x" "$tmp/assimp.glb" -fglb2)
    if [ "$a" = failed ] || [ ! -s "$tmp/assimp.glb" ]; then theirs_failed=1; else theirs+=("${a% *}"); [ "${a#* }" -gt "$theirs_kb" ] && theirs_kb=${a#* }; fi
  done
  om=failed am=failed ratio=-
  [ $ours_failed -eq 0 ] && om=$(printf '%s\n' "${ours[@]}" | median)
  [ $theirs_failed -eq 0 ] && am=$(printf '%s\n' "${theirs[@]}" | median)
  if [ "$om" != failed ] && [ "$am" != failed ]; then ratio=$(awk -v o="$om" -v a="$am" 'BEGIN { printf "%.1f", a / o }'); fi
  printf '%-44s %9d %9s %10s %8s %9s %9s %9s\n' "$name" "$bytes" "$om" "$am" "$ratio" \
    "$(printf '%s\n' "${start[@]}" | median)" \
    "$(awk -v k="$ours_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$( [ $theirs_failed -eq 0 ] && awk -v k="$theirs_kb" 'BEGIN { printf "%.1f", k / 1024 }' || echo -)"
done
