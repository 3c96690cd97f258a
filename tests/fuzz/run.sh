#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each one from
# its corpus (and the sample folder, when present) for SECONDS seconds:
#   tests/fuzz/run.sh [SECONDS] [TARGET...]        (default 60 s, every target)
# New inputs go to a scratch folder, never into the committed corpus. Exits
# non-zero when a target finds a crash, leak, timeout or out-of-memory input;
# the input is left in build/fuzz/findings/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xfile image mesh scene export)
build="$top/build/fuzz"
samples="${TOLVANE_XFILES_DIR:-$top/../shared/data/xfiles}"

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_FUZZ=ON -DTOLVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]}")

declare -A corpus=([xfile]="corpus" [image]="image_corpus" [mesh]="mesh_corpus corpus" [scene]="scene_corpus corpus" [export]="export_corpus scene_corpus corpus")
declare -A options=([xfile]="-dict=$top/tests/fuzz/xfile.dict" [image]="" [mesh]="-dict=$top/tests/fuzz/xfile.dict" [scene]="-dict=$top/tests/fuzz/xfile.dict" [export]="-dict=$top/tests/fuzz/xfile.dict")
mkdir -p "$build/findings"
status=0
for t in "${targets[@]}"; do
  rm -f "$build/findings/${t}-"*
  scratch=$(mktemp -d)
  seeds=()
  for c in ${corpus[$t]}; do seeds+=("$top/tests/fuzz/$c"); done
  [ -d "$samples" ] && seeds+=("$samples")
  echo "== ${t}_fuzz for ${seconds} s"
  rc=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/bin/${t}_fuzz" ${options[$t]} -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/${t}-" \
    "$scratch" "${seeds[@]}" >"$build/${t}_fuzz.log" 2>&1 || rc=$?
  grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::number_of_executed_units|ERROR|SUMMARY|Test unit written" \
    "$build/${t}_fuzz.log" || true
  if [ $rc -ne 0 ]; then
    echo "${t}_fuzz failed (exit $rc); log: $build/${t}_fuzz.log"
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
