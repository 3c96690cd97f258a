#!/usr/bin/env bash
# End to end: the real program started from the shell, as a file manager or
# a user starts it. Usage: command_line_e2e.sh BIN_DIR SAMPLES_DIR (inside
# with-xvfb.sh and with-openbox.sh).
set -u
bin=$1
samples=$2
work=$(mktemp -d /tmp/tolvane-cmdline.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
need xdotool xprop xclip import "$convert"

usage="Usage: tolvane [--help] [--version] [--frame] [--light] [--watch] [--animate] [--view V] [--up AXIS] [--ticks-per-second N] [--render OUT.png [--size N|WxH] [--set N] [--time SECONDS] [--overlays LIST]] [--export OUT.glb|OUT.gltf|DIR/] [--info [--json]] [FILE.x...]"

# --help and --version print on standard output and end with status 0
# without a window: they run even with no display at all.
out=$(env -u DISPLAY "$bin/tolvane" --help 2>"$work/err")
rc=$?
[ "$rc" -eq 0 ] || fail "--help ended with status $rc"
[ "$(printf '%s\n' "$out" | head -n1)" = "$usage" ] || fail "--help does not begin with the usage line: $out"
[ ! -s "$work/err" ] || fail "--help wrote to standard error: $(cat "$work/err")"
out=$(env -u DISPLAY "$bin/tolvane" --version 2>"$work/err")
rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "tolvane 1.1" ] || fail "--version: status $rc, '$out'"
echo "--help and --version: status 0, no window"

# An unknown option or two names: a usage line on standard error, status 2,
# nothing on standard output, no window.
for args in "--fullscreen" "a.x b.x" "--size 64 a.x" "--render o.png --size 0 a.x" "--ticks-per-second 0 a.x"; do
  # shellcheck disable=SC2086
  env -u DISPLAY "$bin/tolvane" $args >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "'$args' ended with status $rc"
  [ ! -s "$work/out" ] || fail "'$args' wrote to standard output"
  [ "$(tail -n1 "$work/err")" = "$usage" ] || fail "'$args' gave no usage line: $(cat "$work/err")"
  echo "'$args': status 2, $(head -n1 "$work/err")"
done

# A sample's name, relative to the current folder: drawn once start-up has
# finished, and F4 gives its counts.
cd "$samples" || fail "no samples folder"
start_viewer "$bin/tolvane" tolvane_crate.x
n=$(wait_drawn "$main" 2000) || fail "the sample named on the command line was not drawn ($n pixels)"
echo "crate drawn: $n pixels"
[ "$(shown_titles)" = "Tolvane v1.1" ] || fail "windows besides the main window: $(shown_titles | tr '\n' '|')"
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key F4
wait_for 60 titled_count_is 'Tolvane v1.1' 2 || fail "F4 showed no message window"
info=$(shown_windows | while read -r w; do [ "$w" != "$main" ] && [ "$(wm_name "$w")" = "Tolvane v1.1" ] && echo "$w"; done | head -n1)
text=$(box_text "$info")
case "$text" in
  *"Current x-Mesh have 16 Faces, 36 Vertices and 2 Subsets."*) ;;
  *) fail "F4 did not show the counts: $text" ;;
esac
echo "F4: counts shown"
xdotool key Return
wait_for 60 titled_count_is 'Tolvane v1.1' 1 || fail "the message window stayed"
exit_viewer

# A name that does not exist: the program's own load warning, exactly once,
# and an empty view.
start_viewer "$bin/tolvane" "$work/nothere.x"
wait_for 60 window_titled "Warning" || fail "no warning for a missing file"
box=$(window_titled "Warning")
text=$(box_text "$box")
case "$text" in
  *"Error loading mesh or associated textures."*) ;;
  *) fail "the warning says: $text" ;;
esac
xdotool key Return
wait_for 60 titled_count_is Warning 0 || fail "the warning stayed"
sleep 2  # room for a second warning, which must not come
[ "$(count_titled Warning)" -eq 0 ] || fail "a second warning"
[ "$(shown_titles)" = "Tolvane v1.1" ] || fail "windows left: $(shown_titles | tr '\n' '|')"
n=$(not_blue "$main" "$work/empty.png")
[ "$n" -eq 0 ] || fail "the view is not empty after a failed open ($n pixels)"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the warning"
echo "missing file: one warning"
exit_viewer
echo "PASS"
