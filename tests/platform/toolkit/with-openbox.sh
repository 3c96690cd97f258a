#!/usr/bin/env bash
# Runs a command under the openbox window manager (inside the display that
# with-xvfb.sh made), so the toolkit is also checked with a real window
# manager: frames, focus handed over by the manager, real minimising.
# Exits 77 (ctest: skipped) when openbox is not installed.
set -u
if ! command -v openbox >/dev/null; then echo "with-openbox: openbox is not installed: skipped" >&2; exit 77; fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
# Wait until the manager has taken the screen (a generous deadline, a guard
# against a manager that never starts: the command then runs without it and
# its checks say so).
end=$((SECONDS + 60))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  [ "$SECONDS" -ge "$end" ] && { echo "with-openbox: openbox did not take the screen" >&2; break; }
  sleep 0.1
done
"$@"
