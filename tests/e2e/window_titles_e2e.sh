#!/usr/bin/env bash
# End to end: the titles of the program's windows as the window manager shows
# them (_NET_WM_NAME under openbox): the start-up error box "Error", the
# texture question and the load warning "Warning", the open dialog "Open",
# the message windows and the main window "Tolvane v1.1". Also a name typed
# without its extension in the open dialog. Usage: window_titles_e2e.sh
# BIN_DIR SAMPLES_DIR (inside with-xvfb.sh and with-openbox.sh).
set -u
bin=$1
samples=$2
work=$(mktemp -d /tmp/tolvane-titles.XXXXXX)
pid=
. "$(dirname "$0")/lib.sh"
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
need xdotool xprop xclip import "$convert"
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "no window manager"

# The start-up error box: a copy of the program and its viewer library
# without the DirectInput runtime beside them.
mkdir "$work/nodinput"
cp "$bin/tolvane" "$bin/libtolvane-viewer.so" "$bin/libd3d8.so" "$work/nodinput/"
"$work/nodinput/tolvane" >/dev/null 2>&1 &
pid=$!
wait_for 60 window_titled "Error" || fail "no window titled exactly 'Error': $(shown_titles | tr '\n' '|')"
[ "$(shown_titles | tr '\n' '|')" = "Error|Tolvane v1.1|" ] || fail "titles at start-up failure: $(shown_titles | tr '\n' '|')"
text=$(box_text "$(window_titled Error)")
case "$text" in *"Error initializing DirectInput."*) ;; *) fail "the error box says: $text" ;; esac
xdotool key Return
wait_for 60 ended "$pid"
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the error box"
wait "$pid"
pid=
echo "start-up error box: 'Error'"

# A mesh whose texture is missing, named on the command line: the texture
# question, then (Cancel) the load warning.
cat >"$work/missing.x" <<'X'
xof 0303txt 0032
Mesh {
 4; 0;0;5;, 1;0;5;, 1;1;5;, 0;1;5;;
 2; 3;0,3,2;, 3;0,2,1;;
 MeshMaterialList { 1; 2; 0, 0;
  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "nothere.bmp"; } }
 }
}
X
start_viewer "$bin/tolvane" "$work/missing.x"
[ "$(wm_name "$main")" = "Tolvane v1.1" ] || fail "main window title: $(wm_name "$main")"
[ "$(wm_icon_name "$main")" = "Tolvane v1.1" ] || fail "main window icon name (taskbar): $(wm_icon_name "$main")"
wait_for 60 window_titled "Warning" || fail "no texture question titled exactly 'Warning': $(shown_titles | tr '\n' '|')"
question=$(window_titled Warning)
text=$(box_text "$question")
case "$text" in *"Could not load texture file ["*"nothere.bmp].
Press [Cancel] to abort loading."*) ;; *) fail "the texture question says: $text" ;; esac
xdotool key Escape  # Cancel
another_warning() { w=$(window_titled Warning) && [ "$w" != "$question" ]; }
wait_for 60 another_warning || fail "no load warning titled exactly 'Warning': $(shown_titles | tr '\n' '|')"
text=$(box_text "$(window_titled Warning)")
case "$text" in *"Error loading mesh or associated textures."*) ;; *) fail "the load warning says: $text" ;; esac
[ "$(shown_titles | tr '\n' '|')" = "Tolvane v1.1|Warning|" ] || fail "titles with the warning: $(shown_titles | tr '\n' '|')"
xdotool key Return
wait_for 60 titled_count_is Warning 0 || fail "the warning stayed"
echo "texture question and load warning: 'Warning'"

# The open dialog: the system's default title, "Open". A name typed without
# its extension opens the file with the default one.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key F3
wait_for 60 window_titled "Open" || fail "no open dialog titled exactly 'Open': $(shown_titles | tr '\n' '|')"
[ "$(shown_titles | tr '\n' '|')" = "Open|Tolvane v1.1|" ] || fail "titles with the open dialog: $(shown_titles | tr '\n' '|')"
wait_for 60 has_focus "$(window_titled Open)" || fail "the open dialog never took the focus"
xdotool type --delay 5 "$samples/tolvane_crate"
xdotool key Return
n=$(wait_drawn "$main" 2000) || fail "'tolvane_crate' typed without '.x' was not opened ($n pixels)"
[ "$(count_titled Open)" -eq 0 ] || fail "the open dialog stayed"
echo "open dialog: 'Open'; typed name without extension opened ($n pixels)"

# The message windows keep the application title.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key F1
wait_for 60 titled_count_is 'Tolvane v1.1' 2 || fail "About showed no window titled 'Tolvane v1.1': $(shown_titles | tr '\n' '|')"
xdotool key Return
wait_for 60 titled_count_is 'Tolvane v1.1' 1 || fail "About stayed"
[ "$(wm_name "$main")" = "Tolvane v1.1" ] || fail "main window title changed: $(wm_name "$main")"
echo "About: 'Tolvane v1.1'"
exit_viewer
echo "PASS"
