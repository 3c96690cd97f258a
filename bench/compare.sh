#!/usr/bin/env bash
# Load speed against the peers: our loader (xload), Irrlicht's and assimp's
# .X readers, on the same files, interleaved in one run: for each of ROUNDS
# rounds and each file, ours, then Irrlicht, then assimp, each in a fresh
# process. Prints one table: the medians over the rounds of each reader's
# median load time and of its first load in a fresh process, and our speed-up
# over each peer; for a compressed file also the median time of reading and
# inflating it alone with bare ISA-L calls (measured by xload in turn with
# its loads) and our load time over it.
#   bench/compare.sh [FILE.x...]
# Without files: every .X file over 100 KB in ../shared/data/xfiles beside
# the clone, its dwarf compressed (dwarf_tzip.x, a small compressed text
# file) and the three generated big files (written to /tmp/xload by xload_gen
# when missing). Files over 50 MB get a few runs per process and
# BIG_ROUNDS rounds (default 1); a reader that takes longer than
# PEER_TIMEOUT seconds (default 60) on a file is stopped and reported so.
# Environment: BUILD (default build/release), ROUNDS (default 3), BIG_MB
# (size of the generated files, default 300). Every raw line also goes to
# standard error as it comes.
# Installs the peers (setup_peers.sh) and builds the three programs first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build/release}
rounds=${ROUNDS:-3}
big_rounds=${BIG_ROUNDS:-1}
big_mb=${BIG_MB:-300}
peer_timeout=${PEER_TIMEOUT:-60}

"$top/bench/setup_peers.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target xload xload_gen xload_irrlicht xload_assimp >/dev/null
bin=$build/bin

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  samples=$top/../shared/data/xfiles
  if [ -d "$samples" ]; then
    while IFS= read -r -d '' f; do files+=("$f"); done \
      < <(find "$samples" -type f -iname '*.x' -size +100k -print0 | sort -z)
  fi
  gen=/tmp/xload
  if [ ! -f "$gen/grid_bzip.x" ]; then mkdir -p "$gen" && "$bin/xload_gen" "$gen" "$big_mb" >/dev/null; fi
  # A small compressed text file: the dwarf sample compressed.
  dwarf=$samples/sdk/dwarf/DwarfWithEffectInstance.x
  if [ -f "$dwarf" ]; then
    mkdir -p "$gen" && "$bin/xload_gen" --compress "$dwarf" "$gen/dwarf_tzip.x"
    files+=("$gen/dwarf_tzip.x")
  fi
  files+=("$gen/grid_text.x" "$gen/grid_binary.x" "$gen/grid_bzip.x")
fi

out=$(mktemp -d /tmp/tolvane-compare.XXXXXX)
trap 'rm -rf "$out"' EXIT
readers=(ours:xload irrlicht:xload_irrlicht assimp:xload_assimp)
# One throwaway run of each program first, so that no reader's first file
# pays for loading the program itself from disk.
for rd in "${readers[@]}"; do XLOAD_RUNS=1 "$bin/${rd#*:}" "${files[0]}" >/dev/null 2>&1 || true; done
for ((r = 1; r <= rounds; r++)); do
  for f in "${files[@]}"; do
    # Big files: a few runs are enough, and the peers take seconds each.
    runs_env=()
    if [ "$(stat -c %s "$f")" -gt $((50 << 20)) ]; then
      [ "$r" -gt "$big_rounds" ] && continue
      runs_env=(XLOAD_RUNS=2)
    fi
    for rd in "${readers[@]}"; do
      name=${rd%%:*} exe=${rd#*:}
      rc=0
      line=$(env "${runs_env[@]}" timeout "$peer_timeout" "$bin/$exe" "$f" 2>/dev/null | tail -n 1) || rc=$?
      [ "$rc" -eq 124 ] && line="$f timeout"
      printf '%s\t%s\t%s\n' "$name" "$f" "${line:-$f error}" | tee -a "$out/lines" >&2
    done
  done
  echo "round $r of $rounds done" >&2
done

# One row per file: format from the header, size, the medians over rounds.
python3 - "$out/lines" "${files[@]}" <<'PY'
import os, re, statistics, sys
lines, files = sys.argv[1], sys.argv[2:]
fig = {}
timeouts = set()
for row in open(lines, encoding="utf-8", errors="replace"):
    name, path, line = row.rstrip("\n").split("\t", 2)
    m = re.search(r" first_us=(\S+) median_us=(\S+)", line)
    if m:
        fig.setdefault((name, path), []).append((float(m.group(1)), float(m.group(2))))
    m = re.search(r" isal_us=(\S+)", line)
    if m:
        fig.setdefault(("isal", path), []).append((0.0, float(m.group(1))))
    elif line.endswith(" timeout"):
        timeouts.add((name, path))
def med(name, path, i):
    v = [x[i] for x in fig.get((name, path), [])]
    return statistics.median(v) if v else None
def fmt(us, name=None, path=None):
    if us is None:
        return "over the time limit" if (name, path) in timeouts else "fails"
    return f"{us / 1000:.2f}" if us < 100000 else f"{us / 1000:.0f}"
def ratio(a, b):
    return "-" if a is None or b is None else f"{b / a:.2f}x"
kinds = {b"txt ": "text", b"bin ": "binary", b"tzip": "compressed text", b"bzip": "compressed"}
print("| file | format | size | ours ms | Irrlicht ms | assimp ms | vs Irrlicht | vs assimp "
      "| first: ours ms | first: Irrlicht ms | inflate alone: ISA-L ms | ours / inflate |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
# Names relative to the folder the files have in common; when that is only
# the root (samples and generated files together), relative to the samples'
# folder, and generated files by their own name.
def folder_of(group):
    return os.path.commonpath([os.path.dirname(os.path.realpath(f)) for f in group]) if len(group) > 1 else ""
top = folder_of(files)
if top in ("", "/"):
    samples = [f for f in files if not os.path.realpath(f).startswith("/tmp/")]
    top = folder_of(samples)
def name(f):
    real = os.path.realpath(f)
    return os.path.relpath(real, top) if top and real.startswith(top + "/") else os.path.basename(f)
for f in files:
    with open(f, "rb") as h:
        head = h.read(16)
    kind = kinds.get(head[8:12], "?") + (", 64-bit" if head[12:16] == b"0064" else "")
    size = os.path.getsize(f)
    size_text = f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.0f} KB"
    ours, irr, ass, isal = (med(n, f, 1) for n in ("ours", "irrlicht", "assimp", "isal"))
    print(f"| {name(f)} | {kind} | {size_text} | {fmt(ours, 'ours', f)} "
          f"| {fmt(irr, 'irrlicht', f)} | {fmt(ass, 'assimp', f)} | {ratio(ours, irr)} | {ratio(ours, ass)} "
          f"| {fmt(med('ours', f, 0), 'ours', f)} | {fmt(med('irrlicht', f, 0), 'irrlicht', f)} "
          f"| {'-' if isal is None else fmt(isal)} | {'-' if isal is None or ours is None else f'{ours / isal:.2f}x'} |")
PY
