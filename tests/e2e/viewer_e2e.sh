#!/usr/bin/env bash
# End to end: the real program under Xvfb, driven from outside with xdotool
# and checked with screenshots. Usage: viewer_e2e.sh BIN_DIR SAMPLES_DIR
# (run inside with-xvfb.sh, which sets DISPLAY).
set -u
bin=$1
samples=$2
work=$(mktemp -d /tmp/tolvane-e2e.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
need xdotool import "$convert"

# The colour of one pixel of the window as "r,g,b" (8-bit each).
pixel() {  # window x y
  import -window "$1" "$work/shot.png" 2>/dev/null || return 1
  "$convert" "$work/shot.png" -crop "1x1+$2+$3" -depth 8 txt:- |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1,\2,\3/p' | head -n1
}
differ() {  # a b -> number of differing pixels
  "$convert" "$1" "$2" -compose difference -composite -threshold 1% -colorspace gray \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}

cd "$samples" || fail "no samples folder"
"$bin/tolvane" &
pid=$!

wait_for 30 xdotool search --name '^Tolvane v1\.1$' || fail "no window titled 'Tolvane v1.1'"
win=$(xdotool search --name '^Tolvane v1\.1$' | head -n1)
# The drawing panel: the first child window of the form that is 512 x 384.
sleep 1.5
c=$(pixel "$win" 256 200) || fail "no screenshot"
[ "$c" = "0,0,128" ] || fail "empty view is not dark blue: $c"

# F3, a path, Enter: the sample is drawn.
xdotool key F3
wait_for 15 xdotool search --name '^Open' || fail "F3 showed no open dialog"
sleep 0.5
xdotool type --delay 5 "$samples/tolvane_crate.x"
xdotool key Return
for _ in $(seq 1 50); do
  n=$(not_blue "$win" "$work/crate.png")
  [ "${n:-0}" -gt 2000 ] && break
  sleep 0.2
done
[ "${n:-0}" -gt 2000 ] || fail "the opened sample was not drawn ($n pixels not blue)"
echo "crate drawn: $n pixels"

# F6 switches linear filtering off: the textured picture changes.
import -window "$win" "$work/linear.png"
xdotool key F6
sleep 0.8
import -window "$win" "$work/point.png"
d=$(differ "$work/linear.png" "$work/point.png")
[ "$d" -gt 20 ] || fail "F6 did not change the textured picture ($d pixels)"
echo "F6: $d pixels changed"

# F5 and relative mouse motion turn the view.
xdotool key F5
sleep 0.5
import -window "$win" "$work/before.png"
for _ in $(seq 1 10); do xdotool mousemove_relative -- 8 0; sleep 0.05; done
sleep 0.5
import -window "$win" "$work/turned.png"
d=$(differ "$work/before.png" "$work/turned.png")
[ "$d" -gt 500 ] || fail "mouse motion in camera mode did not turn the view ($d pixels)"
echo "turned: $d pixels changed"

# Holding the secondary button flies backwards: the crate shrinks.
before=$(not_blue "$win" "$work/near.png")
xdotool mousedown 3
sleep 0.6
xdotool mouseup 3
sleep 0.5
after=$(not_blue "$win" "$work/far.png")
[ "$after" -lt "$before" ] || fail "flying backwards did not shrink the model ($before -> $after)"
echo "flew back: $before -> $after pixels"

# F7 off: turning leaves the old pixels behind instead of clearing them.
xdotool key F7
sleep 0.3
for _ in $(seq 1 15); do xdotool mousemove_relative -- 10 0; sleep 0.05; done
sleep 0.5
smear=$(not_blue "$win" "$work/smear.png")
[ "$smear" -gt "$after" ] || fail "with F7 off the view was still cleared ($after -> $smear)"
echo "F7 off: $after -> $smear pixels"
xdotool key F7

# Esc gives the pointer back: it can be moved to a place and stays there.
xdotool key Escape
sleep 0.5
xdotool mousemove 17 23
sleep 0.3
loc=$(xdotool getmouselocation --shell | tr '\n' ' ')
case "$loc" in
  *"X=17 Y=23"*) ;;
  *) fail "after Esc the pointer is still held: $loc" ;;
esac

# File > Exit ends the program with status 0.
xdotool key alt+f
sleep 0.5
xdotool key x
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "Exit did not end the program"; fi
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with status $rc"
if xdotool search --name '^Tolvane v1\.1$' >/dev/null 2>&1; then fail "a window is left behind"; fi
echo "PASS"
