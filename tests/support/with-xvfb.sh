#!/usr/bin/env bash
# Runs a command inside a fresh Xvfb of its own (1024x768x24), so tests that
# change the X server (pointer map, focus) cannot disturb each other.
# Exits 77 (ctest: skipped) when Xvfb is not installed; otherwise with the
# command's status.
set -u
if ! command -v Xvfb >/dev/null; then echo "with-xvfb: Xvfb is not installed: skipped" >&2; exit 77; fi
fifo=$(mktemp -u /tmp/tolvane-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 60 disp <"$fifo" || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$disp"
"$@"
