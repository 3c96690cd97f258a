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
# Each wait below ends at lib.sh's deadline, which only guards against a hang:
# the test waits for what it expects to see, however busy the machine.
panel_blue() { [ "$(pixel "$win" 256 200)" = "0,0,128" ]; }
# Screenshots until one differs from `before` in more than `min` pixels
# (`step`, a command, runs before each: a key or a move); prints the count.
wait_differs() {  # before.png after.png min [step...]
  local before=$1 after=$2 min=$3 d=0 end=$((SECONDS + wait_deadline))
  shift 3
  while :; do
    [ $# -gt 0 ] && "$@"
    import -window "$win" "$after" 2>/dev/null && d=$(differ "$before" "$after")
    [ "${d:-0}" -gt "$min" ] && { echo "$d"; return 0; }
    [ "$SECONDS" -ge "$end" ] && { echo "${d:-0}"; return 1; }
    sleep 0.1
  done
}

cd "$samples" || fail "no samples folder"
"$bin/tolvane" &
pid=$!

wait_for 60 xdotool search --name '^Tolvane v1\.1$' || fail "no window titled 'Tolvane v1.1'"
win=$(xdotool search --name '^Tolvane v1\.1$' | head -n1)
# The drawing panel: the first child window of the form that is 512 x 384.
wait_for 60 panel_blue || fail "empty view is not dark blue: $(pixel "$win" 256 200)"

# F3, a path, Enter: the sample is drawn.
xdotool key F3
wait_for 60 xdotool search --name '^Open' || fail "F3 showed no open dialog"
dialog=$(xdotool search --name '^Open' | head -n1)
wait_for 60 has_focus "$dialog" || fail "the open dialog never took the focus"
xdotool type --delay 5 "$samples/tolvane_crate.x"
xdotool key Return
n=$(wait_drawn "$win" 2000) || fail "the opened sample was not drawn ($n pixels not blue)"
echo "crate drawn: $n pixels"

# F6 switches linear filtering off: the textured picture changes.
import -window "$win" "$work/linear.png"
xdotool key F6
d=$(wait_differs "$work/linear.png" "$work/point.png" 20) || fail "F6 did not change the textured picture ($d pixels)"
echo "F6: $d pixels changed"

# F5 and relative mouse motion turn the view.
# (Motion before camera mode is on turns nothing: move until the view turns.)
import -window "$win" "$work/before.png"
xdotool key F5
d=$(wait_differs "$work/before.png" "$work/turned.png" 500 xdotool mousemove_relative -- 8 0) || fail "mouse motion in camera mode did not turn the view ($d pixels)"
echo "turned: $d pixels changed"

# Holding the secondary button flies backwards: the crate shrinks.
before=$(not_blue "$win" "$work/near.png")
smaller() { after=$(not_blue "$win" "$work/far.png") && [ "$after" -lt "$before" ]; }
xdotool mousedown 3
wait_for 60 smaller
xdotool mouseup 3
after=$(not_blue "$win" "$work/far.png")
[ "$after" -lt "$before" ] || fail "flying backwards did not shrink the model ($before -> $after)"
echo "flew back: $before -> $after pixels"

# F7 off: turning leaves the old pixels behind instead of clearing them.
xdotool key F7
smeared() { xdotool mousemove_relative -- 10 0; smear=$(not_blue "$win" "$work/smear.png") && [ "$smear" -gt "$after" ]; }
wait_for 60 smeared
smear=$(not_blue "$win" "$work/smear.png")
[ "$smear" -gt "$after" ] || fail "with F7 off the view was still cleared ($after -> $smear)"
echo "F7 off: $after -> $smear pixels"
xdotool key F7

# Esc gives the pointer back: it can be moved to a place and stays there.
xdotool key Escape
pointer_free() { xdotool mousemove 17 23; case "$(xdotool getmouselocation --shell | tr '\n' ' ')" in *"X=17 Y=23"*) ;; *) return 1 ;; esac; }
wait_for 60 pointer_free
loc=$(xdotool getmouselocation --shell | tr '\n' ' ')
case "$loc" in
  *"X=17 Y=23"*) ;;
  *) fail "after Esc the pointer is still held: $loc" ;;
esac

# File > Exit ends the program with status 0.
menu_from=$(windows_of "$pid")
xdotool key alt+f
wait_for 60 more_windows "$pid" "$menu_from" || fail "alt+f opened no menu"
xdotool key x
wait_for 60 ended "$pid"
if kill -0 "$pid" 2>/dev/null; then fail "Exit did not end the program"; fi
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with status $rc"
if xdotool search --name '^Tolvane v1\.1$' >/dev/null 2>&1; then fail "a window is left behind"; fi
echo "PASS"
