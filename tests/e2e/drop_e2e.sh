#!/usr/bin/env bash
# End to end: files dropped on the real program's window from another X
# client through the XDND protocol, as a file manager drops them. Usage:
# drop_e2e.sh BIN_DIR SAMPLES_DIR (inside with-xvfb.sh and with-openbox.sh;
# BIN_DIR holds the xdnd_drop test client).
set -u
bin=$1
samples=$2
work=$(mktemp -d /tmp/tolvane-drop.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
need xdotool xprop xclip import "$convert"
[ -x "$bin/xdnd_drop" ] || fail "no xdnd_drop in $bin"

drop() {  # [--move] files... -> the client's answer
  "$bin/xdnd_drop" "$@" 2>&1
}

cd "$work" || fail "no scratch folder"
start_viewer "$bin/tolvane"
# A drop target once the window says it takes drops (start_viewer waited for
# the window itself: no drop goes to a window that is not there yet).
drop_target() { xprop -id "$main" XdndAware 2>/dev/null | grep -q '= '; }
wait_for 60 drop_target || fail "the main window never became a drop target"

# The sample, dropped over the view: drawn.
answer=$(drop "$main" 256 200 "$samples/tolvane_crate.x")
[ "$answer" = "accepted XdndActionCopy" ] || fail "the drop of the sample: $answer"
n=$(wait_drawn "$main" 2000) || fail "the dropped sample was not drawn ($n pixels)"
[ "$(count_titled Warning)" -eq 0 ] || fail "a warning after dropping the sample"
echo "dropped sample drawn: $n pixels"

# A file that is not an .X file: the usual load warning, once, and an empty view.
answer=$(drop "$main" 256 200 "$samples/tolvane_crate.bmp")
[ "$answer" = "accepted XdndActionCopy" ] || fail "the drop of the bitmap: $answer"
wait_for 60 window_titled Warning || fail "no warning for a dropped bitmap"
text=$(box_text "$(window_titled Warning)")
case "$text" in *"Error loading mesh or associated textures."*) ;; *) fail "the warning says: $text" ;; esac
xdotool key Return
wait_for 60 titled_count_is Warning 0 || fail "the warning stayed"
sleep 1.5  # room for a second warning, which must not come
[ "$(count_titled Warning)" -eq 0 ] || fail "a second warning"
n=$(not_blue "$main" "$work/empty.png")
[ "$n" -eq 0 ] || fail "the view is not empty after the failed open ($n pixels)"
echo "dropped bitmap: one warning"

# Several files at once, the sample first: the first is opened, and only it.
answer=$(drop "$main" 300 150 "$samples/tolvane_crate.x" "$samples/tolvane_crate.bmp")
[ "$answer" = "accepted XdndActionCopy" ] || fail "the drop of two files: $answer"
n=$(wait_drawn "$main" 2000) || fail "the first of two dropped files was not drawn ($n pixels)"
sleep 1  # room for a warning about the second file, which must not come
[ "$(count_titled Warning)" -eq 0 ] || fail "the second dropped file was opened too"
echo "two files dropped: the first drawn"

# A move is refused: the viewer never lets the source delete its file.
answer=$(drop --move "$main" 256 200 "$samples/tolvane_crate.x")
[ "$answer" = "refused" ] || fail "a move drop was taken: $answer"
[ -f "$samples/tolvane_crate.x" ] || fail "the sample is gone"
echo "move refused"
exit_viewer
echo "PASS"
