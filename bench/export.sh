#!/usr/bin/env bash
# Export benchmark, ours and assimp side by side in one run:
#  1. per file: the median wall time of one whole `tolvane --export OUT.glb
#     FILE` run (process start to file written) and of assimp's command-line
#     tool on the same file (`assimp export FILE OUT.glb -fglb2`), with each
#     one's peak resident memory (GNU time, the largest over the runs), on
#     every sample file and on the Dwarf figure with stand-in DDS textures
#     (bench/export_textures.py: the sample comes without its seven);
#  2. the whole folder: one `tolvane --export DIR/ FILE...` of every sample
#     against a shell loop of `assimp export`, one process per file.
# Runs take turns (ours, assimp) ROUNDS times, so a busy spell hits both
# alike. With TOLVANE_BEFORE=PATH/tolvane (an earlier build's launcher) its
# median is printed beside ours as "before ms".
#   bench/export.sh [BUILD_DIR] [ROUNDS]     (default build/release, 7)
# The table also gives the floor of ours: the median of `tolvane --version`
# in the same rounds, the program's start with no work. Needs assimp-utils
# and GNU time (bench/setup_peers.sh), python3 for the stand-in textures.
# Ours also reads, converts and embeds the textures it finds; assimp leaves
# them outside. The load average is printed before and after: the machine
# may be shared.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-7}
bin=$build/bin
before=${TOLVANE_BEFORE:-}
samples=${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}
command -v assimp >/dev/null || { echo "export.sh: assimp is not installed (bench/setup_peers.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "export.sh: GNU time is not installed (bench/setup_peers.sh)" >&2; exit 1; }
[ -x "$bin/tolvane" ] || { echo "export.sh: build $build first" >&2; exit 1; }
[ -d "$samples" ] || { echo "export.sh: no samples at $samples" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "export.sh: TOLVANE_BEFORE=$before is not a program" >&2; exit 1; }

tmp=$(mktemp -d /tmp/tolvane-export-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# One run under GNU time, timed in this shell ($EPOCHREALTIME: no command
# substitution or `date` around it, so little of the harness is counted).
# Sets ms (wall milliseconds) and kb (peak resident kilobytes); false when
# the command failed.
run() {
  local t0 t1
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || return 1
  t1=$EPOCHREALTIME
  ms=$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  kb=$(tail -1 "$tmp/time")
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v o="$1" -v a="$2" 'BEGIN { if (o > 0) printf "%.1f", a / o; else print "-" }'; }

mapfile -d '' files < <(find "$samples" -type f -iname '*.x' -print0 | sort -z)
# The Dwarf figure with stand-in textures beside a copy of it.
dwarf=$samples/sdk/dwarf/DwarfWithEffectInstance.x
textured=()
if [ -f "$dwarf" ] && command -v python3 >/dev/null; then
  python3 "$top/bench/export_textures.py" "$tmp/dwarf-textured" "$dwarf" >/dev/null
  textured=("$tmp/dwarf-textured/DwarfWithEffectInstance.x")
fi

echo "export.sh: ${#files[@]} files, $rounds rounds; $(assimp version 2>/dev/null | grep -m1 -i 'version' | tr -s ' ')"
echo "load average before: $(load)"
printf '%-44s %9s %9s %10s %10s %8s %9s %9s %9s\n' file bytes "before ms" "ours ms" "assimp ms" "x faster" "start ms" \
  "ours MB" "assimp MB"
for x in "${files[@]}" "${textured[@]}"; do
  case $x in "$tmp"/*) name="${x#$tmp/}" ;; *) name=${x#$samples/} ;; esac
  bytes=$(stat -c %s "$x")
  ours=() theirs=() earlier=() start=() ours_kb=0 theirs_kb=0 ours_failed=0 theirs_failed=0 before_failed=0
  for ((r = 0; r < rounds; r++)); do
    rm -f "$tmp/ours.glb" "$tmp/assimp.glb" "$tmp/before.glb"
    if run "$bin/tolvane" --export "$tmp/ours.glb" "$x"; then
      ours+=("$ms"); [ "$kb" -gt "$ours_kb" ] && ours_kb=$kb
    else ours_failed=1; fi
    if [ -n "$before" ]; then
      if run "$before" --export "$tmp/before.glb" "$x"; then earlier+=("$ms"); else before_failed=1; fi
    fi
    run "$bin/tolvane" --version && start+=("$ms")
    if run assimp export "$x" "$tmp/assimp.glb" -fglb2 && [ -s "$tmp/assimp.glb" ]; then
      theirs+=("$ms"); [ "$kb" -gt "$theirs_kb" ] && theirs_kb=$kb
    else theirs_failed=1; fi
  done
  om=failed am=failed bm=- x=-
  [ $ours_failed -eq 0 ] && om=$(printf '%s\n' "${ours[@]}" | median)
  [ $theirs_failed -eq 0 ] && am=$(printf '%s\n' "${theirs[@]}" | median)
  [ -n "$before" ] && { [ $before_failed -eq 0 ] && bm=$(printf '%s\n' "${earlier[@]}" | median) || bm=failed; }
  [ "$om" != failed ] && [ "$am" != failed ] && x=$(ratio "$om" "$am")
  printf '%-44s %9d %9s %9s %10s %10s %8s %9s %9s\n' "$name" "$bytes" "$bm" "$om" "$am" "$x" \
    "$(printf '%s\n' "${start[@]}" | median)" "$(mb "$ours_kb")" \
    "$( [ $theirs_failed -eq 0 ] && mb "$theirs_kb" || echo -)"
done

# The whole folder: the files assimp reads (it fails on some), in one
# process of ours against one assimp process each.
readable=()
for x in "${files[@]}"; do
  # In a subshell of its own: assimp crashes on some, and the shell would say so.
  (assimp export "$x" "$tmp/probe.glb" -fglb2 >/dev/null 2>&1; s=$?; exit $s) 2>/dev/null &&
    [ -s "$tmp/probe.glb" ] && readable+=("$x")
  rm -f "$tmp/probe.glb"
done
loop() { for x in "${readable[@]}"; do assimp export "$x" "$tmp/loop/$(basename "${x%.*}").glb" -fglb2 || return 1; done; }
folder=() shell=() prior=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$tmp/out" "$tmp/loop" "$tmp/prior"; mkdir "$tmp/out" "$tmp/loop" "$tmp/prior"
  t0=$EPOCHREALTIME; "$bin/tolvane" --export "$tmp/out/" "${readable[@]}" 2>/dev/null || true; t1=$EPOCHREALTIME
  folder+=("$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  if [ -n "$before" ]; then
    t0=$EPOCHREALTIME
    for x in "${readable[@]}"; do "$before" --export "$tmp/prior/$(basename "${x%.*}").glb" "$x" 2>/dev/null || true; done
    t1=$EPOCHREALTIME
    prior+=("$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  fi
  t0=$EPOCHREALTIME; loop >/dev/null 2>&1 || true; t1=$EPOCHREALTIME
  shell+=("$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
done
fm=$(printf '%s\n' "${folder[@]}" | median) sm=$(printf '%s\n' "${shell[@]}" | median)
pm=-; [ -n "$before" ] && pm=$(printf '%s\n' "${prior[@]}" | median)
echo
echo "folder of ${#readable[@]} samples (those assimp reads), $rounds rounds:"
printf '%-44s %12s %12s %16s %8s\n' "" "before loop" "ours folder" "assimp loop ms" "x faster"
printf '%-44s %12s %12s %16s %8s\n' "tolvane --export DIR/ FILE...; assimp loop" "$pm" "$fm" "$sm" "$(ratio "$fm" "$sm")"
echo "load average after: $(load)"
